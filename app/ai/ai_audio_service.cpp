#include "app/ai/ai_audio_service.h"

#include "app/ai/ai_request_support.h"
#include "app/util/http_client.h"

#include <QFuture>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QStringDecoder>

#include <qcoro/qcorofuture.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>

namespace kestrovan {

using Json = nlohmann::ordered_json;

namespace {

int aiReplyStatus(QNetworkReply* reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

QByteArray encodeAiBody(const Json& body) { return QByteArray::fromStdString(body.dump()); }

Json messagesJson(const std::vector<AiBriefMessage>& messages) {
    Json list = Json::array();
    for (const AiBriefMessage& m : messages) list.push_back(m.toJson());
    return list;
}

bool isAiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

// ---- The reply stream

bool AiBriefStreamParser::feed(const QByteArray& bytes, const std::function<bool(const AiBriefStreamEvent&)>& onEvent) {
    if (stopped_) return false;
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r') continue;
        if (c == '\n' && afterCr_ && i == start && pending_.isEmpty()) {
            // The LF of a CR LF split across two pieces.
            afterCr_ = false;
            start = i + 1;
            continue;
        }
        bool keepGoing;
        if (pending_.isEmpty()) {
            keepGoing = line(data + start, data + i, onEvent);
        } else {
            pending_.append(data + start, i - start);
            const QByteArray whole = std::exchange(pending_, QByteArray());
            keepGoing = line(whole.constData(), whole.constData() + whole.size(), onEvent);
        }
        if (!keepGoing) {
            stopped_ = true;
            return false;
        }
        if (c == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
        afterCr_ = c == '\r' && i + 1 >= size;
        start = i + 1;
    }
    if (start < size) {
        pending_.append(data + start, size - start);
        afterCr_ = false;
    }
    return true;
}

bool AiBriefStreamParser::finish(const std::function<bool(const AiBriefStreamEvent&)>& onEvent) {
    if (stopped_) return false;
    stopped_ = true;
    if (pending_.isEmpty()) return true;
    const QByteArray last = std::exchange(pending_, QByteArray());
    return line(last.constData(), last.constData() + last.size(), onEvent);
}

bool AiBriefStreamParser::line(const char* begin, const char* end, const std::function<bool(const AiBriefStreamEvent&)>& onEvent) {
    requireAiUtf8(begin, end);
    if (end - begin < 5 || std::memcmp(begin, "data:", 5) != 0) return true;
    begin += 5;
    while (begin < end && isAiSpace(*begin)) ++begin;
    while (end > begin && isAiSpace(end[-1])) --end;
    if (begin == end) return true;
    const Json event = Json::parse(begin, end);  // throws the reader's error
    if (!event.is_object()) throw Json::type_error::create(302, std::string("type must be object, but is ") + event.type_name(), nullptr);
    const auto type = event.find("type");
    if (type == event.end() || !type->is_string()) return true;
    const std::string& kind = type->get_ref<const std::string&>();
    const auto textOf = [&event](const char* key) -> std::optional<QString> {
        const auto it = event.find(key);
        if (it == event.end() || it->is_null()) return std::nullopt;
        return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
    };
    if (kind == "delta") return onEvent({AiBriefStreamEvent::Kind::delta, textOf("text").value_or(QString())});
    if (kind == "error") {
        onEvent({AiBriefStreamEvent::Kind::error, textOf("error").value_or(QStringLiteral("stream error"))});
        return false;
    }
    if (kind == "done") {
        onEvent({AiBriefStreamEvent::Kind::done, {}});
        return false;
    }
    return true;
}

// ---- The client

AiAudioService::AiAudioService(BaseUrlFunction baseUrl, AccessTokenFunction accessToken, RenewSessionFunction renewSession)
    : baseUrl_(std::move(baseUrl)), accessToken_(std::move(accessToken)), renewSession_(std::move(renewSession)) {}

QUrl AiAudioService::resolve(const QString& path) const {
    return QUrl(baseUrl_ ? baseUrl_() : QString()).resolved(QUrl(path, QUrl::StrictMode));
}

QString AiAudioService::mediaPath(const QString& id) { return aiMediaItemPath(id, "This track's id is not valid."); }

QByteArray AiAudioService::bearer() const {
    const std::optional<QString> token = accessToken_ ? accessToken_() : std::nullopt;
    if (!token || token->isEmpty()) throw std::runtime_error("Not signed in.");
    return "Bearer " + token->toUtf8();
}

QCoro::Task<Json> AiAudioService::request(QByteArray method, QString path, std::optional<Json> body, bool allowRetry) {
    const QUrl address = resolve(path);
    HttpHeaders headers{{"accept", "application/json"}, {"authorization", bearer()}};
    const std::optional<QString> sentToken = accessToken_ ? accessToken_() : std::nullopt;
    QByteArray bytes;
    if (body) {
        bytes = encodeAiBody(*body);
        headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json; charset=utf-8")));
        headers.append(qMakePair(QByteArray("content-length"), QByteArray::number(bytes.size())));
    }
    std::unique_ptr<HttpClient> client = createHttpClient();
    QObject context;
    QNetworkReply* reply = client->send(method, address, headers, body ? bytes : QByteArray());
    QFuture<void> finished = aiReplyFinished(reply, &context);
    co_await finished;
    const int status = aiReplyStatus(reply);
    const QString networkError = reply->errorString();
    const QByteArray text = reply->readAll();
    client->close();
    client.reset();
    if (status == 0) throw std::runtime_error(networkError.toStdString());
    requireAiUtf8(text.constData(), text.constData() + text.size());
    const Json answer = text.isEmpty() ? Json::object() : Json::parse(text.constData(), text.constData() + text.size());
    if (status == 401 && allowRetry) {
        QCoro::Task<void> renewing = renewAiSession(renewSession_, sentToken, accessToken_ ? accessToken_() : std::nullopt);
        co_await renewing;
        QCoro::Task<Json> retry = request(std::move(method), std::move(path), std::move(body), false);
        co_return co_await retry;
    }
    if (status < 200 || status > 299) {
        std::optional<QString> error, code;
        if (answer.is_object()) {
            const auto textOf = [&answer](const char* key) -> std::optional<QString> {
                const auto it = answer.find(key);
                if (it == answer.end() || it->is_null()) return std::nullopt;
                return QString::fromStdString(it->is_string() ? it->get<std::string>() : it->dump());
            };
            error = textOf("error");
            code = textOf("code");
        }
        throw AiAudioException(error.value_or(QStringLiteral("Request failed (%1)").arg(status)),
                               code == QStringLiteral("content_rejected"));
    }
    co_return answer;
}

QCoro::Task<std::vector<AiMedia>> AiAudioService::listMedia() {
    QCoro::Task<Json> asking = request("GET", QStringLiteral("/api/ai/media?limit=50"), std::nullopt);
    const Json answer = co_await asking;
    std::vector<AiMedia> media;
    const auto list = answer.is_object() ? answer.find("media") : answer.end();
    if (list == answer.end() || list->is_null()) co_return media;
    if (!list->is_array()) throw Json::type_error::create(302, std::string("type must be array, but is ") + list->type_name(), nullptr);
    for (const Json& item : *list) media.push_back(AiMedia::fromJson(item));
    co_return media;
}

QCoro::Task<AiBriefResult> AiAudioService::finalizeBrief(std::vector<AiBriefMessage> messages) {
    Json body = Json::object();
    body["messages"] = messagesJson(messages);
    body["finalize"] = true;
    QCoro::Task<Json> asking = request("POST", QStringLiteral("/api/ai/brief"), std::move(body));
    const Json answer = co_await asking;
    co_return AiBriefResult::fromJson(requiredAiObject(answer, "result"));
}

QCoro::Task<AiAudioService::Generated> AiAudioService::generate(Json brief, bool hasVocals, QString model, QString prompt,
                                                                QString title) {
    Json body = Json::object();
    body["model"] = model.toStdString();
    body["prompt"] = prompt.toStdString();
    body["title"] = title.toStdString();
    body["hasVocals"] = hasVocals;
    body["brief"] = std::move(brief);
    QCoro::Task<Json> asking = request("POST", QStringLiteral("/api/ai/generate"), std::move(body));
    const Json answer = co_await asking;
    Generated generated;
    generated.media = AiMedia::fromJson(requiredAiObject(answer, "media"));
    const auto job = answer.find("jobId");
    if (job != answer.end() && !job->is_null()) generated.jobId = QString::fromStdString(job->get<std::string>());
    co_return generated;
}

QCoro::Task<QString> AiAudioService::downloadUrl(QString id) {
    QCoro::Task<Json> asking = request("GET", mediaPath(id) + QStringLiteral("/download"), std::nullopt);
    const Json answer = co_await asking;
    const auto url = answer.find("url");
    if (url == answer.end() || url->is_null()) co_return QString();
    co_return QString::fromStdString(url->get<std::string>());
}

QCoro::Task<AiMedia> AiAudioService::updateMedia(QString id, std::optional<QString> title, std::optional<bool> isPublic) {
    Json body = Json::object();
    if (title) body["title"] = title->toStdString();
    if (isPublic) body["isPublic"] = *isPublic;
    QCoro::Task<Json> asking = request("PATCH", mediaPath(id), std::move(body));
    const Json answer = co_await asking;
    co_return AiMedia::fromJson(requiredAiObject(answer, "media"));
}

QCoro::Task<void> AiAudioService::deleteMedia(QString id) {
    QCoro::Task<Json> asking = request("DELETE", mediaPath(id), std::nullopt);
    co_await asking;
}

QCoro::Task<void> AiAudioService::streamBrief(std::vector<AiBriefMessage> messages, std::function<bool(const QString&)> onPiece,
                                              QPointer<QObject> lifetime) {
    const QUrl address = resolve(QStringLiteral("/api/ai/brief/stream"));
    Json body = Json::object();
    body["messages"] = messagesJson(messages);
    const QByteArray bytes = encodeAiBody(body);
    const HttpHeaders headers{{"accept", "text/event-stream"},
                              {"authorization", bearer()},
                              {"content-type", "application/json; charset=utf-8"},
                              {"content-length", QByteArray::number(bytes.size())}};
    const bool hadLifetime = !lifetime.isNull();
    std::unique_ptr<HttpClient> client = createHttpClient();
    QObject context;
    QNetworkReply* reply = client->send("POST", address, headers, bytes);
    AiBriefStreamParser parser;
    std::exception_ptr failure;
    bool cancelled = false;
    bool ended = false;  // "done", an error event or a cancellation: nothing more is read
    const auto onEvent = [&](const AiBriefStreamEvent& event) -> bool {
        switch (event.kind) {
        case AiBriefStreamEvent::Kind::delta:
            if (cancelled) return false;
            if (!onPiece(event.text) || (hadLifetime && !lifetime)) {
                cancelled = true;
                return false;
            }
            return true;
        case AiBriefStreamEvent::Kind::error:
            failure = std::make_exception_ptr(std::runtime_error(event.text.toStdString()));
            return false;
        case AiBriefStreamEvent::Kind::done:
            return false;
        }
        return false;
    };
    const auto stopReading = [&] {
        ended = true;
        if (reply->isRunning()) reply->abort();
    };
    QObject::connect(reply, &QNetworkReply::readyRead, &context, [&] {
        const QByteArray piece = reply->readAll();
        if (ended) return;
        const int status = aiReplyStatus(reply);
        if (status < 200 || status > 299) return;  // drained and discarded
        try {
            if (!parser.feed(piece, onEvent)) stopReading();
        } catch (...) {
            failure = std::current_exception();
            stopReading();
        }
    });
    if (lifetime) {
        QObject::connect(lifetime, &QObject::destroyed, &context, [&] {
            cancelled = true;
            stopReading();
        });
    }
    QFuture<void> finished = aiReplyFinished(reply, &context);
    co_await finished;
    const int status = aiReplyStatus(reply);
    const QString networkError = reply->errorString();
    const bool cut = reply->error() != QNetworkReply::NoError;
    if (!ended && status >= 200 && status <= 299) {
        try {
            const QByteArray rest = reply->readAll();
            if (parser.feed(rest, onEvent)) parser.finish(onEvent);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    client->close();
    client.reset();
    if (failure) std::rethrow_exception(failure);
    if (cancelled || ended) co_return;
    if (status == 0 || (cut && status >= 200 && status <= 299)) throw std::runtime_error(networkError.toStdString());
    if (status < 200 || status > 299) throw std::runtime_error(QStringLiteral("Brief stream failed (%1)").arg(status).toStdString());
}

}  // namespace kestrovan
