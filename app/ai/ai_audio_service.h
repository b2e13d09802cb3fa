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

#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class QNetworkReply;

namespace kestrovan {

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

// One event of a brief reply stream.
struct AiBriefStreamEvent {
    enum class Kind { delta, error, done };
    Kind kind = Kind::delta;
    QString text;
};

// Splits a brief reply stream into its events as bytes arrive. Lines end at LF, CR LF or CR; only
// "data:" lines count, each one JSON object. A data line that is not a JSON object (or a line that is
// not UTF-8) throws the reader's error.
class AiBriefStreamParser {
public:
    // Feeds bytes and hands each event found to `onEvent`, which answers false to stop reading.
    // Answers false once an event stopped it (or a "done" came).
    bool feed(const QByteArray& bytes, const std::function<bool(const AiBriefStreamEvent&)>& onEvent);
    // The last line, when the body ended without a line end.
    bool finish(const std::function<bool(const AiBriefStreamEvent&)>& onEvent);

private:
    bool line(const char* begin, const char* end, const std::function<bool(const AiBriefStreamEvent&)>& onEvent);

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

    AiAudioService(BaseUrlFunction baseUrl, AccessTokenFunction accessToken, RenewSessionFunction renewSession);

    QCoro::Task<std::vector<AiMedia>> listMedia();
    // Streams the assistant's reply: `onPiece` gets each text piece in order and answers false to
    // cancel. The stream also ends, without a failure, when `lifetime` is destroyed meanwhile.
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

    // `path` resolved against the base URL as a URI reference: a path beginning with "/" replaces the
    // base's path.
    QUrl resolve(const QString& path) const;
    // "/api/ai/media/<id>" with the id percent-encoded as one path segment; "." and ".." are refused.
    static QString mediaPath(const QString& id);

    // One JSON request: the answer object of a 2xx answer. A 401 renews the session once and repeats
    // the request once.
    QCoro::Task<nlohmann::ordered_json> request(QByteArray method, QString path, std::optional<nlohmann::ordered_json> body,
                                                bool allowRetry = true);

private:
    QByteArray bearer() const;

    BaseUrlFunction baseUrl_;
    AccessTokenFunction accessToken_;
    RenewSessionFunction renewSession_;
};

}  // namespace kestrovan
