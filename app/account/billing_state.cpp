#include "app/account/billing_state.h"

#include <QDebug>
#include <QDesktopServices>
#include <QUrl>

#include <cstdlib>

#ifndef KESTROVAN_DEFAULT_SERVER_BASE_URL
#define KESTROVAN_DEFAULT_SERVER_BASE_URL "https://kestrovan.invalid"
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
    if (!value || !*value) return built;
    QString text = QString::fromUtf8(value).trimmed();
    if (!withPath && text.endsWith(QLatin1Char('/'))) text.chop(1);
    if (isAcceptableServerUrl(text, withPath)) return text;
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

BillingState::BillingState(DesktopAnalytics* analytics, QObject* parent)
    : QObject(parent), analytics_(analytics), serverBaseUrl_(effectiveServerBaseUrl()) {}

BillingState::~BillingState() = default;

QCoro::Task<void> BillingState::refreshSession() {
    ++refreshCount_;
    co_return;
}

void BillingState::signIn(const QString& accessToken) {
    session_ = BillingSession{.accessToken = accessToken};
    emit changed();
}

void BillingState::signOut() {
    session_.reset();
    emit changed();
}

QCoro::Task<bool> BillingState::openWebPath(const QString& path) {
    if (!path.startsWith(u'/')) {
        errorMessage_ = QStringLiteral("Path must start with \"/\"");
        emit changed();
        co_return false;
    }
    QString rest = path;
    QString fragment;
    if (const auto hash = rest.indexOf(u'#'); hash >= 0) {
        fragment = rest.mid(hash);
        rest.truncate(hash);
    }
    rest += (rest.contains(u'?') ? u'&' : u'?') + QStringLiteral("from=app");
    const QUrl address = QUrl(serverBaseUrl_ + QLatin1Char('/')).resolved(QUrl(rest + fragment));
    if (!QDesktopServices::openUrl(address)) {
        errorMessage_ = QStringLiteral("Could not open browser for ") + address.toString();
        emit changed();
        co_return false;
    }
    co_return true;
}

void BillingState::dispose() { disposed_ = true; }

}  // namespace kestrovan
