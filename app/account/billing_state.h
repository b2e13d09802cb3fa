#pragma once

#include "app/account/billing_session.h"
#include "app/analytics/analytics_properties.h"
#include "app/util/server_settings.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <nlohmann/json.hpp>
#include <qcoro/qcorotask.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace kestrovan {

class CredentialStore;
class DesktopAnalytics;

// Opens an address in the user's browser; answers the opener's exit code and throws when it cannot
// be started.
using BrowserOpener = std::function<QCoro::Task<int>(QString url)>;

// The default opener: "xdg-open" with the address as its one argument, no shell.
BrowserOpener systemBrowserOpener();

// The account session: sign-in with e-mail and password, the session kept between runs in the
// credential store, its renewal after an unauthorised answer, sign-out, and pages of the web site
// opened in the browser. Tokens and passwords never reach a log line or an analytics property.
class BillingState : public QObject {
    Q_OBJECT
public:
    struct Services {
        std::shared_ptr<CredentialStore> store;  // none: the file store in the support directory
        BrowserOpener openBrowser;               // none: xdg-open
        QString supportDirectory;                // empty: the application support directory
        QString serverBaseUrl;                   // empty: the server in effect
        // A request ends when no byte moves for `requestIdleLimit` or it runs past `requestLimit`.
        std::chrono::milliseconds requestIdleLimit{15'000};
        std::chrono::milliseconds requestLimit{30'000};
    };

    explicit BillingState(DesktopAnalytics* analytics = nullptr, QObject* parent = nullptr);
    BillingState(DesktopAnalytics* analytics, Services services, QObject* parent = nullptr);
    ~BillingState() override;

    QString serverBaseUrl() const { return baseUrl_; }
    // The signed-in session; none while signed out.
    const std::optional<BillingSession>& session() const { return session_; }
    // The current session's access token; none while signed out.
    std::optional<QString> accessToken() const {
        return session_ ? std::optional<QString>(session_->accessToken) : std::nullopt;
    }
    bool isBusy() const { return signingIn_ > 0 || renewal_ != nullptr; }
    // The last failure or sign-out reason, for display.
    const std::optional<QString>& errorMessage() const { return errorMessage_; }

    // Reads the stored session (moving a legacy "billing_session.json" into the store first) and
    // gives its user id to analytics. The constructor runs it; it finishes without suspending.
    QCoro::Task<void> loadSession();

    // Signs in with the trimmed e-mail and the password as given. True when signed in; a failure
    // leaves its text in errorMessage().
    QCoro::Task<bool> signIn(const QString& email, const QString& password);
    // Signs out; a reason (a forced sign-out) stays in errorMessage().
    QCoro::Task<void> signOut(std::optional<QString> reason = std::nullopt);
    // Renews the session after an unauthorised answer. One renewal runs at a time: a caller that
    // comes while one runs waits for it. A renewal outrun by a sign-in or sign-out changes nothing.
    QCoro::Task<void> renewSession();
    // One refresh request; throws what requestJson throws.
    QCoro::Task<BillingSession> refreshSession(const QString& refreshToken);

    // Opens a page of the web site (a path beginning with "/") with "from=app" added to its query.
    QCoro::Task<bool> openWebPath(const QString& path);
    // Opens any address in the browser; a failure is left in errorMessage().
    QCoro::Task<bool> openUrlInBrowser(const QString& url);

    // One request to the web server: the answer object of a 2xx answer, else a std::runtime_error
    // with the message to show.
    QCoro::Task<nlohmann::ordered_json> requestJson(QList<QPair<QByteArray, QByteArray>> headers, QByteArray method,
                                                    QString path, std::optional<nlohmann::ordered_json> body);
    QCoro::Task<nlohmann::ordered_json> postJson(QString path, nlohmann::ordered_json body);

    // The analytics error type of a failure text: "auth", "network", "request_failed" or "unknown".
    static QString signInErrorCategory(const QString& text);

    // The functions handed to the AI clients and the map tile source; each reads this object at
    // every call (a gone object gives the server in effect and no token).
    std::function<QString()> baseUrlFunction();
    std::function<std::optional<QString>()> accessTokenFunction();
    std::function<QPair<QString, std::optional<QString>>()> credentialsFunction();
    std::function<QCoro::Task<void>()> refreshFunction();

    void dispose();
    bool isDisposed() const { return disposed_; }

signals:
    void changed();
    void renewalFinished();

private:
    struct Renewal;
    QCoro::Task<void> runRenewal();
    void storeSession();
    void deleteStoredSession();
    void track(const QString& name, const AnalyticsProperties& properties = {});
    QUrl resolve(const QString& path) const;

    DesktopAnalytics* analytics_;
    Services services_;
    QString baseUrl_;
    std::optional<BillingSession> session_;
    std::optional<QString> errorMessage_;
    int signingIn_ = 0;
    std::shared_ptr<Renewal> renewal_;
    std::uint64_t generation_ = 0;
    bool disposed_ = false;
};

}  // namespace kestrovan
