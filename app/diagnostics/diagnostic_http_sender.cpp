/*
 * Posts events to an HTTP endpoint worked out from a DSN and reduces each answer to a status and
 * an optional wait. The constructor takes the DSN apart once; send then builds the envelope body,
 * posts it, waits in a coroutine and uses only the status and the headers of the answer.
 * retryDelayFromHeaders turns those headers into the wait. After close, which sets closed_ for
 * good, send throws instead of posting.
 */
#include "app/diagnostics/diagnostic_http_sender.h"

#include "app/diagnostics/crash_service_protocol.h"
#include "app/util/http_client.h"

#include <QDateTime>
#include <QLocale>
#include <QNetworkReply>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrovan {
namespace {

constexpr auto kDiagnosticConnectTimeout = std::chrono::milliseconds(10'000);
// More than any answer of the service ({"id": …} or an error page) brings.
constexpr qint64 kDiagnosticAnswerBytes = 8 * 1024;

std::optional<double> retryAfterSeconds(const QString& text) {
    bool ok = false;
    const double value = text.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<QDateTime> retryAfterDate(const QString& text) {
    const QString trimmed = text.trimmed();
    QDateTime parsed = QDateTime::fromString(trimmed, Qt::RFC2822Date);
    if (parsed.isValid()) return parsed;
    // "Wed, 21 Oct 2015 07:28:00 GMT", which Qt's RFC 2822 reader may refuse for its zone name.
    QString withoutZone = trimmed;
    if (withoutZone.endsWith(QStringLiteral(" GMT")) || withoutZone.endsWith(QStringLiteral(" UTC"))) withoutZone.chop(4);
    // The C locale keeps the day and month names English whatever the user's language is.
    parsed = QLocale::c().toDateTime(withoutZone, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
    if (!parsed.isValid()) return std::nullopt;
    // Without its zone the text was read as local time. This keeps the clock figures and only
    // relabels them, so 07:28:00 becomes 07:28:00 UTC.
    parsed.setTimeSpec(Qt::UTC);
    return parsed;
}

// Keeps a missing header apart from an empty one: a Retry-After that is present, even if
// unreadable, makes the caller wait.
std::optional<QString> diagnosticReplyHeader(QNetworkReply* reply, const QByteArray& name) {
    if (!reply->hasRawHeader(name)) return std::nullopt;
    return QString::fromLatin1(reply->rawHeader(name));
}

}  // namespace

// Takes the longest wait that either header asks for. With the rate limit "60:error,
// 2700:default;error, 9000:session" the last entry does not cover errors, so the result is 2700 s.
std::optional<std::chrono::seconds> retryDelayFromHeaders(int statusCode, const std::optional<QString>& retryAfter,
                                                          const std::optional<QString>& rateLimit) {
    double seconds = 0;
    for (const QString& rawEntry : rateLimit.value_or(QString()).split(QLatin1Char(','))) {
        const QStringList parts = rawEntry.trimmed().split(QLatin1Char(':'));
        if (parts.size() < 2) continue;
        const QStringList categories = parts[1].split(QLatin1Char(';'), Qt::SkipEmptyParts);
        // An entry without categories, such as "60::organization", applies to everything and is
        // counted.
        if (!categories.isEmpty() && !categories.contains(QStringLiteral("error"))) continue;
        seconds = std::max(seconds, retryAfterSeconds(parts[0]).value_or(0));
    }
    if (statusCode == 429 || retryAfter) {
        // The 60 s stand for a 429 without Retry-After and for a Retry-After that is neither a
        // number nor a date. A date in the past gives a negative number, which loses against the 0
        // that `seconds` starts from.
        double asked = 60;
        if (retryAfter) {
            if (const auto number = retryAfterSeconds(*retryAfter)) asked = *number;
            else if (const auto date = retryAfterDate(*retryAfter)) asked = double(QDateTime::currentDateTimeUtc().secsTo(*date));
        }
        seconds = std::max(seconds, asked);
    }
    if (!(seconds > 0)) return std::nullopt;
    // Part of a second still means waiting a whole one.
    return std::chrono::seconds(static_cast<long long>(std::clamp(std::ceil(seconds), 1.0, 86'400.0)));
}

DiagnosticHttpSender::DiagnosticHttpSender(const QString& dsn) {
    const QUrl url(dsn, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty()) throw std::invalid_argument("The crash-reporting DSN is not a valid address.");
    QString project;
    // The last path segment wins, so a path of "/42" leads to the endpoint path
    // "/api/42/envelope/".
    for (const QString& segment : url.path().split(QLatin1Char('/'), Qt::SkipEmptyParts)) project = segment;
    if (project.isEmpty()) throw std::invalid_argument("The crash-reporting DSN names no project.");
    endpoint_.setScheme(url.scheme());
    endpoint_.setHost(url.host());
    // port() is -1 when the DSN names none, and setPort takes -1 as "not set", so the default of
    // the scheme applies.
    endpoint_.setPort(url.port());
    endpoint_.setPath(QStringLiteral("/api/") + project + QStringLiteral("/envelope/"));
    publicKey_ = url.userName(QUrl::FullyDecoded);
    client_ = createHttpClient(kDiagnosticConnectTimeout);
}

// Defined here because the header only declares HttpClient, and unique_ptr needs the full type to
// delete it.
DiagnosticHttpSender::~DiagnosticHttpSender() = default;

QByteArray DiagnosticHttpSender::envelopeBody(const nlohmann::ordered_json& event) {
    // Serialised first because the item header carries its length, counted in UTF-8 bytes and not
    // in characters.
    const std::string payload = event.dump();
    nlohmann::ordered_json header = nlohmann::ordered_json::object();
    // Looking up a missing key in a const object is undefined, so contains is asked first; an
    // event without an id gets a null one.
    header["event_id"] = event.is_object() && event.contains("event_id") ? event["event_id"] : nlohmann::ordered_json();
    nlohmann::ordered_json item = nlohmann::ordered_json::object();
    item["type"] = "event";
    item["length"] = payload.size();
    QByteArray body = QByteArray::fromStdString(header.dump() + "\n" + item.dump() + "\n");
    body += QByteArray::fromStdString(payload);
    return body;
}

QCoro::Task<DiagnosticResponse> DiagnosticHttpSender::send(nlohmann::ordered_json event) {
    if (closed_) throw std::runtime_error("Request has been aborted");
    const QByteArray body = envelopeBody(event);
    QNetworkReply* reply = client_->send("POST", endpoint_,
                                         {{"content-type", kCrashEnvelopeMediaType},
                                          {kCrashAuthHeaderName, crashAuthHeaderValue(publicKey_).toLatin1()},
                                          {"content-length", QByteArray::number(body.size())}},
                                         body);
    // The answer's body is never read: a service that sends without end is cut off at a few
    // kilobytes instead of being buffered until the editor runs out of memory.
    limitHttpReply(reply, {.whole = abortTimeout_, .maxBodyBytes = kDiagnosticAnswerBytes});
    // The reply may be deleted while the coroutine waits; the QPointer then reads as null instead
    // of dangling.
    QPointer<QNetworkReply> guard(reply);
    // -1 sets no limit on the wait itself; the limits placed on the reply above end it.
    co_await qCoro(reply).waitForFinished(std::chrono::milliseconds(-1));
    if (!guard || httpLimitHit(guard) == HttpLimitHit::timedOut) throw std::runtime_error("Request has been aborted");
    const QVariant status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Only a missing status is an error here. An answer such as 503 is returned as a normal
    // response, so the caller can act on its status and retry delay.
    if (!status.isValid() || status.toInt() == 0) throw std::runtime_error(guard->errorString().toStdString());
    DiagnosticResponse response;
    response.statusCode = status.toInt();
    response.retryDelay = retryDelayFromHeaders(response.statusCode, diagnosticReplyHeader(guard, "retry-after"),
                                                diagnosticReplyHeader(guard, QByteArray(kCrashRateLimitHeaderName)));
    guard->readAll();
    co_return response;
}

void DiagnosticHttpSender::close() {
    closed_ = true;
    if (client_) client_->close();
}

}  // namespace kestrovan
