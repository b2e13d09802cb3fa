#pragma once

#include "app/ai/ai_request_support.h"
#include "app/ai/ai_text_models.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace kestrovan {

// How long one AI text request may wait; tests make them short.
struct AiTextServiceLimits {
    std::chrono::milliseconds connect{10000};  // from the send until the request is out
    std::chrono::milliseconds head{130000};    // from the send until the answer's first header
    std::chrono::milliseconds whole{190000};   // from the send until the answer's last byte
    std::chrono::milliseconds idle{30000};     // no byte moving once the answer began (or while sending)
    qint64 maxAnswerBytes = 8 * 1024 * 1024;   // three drafts are a few hundred kilobytes at most
};

// The web client of the server's AI text design endpoints ("AI Studio Text"). It keeps nothing between
// calls: the base URL, the access token and the session renewal are read at every request.
class AiTextService {
public:
    using BaseUrlFunction = std::function<QString()>;
    using AccessTokenFunction = std::function<std::optional<QString>()>;
    using RenewSessionFunction = std::function<QCoro::Task<void>()>;

    using Limits = AiTextServiceLimits;

    AiTextService(BaseUrlFunction baseUrl, AccessTokenFunction accessToken, RenewSessionFunction renewSession,
                  Limits limits = {});

    QCoro::Task<std::vector<AiTextSavedMedia>> listSaved();
    QCoro::Task<AiTextStartResult> start(QString brief, QString clientRequestId);
    // `history` holds the earlier messages of the draft's chat, oldest first, without `message`.
    QCoro::Task<AiTextRefineResult> refine(QString clientRequestId, AiTextDraft draft, QString draftKey,
                                           std::vector<AiTextHistoryItem> history, QString message, QString sessionId);
    QCoro::Task<AiTextSavedMedia> save(QString clientRequestId, AiTextDraft draft, QString draftKey, QString sampleText,
                                       QString sessionId);
    QCoro::Task<void> deleteSaved(QString id);

    // The answer object of one request. Every failure of the exchange arrives as an AiTextException,
    // except the unexpected ones (a protocol error, a body that is not UTF-8), which pass unchanged. A
    // 401 renews the session once and repeats the same request once.
    QCoro::Task<nlohmann::ordered_json> request(QByteArray method, QString path,
                                                std::optional<nlohmann::ordered_json> body = std::nullopt,
                                                bool allowRetry = true);

    QUrl resolve(const QString& path) const;

private:
    QCoro::Task<void> requireReachable(QUrl address);

    BaseUrlFunction baseUrl_;
    AccessTokenFunction accessToken_;
    RenewSessionFunction renewSession_;
    Limits limits_;
};

// A new client request id: a lower-case version-4 UUID.
QString newClientRequestId();

// The failure of an answer whose body is empty or not a JSON object.
AiTextException aiTextErrorForStatus(int status);

// The answer object of a status and its body, or the AiTextException it stands for.
nlohmann::ordered_json readAiTextAnswer(int status, const QByteArray& body);

// Reads a successful answer with `read`; a member of the wrong type fails as an invalid answer.
template <typename Read>
auto readAiTextAnswerMembers(Read&& read) -> decltype(read());


AiTextException aiTextUnreadableAnswerError();

template <typename Read>
auto readAiTextAnswerMembers(Read&& read) -> decltype(read()) {
    try {
        return readAiAnswerMembers(read);
    } catch (const AiAnswerUnreadable&) {
        throw aiTextUnreadableAnswerError();
    }
}

}  // namespace kestrovan
