#pragma once

#include "app/account/billing_session.h"

#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrovan {

class DesktopAnalytics;

// The web server the account, update and map services talk to (scheme and host only), as built.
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

// The account and session state. This build has no sign-in service yet: a session exists only when
// something signs in with a token, and a refresh keeps the session as it is.
class BillingState : public QObject {
    Q_OBJECT
public:
    explicit BillingState(DesktopAnalytics* analytics = nullptr, QObject* parent = nullptr);
    ~BillingState() override;

    QString serverBaseUrl() const { return serverBaseUrl_; }
    // The signed-in session; none while signed out.
    const std::optional<BillingSession>& session() const { return session_; }
    // The current session's access token; none while signed out.
    std::optional<QString> accessToken() const {
        return session_ ? std::optional<QString>(session_->accessToken) : std::nullopt;
    }
    // The last failure, for display.
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    // Opens a page of the web site (a path beginning with "/") in the browser, with "from=app" added
    // to its query. A path without the leading slash stores an error and gives false.
    QCoro::Task<bool> openWebPath(const QString& path);
    // Renews the session after an unauthorised answer.
    QCoro::Task<void> refreshSession();
    int refreshCount() const { return refreshCount_; }

    void signIn(const QString& accessToken);
    void signOut();
    void dispose();
    bool isDisposed() const { return disposed_; }

signals:
    void changed();

private:
    DesktopAnalytics* analytics_;
    QString serverBaseUrl_;
    std::optional<BillingSession> session_;
    std::optional<QString> errorMessage_;
    int refreshCount_ = 0;
    bool disposed_ = false;
};

}  // namespace kestrovan
