/*
 * Holds the account session in memory and keeps the credential store, analytics and listeners of
 * changed() informed of it. signIn and the renewal reach the server through postJson and
 * requestJson, which give back a JSON object or throw with a text for display. Adopting a new
 * session sets session_, raises generation_ and then stores it; signOut clears it, raises
 * generation_ too and deletes the stored copy. A renewal compares generation_ before and after its
 * wait to learn whether its answer is outdated. The object can be destroyed while a coroutine
 * waits, so members are touched after a wait only behind a QPointer check.
 */
#include "app/account/billing_state.h"
#include "app/account/account_answer.h"

#include "app/account/credential_store.h"
#include "app/analytics/desktop_analytics.h"
#include "app/util/ai_error_text.h"
#include "app/util/app_support_paths.h"
#include "app/util/background_task.h"
#include "app/util/bounded_json.h"
#include "app/util/durable_files.h"
#include "app/util/http_client.h"
#include "app/util/settings_file.h"
#include "app/util/system_opener.h"
#include "app/util/untracked_child_run.h"

#include <QDebug>
#include <QNetworkReply>
#include <QPointer>

#include <qcoro/qcoronetworkreply.h>
#include <qcoro/qcorosignal.h>

#include <stdexcept>

namespace kestrovan {

using Json = nlohmann::ordered_json;

namespace {

const QString kLegacySessionFile = QStringLiteral("billing_session.json");

QString failureText(const std::exception_ptr& failure) { return aiErrorText(failure); }

const QString kAccountUnreachable = QStringLiteral("Kestrovan can't reach its server. Check your connection and try again.");
const QString kAccountNoAnswer = QStringLiteral("The account service did not answer. Check your connection and try again.");
const QString kAccountStoppedAnswering =
    QStringLiteral("The account service stopped answering. Check your connection and try again.");
const QString kAccountTooSlow = QStringLiteral("The account service answered too slowly. Check your connection and try again.");
const QString kAccountConnectionFailed = QStringLiteral("The connection to the account service failed. Check your connection and try again.");

// No answer of the account service comes near this; a larger one is refused before it fills memory.
constexpr qint64 kMaxAccountAnswerBytes = 8 * 1024 * 1024;

}  // namespace

BrowserOpener systemBrowserOpener() { return systemOpener(); }

// Holds no data: renewal_ being set marks a renewal as running, and the pointer's identity tells
// one run from another.
struct BillingState::Renewal {};

BillingState::BillingState(DesktopAnalytics* analytics, QObject* parent)
    : BillingState(analytics, Services{}, parent) {}

BillingState::BillingState(DesktopAnalytics* analytics, Services services, QObject* parent)
    : QObject(parent), analytics_(analytics), services_(std::move(services)) {
    // The directory has to be settled first, because the default store is built from it.
    if (services_.supportDirectory.isEmpty()) services_.supportDirectory = appSupportDirectoryPath();
    if (!services_.store) services_.store = std::make_shared<FileCredentialStore>(services_.supportDirectory);
    if (!services_.openBrowser) services_.openBrowser = systemBrowserOpener();
    baseUrl_ = services_.serverBaseUrl.isEmpty() ? effectiveServerBaseUrl() : services_.serverBaseUrl;
    // A QCoro task starts at once and loadSession never waits, so session() is filled before the
    // constructor returns. The changed() it emits comes before a listener can connect, so an owner
    // has to read the state itself after construction.
    runInBackground(loadSession(), "Loading the signed-in session");
}

BillingState::~BillingState() = default;

// analytics_ may be null. It is not owned and must outlive this object, whose coroutines use it
// after their waits.
void BillingState::track(const QString& name, const AnalyticsProperties& properties) {
    if (analytics_) analytics_->track(name, properties);
}

QCoro::Task<void> BillingState::loadSession() {
    // Worked out again so that a later call takes up a server setting changed since construction,
    // unless Services fixed the address.
    baseUrl_ = services_.serverBaseUrl.isEmpty() ? effectiveServerBaseUrl() : services_.serverBaseUrl;
    std::optional<QByteArray> stored = services_.store->read();
    if (!stored || stored->trimmed().isEmpty()) {
        // A session file of earlier builds moves into the store.
        QString legacy = services_.supportDirectory;
        if (!legacy.endsWith(QLatin1Char('/'))) legacy += QLatin1Char('/');
        legacy += kLegacySessionFile;
        // A huge file or one that is no regular file is a damaged session: it is left where it is.
        const SettingsFileRead read = isPlainFile(legacy) ? readSettingsFile(legacy) : SettingsFileRead{};
        if (read.outcome == SettingsFileRead::Outcome::read) {
            try {
                // The order matters: removing the old file first would lose the only copy if the
                // write threw.
                services_.store->write(read.bytes);
                removeFileIfPresent(legacy);
                stored = read.bytes;
            } catch (const std::exception&) {
                // The file stays for the next start.
            }
        }
    }
    // Text that does not parse counts as signed out but is not deleted here; the next stored
    // session replaces it.
    session_ = stored ? parseStoredBillingSession(*stored) : std::nullopt;
    if (session_ && analytics_) analytics_->setAccountId(session_->userId);
    emit changed();
    co_return;
}

void BillingState::storeSession() {
    if (!session_) return;
    services_.store->write(QByteArray::fromStdString(session_->toJson().dump()));
}

void BillingState::deleteStoredSession() {
    try {
        services_.store->remove();
        // The legacy file has to go as well. Otherwise loadSession would find the store empty at
        // the next start and bring the signed-out session back from it.
        QString legacy = services_.supportDirectory;
        if (!legacy.endsWith(QLatin1Char('/'))) legacy += QLatin1Char('/');
        removeFileIfPresent(legacy + kLegacySessionFile);
    } catch (const std::exception&) {
        // Signed out in memory all the same.
    }
}

// The added slash makes the last part of the base count as a folder. With a base ending in "/app",
// the path "x" becomes "/app/x", while "/api/x" starts at the root of the host and drops "/app".
QUrl BillingState::resolve(const QString& path) const {
    return QUrl(baseUrl_ + QLatin1Char('/')).resolved(QUrl(path));
}

// The parameters are taken by value because the coroutine outlives the call expression that
// started it. Members are read only before the wait, so a request can finish after this object is
// gone.
QCoro::Task<Json> BillingState::requestJson(QList<QPair<QByteArray, QByteArray>> headers, QByteArray method,
                                            QString path, std::optional<Json> body) {
    const QUrl address = resolve(path);
    const QString addressText = address.toString();
    QList<QPair<QByteArray, QByteArray>> all{{"accept", "application/json"}};
    // Header names compare without regard to case, so a caller's "Accept" replaces the default
    // "accept" instead of being sent beside it. The content headers are set after the caller's and
    // therefore win whenever there is a body.
    const auto setHeader = [&all](const QByteArray& name, const QByteArray& value) {
        all.removeIf([&name](const auto& header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
        all.append({name, value});
    };
    for (const auto& [name, value] : headers) setHeader(name, value);
    QByteArray bytes;
    if (body) {
        bytes = QByteArray::fromStdString(body->dump());
        setHeader("content-type", "application/json; charset=utf-8");
        setHeader("content-length", QByteArray::number(bytes.size()));
    }
    std::unique_ptr<HttpClient> client = createHttpClient();
    QNetworkReply* reply = client->send(method, address, all, body ? bytes : QByteArray());
    // Two time limits work together: the idle limit ends a silent connection, and the whole limit
    // ends one that keeps trickling bytes. With the defaults, a server sending one byte every 10
    // seconds never reaches the 15-second idle limit but is stopped at 30 seconds.
    limitHttpReply(reply, {.whole = services_.requestLimit, .maxBodyBytes = kMaxAccountAnswerBytes, .idle = services_.requestIdleLimit});
    QPointer<QNetworkReply> guard(reply);
    auto finishing = qCoro(reply).waitForFinished();
    co_await finishing;
    // The reply can be deleted during the wait. The guard is then null, and this counts as a
    // failed connection.
    if (!guard)
        throw HttpTransportFailure(HttpTransportFailure::Kind::socket, QNetworkReply::OperationCanceledError, kAccountConnectionFailed);
    // Everything needed from the reply is copied out here, before client->close(), and the reply
    // is not touched after that. The body is left unread when a limit was hit, so a partial or
    // oversized answer never gets as far as the parser.
    const HttpLimitHit hit = httpLimitHit(guard);
    const bool began = httpAnswerBegan(guard);
    const int status = guard->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QNetworkReply::NetworkError error = guard->error();
    const QByteArray text = hit == HttpLimitHit::none && guard->isOpen() ? guard->readAll() : QByteArray();
    const QString networkText = guard->errorString();
    client->close();
    // The address and the socket's own words are for the log; the panel says what happened.
    if (hit != HttpLimitHit::none || status == 0)
        qWarning().noquote() << "the account service at" << addressText << "gave no usable answer:" << networkText;
    // Limits are judged before the status, because a reply stopped halfway may already carry a 2xx
    // status. For a stall, began chooses between a server that never answered and one that fell
    // silent during its answer.
    switch (hit) {
    case HttpLimitHit::stalled:
        throw HttpTransportFailure(HttpTransportFailure::Kind::timeout, QNetworkReply::TimeoutError,
                                   began ? kAccountStoppedAnswering : kAccountNoAnswer);
    case HttpLimitHit::timedOut:
        throw HttpTransportFailure(HttpTransportFailure::Kind::timeout, QNetworkReply::TimeoutError, kAccountTooSlow);
    case HttpLimitHit::tooLarge:
        throw std::runtime_error("The account service's answer is too large.");
    case HttpLimitHit::none:
        break;
    }
    // The attribute is absent when no HTTP status arrived, and toInt() then gives 0. From here on
    // the failure lies in the connection, not in something the server said.
    if (status == 0) {
        if (error == QNetworkReply::SslHandshakeFailedError)
            throw HttpTransportFailure(HttpTransportFailure::Kind::tlsHandshake, error,
                                       QStringLiteral("The secure connection to the account service failed."));
        if (isHttpServerUnreachable(error))
            throw HttpTransportFailure(error == QNetworkReply::TimeoutError ? HttpTransportFailure::Kind::timeout
                                                                            : HttpTransportFailure::Kind::socket,
                                       error, kAccountUnreachable);
        throw HttpTransportFailure(HttpTransportFailure::Kind::socket, error, kAccountConnectionFailed);
    }
    // An answer cut short after its head is no answer to read.
    if (error != QNetworkReply::NoError && status >= 200 && status <= 299)
        throw HttpTransportFailure(HttpTransportFailure::Kind::socket, error, kAccountStoppedAnswering);
    // Redirects are not followed: the address in effect is the one the user chose.
    if (status >= 300 && status <= 399)
        throw std::runtime_error("The account service answered with a redirect to another address, which Kestrovan does not follow.");
    // Error statuses such as 401 or 500 also arrive here, although Qt reports them as network
    // errors: the check above concerns 2xx only. accountAnswerFromBody then throws with the
    // server's own "error" text if there is one.
    co_return accountAnswerFromBody(text, status, addressText);
}

QCoro::Task<Json> BillingState::postJson(QString path, Json body) {
    QCoro::Task<Json> request = requestJson({}, "POST", std::move(path), std::move(body));
    co_return co_await request;
}

// The lists are tried in order and the first match decides, so a text holding both "invalid" and
// "connection" is "auth". "Request failed (500)" matches neither list and gives "request_failed".
// kAccountTooSlow counts as "network" only through its word "connection", so rewording such
// messages can change what analytics reports.
QString BillingState::signInErrorCategory(const QString& text) {
    const QString lower = text.toLower();
    for (const char* word : {"password", "credential", "unauthorized", "invalid"})
        if (lower.contains(QLatin1String(word))) return QStringLiteral("auth");
    for (const char* word : {"reach", "socket", "tls", "connection"})
        if (lower.contains(QLatin1String(word))) return QStringLiteral("network");
    return text.isEmpty() ? QStringLiteral("unknown") : QStringLiteral("request_failed");
}

// email and password are references, so they are copied into the body before the first wait and
// not used after it.
QCoro::Task<bool> BillingState::signIn(const QString& email, const QString& password) {
    const QString trimmed = email.trimmed();
    if (trimmed.isEmpty() || password.isEmpty()) {
        errorMessage_ = QStringLiteral("Enter your account email and password to continue.");
        emit changed();
        co_return false;
    }
    QPointer<BillingState> self(this);
    // A count instead of a flag, because two sign-ins can overlap: isBusy() stays true until the
    // last of them ends.
    ++signingIn_;
    errorMessage_.reset();
    track(QStringLiteral("login_started"));
    emit changed();
    std::exception_ptr failure;
    try {
        Json body = Json::object();
        body["email"] = trimmed.toStdString();
        body["password"] = password.toStdString();
        QCoro::Task<Json> posting = postJson(QStringLiteral("/api/desktop/auth/login"), std::move(body));
        const Json answer = co_await posting;
        if (!self) co_return false;
        BillingSession fresh = BillingSession::fromJson(answer);
        // A 2xx answer without a token is no sign-in: every later call would fail.
        if (fresh.accessToken.isEmpty())
            throw std::runtime_error("The account service did not return a session. Please try again.");
        session_ = std::move(fresh);
        // A renewal still waiting for its answer sees the raised count and leaves this session
        // alone.
        ++generation_;
        if (analytics_) analytics_->setAccountId(session_->userId);
        storeSession();
        errorMessage_.reset();
        track(QStringLiteral("login_completed"));
    } catch (...) {
        failure = std::current_exception();
    }
    // Checked again because an exception from the request skips the check inside the try block,
    // and the object may be gone by then.
    if (!self) co_return false;
    --signingIn_;
    if (failure) {
        errorMessage_ = failureText(failure);
        track(QStringLiteral("login_failed"), {{QStringLiteral("error_type"), signInErrorCategory(*errorMessage_)},
                                               {QStringLiteral("recoverable"), true}});
        emit changed();
        co_return false;
    }
    emit changed();
    co_return true;
}

QCoro::Task<void> BillingState::signOut(std::optional<QString> reason) {
    session_.reset();
    // Raised even if nobody was signed in, so that a renewal in flight cannot bring a session
    // back.
    ++generation_;
    errorMessage_ = reason;
    // Analytics receives a fixed word, not the reason itself, which can contain the server's text.
    // The event is tracked while the account id is still set.
    if (reason) track(QStringLiteral("logout_completed"), {{QStringLiteral("reason"), QStringLiteral("session_expired")}});
    else track(QStringLiteral("logout_completed"));
    if (analytics_) analytics_->setAccountId(std::nullopt);
    deleteStoredSession();
    emit changed();
    co_return;
}

// refreshToken refers into session_, which a sign-out can clear during the wait, so it is copied
// into the body first.
QCoro::Task<BillingSession> BillingState::refreshSession(const QString& refreshToken) {
    Json body = Json::object();
    body["refreshToken"] = refreshToken.toStdString();
    QCoro::Task<Json> posting = postJson(QStringLiteral("/api/desktop/auth/refresh"), std::move(body));
    const Json answer = co_await posting;
    co_return BillingSession::fromJson(answer);
}

// A waiting caller gets no result from renewalFinished and has to look at accessToken() afterwards
// to learn how the renewal ended.
QCoro::Task<void> BillingState::renewSession() {
    if (renewal_) {
        // One renewal spends one refresh token: later callers wait for the running one.
        co_await qCoro(this, &BillingState::renewalFinished);
        co_return;
    }
    QCoro::Task<void> running = runRenewal();
    co_await running;
}

QCoro::Task<void> BillingState::runRenewal() {
    // renewal_ is not set yet at this point, so nobody can be waiting and renewalFinished need not
    // be sent.
    if (!session_ || session_->accessToken.isEmpty()) {
        emit changed();
        co_return;
    }
    QPointer<BillingState> self(this);
    auto renewal = std::make_shared<Renewal>();
    renewal_ = renewal;
    errorMessage_.reset();
    emit changed();
    // Remembers which session this run belongs to. If the count is 4 here and a sign-in makes it 5
    // during the wait, a fresh answer is dropped and a failure does not sign the new session out.
    const std::uint64_t generation = generation_;
    if (session_->refreshToken) {
        // The exception is kept for later because co_await is not allowed inside a catch block,
        // and the sign-out below is awaited.
        std::exception_ptr failure;
        try {
            QCoro::Task<BillingSession> refreshing = refreshSession(*session_->refreshToken);
            BillingSession fresh = co_await refreshing;
            if (!self) co_return;
            // Thrown inside the try block so that an answer without a token ends the same way as a
            // failed request.
            if (fresh.accessToken.isEmpty())
                throw std::runtime_error("The account service did not return a session. Please try again.");
            // A sign-in or sign-out while this ran wins: its session stays.
            if (generation == generation_) {
                session_ = std::move(fresh);
                ++generation_;
                if (analytics_) analytics_->setAccountId(session_->userId);
                storeSession();
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (!self) co_return;
        // Once a fresh session has been adopted the count has moved on, so an exception from
        // storeSession does not lead to a sign-out.
        if (failure && generation == generation_) {
            QCoro::Task<void> signingOut =
                signOut(QStringLiteral("Session expired. Please sign in again. (") + failureText(failure) + QLatin1Char(')'));
            co_await signingOut;
            if (!self) co_return;
        }
    }
    // Cleared before the signals go out, so that a caller reacting to renewalFinished starts a
    // renewal of its own instead of waiting for a signal already being sent.
    if (renewal_ == renewal) renewal_.reset();
    emit changed();
    emit renewalFinished();
}

QCoro::Task<bool> BillingState::openWebPath(const QString& path) {
    if (!path.startsWith(u'/')) {
        errorMessage_ = QStringLiteral("Path must start with \"/\"");
        emit changed();
        co_return false;
    }
    // The fragment is set aside because a query added behind "#" would become part of it and never
    // reach the server. "/plans?tab=1#top" becomes "/plans?tab=1&from=app#top", and "/plans"
    // becomes "/plans?from=app".
    QString rest = path;
    QString fragment;
    if (const auto hash = rest.indexOf(u'#'); hash >= 0) {
        fragment = rest.mid(hash);
        rest.truncate(hash);
    }
    rest += (rest.contains(u'?') ? u'&' : u'?') + QStringLiteral("from=app");
    QCoro::Task<bool> opening = openUrlInBrowser(resolve(rest + fragment).toString());
    co_return co_await opening;
}

QCoro::Task<bool> BillingState::openUrlInBrowser(const QString& url) {
    QPointer<BillingState> self(this);
    std::optional<QString> failure;
    try {
        QCoro::Task<int> opening = services_.openBrowser(url);
        const int exitCode = co_await opening;
        if (exitCode != 0) failure = QStringLiteral("Could not open browser for ") + url;
    } catch (const std::exception& error) {
        failure = aiErrorText(QString::fromUtf8(error.what()));
    }
    if (!self) co_return false;
    if (failure) {
        errorMessage_ = failure;
        emit changed();
        co_return false;
    }
    co_return true;
}

// This and the next three functions capture a QPointer instead of this, so a client may keep them
// longer than the object lives.
std::function<QString()> BillingState::baseUrlFunction() {
    return [self = QPointer<BillingState>(this)] { return self ? self->serverBaseUrl() : effectiveServerBaseUrl(); };
}

std::function<std::optional<QString>()> BillingState::accessTokenFunction() {
    return [self = QPointer<BillingState>(this)] { return self ? self->accessToken() : std::nullopt; };
}

// Gives address and token from one call, so that a token is not paired with an address read at
// another moment.
std::function<QPair<QString, std::optional<QString>>()> BillingState::credentialsFunction() {
    return [self = QPointer<BillingState>(this)]() -> QPair<QString, std::optional<QString>> {
        if (!self) return {effectiveServerBaseUrl(), std::nullopt};
        return {self->serverBaseUrl(), self->accessToken()};
    };
}

std::function<QCoro::Task<void>()> BillingState::refreshFunction() {
    return [self = QPointer<BillingState>(this)]() -> QCoro::Task<void> {
        // self belongs to the function object, not to the coroutine's frame, so it is read only
        // before the wait; the function may be destroyed while the renewal runs.
        if (!self) co_return;
        QCoro::Task<void> renewing = self->renewSession();
        co_await renewing;
    };
}

// Sets only the flag that isDisposed() answers; requests already running go on.
void BillingState::dispose() { disposed_ = true; }

}  // namespace kestrovan
