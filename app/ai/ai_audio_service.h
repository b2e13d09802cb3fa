#pragma once

#include "app/ai/ai_audio_models.h"
#include "app/ai/ai_request_support.h"

#include <QByteArray>
#include <QFuture>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class QNetworkReply;

namespace kestrovan {

// A reply stream that ended before its closing event: what came is not the whole reply.
inline QString aiBriefCutOffText() { return QStringLiteral("The reply was cut off. Try again."); }

// A failure answered by the music service. Its text is the message alone.
class AiAudioException : public std::runtime_error {
public:
    AiAudioException(const QString& message, bool contentRejected)
        : std::runtime_error(message.toStdString()), message_(message), contentRejected_(contentRejected) {}
    QString message() const { return message_; }
    // The server refused the prompt under its content rules.
    bool contentRejected() const { return contentRejected_; }

private:
    QString message_;
    bool contentRejected_;
};

// How long and how large the music service's answers may be; tests make them small.
struct AiAudioServiceLimits {
    std::chrono::milliseconds request{60'000};    // one JSON request, from the send to the answer's last byte
    std::chrono::milliseconds generate{600'000};  // a generation, which answers once the track is made
    std::chrono::milliseconds stream{180'000};    // the whole brief reply stream
    std::chrono::milliseconds download{600'000};  // the whole track download
    std::chrono::milliseconds idle{30'000};       // no byte moving either way (a generation may work longer before its head)
    qint64 maxAnswerBytes = 4 * 1024 * 1024;      // a JSON answer (a library of 50 tracks is a few kilobytes)
    qint64 maxStreamBytes = 4 * 1024 * 1024;      // the whole reply stream
    qint64 maxStreamLineBytes = 256 * 1024;       // one line of it
    qint64 maxTrackBytes = 256LL * 1024 * 1024;   // a track's audio file, and no more than its announced length
};

// One event of a brief reply stream.
struct AiBriefStreamEvent {
    enum class Kind { delta, error, done };
    Kind kind = Kind::delta;
    QString text;
};

// Splits a brief reply stream into its events as bytes arrive. Lines end at LF, CR LF or CR; only
// "data:" lines count, each one JSON object. A data line that is not a JSON object, a line that is not
// UTF-8 or one longer than `maxLineBytes` throws AiAnswerUnreadable.
class AiBriefStreamParser {
public:
    explicit AiBriefStreamParser(qint64 maxLineBytes = AiAudioServiceLimits{}.maxStreamLineBytes)
        : maxLineBytes_(maxLineBytes) {}

    // Feeds bytes and hands each event found to `onEvent`, which answers false to stop reading.
    // Answers false once an event stopped it (or a "done" came).
    bool feed(const QByteArray& bytes, const std::function<bool(const AiBriefStreamEvent&)>& onEvent);
    // The last line, when the body ended without a line end.
    bool finish(const std::function<bool(const AiBriefStreamEvent&)>& onEvent);

private:
    bool line(const char* begin, const char* end, const std::function<bool(const AiBriefStreamEvent&)>& onEvent);

    qint64 maxLineBytes_;
    QByteArray pending_;
    bool afterCr_ = false;
    bool stopped_ = false;
};

// The web client of the server's AI music endpoints. It keeps nothing between calls: the base URL,
// the access token and the session renewal are read at every request.
class AiAudioService {
public:
    using BaseUrlFunction = std::function<QString()>;
    using AccessTokenFunction = std::function<std::optional<QString>()>;
    using RenewSessionFunction = std::function<QCoro::Task<void>()>;

    using Limits = AiAudioServiceLimits;

    AiAudioService(BaseUrlFunction baseUrl, AccessTokenFunction accessToken, RenewSessionFunction renewSession,
                   Limits limits = {});
    const Limits& limits() const { return limits_; }

    QCoro::Task<std::vector<AiMedia>> listMedia();
    // Streams the assistant's reply: `onPiece` gets each text piece in order and answers false to
    // cancel. The stream also ends, without a failure, when `lifetime` is destroyed meanwhile. A
    // stream that ends without its "done" event fails with aiBriefCutOffText(); one whose server
    // cannot be reached with an HttpTransportFailure of kind `socket`.
    QCoro::Task<void> streamBrief(std::vector<AiBriefMessage> messages, std::function<bool(const QString&)> onPiece,
                                  QPointer<QObject> lifetime = {});
    QCoro::Task<AiBriefResult> finalizeBrief(std::vector<AiBriefMessage> messages);
    struct Generated {
        QString jobId;
        AiMedia media;
    };
    QCoro::Task<Generated> generate(nlohmann::ordered_json brief, bool hasVocals, QString model, QString prompt,
                                    QString title);
    QCoro::Task<QString> downloadUrl(QString id);
    QCoro::Task<AiMedia> updateMedia(QString id, std::optional<QString> title, std::optional<bool> isPublic);
    QCoro::Task<void> deleteMedia(QString id);
    // Downloads a track's audio file from `address` into `path`, writing it as it arrives; fails when
    // it is cut short, passes its announced length or the track cap, or takes too long.
    QCoro::Task<void> downloadTrack(QUrl address, QString path);

    // `path` resolved against the base URL as a URI reference: a path beginning with "/" replaces the
    // base's path.
    QUrl resolve(const QString& path) const;
    // "/api/ai/media/<id>" with the id percent-encoded as one path segment; "." and ".." are refused.
    static QString mediaPath(const QString& id);

    // One JSON request: the answer object of a 2xx answer. A 401 renews the session once and repeats
    // the request once. The request limit applies unless `whole` is given.
    QCoro::Task<nlohmann::ordered_json> request(QByteArray method, QString path, std::optional<nlohmann::ordered_json> body,
                                                bool allowRetry = true,
                                                std::optional<std::chrono::milliseconds> whole = std::nullopt);

private:
    QByteArray bearer() const;

    BaseUrlFunction baseUrl_;
    AccessTokenFunction accessToken_;
    RenewSessionFunction renewSession_;
    Limits limits_;
};

// The decoded body of a music answer with its status: the object of a 2xx answer, or the
// AiAudioException it stands for (an unreadable body included, whatever the status).
nlohmann::ordered_json readAiMusicAnswer(int status, const QByteArray& body);

}  // namespace kestrovan
