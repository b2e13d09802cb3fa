#include "server/accounts.h"

#include "server/standin_http_server.h"
#include "server/standin_util.h"

#include <sodium.h>

#include <QDebug>
#include <QRegularExpression>
#include <QUrlQuery>

namespace kestrovan::standin {

namespace {

constexpr qint64 kRotationGraceSeconds = 10;
constexpr int kMaxSessionsPerUser = 20;
constexpr int kMaxFailures = 10;
constexpr qint64 kFailureWindowSeconds = 300;
constexpr qint64 kFormTokenSeconds = 3600;
const char* const kBadLogin = "Invalid email or password.";
// Each hash takes tens of milliseconds on one of two threads: a sign-in waits behind at most this many.
constexpr int kMaxPendingHashes = 8;
const char* const kHashingBusy = "The server is busy. Try again in a moment.";
const char* const kBadRefresh = "Invalid or expired refresh token.";

QString sha(const QString& token) { return sha256Hex(token.toUtf8()); }

}  // namespace

Accounts::Accounts(const DataFolder& folder, const StandinOptions& options, QObject* parent)
    : QObject(parent), folder_(folder), options_(options) {
    hashPool_.setMaxThreadCount(2);
    saveTimer_.setSingleShot(true);
    saveTimer_.setInterval(200);
    // One writer thread keeps saves in order, so an older list cannot land on top of a newer one.
    diskWriter_.setMaxThreadCount(1);
    connect(&saveTimer_, &QTimer::timeout, this, [this] { saveSessionsInBackground(); });
}

// Workers use this object and save tasks hold a pointer to folder_, so both pools must finish
// before the members go. Hash results still queued for the event loop are dropped with the object.
// A change waiting on saveTimer_ is not written here; call flush() first to keep it.
Accounts::~Accounts() {
    hashPool_.waitForDone();
    diskWriter_.waitForDone();
}

bool Accounts::isValidEmail(const QString& email) {
    static const QRegularExpression pattern(QStringLiteral("^[^@\\s]+@[^@\\s]+\\.[^@\\s]+$"));
    return email.size() <= 254 && pattern.match(email).hasMatch();
}

// The result is a text that carries its own salt and cost settings, so verification needs nothing
// else, and hashing the same password again gives a different text. Throws if the memory for
// hashing cannot be had.
QString Accounts::hashPassword(const QString& password) {
    const QByteArray utf8 = password.toUtf8();
    char out[crypto_pwhash_STRBYTES];
    if (crypto_pwhash_str(out, utf8.constData(), quint64(utf8.size()), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                          crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
        throw std::runtime_error("password hashing ran out of memory");
    return QString::fromLatin1(out);
}

namespace {

// No document means no accounts yet. One entry without an id, e-mail or hash rejects the whole
// file; skipping it would let the next save drop that account for good.
std::vector<StandinUser> readUsers(const DataFolder& folder) {
    std::vector<StandinUser> users;
    const std::optional<Json> document = folder.readJson(QStringLiteral("users.json"));
    if (!document) return users;
    try {
        for (const Json& item : document->at("users")) {
            users.push_back({QString::fromStdString(item.at("id").get<std::string>()),
                             QString::fromStdString(item.at("email").get<std::string>()),
                             QString::fromStdString(item.at("passwordHash").get<std::string>()),
                             item.value("createdAt", std::string())});
        }
    } catch (const nlohmann::json::exception&) {
        throw DataFolderError(QStringLiteral("%1 is damaged").arg(folder.filePath(QStringLiteral("users.json"))));
    }
    return users;
}

Json usersJson(const std::vector<StandinUser>& users) {
    Json list = Json::array();
    for (const StandinUser& user : users) {
        Json item = Json::object();
        item["id"] = user.id.toStdString();
        item["email"] = user.email.toStdString();
        item["passwordHash"] = user.passwordHash.toStdString();
        item["createdAt"] = user.createdAt;
        list.push_back(std::move(item));
    }
    Json document = Json::object();
    document["users"] = std::move(list);
    return document;
}

}  // namespace

// Must run before the first sign-in, since it also sets dummyHash_. Throws DataFolderError for a
// damaged file.
void Accounts::load() {
    users_ = readUsers(folder_);
    const std::optional<Json> document = folder_.readJson(QStringLiteral("sessions.json"));
    if (document) {
        try {
            for (const Json& item : document->at("sessions")) {
                Session session;
                session.id = QString::fromStdString(item.at("id").get<std::string>());
                session.userId = QString::fromStdString(item.at("userId").get<std::string>());
                session.accessHash = QString::fromStdString(item.at("accessHash").get<std::string>());
                session.accessExpiresAt = item.at("accessExpiresAt").get<qint64>();
                session.refreshHash = QString::fromStdString(item.at("refreshHash").get<std::string>());
                session.refreshExpiresAt = item.at("refreshExpiresAt").get<qint64>();
                session.previousAccessHash = QString::fromStdString(item.value("previousAccessHash", std::string()));
                session.previousAccessUntil = item.value("previousAccessUntil", qint64(0));
                for (const Json& retired : item.value("retiredRefreshHashes", Json::array()))
                    session.retiredRefreshHashes << QString::fromStdString(retired.get<std::string>());
                session.createdAt = item.value("createdAt", qint64(0));
                sessions_.push_back(std::move(session));
            }
        } catch (const nlohmann::json::exception&) {
            throw DataFolderError(QStringLiteral("%1 is damaged").arg(folder_.filePath(QStringLiteral("sessions.json"))));
        }
    }
    // Unknown e-mails are checked against this hash, so both failures take the same time.
    dummyHash_ = hashPassword(randomHex(16));
}

// Returns an empty string on success, otherwise the message to show. It edits users.json and not
// users_, so a running server would miss the account and its next saveUsers() would write the file
// without it. E-mails are lower-cased as in login() and signup(), which lets them be compared
// exactly.
QString Accounts::addUserOffline(const DataFolder& folder, const QString& rawEmail, const QString& password) {
    const QString email = rawEmail.trimmed().toLower();
    if (!isValidEmail(email)) return QStringLiteral("Enter a valid e-mail address.");
    if (password.size() < 8) return QStringLiteral("Use at least 8 characters.");
    std::vector<StandinUser> users = readUsers(folder);
    for (const StandinUser& user : users)
        if (user.email == email) return QStringLiteral("An account with this e-mail already exists.");
    users.push_back({QStringLiteral("usr_") + randomHex(16), email, hashPassword(password), isoUtcNow()});
    folder.writeJson(QStringLiteral("users.json"), usersJson(users));
    return {};
}

QString Accounts::setPasswordOffline(const DataFolder& folder, const QString& rawEmail, const QString& password) {
    const QString email = rawEmail.trimmed().toLower();
    if (password.size() < 8) return QStringLiteral("Use at least 8 characters.");
    std::vector<StandinUser> users = readUsers(folder);
    StandinUser* found = nullptr;
    for (StandinUser& user : users)
        if (user.email == email) found = &user;
    if (!found) return QStringLiteral("No account has this e-mail.");
    found->passwordHash = hashPassword(password);
    folder.writeJson(QStringLiteral("users.json"), usersJson(users));
    // A new password ends every sign-in of that user.
    std::optional<Json> sessions = folder.readJson(QStringLiteral("sessions.json"));
    if (sessions && sessions->contains("sessions") && (*sessions)["sessions"].is_array()) {
        Json kept = Json::array();
        for (const Json& item : (*sessions)["sessions"])
            if (item.value("userId", std::string()) != found->id.toStdString()) kept.push_back(item);
        (*sessions)["sessions"] = std::move(kept);
        folder.writeJson(QStringLiteral("sessions.json"), *sessions);
    }
    return {};
}

// The port is read once, for originAllowed(), so the server must already have its final one.
// formKey signs and checks the sign-up tokens. The handlers capture this, so the object has to
// live as long as the routes can be called.
void Accounts::registerRoutes(StandinHttpServer& server, const QByteArray& formKey) {
    formKey_ = formKey;
    port_ = server.port();
    server.addRoute("POST", QStringLiteral("/api/desktop/auth/login"), ErrorForm::plain, kSmallBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList&) { login(exchange); });
    server.addRoute("POST", QStringLiteral("/api/desktop/auth/refresh"), ErrorForm::plain, kSmallBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList&) { refresh(exchange); });
    server.addRoute("GET", QStringLiteral("/login"), ErrorForm::plain, kDefaultBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList&) { loginPage(exchange); });
    server.addRoute("POST", QStringLiteral("/signup"), ErrorForm::plain, kSmallBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList&) { signup(exchange); });
}

// Compares exactly, so callers lower-case first. The pointer leads into users_, which may move
// when signup() adds an account; carry the id, not the pointer, across a hashing job.
const StandinUser* Accounts::userByEmail(const QString& email) const {
    for (const StandinUser& user : users_)
        if (user.email == email) return &user;
    return nullptr;
}

const StandinUser* Accounts::userById(const QString& id) const {
    for (const StandinUser& user : users_)
        if (user.id == id) return &user;
    return nullptr;
}

// Runs work on a pool thread and done later on this object's thread; returns false, with neither
// called, when too many jobs are pending. work must not touch members. pendingHashes_ needs no
// lock as long as callers are on the object's thread, where the queued call lowers it again. A
// slot stays taken until its result is delivered. Urgent jobs are admitted below 16 pending,
// others below 8, and they overtake waiting ones.
bool Accounts::runHashing(std::function<QVariant()> work, std::function<void(QVariant)> done, bool urgent) {
    // Junk sign-ins fill their share; a known user's sign-in still finds room beside them.
    if (pendingHashes_ >= (urgent ? 2 * kMaxPendingHashes : kMaxPendingHashes)) return false;
    ++pendingHashes_;
    QPointer<Accounts> self(this);
    hashPool_.start(
        [self, work = std::move(work), done = std::move(done)]() mutable {
            QVariant result = work();
            if (!self) return;
            QMetaObject::invokeMethod(
                self.data(),
                [self, done = std::move(done), result = std::move(result)] {
                    --self->pendingHashes_;
                    done(result);
                },
                Qt::QueuedConnection);
        },
        urgent ? 1 : 0);
    return true;
}

// Waits for the workers alone: their done callbacks are still in the event loop, so the outcome
// shows after events have been processed.
void Accounts::waitForHashing() { hashPool_.waitForDone(); }

Json Accounts::sessionAnswer(const StandinUser& user, const QString& access, const QString& refresh,
                             qint64 expiresAt) const {
    Json answer = Json::object();
    answer["accessToken"] = access.toStdString();
    answer["refreshToken"] = refresh.toStdString();
    answer["userId"] = user.id.toStdString();
    answer["email"] = user.email.toStdString();
    answer["expiresAt"] = expiresAt;
    return answer;
}

// Returns a new token pair in the clear, while the session stores digests. Without reuse a new
// sign-in is appended; with it that session is overwritten in place and keeps its id and
// createdAt. The list is not resized in that case, so the caller's reference stays valid.
Json Accounts::issueSession(const StandinUser& user, Session* reuse) {
    const qint64 now = nowSeconds();
    const QString access = base64Url(randomBytes(32));
    const QString refresh = base64Url(randomBytes(32));
    Session fresh;
    Session& session = reuse ? *reuse : fresh;
    if (!reuse) {
        session.id = randomHex(16);
        session.userId = user.id;
        session.createdAt = now;
    }
    session.accessHash = sha(access);
    session.accessExpiresAt = now + options_.accessTtlSeconds;
    session.refreshHash = sha(refresh);
    session.refreshExpiresAt = now + options_.refreshTtlSeconds;
    if (!reuse) {
        sessions_.push_back(session);
        // At most twenty live sign-ins per user: the oldest go.
        int count = 0;
        for (const Session& s : sessions_)
            if (s.userId == user.id) ++count;
        // New sign-ins are appended and renewals stay in place, so the front is oldest by first
        // sign-in, not by last use. With 20 present, the push gives 21 and one is erased. session
        // refers to fresh here, so it can still be read afterwards.
        for (auto it = sessions_.begin(); count > kMaxSessionsPerUser && it != sessions_.end();) {
            if (it->userId == user.id) {
                it = sessions_.erase(it);
                --count;
            } else {
                ++it;
            }
        }
    }
    scheduleSessionSave();
    return sessionAnswer(user, access, refresh, session.accessExpiresAt);
}

void Accounts::login(const ExchangePtr& exchange) {
    const Json body = parseJsonObject(exchange->body);
    const QString email = requireString(body, "email").trimmed().toLower();
    const QString password = requireString(body, "password");
    const qint64 now = nowSeconds();
    std::deque<qint64>& recent = failures_[email];
    while (!recent.empty() && now - recent.front() >= kFailureWindowSeconds) recent.pop_front();
    if (int(recent.size()) >= kMaxFailures) {
        // With the oldest failure 100 seconds ago, the client is told to wait 300 - 100 = 200
        // seconds, when that one drops out of the window.
        const qint64 wait = std::max<qint64>(1, kFailureWindowSeconds - (now - recent.front()));
        exchange->sendError(ErrorForm::plain, 429, QStringLiteral("Too many sign-in attempts. Try again in a few minutes."),
                            {}, false, {{"retry-after", QByteArray::number(wait)}});
        return;
    }
    const StandinUser* user = userByEmail(email);
    const QString userId = user ? user->id : QString();
    const QByteArray hash = (user ? user->passwordHash : dummyHash_).toLatin1();
    const QByteArray secret = password.toUtf8();
    const bool started = runHashing(
        [hash, secret] {
            return QVariant(crypto_pwhash_str_verify(hash.constData(), secret.constData(), quint64(secret.size())) == 0);
        },
        [this, exchange, userId, email](const QVariant& verified) {
            const StandinUser* user = userById(userId);
            // An unknown e-mail finds no user here and fails whatever the check against dummyHash_
            // said; it gets the same message as a wrong password.
            if (!verified.toBool() || !user) {
                failures_[email].push_back(nowSeconds());
                exchange->sendError(ErrorForm::plain, 401, QString::fromLatin1(kBadLogin));
                return;
            }
            failures_.remove(email);
            exchange->sendJson(200, issueSession(*user));
        },
        user != nullptr);
    if (!started)
        exchange->sendError(ErrorForm::plain, 503, QString::fromLatin1(kHashingBusy), {}, true, {{"retry-after", "1"}});
}

// Trades a refresh token for a new pair. Recent rotations are searched first and repeat their
// answer; then a session's current token is renewed, and a retired one ends its sign-in. The order
// matters: a token just rotated is also on the retired list and would otherwise revoke its own
// session.
void Accounts::refresh(const ExchangePtr& exchange) {
    const Json body = parseJsonObject(exchange->body);
    const QString token = requireString(body, "refreshToken");
    const QString digest = sha(token);
    const qint64 now = nowSeconds();
    // Forget rotations past their grace.
    for (auto it = rotations_.begin(); it != rotations_.end();) {
        if (now - it->rotatedAt > kRotationGraceSeconds) it = rotations_.erase(it);
        else ++it;
    }
    auto sessionById = [this](const QString& id) -> Session* {
        for (Session& s : sessions_)
            if (s.id == id) return &s;
        return nullptr;
    };
    // A renewal repeated within the grace (several requests renewing at once) gets the same pair.
    if (const auto rotation = rotations_.constFind(digest); rotation != rotations_.cend()) {
        if (sessionById(rotation->sessionId)) {
            exchange->sendJson(200, rotation->answer);
            return;
        }
    }
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it) {
        Session& session = *it;
        if (session.refreshHash == digest) {
            const StandinUser* user = userById(session.userId);
            if (session.refreshExpiresAt <= now || !user) break;
            // The old values must be taken before issueSession() overwrites accessHash,
            // accessExpiresAt and refreshHash.
            session.previousAccessHash = session.accessHash;
            // The old access token lives on for 10 seconds at most and not past its own end: with
            // 3 seconds left it keeps 3, with 500 it is cut to 10.
            session.previousAccessUntil = std::min(session.accessExpiresAt, now + kRotationGraceSeconds);
            // Remembering the digest is what lets a later reuse be recognised; dropping the oldest
            // beyond 50 bounds the list, and a dropped one is then simply unknown.
            session.retiredRefreshHashes << digest;
            while (session.retiredRefreshHashes.size() > 50) session.retiredRefreshHashes.removeFirst();
            const Json answer = issueSession(*user, &session);
            // sessionsJson() leaves rotations_ out, so the plain tokens in answer do not reach the
            // file.
            rotations_.insert(digest, {session.id, answer, now});
            exchange->sendJson(200, answer);
            return;
        }
        if (session.retiredRefreshHashes.contains(digest)) {
            // A rotated token shown again after its grace: someone else holds it. End the sign-in.
            qWarning().noquote() << "a rotated refresh token was reused; its sign-in is revoked";
            // The erase invalidates session and it, so the loop has to end here.
            sessions_.erase(it);
            scheduleSessionSave();
            break;
        }
    }
    exchange->sendError(ErrorForm::plain, 401, QString::fromLatin1(kBadRefresh));
}

// Takes a header of the form "Bearer token", with the scheme in upper or lower case, and gives
// nothing for a missing header, another scheme or an unknown or expired token.
std::optional<QString> Accounts::authenticate(const HttpExchange& exchange) const {
    const QByteArray value = exchange.header("authorization").trimmed();
    const qsizetype space = value.indexOf(' ');
    if (space <= 0 || value.left(space).toLower() != "bearer") return std::nullopt;
    const QByteArray token = value.mid(space + 1).trimmed();
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_-]{20,200}$"));
    // Turns away malformed text before hashing; the pattern admits ASCII alone, so the digest
    // below equals the one sha() stored.
    if (!shape.match(QString::fromLatin1(token)).hasMatch()) return std::nullopt;
    const QString digest = sha256Hex(token);
    const qint64 now = nowSeconds();
    for (const Session& session : sessions_) {
        if (session.accessHash == digest && session.accessExpiresAt > now) return session.userId;
        // After a renewal the replaced token works until previousAccessUntil, so requests sent
        // with it just before do not fail. A session not yet renewed has an empty previous hash
        // and is skipped.
        if (!session.previousAccessHash.isEmpty() && session.previousAccessHash == digest &&
            session.previousAccessUntil > now)
            return session.userId;
    }
    return std::nullopt;
}

// Builds a complete copy that the writer thread can use while sessions_ goes on changing. The keys
// must match those load() reads.
Json Accounts::sessionsJson() const {
    Json list = Json::array();
    for (const Session& s : sessions_) {
        Json item = Json::object();
        item["id"] = s.id.toStdString();
        item["userId"] = s.userId.toStdString();
        item["accessHash"] = s.accessHash.toStdString();
        item["accessExpiresAt"] = s.accessExpiresAt;
        item["refreshHash"] = s.refreshHash.toStdString();
        item["refreshExpiresAt"] = s.refreshExpiresAt;
        item["previousAccessHash"] = s.previousAccessHash.toStdString();
        item["previousAccessUntil"] = s.previousAccessUntil;
        Json retired = Json::array();
        for (const QString& hash : s.retiredRefreshHashes) retired.push_back(hash.toStdString());
        item["retiredRefreshHashes"] = std::move(retired);
        item["createdAt"] = s.createdAt;
        list.push_back(std::move(item));
    }
    Json document = Json::object();
    document["sessions"] = std::move(list);
    return document;
}

void Accounts::scheduleSessionSave() {
    sessionsDirty_ = true;
    // A running timer is not restarted, so steady traffic cannot put the save off: changes at 0,
    // 50 and 190 ms go out together at about 200 ms.
    if (!saveTimer_.isActive()) saveTimer_.start();
}

void Accounts::saveSessionsInBackground() {
    if (!sessionsDirty_) return;
    // Cleared as the copy is taken, so a later change marks the list again. A failed write is
    // logged, and the next change writes the full list anew.
    sessionsDirty_ = false;
    // The disk sync runs on a thread of its own, one save after another, so sign-ins and tiles never
    // wait for it.
    const DataFolder* folder = &folder_;
    diskWriter_.start([folder, document = sessionsJson()] {
        try {
            folder->writeJson(QStringLiteral("sessions.json"), document);
        } catch (const std::exception& error) {
            qWarning().noquote() << "sign-ins could not be saved:" << error.what();
        }
    });
}

void Accounts::flush() {
    saveTimer_.stop();
    saveSessionsInBackground();
    diskWriter_.waitForDone();
}

// Writes on the calling thread and lets exceptions out, which signup() needs to undo an account it
// could not store.
void Accounts::saveUsers() { folder_.writeJson(QStringLiteral("users.json"), usersJson(users_)); }

// The token is the issue time in seconds, a dot and a keyed digest of it, so it can be checked
// later without storing anything. The "signup:" prefix ties the digest to this use of the key.
QString Accounts::formToken() const {
    const QByteArray stamp = QByteArray::number(nowSeconds());
    return QString::fromLatin1(stamp) + QLatin1Char('.') + macHex(formKey_, "signup:" + stamp);
}

bool Accounts::formTokenValid(const QString& token) const {
    const qsizetype dot = token.indexOf(QLatin1Char('.'));
    if (dot <= 0) return false;
    const QByteArray stamp = token.left(dot).toLatin1();
    bool ok = false;
    const qint64 at = stamp.toLongLong(&ok);
    // A token issued at 10000 passes up to and including 13600; one stamped up to 60 seconds ahead
    // is also taken, which tolerates a clock set back slightly.
    if (!ok || nowSeconds() - at > kFormTokenSeconds || at > nowSeconds() + 60) return false;
    return constantTimeEqual(token.mid(dot + 1).toLatin1(), macHex(formKey_, "signup:" + stamp).toLatin1());
}

// The header must name this machine and this port exactly: with port_ 8080, localhost:8080 after
// either scheme passes, localhost without a port does not. A request without the header passes
// here and depends on the form token.
bool Accounts::originAllowed(const QByteArray& origin) const {
    if (origin.isEmpty()) return true;
    const QByteArray port = QByteArray::number(port_);
    for (const char* scheme : {"http://", "https://"})
        for (const char* host : {"127.0.0.1", "localhost", "[::1]"})
            if (origin == QByteArray(scheme) + host + ':' + port) return true;
    return false;
}

// The page carries a fresh form token, so a form returned with an error starts a new hour. error
// is escaped because it becomes part of the HTML.
void Accounts::loginPage(const ExchangePtr& exchange, const QString& error, int status) {
    QString html;
    if (!error.isEmpty()) html += QStringLiteral("<p class=\"error\" role=\"alert\">%1</p>\n").arg(htmlEscape(error));
    html += QStringLiteral(
                "<p>This is the Kestrovan stand-in server on this machine. Create an account here, then sign in from "
                "the Account panel of the editor.</p>\n"
                "<form method=\"post\" action=\"/signup\">\n"
                "<input type=\"hidden\" name=\"token\" value=\"%1\">\n"
                "<label>E-mail <input type=\"email\" name=\"email\" autocomplete=\"username\" required></label><br>\n"
                "<label>Password <input type=\"password\" name=\"password\" autocomplete=\"new-password\" minlength=\"8\" "
                "required></label><br>\n"
                "<label>Repeat password <input type=\"password\" name=\"repeat\" autocomplete=\"new-password\" "
                "minlength=\"8\" required></label><br>\n"
                "<button type=\"submit\">Create account</button>\n</form>\n"
                "<p>Forgot your password? Reset it on this machine with "
                "<code>kestrovan-standin --set-password EMAIL</code> while the stand-in is stopped.</p>")
                .arg(htmlEscape(formToken()));
    sendPage(exchange, status, QStringLiteral("Create a Kestrovan account"), html);
}

void Accounts::signup(const ExchangePtr& exchange) {
    if (!originAllowed(exchange->header("origin"))) {
        sendPage(exchange, 403, QStringLiteral("Forbidden"), QStringLiteral("<p>This form is only accepted from this server.</p>"));
        return;
    }
    QByteArray form = exchange->body;
    // Form encoding writes a space as + while QUrlQuery leaves + alone, so it is turned into %20
    // before decoding. A real plus arrives as %2B and survives: "a%2Bb" becomes "a+b".
    form.replace('+', "%20");
    const QUrlQuery fields(QString::fromLatin1(form));
    auto field = [&](const char* name) { return fields.queryItemValue(QString::fromLatin1(name), QUrl::FullyDecoded); };
    if (!formTokenValid(field("token"))) {
        sendPage(exchange, 403, QStringLiteral("Forbidden"),
                 QStringLiteral("<p>The form has expired. <a href=\"/login\">Open it again</a>.</p>"));
        return;
    }
    const QString email = field("email").trimmed().toLower();
    const QString password = field("password");
    if (!isValidEmail(email)) return loginPage(exchange, QStringLiteral("Enter a valid e-mail address."), 400);
    if (password.size() < 8) return loginPage(exchange, QStringLiteral("Use at least 8 characters."), 400);
    if (password != field("repeat")) return loginPage(exchange, QStringLiteral("The passwords do not match."), 400);
    if (userByEmail(email)) return loginPage(exchange, QStringLiteral("An account with this e-mail already exists."), 400);
    const bool started = runHashing([password] { return QVariant(hashPassword(password)); },
               [this, exchange, email](const QVariant& hash) {
                   // Checked again because two sign-ups for one e-mail can both be hashing; the
                   // first callback to run gets it.
                   if (userByEmail(email))
                       return loginPage(exchange, QStringLiteral("An account with this e-mail already exists."), 400);
                   users_.push_back({QStringLiteral("usr_") + randomHex(16), email, hash.toString(), isoUtcNow()});
                   try {
                       saveUsers();
                   } catch (const std::exception& error) {
                       // Memory and file must agree: without this, the account would work until a
                       // restart and then be gone. The last entry is still the new one, as nothing
                       // else adds to users_ in between.
                       users_.pop_back();
                       qWarning().noquote() << "the account could not be saved:" << error.what();
                       sendPage(exchange, 500, QStringLiteral("Not saved"),
                                QStringLiteral("<p>The account could not be saved. Try again.</p>"));
                       return;
                   }
                   qInfo().noquote() << "an account was created";
                   sendPage(exchange, 200, QStringLiteral("Account created"),
                            QStringLiteral("<p>Account created. Sign in from the Account panel.</p>"));
               });
    // No job was started, so the callback will not answer and the reply has to come from here.
    if (!started) loginPage(exchange, QString::fromLatin1(kHashingBusy), 503);
}

}  // namespace kestrovan::standin
