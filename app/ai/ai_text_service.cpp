/*
 * Sends the AI text design requests over HTTP and turns each outcome into parsed models or an
 * exception. The endpoint methods build a path and, where needed, a JSON body, pass them to
 * request(), and the ones that return something convert the answer object with
 * readAiTextAnswerMembers(). request() reads the token, sends under several time limits, sorts out
 * timeouts and connection failures, and leaves the rest to readAiTextAnswer(), which decides by
 * status and body. A 401 renews the session and runs request() once more. The code "offline" set
 * here is what starts the timed retries in AiTextState.
 */
#include "app/ai/ai_text_service.h"

#include "app/ai/ai_request_support.h"
#include "app/util/generate_id.h"
#include "app/util/http_client.h"

#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QTcpSocket>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <memory>
#include <string>
#include <utility>

namespace kestrovan {

using Json = nlohmann::ordered_json;

namespace {

// Goes into the bodies of start, refine and save. ai_text_state.cpp holds its own copy for
// analytics, so the two change together.
constexpr int kDesignCapabilityVersion = 2;

AiTextException designOfflineError() {
    return AiTextException(QStringLiteral("AI Studio is offline. Check your connection and try again."),
                           QStringLiteral("offline"), true);
}

// Shares the code "offline" with a lost connection, so AiTextState::isOffline() also holds after a
// timeout and the timed retry is scheduled.
AiTextException designHeadTimeoutError() {
    return AiTextException(QStringLiteral("AI Studio took too long to respond. Check your connection and try again."),
                           QStringLiteral("offline"), true);
}

// Connection-level failures (refused, lost, unreachable, proxy) as opposed to protocol ones.
bool isDesignSocketError(QNetworkReply::NetworkError error) {
    // Qt numbers transport errors from 1 and proxy errors from 100, while errors taken from an
    // HTTP status start at 201. OperationCanceledError, which abort() leaves behind, is 5 and
    // passes this test too, so request() checks its head timeout first.
    const int code = int(error);
    return code >= 1 && code < 200;
}

}  // namespace

Json readAiTextAnswer(int status, const QByteArray& text) {
    try {
        requireAiUtf8(text.constData(), text.constData() + text.size());
    } catch (const AiAnswerUnreadable&) {
        throw aiTextErrorForStatus(status);
    }
    const QByteArray trimmed = text.trimmed();
    Json answer;
    if (trimmed.isEmpty()) {
        // Success without a body reads as an empty object, so a 204 to a delete succeeds, while an
        // empty 500 throws.
        if (status >= 200 && status <= 299) return Json::object();
        throw aiTextErrorForStatus(status);
    }
    try {
        answer = readAiAnswerJson(trimmed.constData(), trimmed.constData() + trimmed.size());
    } catch (const AiAnswerUnreadable&) {
        throw aiTextErrorForStatus(status);
    }
    if (!answer.is_object()) throw aiTextErrorForStatus(status);
    // A 2xx object is returned as it is, even if it has an "error" member; that member counts for
    // other statuses only.
    if (status >= 200 && status <= 299) return answer;
    const auto error = answer.find("error");
    // Without an error object the failure is marked retryable. With one, a missing or non-boolean
    // "retryable" means false, so a 500 with an empty "error" object is not retryable while a 500
    // without that member is.
    if (error == answer.end() || !error->is_object())
        throw AiTextException(QStringLiteral("Request failed (%1)").arg(status), QStringLiteral("internal_error"), true);
    // A message or code that is not a text, or an empty one, is no message: the fixed texts stand in.
    const auto textOf = [&](const char* key, const QString& fallback) {
        const std::optional<QString> text = aiAnswerText(*error, key);
        return text && !text->trimmed().isEmpty() ? *text : fallback;
    };
    const auto retryable = error->find("retryable");
    throw AiTextException(textOf("message", QStringLiteral("Request failed (%1)").arg(status)),
                          textOf("code", QStringLiteral("internal_error")),
                          retryable != error->end() && retryable->is_boolean() && retryable->get<bool>());
}

// Same text as aiTextErrorForStatus(), but a different code: here the body was a JSON object and
// one of its members could not be read.
AiTextException aiTextUnreadableAnswerError() {
    return AiTextException(QStringLiteral("AI Studio Text received an invalid response from the backend. Try again later."),
                           QStringLiteral("internal_error"), false);
}

namespace {

// ordered_json keeps the entries in the order written. A key given twice would keep its first
// place and take the last value.
Json designBody(std::initializer_list<std::pair<const char*, Json>> entries) {
    Json body = Json::object();
    for (const auto& [key, value] : entries) body[key] = value;
    return body;
}

}  // namespace

// Only server-side statuses are retryable: an HTML page sent with a 502 gives invalid_response
// with retry, a 200 with broken JSON gives the same code without it.
AiTextException aiTextErrorForStatus(int status) {
    if (status == 404)
        return AiTextException(
            QStringLiteral("AI Studio Text is not available on this backend yet. Update the backend or switch environments."),
            QStringLiteral("backend_unavailable"), false);
    return AiTextException(QStringLiteral("AI Studio Text received an invalid response from the backend. Try again later."),
                           QStringLiteral("invalid_response"), status >= 500);
}

QString newClientRequestId() { return generateId(); }

AiTextService::AiTextService(BaseUrlFunction baseUrl, AccessTokenFunction accessToken, RenewSessionFunction renewSession,
                             Limits limits)
    : baseUrl_(std::move(baseUrl)), accessToken_(std::move(accessToken)), renewSession_(std::move(renewSession)),
      limits_(limits) {}

// A path with a leading slash replaces the whole path of the base, so a base ending in /v1 loses
// that part.
QUrl AiTextService::resolve(const QString& path) const {
    return QUrl(baseUrl_ ? baseUrl_() : QString()).resolved(QUrl(path, QUrl::StrictMode));
}

// Without a token nothing is sent, but whether the server can be reached is found out first, so a
// signed-out user without a network is told they are offline.
QCoro::Task<void> AiTextService::requireReachable(QUrl address) {
    // These locals live in the coroutine frame during the wait and are destroyed in reverse order.
    // The context goes before the socket, so a signal from the dying socket reaches no handler.
    QTcpSocket socket;
    QObject context;
    QTimer limit;
    limit.setSingleShot(true);
    auto promise = std::make_shared<QPromise<bool>>();
    promise->start();
    // The first of connected, error and timeout decides. The handlers hold copies of this lambda,
    // so the flag is shared between them; without it a later signal would settle the finished
    // promise again.
    auto settle = [promise, settled = std::make_shared<bool>(false)](bool connected) {
        if (std::exchange(*settled, true)) return;
        promise->addResult(connected);
        promise->finish();
    };
    QObject::connect(&socket, &QTcpSocket::connected, &context, [settle] { settle(true); });
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &context, [settle] { settle(false); });
    QObject::connect(&limit, &QTimer::timeout, &context, [settle] { settle(false); });
    const bool secure = address.scheme() == QLatin1String("https");
    // Started before the connect call, so the limit covers the host lookup as well.
    limit.start(limits_.connect);
    socket.connectToHost(address.host(), quint16(address.port(secure ? 443 : 80)));
    QFuture<bool> outcome = promise->future();
    const bool connected = co_await outcome;
    socket.abort();
    if (!connected) throw designOfflineError();
}

// The arguments are taken by value because they must outlive the waits: after a 401 they are moved
// into the repeated request.
QCoro::Task<Json> AiTextService::request(QByteArray method, QString path, std::optional<Json> body, bool allowRetry) {
    const QUrl address = resolve(path);
    const std::optional<QString> token = accessToken_ ? accessToken_() : std::nullopt;
    if (!token || token->isEmpty()) {
        // A failed probe throws the offline error from here, so "not_authenticated" is reported
        // only when the host accepted a connection.
        QCoro::Task<void> probing = requireReachable(address);
        co_await probing;
        throw AiTextException(QStringLiteral("Sign in to use AI Studio Text."), QStringLiteral("not_authenticated"), false);
    }
    HttpHeaders headers{{"accept", "application/json"}, {"authorization", "Bearer " + token->toUtf8()}};
    QByteArray bytes;
    if (body) {
        bytes = QByteArray::fromStdString(body->dump());
        headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json; charset=utf-8")));
        // Counts the encoded UTF-8 bytes, not characters: "é" adds 2.
        headers.append(qMakePair(QByteArray("content-length"), QByteArray::number(bytes.size())));
    }
    std::unique_ptr<HttpClient> client = createHttpClient();
    QObject context;
    // The first byte gets the larger of head and idle, by default 130 s against 30 s, so the
    // shorter idle time does not apply while the server is still designing.
    QNetworkReply* reply = client->send(method, address, headers, bytes);
    // The server designs before it answers: the wait for the head has its own limit below.
    limitHttpReply(reply, {.whole = limits_.whole,
                           .maxBodyBytes = limits_.maxAnswerBytes,
                           .idle = limits_.idle,
                           .firstByte = std::max(limits_.head, limits_.idle)});
    // These limits end at a moment of the exchange, not at a pause in its bytes: the body that follows
    // the head has until the whole exchange's limit.
    enum class Cut { none, connecting, waitingForHead };
    Cut cut = Cut::none;
    QTimer connectLimit;
    QTimer headLimit;
    for (QTimer* timer : {&connectLimit, &headLimit}) timer->setSingleShot(true);
    // abort() makes the reply finish, which resumes the wait below; cut is set before it, so the
    // code after the wait can tell which limit struck.
    QObject::connect(&connectLimit, &QTimer::timeout, &context, [&] {
        cut = Cut::connecting;
        reply->abort();
    });
    QObject::connect(&headLimit, &QTimer::timeout, &context, [&] {
        cut = Cut::waitingForHead;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, &context, [&] { connectLimit.stop(); });
    // Headers prove that the connection stands, so both timers stop here even if requestSent was
    // not seen.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, [&] {
        connectLimit.stop();
        headLimit.stop();
    });
    // Both timers count from the send. Connecting uses up part of the head's time: 8 s spent
    // connecting leave 122 of the default 130 s.
    connectLimit.start(limits_.connect);
    headLimit.start(limits_.head);
    QFuture<void> finished = aiReplyFinished(reply, &context);
    co_await finished;
    // A timer still running here could otherwise call abort() on a reply that goes away with the
    // client below.
    connectLimit.stop();
    headLimit.stop();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError networkError = reply->error();
    const QString networkText = reply->errorString();
    const HttpLimitHit hit = httpLimitHit(reply);
    // The body has to be read before the client is closed.
    const QByteArray text = reply->isOpen() ? reply->readAll() : QByteArray();  // closed once a limit ended it
    client->close();
    client.reset();
    // The order of these checks matters. An abort by headLimit also sets a network error below
    // 200, so tested later it would get the plain offline text.
    if (cut == Cut::waitingForHead || isHttpTimeLimit(hit)) throw designHeadTimeoutError();
    if (hit == HttpLimitHit::tooLarge) throw aiTextErrorForStatus(status);
    // Holds even when a status has arrived: a connection lost in the middle of a 200 body ends
    // here, and the partial body is not parsed.
    if (cut == Cut::connecting || isDesignSocketError(networkError)) throw designOfflineError();
    // No status and no connection error leaves protocol failures, which pass on as a plain
    // runtime_error; AiTextState shows them as internal_error.
    if (status == 0) throw std::runtime_error(networkText.toStdString());
    // Handing over both the token that was sent and the one held now shows whether it changed
    // during the exchange. A renewal that throws ends the request without a repeat.
    if (status == 401 && allowRetry) {
        QCoro::Task<void> renewing = renewAiSession(renewSession_, token, accessToken_ ? accessToken_() : std::nullopt);
        co_await renewing;
        // The body was only serialized above, not consumed, so the repeat carries the same
        // clientRequestId. With allowRetry false a second 401 goes to readAiTextAnswer() and
        // throws.
        QCoro::Task<Json> retry = request(std::move(method), std::move(path), std::move(body), false);
        co_return co_await retry;
    }
    co_return readAiTextAnswer(status, text);
}

QCoro::Task<std::vector<AiTextSavedMedia>> AiTextService::listSaved() {
    QCoro::Task<Json> asking = request("GET", QStringLiteral("/api/ai/media?kind=layer&limit=100"));
    const Json answer = co_await asking;
    std::vector<AiTextSavedMedia> saved = readAiTextAnswerMembers([&answer] { return parseSavedAiTextList(answer); });
    co_return saved;
}

QCoro::Task<AiTextStartResult> AiTextService::start(QString brief, QString clientRequestId) {
    Json body = designBody({{"brief", brief.toStdString()},
                            {"capabilityVersion", kDesignCapabilityVersion},
                            {"clientRequestId", clientRequestId.toStdString()}});
    QCoro::Task<Json> asking = request("POST", QStringLiteral("/api/ai/layers/start"), std::move(body));
    const Json answer = co_await asking;
    AiTextStartResult result = readAiTextAnswerMembers([&answer] { return AiTextStartResult::fromJson(answer); });
    co_return result;
}

QCoro::Task<AiTextRefineResult> AiTextService::refine(QString clientRequestId, AiTextDraft draft, QString draftKey,
                                                      std::vector<AiTextHistoryItem> history, QString message,
                                                      QString sessionId) {
    // Keeps the order of the history; the new message travels separately under "message".
    Json earlier = Json::array();
    for (const AiTextHistoryItem& item : history) earlier.push_back(item.toJson());
    Json body = designBody({{"sessionId", sessionId.toStdString()},
                            {"draftKey", draftKey.toStdString()},
                            {"style", draft.style.toJson()},
                            {"spec", draft.spec.toJson()},
                            {"message", message.toStdString()},
                            {"history", std::move(earlier)},
                            {"capabilityVersion", kDesignCapabilityVersion},
                            {"clientRequestId", clientRequestId.toStdString()}});
    QCoro::Task<Json> asking = request("POST", QStringLiteral("/api/ai/layers/refine"), std::move(body));
    const Json answer = co_await asking;
    AiTextRefineResult result = readAiTextAnswerMembers([&answer] { return AiTextRefineResult::fromJson(answer); });
    co_return result;
}

QCoro::Task<AiTextSavedMedia> AiTextService::save(QString clientRequestId, AiTextDraft draft, QString draftKey,
                                                  QString sampleText, QString sessionId) {
    Json body = designBody({{"sessionId", sessionId.toStdString()},
                            {"draftKey", draftKey.toStdString()},
                            {"title", ""},
                            {"sampleText", sampleText.toStdString()},
                            {"style", draft.style.toJson()},
                            {"spec", draft.spec.toJson()},
                            {"builtInFallback", draft.builtInFallback.toJson()},
                            {"artDirection", draft.artDirection.toStdString()},
                            {"capabilityVersion", kDesignCapabilityVersion},
                            {"clientRequestId", clientRequestId.toStdString()}});
    QCoro::Task<Json> asking = request("POST", QStringLiteral("/api/ai/layers/save"), std::move(body));
    const Json answer = co_await asking;
    // A missing or null "media" is read as an empty object, which leaves it to fromJson() to judge
    // the absent members.
    AiTextSavedMedia saved = readAiTextAnswerMembers([&answer] {
        const auto media = answer.find("media");
        return AiTextSavedMedia::fromJson(media == answer.end() || media->is_null() ? Json::object() : *media);
    });
    co_return saved;
}

QCoro::Task<void> AiTextService::deleteSaved(QString id) {
    const QString path = aiMediaItemPath(id, "This saved design's id is not valid.");
    // The answer object is dropped: not throwing is the whole sign of success.
    QCoro::Task<Json> asking = request("DELETE", path);
    co_await asking;
}

}  // namespace kestrovan
