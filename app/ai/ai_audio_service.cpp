/*
 * Talks to the server's AI music endpoints over HTTP, in coroutines. The JSON calls go through
 * request, which sends, waits, applies the limits, decodes the body and renews the session once on
 * a 401. Members of an answer are then read inside readMusicMembers, which turns type errors into
 * a message for the user. Streaming a brief and downloading a track bypass request: one feeds
 * arriving bytes to the line parser, the other writes them to a file. Each exchange copies status
 * and error out of the reply before closing its client, and only then decides which failure to
 * report.
 */
#include "app/ai/ai_audio_service.h"

#include "app/ai/ai_request_support.h"
#include "app/util/http_client.h"
#include "app/util/json_values.h"
#include "app/util/system_error_text.h"

#include <QFile>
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

#include <unistd.h>

namespace kestrovan {

using Json = nlohmann::ordered_json;

namespace {

// Qt leaves this attribute unset when no response head arrived, and toInt then gives 0. Callers
// take 0 as an exchange without an answer.
int aiReplyStatus(QNetworkReply* reply) { return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(); }

QByteArray encodeAiBody(const Json& body) { return QByteArray::fromStdString(body.dump()); }

Json messagesJson(const std::vector<AiBriefMessage>& messages) {
    Json list = Json::array();
    for (const AiBriefMessage& m : messages) list.push_back(m.toJson());
    return list;
}

// A fixed ASCII set: std::isspace would depend on the locale and is undefined for negative char
// values, which UTF-8 bytes can be.
bool isAiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// A track goes to disk as it arrives; this much may wait in memory for the writes.
constexpr qint64 kTrackReadBufferBytes = 1024 * 1024;

const QString kMusicTooSlow = QStringLiteral("The music service took too long to answer. Check your connection and try again.");
const QString kMusicUnreadable = QStringLiteral("The music service sent an answer that could not be read. Try again later.");
const QString kMusicTooLarge = QStringLiteral("The music service sent an answer that is far too large. Try again later.");

// An empty body stands for an empty object; anything else must be JSON.
Json decodeMusicBody(const QByteArray& text) {
    try {
        requireAiUtf8(text.constData(), text.constData() + text.size());
        return text.isEmpty() ? Json::object() : readAiAnswerJson(text.constData(), text.constData() + text.size());
    } catch (const AiAnswerUnreadable&) {
        // The false says that no content rule was involved; the body merely could not be read.
        throw AiAudioException(kMusicUnreadable, false);
    }
}

// The failure of an answer outside 2xx. An "error" or "code" that is not a text counts as none.
[[noreturn]] void throwMusicFailure(int status, const Json& answer) {
    const std::optional<QString> error = aiAnswerText(answer, "error");
    const std::optional<QString> code = aiAnswerText(answer, "code");
    // Message and flag are independent. Status 422 with {"code": "content_rejected"} and no
    // "error" gives "Request failed (422)" with contentRejected() true. An absent code compares
    // unequal to the text, so the flag is then false.
    throw AiAudioException(error.value_or(QStringLiteral("Request failed (%1)").arg(status)),
                           code == QStringLiteral("content_rejected"));
}

// Reads the members of an answer; one of the wrong type fails in the editor's words.
template <typename Read>
auto readMusicMembers(Read&& read) -> decltype(read()) {
    // Access to an answer's members belongs inside the callable: outside this try a type error
    // would reach the caller in the JSON library's words.
    try {
        return readAiAnswerMembers(read);
    } catch (const AiAnswerUnreadable&) {
        throw AiAudioException(kMusicUnreadable, false);
    }
}

const QString kMusicConnectionFailed = QStringLiteral("The connection to the music service failed. Try again.");

// A failure the exchange's limits caused, if any.
void requireWithinMusicLimits(QNetworkReply* reply) {
    // Both time limits share one message here. streamBrief judges its limits itself, because there
    // a stall after the head means a reply that was cut off.
    switch (httpLimitHit(reply)) {
    case HttpLimitHit::timedOut:
    case HttpLimitHit::stalled: throw AiAudioException(kMusicTooSlow, false);
    case HttpLimitHit::tooLarge: throw AiAudioException(kMusicTooLarge, false);
    case HttpLimitHit::none: break;
    }
}

// An exchange that ended without an answer, in words: the server out of reach (which the callers
// retry on their own), or a connection that failed some other way. Never the socket's own text.
[[noreturn]] void throwMusicTransportFailure(QNetworkReply::NetworkError error) {
    // The first two cases keep the Qt error code beside the text, so a caller can react to the
    // kind. Other errors carry the text alone.
    if (isHttpServerUnreachable(error))
        throw HttpTransportFailure(HttpTransportFailure::Kind::socket, error, serverUnreachableText());
    if (error == QNetworkReply::SslHandshakeFailedError)
        throw HttpTransportFailure(HttpTransportFailure::Kind::tlsHandshake, error, kMusicConnectionFailed);
    throw std::runtime_error(kMusicConnectionFailed.toStdString());
}

// A track that could not be written: the system's reason in words.
[[noreturn]] void throwTrackStoreFailure(int osError, const QString& path) {
    // osError was copied when the function was called, so building the message cannot overwrite it
    // as it could errno.
    throw std::runtime_error(("Could not store the track. " + systemErrorText(osError, path)).toStdString());
}

}  // namespace

Json readAiMusicAnswer(int status, const QByteArray& body) {
    // Decoded before the status is judged, as in request: a 500 with an HTML page gives the
    // unreadable message, not "Request failed (500)".
    Json answer = decodeMusicBody(body);
    if (status < 200 || status > 299) throwMusicFailure(status, answer);
    return answer;
}

// ---- The reply stream

bool AiBriefStreamParser::feed(const QByteArray& bytes, const std::function<bool(const AiBriefStreamEvent&)>& onEvent) {
    // Once an event has ended the stream, later bytes are ignored whatever they hold.
    if (stopped_) return false;
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    // First byte of the current line within this piece. Bytes of the same line from earlier pieces
    // wait in pending_.
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\n' && c != '\r') continue;
        // Can hold only for the first byte of a piece. Given "data: {}\r" and then "\ndata: {}\r",
        // the CR already ended the first line, and the LF would otherwise be read as an empty one.
        if (c == '\n' && afterCr_ && i == start && pending_.isEmpty()) {
            // The LF of a CR LF split across two pieces.
            afterCr_ = false;
            start = i + 1;
            continue;
        }
        bool keepGoing;
        // A line lying wholly in this piece is parsed in place without a copy. Only one spread
        // over several pieces is joined in pending_.
        if (pending_.isEmpty()) {
            keepGoing = line(data + start, data + i, onEvent);
        } else {
            pending_.append(data + start, i - start);
            // Emptied before the line is handled, so pending_ holds nothing of it even when the
            // handling throws.
            const QByteArray whole = std::exchange(pending_, QByteArray());
            keepGoing = line(whole.constData(), whole.constData() + whole.size(), onEvent);
        }
        if (!keepGoing) {
            // The rest of this piece is dropped, and finish will not read anything more either.
            stopped_ = true;
            return false;
        }
        // For a CR LF within one piece the LF is stepped over at once, so the next line starts
        // behind it.
        if (c == '\r' && i + 1 < size && data[i + 1] == '\n') ++i;
        afterCr_ = c == '\r' && i + 1 >= size;
        start = i + 1;
    }
    if (start < size) {
        // A line that never ends would otherwise grow without bound.
        if (pending_.size() + (size - start) > maxLineBytes_) throw AiAnswerUnreadable();
        // The unfinished tail waits for a later feed or for finish. The check above counts both
        // parts: with the default limit of 262144 bytes, 262000 waiting and 145 new ones make
        // 262145 and throw.
        pending_.append(data + start, size - start);
        // Another byte followed the CR, so an LF that comes later is a line end of its own.
        afterCr_ = false;
    }
    return true;
}

bool AiBriefStreamParser::finish(const std::function<bool(const AiBriefStreamEvent&)>& onEvent) {
    if (stopped_) return false;
    // Set before the last line is read, so a later feed or a second finish answers false even if
    // that line throws.
    stopped_ = true;
    if (pending_.isEmpty()) return true;
    const QByteArray last = std::exchange(pending_, QByteArray());
    return line(last.constData(), last.constData() + last.size(), onEvent);
}

bool AiBriefStreamParser::line(const char* begin, const char* end, const std::function<bool(const AiBriefStreamEvent&)>& onEvent) {
    // Needed besides the check in feed, which sees only unfinished tails: a line completed within
    // a piece is measured here for the first time.
    if (end - begin > maxLineBytes_) throw AiAnswerUnreadable();
    requireAiUtf8(begin, end);
    // The length test comes first because memcmp reads five bytes. Blank lines and other
    // event-stream fields such as "event:" go no further, but they have already passed the length
    // and UTF-8 checks.
    if (end - begin < 5 || std::memcmp(begin, "data:", 5) != 0) return true;
    begin += 5;
    while (begin < end && isAiSpace(*begin)) ++begin;
    while (end > begin && isAiSpace(end[-1])) --end;
    // A bare "data:" carries nothing and is skipped, whereas text that is not JSON throws.
    if (begin == end) return true;
    const Json event = readAiAnswerJson(begin, end);
    if (!event.is_object()) throw AiAnswerUnreadable();
    const auto type = event.find("type");
    // An object without a text as its type is skipped, as is an unknown type at the end, so
    // further kinds of event do not stop the stream.
    if (type == event.end() || !type->is_string()) return true;
    const std::string& kind = type->get_ref<const std::string&>();
    // A text that is not a JSON string counts as none.
    const auto textOf = [&event](const char* key) { return aiAnswerText(event, key); };
    // Only a delta passes the consumer's answer on; error and done end the stream whatever onEvent
    // returns. The line data: {"type":"delta","text":"Hi"} hands over "Hi".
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

AiAudioService::AiAudioService(BaseUrlFunction baseUrl, AccessTokenFunction accessToken, RenewSessionFunction renewSession,
                               Limits limits)
    : baseUrl_(std::move(baseUrl)), accessToken_(std::move(accessToken)), renewSession_(std::move(renewSession)),
      limits_(limits) {}

QUrl AiAudioService::resolve(const QString& path) const {
    // An unset function counts as an empty base URL. StrictMode makes Qt treat a malformed path as
    // invalid instead of repairing it.
    return QUrl(baseUrl_ ? baseUrl_() : QString()).resolved(QUrl(path, QUrl::StrictMode));
}

QString AiAudioService::mediaPath(const QString& id) { return aiMediaItemPath(id, "This track's id is not valid."); }

QByteArray AiAudioService::bearer() const {
    const std::optional<QString> token = accessToken_ ? accessToken_() : std::nullopt;
    // An unset function, no token and an empty token are treated alike. Callers build their
    // headers before sending, so nothing goes out without a token.
    if (!token || token->isEmpty()) throw std::runtime_error("Not signed in.");
    return "Bearer " + token->toUtf8();
}

// The parameters are values, not references: the coroutine suspends, and a caller's temporary
// could be gone when it resumes.
QCoro::Task<Json> AiAudioService::request(QByteArray method, QString path, std::optional<Json> body, bool allowRetry,
                                          std::optional<std::chrono::milliseconds> whole) {
    const QUrl address = resolve(path);
    HttpHeaders headers{{"accept", "application/json"}, {"authorization", bearer()}};
    // Kept for a 401: the renewal gets this token next to the one current after the wait. The two
    // differ if the session was renewed while this request was under way.
    const std::optional<QString> sentToken = accessToken_ ? accessToken_() : std::nullopt;
    QByteArray bytes;
    if (body) {
        bytes = encodeAiBody(*body);
        headers.append(qMakePair(QByteArray("content-type"), QByteArray("application/json; charset=utf-8")));
        // Counts encoded bytes, not characters: an "é" in a title adds two.
        headers.append(qMakePair(QByteArray("content-length"), QByteArray::number(bytes.size())));
    }
    std::unique_ptr<HttpClient> client = createHttpClient();
    QObject context;
    QNetworkReply* reply = client->send(method, address, headers, body ? bytes : QByteArray());
    // A generation answers once its track is made: the server may work up to its whole limit before
    // the head, and only then does the idle limit watch the bytes.
    limitHttpReply(reply, {.whole = whole.value_or(limits_.request),
                           .maxBodyBytes = limits_.maxAnswerBytes,
                           .idle = limits_.idle,
                           .firstByte = whole ? std::optional(std::max(*whole, limits_.idle)) : std::nullopt});
    QFuture<void> finished = aiReplyFinished(reply, &context);
    co_await finished;
    // Status, error and body are copied out now, because the reply is not used after the client is
    // closed.
    const int status = aiReplyStatus(reply);
    const QNetworkReply::NetworkError networkError = reply->error();
    const QByteArray text = reply->isOpen() ? reply->readAll() : QByteArray();  // closed once a limit ended it
    try {
        // Limits are judged before status and body. An exchange ended by a limit may already have
        // status 200 with part of its body, which would otherwise be reported as unreadable.
        requireWithinMusicLimits(reply);
    } catch (...) {
        client->close();
        throw;
    }
    client->close();
    client.reset();
    // An HTTP error such as 404 sets networkError too, but it has a status and is handled as an
    // answer below.
    if (status == 0) throwMusicTransportFailure(networkError);
    const Json answer = decodeMusicBody(text);
    if (status == 401 && allowRetry) {
        QCoro::Task<void> renewing = renewAiSession(renewSession_, sentToken, accessToken_ ? accessToken_() : std::nullopt);
        co_await renewing;
        // With allowRetry false a second 401 falls through to throwMusicFailure, so there is at
        // most one repeat. It calls bearer again and thus sends the renewed token. The moved
        // arguments must not be used here afterwards.
        QCoro::Task<Json> retry = request(std::move(method), std::move(path), std::move(body), false, whole);
        co_return co_await retry;
    }
    if (status < 200 || status > 299) throwMusicFailure(status, answer);
    co_return answer;
}

QCoro::Task<std::vector<AiMedia>> AiAudioService::listMedia() {
    QCoro::Task<Json> asking = request("GET", QStringLiteral("/api/ai/media?limit=50"), std::nullopt);
    const Json answer = co_await asking;
    std::vector<AiMedia> media = readMusicMembers([&answer] {
        std::vector<AiMedia> read;
        const auto list = answer.is_object() ? answer.find("media") : answer.end();
        // A missing or null list means no tracks, while a list of another type makes the answer
        // unreadable. One item that fromJson rejects fails the whole call; no partial list is
        // returned.
        if (list == answer.end() || list->is_null()) return read;
        if (!list->is_array()) throw AiAnswerUnreadable();
        for (const Json& item : *list) read.push_back(AiMedia::fromJson(item));
        return read;
    });
    co_return media;
}

QCoro::Task<AiBriefResult> AiAudioService::finalizeBrief(std::vector<AiBriefMessage> messages) {
    Json body = Json::object();
    body["messages"] = messagesJson(messages);
    body["finalize"] = true;
    QCoro::Task<Json> asking = request("POST", QStringLiteral("/api/ai/brief"), std::move(body));
    const Json answer = co_await asking;
    // requiredJsonObject is called inside the callable too, so its failure takes the same path as
    // a member of the wrong type.
    AiBriefResult result = readMusicMembers([&answer] { return AiBriefResult::fromJson(requiredJsonObject(answer, "result")); });
    co_return result;
}

QCoro::Task<AiAudioService::Generated> AiAudioService::generate(Json brief, bool hasVocals, QString model, QString prompt,
                                                                QString title) {
    Json body = Json::object();
    body["model"] = model.toStdString();
    body["prompt"] = prompt.toStdString();
    body["title"] = title.toStdString();
    body["hasVocals"] = hasVocals;
    body["brief"] = std::move(brief);
    // The longer limit also covers the wait for the first byte: with the defaults, max(600000,
    // 30000) gives 600000 ms. Under the idle limit alone, a generation silent for 30 seconds would
    // count as stalled.
    QCoro::Task<Json> asking = request("POST", QStringLiteral("/api/ai/generate"), std::move(body), true, limits_.generate);
    const Json answer = co_await asking;
    Generated generated = readMusicMembers([&answer] {
        Generated read;
        read.media = AiMedia::fromJson(requiredJsonObject(answer, "media"));
        const auto job = answer.find("jobId");
        // A missing or null id leaves the text empty. A number makes get throw a type error, which
        // readMusicMembers handles.
        if (job != answer.end() && !job->is_null()) read.jobId = QString::fromStdString(job->get<std::string>());
        return read;
    });
    co_return generated;
}

QCoro::Task<QString> AiAudioService::downloadUrl(QString id) {
    // mediaPath runs before request is called, so an id it refuses fails without any traffic.
    QCoro::Task<Json> asking = request("GET", mediaPath(id) + QStringLiteral("/download"), std::nullopt);
    const Json answer = co_await asking;
    QString address = readMusicMembers([&answer] {
        const auto url = answer.find("url");
        // An answer without an address is no failure here: the caller gets an empty text and has
        // to check for it.
        if (url == answer.end() || url->is_null()) return QString();
        return QString::fromStdString(url->get<std::string>());
    });
    co_return address;
}

QCoro::Task<AiMedia> AiAudioService::updateMedia(QString id, std::optional<QString> title, std::optional<bool> isPublic) {
    Json body = Json::object();
    if (title) body["title"] = title->toStdString();
    // Tests presence, not value: an unset title with isPublic false sends {"isPublic":false}, and
    // a field left out of the call is left out of the body.
    if (isPublic) body["isPublic"] = *isPublic;
    QCoro::Task<Json> asking = request("PATCH", mediaPath(id), std::move(body));
    const Json answer = co_await asking;
    AiMedia media = readMusicMembers([&answer] { return AiMedia::fromJson(requiredJsonObject(answer, "media")); });
    co_return media;
}

QCoro::Task<void> AiAudioService::deleteMedia(QString id) {
    QCoro::Task<Json> asking = request("DELETE", mediaPath(id), std::nullopt);
    // The answer has no members to read, but request still checks it: an empty 2xx body passes,
    // unreadable text fails.
    co_await asking;
}

QCoro::Task<void> AiAudioService::downloadTrack(QUrl address, QString path) {
    QFile file(path);
    // Opened before the request, so a path that cannot be written fails without any traffic.
    // Truncate empties an existing file even if the download then fails.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) throwTrackStoreFailure(errno, path);
    std::unique_ptr<HttpClient> client = createHttpClient();
    QObject context;
    // Sent without extra headers: the address is used as given, and the access token is not passed
    // to its host.
    QNetworkReply* reply = client->send("GET", address, {}, QByteArray());
    limitHttpReply(reply, {limits_.download, limits_.maxTrackBytes, kTrackReadBufferBytes, limits_.idle});
    // Set up before the wait, so bytes reach the file while this coroutine is suspended. The flags
    // and the byte count in the result are read only afterwards.
    const auto download = streamHttpReplyToFile(reply, &file, limits_.maxTrackBytes);
    QFuture<void> finished = aiReplyFinished(reply, &context);
    co_await finished;
    const int status = aiReplyStatus(reply);
    const QNetworkReply::NetworkError networkError = reply->error();
    const HttpLimitHit hit = httpLimitHit(reply);
    bool lengthKnown = false;
    // lengthKnown stays false when the header is absent or not a number, and the completeness
    // check below is then skipped.
    const qint64 expected = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&lengthKnown);
    // Content-Length counts bytes as transferred. With gzip, Qt can hand over decoded bytes, so
    // 1000 announced and 4000 written need not be an error; lengths are compared only for a plain
    // body.
    const QByteArray encoding = reply->rawHeader("content-encoding").trimmed().toLower();
    client->close();
    client.reset();
    // Causes come before consequences: a failed write or a limit can end the transfer early and
    // leave a network error behind, whose message would hide the real reason.
    if (download->writeFailed) throwTrackStoreFailure(download->writeError, path);
    if (isHttpTimeLimit(hit)) throw std::runtime_error("The track download took too long. Check your connection and try again.");
    if (download->tooLarge || hit == HttpLimitHit::tooLarge)
        throw std::runtime_error("The track download is larger than it should be. Try again later.");
    if (status == 0) throwMusicTransportFailure(networkError);
    if (status < 200 || status > 299) throw std::runtime_error(QStringLiteral("Download failed (%1)").arg(status).toStdString());
    // A 2xx status shows only that the head arrived; the connection can still break during the
    // body.
    if (networkError != QNetworkReply::NoError)
        throw std::runtime_error("The track download was cut off. Check your connection and try again.");
    // A body cut short is never cached: it would be trusted from then on.
    if (lengthKnown && (encoding.isEmpty() || encoding == "identity") && expected != download->written)
        throw std::runtime_error(
            QStringLiteral("Download incomplete (%1 of %2 bytes).").arg(download->written).arg(expected).toStdString());
    // flush hands Qt's buffer to the system, and fsync then waits for the device. Write errors
    // that surface late, such as a full disk, are thus reported before the download counts as
    // done.
    if (!file.flush() || ::fsync(file.handle()) != 0) throwTrackStoreFailure(errno, path);
    file.close();
}

QCoro::Task<void> AiAudioService::streamBrief(std::vector<AiBriefMessage> messages, std::function<bool(const QString&)> onPiece,
                                              QPointer<QObject> lifetime) {
    const QUrl address = resolve(QStringLiteral("/api/ai/brief/stream"));
    Json body = Json::object();
    body["messages"] = messagesJson(messages);
    const QByteArray bytes = encodeAiBody(body);
    // A compressed stream could only be read once whole: it is asked for plain.
    const HttpHeaders headers{{"accept", "text/event-stream"},
                              {"accept-encoding", "identity"},
                              {"authorization", bearer()},
                              {"content-type", "application/json; charset=utf-8"},
                              {"content-length", QByteArray::number(bytes.size())}};
    // A QPointer is null both when no object was given and after its object is destroyed. This
    // flag keeps the two apart, so only a lost object counts as a cancellation.
    const bool hadLifetime = !lifetime.isNull();
    std::unique_ptr<HttpClient> client = createHttpClient();
    // Qt drops the connections below when context is destroyed, so their lambdas, which refer to
    // locals of this coroutine, cannot run once it has ended.
    QObject context;
    QNetworkReply* reply = client->send("POST", address, headers, bytes);
    // The stream is read as it comes, so little may wait unread; the whole of it has one time limit.
    limitHttpReply(reply, {limits_.stream, limits_.maxStreamBytes, limits_.maxStreamLineBytes, limits_.idle});
    AiBriefStreamParser parser(limits_.maxStreamLineBytes);
    // Exceptions must not escape from a Qt slot. The handlers store them here, and the coroutine
    // rethrows after the wait.
    std::exception_ptr failure;
    bool cancelled = false;
    bool closed = false;  // the "done" event came
    bool ended = false;   // "done", an error event or a cancellation: nothing more is read
    const auto onEvent = [&](const AiBriefStreamEvent& event) -> bool {
        switch (event.kind) {
        case AiBriefStreamEvent::Kind::delta:
            if (cancelled) return false;
            // The pointer is checked after onPiece returns, because the callback may itself
            // destroy the object.
            if (!onPiece(event.text) || (hadLifetime && !lifetime)) {
                cancelled = true;
                return false;
            }
            return true;
        case AiBriefStreamEvent::Kind::error:
            failure = std::make_exception_ptr(std::runtime_error(event.text.toStdString()));
            return false;
        case AiBriefStreamEvent::Kind::done:
            closed = true;
            return false;
        }
        return false;
    };
    const auto stopReading = [&] {
        // Set before abort, which can emit signals before it returns; the handlers then see that
        // nothing more is to be read.
        ended = true;
        if (reply->isRunning()) reply->abort();
    };
    // An encoded stream (gzip, deflate) is no line stream this reader can take piece by piece: it is
    // refused at its head rather than waited on to its end.
    QObject::connect(reply, &QNetworkReply::metaDataChanged, &context, [&] {
        const QByteArray encoding = reply->rawHeader("content-encoding").trimmed().toLower();
        const int status = aiReplyStatus(reply);
        if (ended || status < 200 || status > 299 || encoding.isEmpty() || encoding == "identity") return;
        failure = std::make_exception_ptr(AiAnswerUnreadable());
        stopReading();
    });
    QObject::connect(reply, &QNetworkReply::readyRead, &context, [&] {
        // Taken off the reply before any test: its read buffer is bounded, so unread bytes would
        // hold up the rest of the transfer.
        const QByteArray piece = reply->readAll();
        if (ended) return;
        const int status = aiReplyStatus(reply);
        if (status < 200 || status > 299) return;  // drained and discarded
        try {
            if (!parser.feed(piece, onEvent)) stopReading();
        } catch (...) {
            // Catches what onPiece throws as well as the parser's AiAnswerUnreadable.
            failure = std::current_exception();
            stopReading();
        }
    });
    if (lifetime) {
        // Ends the wait as soon as the object goes, even if no further piece arrives to trigger
        // the check in onEvent.
        QObject::connect(lifetime, &QObject::destroyed, &context, [&] {
            cancelled = true;
            stopReading();
        });
    }
    QFuture<void> finished = aiReplyFinished(reply, &context);
    co_await finished;
    const int status = aiReplyStatus(reply);
    const QNetworkReply::NetworkError networkError = reply->error();
    const HttpLimitHit hit = httpLimitHit(reply);
    // A stream its limits ended is not read to its (partial) last line.
    if (!ended && hit == HttpLimitHit::none && status >= 200 && status <= 299) {
        try {
            const QByteArray rest = reply->readAll();
            // Bytes left at the end go through feed first; finish then takes a last line without a
            // line end. After a stopping event feed answers false and finish is not called.
            if (parser.feed(rest, onEvent)) parser.finish(onEvent);
        } catch (...) {
            failure = std::current_exception();
        }
    }
    client->close();
    client.reset();
    if (failure) {
        try {
            // Other exceptions, such as the one made from an error event, leave here unchanged.
            std::rethrow_exception(failure);
        } catch (const AiAnswerUnreadable&) {
            throw AiAudioException(kMusicUnreadable, false);
        }
    }
    // Must come before the checks below: a cancelled reply with status 200 would otherwise be
    // reported as cut off.
    if (cancelled || (hadLifetime && !lifetime) || closed) co_return;
    if (hit == HttpLimitHit::tooLarge) throw AiAudioException(kMusicTooLarge, false);
    // A reply that began and then stopped, whether the server went silent or the connection broke,
    // is not the whole reply.
    const bool began = status >= 200 && status <= 299;
    // The order picks the message. With status 200, the whole-stream limit gives the too-slow text
    // but a stall gives the cut-off text. A stall before the head, with status 0, gets the
    // too-slow text instead of a transport failure.
    if (hit == HttpLimitHit::timedOut) throw AiAudioException(kMusicTooSlow, false);
    if (began) throw AiAudioException(aiBriefCutOffText(), false);
    if (hit == HttpLimitHit::stalled) throw AiAudioException(kMusicTooSlow, false);
    if (status == 0) throwMusicTransportFailure(networkError);
    // The body of such a reply was discarded as it came, so the message carries only the status.
    if (status < 200 || status > 299) throw std::runtime_error(QStringLiteral("Brief stream failed (%1)").arg(status).toStdString());
}

}  // namespace kestrovan
