#pragma once

#include <QString>

namespace kestrovan {

// The crash-reporting service's envelope protocol, shared by the editor's sender and the loopback
// stand-in that receives it. Only the public key travels; no secret key is ever sent.

// The media type of an envelope body.
inline constexpr const char* kCrashEnvelopeMediaType = "application/x-sentry-envelope";

// The authentication header and the envelope protocol version it names.
inline constexpr const char* kCrashAuthHeaderName = "X-Sentry-Auth";
inline constexpr int kCrashEnvelopeProtocolVersion = 7;

// The service's rate-limit header, read beside "retry-after".
inline constexpr const char* kCrashRateLimitHeaderName = "X-Sentry-Rate-Limits";

// "Sentry sentry_version=7, sentry_key=<publicKey>"
inline QString crashAuthHeaderValue(const QString& publicKey) {
    return QStringLiteral("Sentry sentry_version=%1, sentry_key=%2").arg(kCrashEnvelopeProtocolVersion).arg(publicKey);
}

// The public key named by an authentication header value, or an empty text when it names none.
inline QString crashAuthPublicKey(const QString& headerValue) {
    const QString value = headerValue.trimmed();
    if (!value.startsWith(QStringLiteral("Sentry "), Qt::CaseInsensitive)) return {};
    const auto pairs = value.mid(7).split(QLatin1Char(','));
    for (const QString& pair : pairs) {
        const QString item = pair.trimmed();
        if (item.startsWith(QStringLiteral("sentry_key="))) return item.mid(11);
    }
    return {};
}

}  // namespace kestrovan
