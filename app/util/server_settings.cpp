/*
 * Supplies the build's settings and decides which server addresses are in effect. Each macro has a
 * fallback here for a build that does not define it. The web server and the crash DSN go through
 * fromEnvironment, which prefers an environment variable that isAcceptableServerUrl accepts and
 * otherwise returns the built value. Both results stay in function statics, so the environment
 * must be set before the first call.
 */
#include "app/util/server_settings.h"

#include <QDebug>
#include <QUrl>

#include <algorithm>
#include <cstdlib>

#ifndef KESTROVAN_DEFAULT_SERVER_BASE_URL
#define KESTROVAN_DEFAULT_SERVER_BASE_URL "https://kestrovan.invalid"
#endif
#ifndef KESTROVAN_APP_VERSION
#define KESTROVAN_APP_VERSION "0.0.0"
#endif
#ifndef KESTROVAN_BUILD_NUMBER
#define KESTROVAN_BUILD_NUMBER ""
#endif
#ifndef KESTROVAN_GIT_SHA
#define KESTROVAN_GIT_SHA "0000000000000000000000000000000000000000"
#endif
#ifndef KESTROVAN_CRASH_SERVICE_NAME
#define KESTROVAN_CRASH_SERVICE_NAME "Sentry"
#endif
#ifndef KESTROVAN_CRASH_REPORTING_DSN
#define KESTROVAN_CRASH_REPORTING_DSN ""
#endif

namespace kestrovan {

QString defaultServerBaseUrl() { return QStringLiteral(KESTROVAN_DEFAULT_SERVER_BASE_URL); }

bool isAcceptableServerUrl(const QString& text, bool withPath) {
    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment()) return false;
    const QString scheme = url.scheme();
    if (scheme == QStringLiteral("http")) {
        const QString host = url.host();
        // QUrl gives the host in lower case and an IPv6 host without its brackets, so plain
        // comparisons are enough.
        if (host != QStringLiteral("127.0.0.1") && host != QStringLiteral("::1") && host != QStringLiteral("localhost"))
            return false;
    } else if (scheme != QStringLiteral("https")) {
        return false;
    }
    if (withPath) return !url.userName().isEmpty() && !url.path().remove(QLatin1Char('/')).isEmpty();
    return url.userInfo().isEmpty() && (url.path().isEmpty() || url.path() == QStringLiteral("/"));
}

namespace {

QString fromEnvironment(const char* name, const QString& built, bool withPath) {
    const char* value = std::getenv(name);
    // An empty variable counts as unset and is not logged. The built value is returned without
    // being checked.
    if (!value || !*value) return built;
    QString text = QString::fromUtf8(value).trimmed();
    if (!withPath && text.endsWith(QLatin1Char('/'))) text.chop(1);
    if (isAcceptableServerUrl(text, withPath)) return text;
    // The message names the variable but leaves out its value, because a DSN carries a key.
    qWarning().noquote() << name << "is not an https address or a loopback http address; it is ignored";
    return built;
}

}  // namespace

QString effectiveServerBaseUrl() {
    static const QString value = fromEnvironment("KESTROVAN_SERVER_URL", defaultServerBaseUrl(), false);
    return value;
}

QString crashReportingDsn() {
    static const QString value =
        fromEnvironment("KESTROVAN_CRASH_DSN", QStringLiteral(KESTROVAN_CRASH_REPORTING_DSN), true);
    return value;
}

QString appVersionSetting() { return QStringLiteral(KESTROVAN_APP_VERSION); }

QString appBuildNumberSetting() { return QStringLiteral(KESTROVAN_BUILD_NUMBER); }

QString appSourceRevisionSetting() {
    // Anything but a full lower-case revision reads as an unknown one.
    static const QString value = [] {
        const QString given = QStringLiteral(KESTROVAN_GIT_SHA);
        const bool valid = given.size() == 40 && std::all_of(given.begin(), given.end(), [](QChar c) {
                               return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || (c >= QLatin1Char('a') && c <= QLatin1Char('f'));
                           });
        return valid ? given : QString(40, QLatin1Char('0'));
    }();
    return value;
}

QString crashReportingServiceName() { return QStringLiteral(KESTROVAN_CRASH_SERVICE_NAME); }

}  // namespace kestrovan
