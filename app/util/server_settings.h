#pragma once

#include <QString>

namespace kestrovan {

// The web server the account, analytics, update and map services talk to (scheme and host only), as built.
QString defaultServerBaseUrl();

// The web server in effect: KESTROVAN_SERVER_URL when set and acceptable, else the build setting.
// Read once, at the first call; a refused value is logged then.
QString effectiveServerBaseUrl();

// The crash-reporting DSN in effect: KESTROVAN_CRASH_DSN when set and acceptable, else the build
// setting (empty: no destination). Read once, at the first call.
QString crashReportingDsn();

// Whether `url` may name a server: "https://", or "http://" to 127.0.0.1, [::1] or localhost only.
// A base URL (`withPath` false) has no path, query or fragment; a DSN has a key and a path.
bool isAcceptableServerUrl(const QString& url, bool withPath);

// The build's version text and build number (build settings KESTROVAN_APP_VERSION and
// KESTROVAN_BUILD_NUMBER), read by analytics, the update state and crash reporting.
QString appVersionSetting();
QString appBuildNumberSetting();

// The source revision the build was made from (build setting KESTROVAN_GIT_SHA, 40 lower-case
// hexadecimal digits), carried by crash reports.
QString appSourceRevisionSetting();

// The crash-reporting service's name as users know it (build setting KESTROVAN_CRASH_SERVICE_NAME).
QString crashReportingServiceName();

}  // namespace kestrovan
