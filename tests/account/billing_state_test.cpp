#include "app/account/billing_state.h"

#include "app/account/credential_store.h"
#include "app/util/durable_files.h"
#include "app/util/http_client.h"
#include "app/util/install_paths.h"
#include "tests/support/await_task.h"
#include "tests/support/closed_port.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/stalling_http_server.h"
#include "tests/support/standin_server.h"
#include "tests/support/stored_session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QFile>
#include <QLoggingCategory>
#include <QProcess>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using testkit::awaitTask;

// A browser opener that records the address and answers a chosen exit code.
struct FakeBrowser {
    QStringList opened;
    int exitCode = 0;
    // The returned function points back at this object, so the browser must stay in place while
    // the function is in use. The exit code is read at each call, which lets a test change it
    // after the account state was built.
    BrowserOpener opener() {
        return [this](QString url) -> QCoro::Task<int> {
            opened.append(url);
            co_return exitCode;
        };
    }
};

// An account state on a temporary support folder, talking to `baseUrl`.
struct Account {
    // The store is shared with the test, which can fill it before the state is built or look into
    // it afterwards. Without one, an empty in-memory store is made.
    explicit Account(const QString& baseUrl, std::shared_ptr<CredentialStore> store = nullptr) {
        if (!store) store = std::make_shared<testkit::MemoryCredentialStore>();
        this->store = store;
        state = std::make_unique<BillingState>(
            &analytics, BillingState::Services{.store = store, .openBrowser = browser.opener(),
                                               .supportDirectory = support.path(), .serverBaseUrl = baseUrl});
    }
    QStringList names() const { return analytics.names(); }
    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    FakeBrowser browser;
    std::shared_ptr<CredentialStore> store;
    // Declared last so that it is destroyed first: it holds a pointer to `analytics` and an opener
    // that points into `browser`.
    std::unique_ptr<BillingState> state;
};

// Runs `work` and marks `done` when it has finished.
QCoro::Task<void> runAndMark(std::function<QCoro::Task<void>()> work, bool* done) {
    // `work` was passed by value, so the function and its captures live in this coroutine's frame
    // until the awaited task has ended. The caller keeps `done` alive for as long.
    QCoro::Task<void> running = work();
    co_await running;
    *done = true;
}


TEST(BillingSession, JsonFormAndStrictReading) {
    // The dumps are compared as text because ordered_json keeps insertion order, so they pin the
    // order of the keys as well as the values.
    const BillingSession full{.accessToken = "a", .refreshToken = "r", .userId = "u", .email = "e@x", .expiresAt = 17};
    const Json json = full.toJson();
    EXPECT_EQ(json.dump(), R"({"accessToken":"a","refreshToken":"r","userId":"u","email":"e@x","expiresAt":17})");
    EXPECT_EQ(BillingSession::fromJson(json), full);
    // Absent optional fields are written as null instead of being left out, whereas a missing user
    // id becomes an empty text.
    EXPECT_EQ(BillingSession{.accessToken = "a"}.toJson().dump(),
              R"({"accessToken":"a","refreshToken":null,"userId":"","email":null,"expiresAt":null})");
    // A fractional expiry is cut, not rounded: 1.9 reads as 1.
    EXPECT_EQ(BillingSession::fromJson(Json::parse(R"({"accessToken":"a","expiresAt":1.9})")).expiresAt, 1);
    EXPECT_EQ(BillingSession::fromJson(Json::parse(R"({"accessToken":null})")).accessToken, "");
    // A null or missing token is tolerated, but a value of the wrong type throws, as does a
    // document that is not an object.
    for (const char* bad : {R"({"accessToken":5})", R"({"refreshToken":true})", R"({"userId":[]})", R"({"email":{}})",
                            R"({"expiresAt":"soon"})", "[1]"})
        EXPECT_THROW(BillingSession::fromJson(Json::parse(bad)), std::exception) << bad;
}

TEST(BillingState, ErrorCategories) {
    // The category comes from the message text alone, whatever its case. A text with no known word
    // gives request_failed, and an empty one gives unknown. Rewording a message can therefore move
    // it to another category.
    const std::pair<const char*, const char*> cases[] = {
        {"Invalid email or password.", "auth"},     {"Bad CREDENTIALS", "auth"},
        {"Unauthorized", "auth"},                   {"The password is wrong", "auth"},
        {"Could not reach the server", "network"},  {"socket closed", "network"},
        {"TLS handshake failed when calling x.", "network"},
        {"Request failed (500)", "request_failed"}, {"", "unknown"},
    };
    for (const auto& [text, category] : cases) EXPECT_EQ(BillingState::signInErrorCategory(text), category) << text;
}

// What is stored decides whether a new account state starts signed in.
TEST(BillingState, StoredSessionsAreRestoredAndDamagedOnesIgnored) {
    // What makes a stored text a session is a non-empty access token. The first entry expired long
    // ago (expiresAt is 1) and is still restored, so expiry does not count at start.
    const std::pair<const char*, bool> stored[] = {
        {R"({"accessToken":"tok","refreshToken":"ref","userId":"u-1","email":"a@b","expiresAt":1})", true},
        {"   ", false}, {"[1]", false}, {R"({"accessToken":5})", false}, {R"({"accessToken":""})", false},
        {"not json", false}, {R"({"refreshToken":"r"})", false},
    };
    for (const auto& [text, signedIn] : stored) {
        auto store = std::make_shared<testkit::MemoryCredentialStore>();
        store->text = QByteArray(text);
        Account account("http://127.0.0.1:9", store);
        EXPECT_EQ(account.state->session().has_value(), signedIn) << text;
        // Damaged storage is treated as being signed out, without a message to the user.
        EXPECT_FALSE(account.state->errorMessage().has_value()) << text;
        // The analytics account follows the restored session, and stays unset when there is none.
        EXPECT_EQ(account.analytics.accountId(), signedIn ? std::optional<QString>("u-1") : std::nullopt) << text;
    }
}

TEST(BillingState, ALegacySessionFileMovesIntoTheOwnerOnlyStore) {
    testkit::ScopedSupportDir support;
    const QString legacy = support.filePath("billing_session.json");
    // Written before any account state exists, because the move happens while BillingState is
    // being constructed.
    writeFileDurably(legacy, R"({"accessToken":"legacy-token","refreshToken":null,"userId":"u-9","email":null,"expiresAt":null})");
    {
        testkit::RecordingAnalytics analytics;
        // No store is passed, so the state uses its own file store in the support folder. The
        // FileCredentialStore opened below on the same folder looks at the same file.
        BillingState account(&analytics, BillingState::Services{.supportDirectory = support.path(), .serverBaseUrl = "http://127.0.0.1:9"});
        ASSERT_TRUE(account.session().has_value());
        EXPECT_EQ(account.session()->accessToken, "legacy-token");
        EXPECT_EQ(analytics.accountId(), "u-9");
    }
    EXPECT_FALSE(pathExists(legacy));
    FileCredentialStore store(support.path());
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(store.filePath()).constData(), &info), 0);
    // The mask keeps the permission bits and drops the file type. Both the file (0600) and its
    // folder (0700) must be closed to group and others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(QFile::encodeName(store.folderPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    EXPECT_TRUE(store.read()->contains("legacy-token"));

    // The next start reads the store; signing out removes it.
    testkit::RecordingAnalytics analytics;
    // The legacy file is gone by now, so a session found here can only come from the new store.
    BillingState again(&analytics, BillingState::Services{.supportDirectory = support.path(), .serverBaseUrl = "http://127.0.0.1:9"});
    ASSERT_TRUE(again.session().has_value());
    awaitTask(again.signOut());
    EXPECT_FALSE(pathExists(store.filePath()));
    EXPECT_EQ(analytics.names(), QStringList{"logout_completed"});
    // A sign-out by the user carries no reason, unlike the one after a failed renewal, which
    // reports session_expired.
    EXPECT_TRUE(analytics.events.last().properties.isEmpty());
    EXPECT_EQ(analytics.accountId(), std::nullopt);

    // A stored session or legacy file that is huge or no regular file is no session: it is never read
    // whole or waited on, and the legacy file is left where it is.
    const QByteArray huge = R"({"accessToken":"big-token","userId":"u-1","pad":")" + QByteArray(2 * 1024 * 1024, ' ') + "\"}";
    // The huge text is valid JSON with a usable token, so nothing but its size of over 2 MiB can
    // disqualify it. Opening a FIFO that has no writer normally blocks, so a plain read of it
    // would hang the test.
    for (const char* form : {"huge", "fifo"}) {
        testkit::ScopedSupportDir bad;
        FileCredentialStore badStore(bad.path());
        // Writing once creates the credentials folder, so that the file in it can then be replaced
        // by the bad form.
        badStore.write("{}");
        const QString legacyPath = bad.filePath("billing_session.json");
        for (const QString& path : {badStore.filePath(), legacyPath}) {
            // mkfifo fails on a name that exists, so the file written above has to go first.
            QFile::remove(path);
            if (QByteArray(form) == "huge") writeFileDurably(path, huge);
            else ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        }
        EXPECT_EQ(badStore.read(), std::nullopt) << form;
        testkit::RecordingAnalytics badAnalytics;
        BillingState badAccount(&badAnalytics,
                                BillingState::Services{.supportDirectory = bad.path(), .serverBaseUrl = "http://127.0.0.1:9"});
        EXPECT_FALSE(badAccount.session().has_value()) << form;
        // The legacy file is removed only after a successful move; one that cannot be used stays
        // for the user.
        EXPECT_TRUE(pathExists(legacyPath)) << form;
    }

    // A credentials folder that is a link is not used.
    FileCredentialStore linked(support.filePath("other"));
    // The parent folder must exist before the link can be made in it.
    QDir().mkpath(support.filePath("other"));
    QFile::link(support.filePath("elsewhere"), linked.folderPath());
    // The link's target is created too, so the link leads to a usable folder and the refusal is
    // due to its being a link, not to a dangling path.
    QDir().mkpath(support.filePath("elsewhere"));
    EXPECT_THROW(linked.write("{}"), std::runtime_error);
    EXPECT_EQ(linked.read(), std::nullopt);
}

// ---- Against the stand-in

struct Server {
    // The user is added before the server starts. `email` is declared after `server` but is
    // already set here, as all members are initialised before the constructor's body runs.
    Server() {
        password = server.addUser(email);
        EXPECT_TRUE(server.start());
    }
    testkit::StandinServer server;
    QString email = QStringLiteral("rider@example.com");
    QString password;
};

TEST(BillingSignIn, SignsInStoresTheSessionAndReports) {
    Server s;
    Account account(s.server.baseUrl());
    // The spy is attached before signing in, so it also sees the change to busy at the start. The
    // check below asks for at least two signals, leaving room for more.
    QSignalSpy changes(account.state.get(), &BillingState::changed);
    // The e-mail is trimmed; the password goes as given.
    EXPECT_TRUE(awaitTask(account.state->signIn("  " + s.email + " ", s.password)));
    ASSERT_TRUE(account.state->session().has_value());
    const BillingSession session = *account.state->session();
    EXPECT_EQ(session.email, s.email);
    EXPECT_FALSE(session.accessToken.isEmpty());
    EXPECT_FALSE(account.state->errorMessage().has_value());
    EXPECT_FALSE(account.state->isBusy());
    EXPECT_EQ(account.names(), (QStringList{"login_started", "login_completed"}));
    EXPECT_EQ(account.analytics.accountId(), session.userId);
    // What was stored must read back as the very session held in memory, or the next start would
    // restore something else.
    EXPECT_EQ(parseStoredBillingSession(*account.store->read()), session);
    EXPECT_GE(changes.count(), 2);

    // The request as the server saw it.
    const auto log = s.server.readJsonLines("requests.jsonl");
    // Sign-in must be the last request made, as the checks below look at the final log line.
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back()["target"], "/api/desktop/auth/login");
    EXPECT_EQ(log.back()["headers"]["accept"], "application/json");
    EXPECT_EQ(log.back()["headers"]["content-type"], "application/json; charset=utf-8");

    // A blank e-mail is refused before anything is sent.
    const auto before = s.server.readJsonLines("requests.jsonl").size();
    EXPECT_FALSE(awaitTask(account.state->signIn("   ", "x")));
    EXPECT_EQ(account.state->errorMessage(), "Enter your account email and password to continue.");
    // An unchanged count shows that the refusal happened locally. The message alone could not tell
    // that.
    EXPECT_EQ(s.server.readJsonLines("requests.jsonl").size(), before);
}

// Each case makes one sign-in fail in its own way, then checks the same aftermath: a message, no
// session, nothing stored, not busy, and one login_failed event whose category fits the message.
TEST(BillingSignIn, FailuresLeaveTheirTextAndCategory) {
    Server s;
    struct Case {
        const char* name;
        Json fault;  // null: a real answer of the stand-in
        QString password;
        std::function<void(const QString&)> checkMessage;
        const char* category;
    };
    const QString wrong = "   ";  // a password of spaces is sent, and is wrong
    const std::vector<Case> cases{
        {"wrong password", nullptr, wrong, [](const QString& m) { EXPECT_EQ(m, "Invalid email or password."); }, "auth"},
        {"401 with a text",
         Json::parse(R"({"status": 401, "headers": {"content-type": "application/json"}, "body": "{\"error\":\"Invalid credentials\"}"})"),
         "x", [](const QString& m) { EXPECT_EQ(m, "Invalid credentials"); }, "auth"},
        {"500 with an empty body", Json::parse(R"({"status": 500, "body": ""})"), "x",
         [](const QString& m) { EXPECT_EQ(m, "Request failed (500)"); }, "request_failed"},
        {"a JSON list", Json::parse(R"({"status": 200, "headers": {"content-type": "application/json"}, "body": "[1,2]"})"), "x",
         [](const QString& m) { EXPECT_FALSE(m.isEmpty()); EXPECT_FALSE(m.contains("Exception: ")); }, "request_failed"},
        // The parser's words stay in the log: "invalid literal" would read as a credentials problem.
        {"not JSON", Json::parse(R"({"status": 200, "body": "<html>"})"), "x",
         [](const QString& m) { EXPECT_EQ(m, "The account service sent an answer that could not be read (status 200)."); },
         "request_failed"},
        // Writing out an error value nested 200,000 deep would overflow the stack.
        {"an error nested too deep",
         Json{{"status", 400}, {"headers", {{"content-type", "application/json"}}},
              {"body", "{\"error\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}"}},
         "x", [](const QString& m) { EXPECT_EQ(m, "The account service sent an answer that could not be read (status 400)."); },
         "request_failed"},
        // A server's text is shown cut; the panel never receives megabytes.
        {"a huge error text",
         Json{{"status", 400}, {"headers", {{"content-type", "application/json"}}},
              {"body", Json{{"error", "Quota exceeded " + std::string(4'000'000, 'q')}}.dump()}},
         "x",
         [](const QString& m) {
             // The server sends about four million characters, and at most 301 may reach the
             // message. The start of the text must survive, so the cut is at the end.
             EXPECT_LE(m.size(), 301);
             EXPECT_TRUE(m.startsWith("Quota exceeded qqq")) << m.left(40).toStdString();
         },
         "request_failed"},
        {"an error that is not a text",
         Json{{"status", 400}, {"headers", {{"content-type", "application/json"}}},
              {"body", R"({"error":{"code":"locked","detail":"Account locked"}})"}},
         "x", [](const QString& m) { EXPECT_EQ(m, R"({"code":"locked","detail":"Account locked"})"); }, "request_failed"},
        // A 2xx answer without a token is a failed sign-in, not an empty session.
        {"no token", Json::parse(R"({"status": 200, "headers": {"content-type": "application/json"}, "body": "{\"userId\":\"u\"}"})"), "x",
         [](const QString& m) { EXPECT_EQ(m, "The account service did not return a session. Please try again."); }, "request_failed"},
    };
    for (const Case& c : cases) {
        Json rules = Json::array();
        if (!c.fault.is_null()) {
            Json rule = c.fault;
            rule["name"] = c.name;
            rule["method"] = "POST";
            rule["path"] = "/api/desktop/auth/login";
            // The rule is spent after one request, so it covers just this case's sign-in.
            rule["times"] = 1;
            rules.push_back(rule);
        }
        s.server.writeFaults(rules);
        // A new account for each case starts with no events and no message, so the exact list of
        // event names below holds nothing from earlier cases.
        Account account(s.server.baseUrl());
        EXPECT_FALSE(awaitTask(account.state->signIn(s.email, c.password))) << c.name;
        ASSERT_TRUE(account.state->errorMessage().has_value()) << c.name;
        c.checkMessage(*account.state->errorMessage());
        EXPECT_FALSE(account.state->session().has_value()) << c.name;
        EXPECT_FALSE(account.state->isBusy()) << c.name;
        // A failed sign-in must not leave a partial session behind, since the next start would try
        // to restore it.
        EXPECT_EQ(account.store->read(), std::nullopt) << c.name;
        ASSERT_EQ(account.names(), (QStringList{"login_started", "login_failed"})) << c.name;
        if (c.category) EXPECT_EQ(account.analytics.events.last().properties.value("error_type").toString(), c.category) << c.name;
        // Comparing the exact keys makes sure that the message text itself is not sent along to
        // analytics.
        EXPECT_EQ(account.analytics.events.last().keys, (QStringList{"error_type", "recoverable"})) << c.name;
        EXPECT_EQ(account.analytics.events.last().properties.value("recoverable"), true) << c.name;
    }

    // Nobody listening: our own words, and no address or socket text in them.
    const QString closed = testkit::closedLoopbackUrl();
    Account account(closed);
    EXPECT_FALSE(awaitTask(account.state->signIn(s.email, s.password)));
    EXPECT_EQ(account.state->errorMessage(), "Kestrovan can't reach its server. Check your connection and try again.");
    EXPECT_EQ(account.analytics.events.last().properties.value("error_type").toString(), "network");
}

// Answers that did arrive are told as what they were, not as a server out of reach; none of the
// words carry an address.
TEST(BillingSignIn, AnswersThatArrivedSayWhatHappened) {
    Server s;
    struct Case {
        const char* name;
        Json fault;
        QString message;
    };
    // The endless answer is sent in chunks, so no length is announced and the limit has to act on
    // the bytes received. Its 12 MiB of spaces contain nothing that a parser could reject early.
    const std::vector<Case> cases{
        {"redirected", Json{{"status", 302}, {"headers", {{"location", "https://example.com/login"}}}, {"body", ""}},
         "The account service answered with a redirect to another address, which Kestrovan does not follow."},
        {"endless", Json{{"status", 200}, {"chunked", true}, {"headers", {{"content-type", "application/json"}}},
                         {"body", std::string(12 * 1024 * 1024, ' ')}},
         "The account service's answer is too large."},
        {"cut after its head", Json{{"status", 200}, {"headers", {{"content-type", "application/json"}}},
                                    {"body", std::string(4096, ' ') + "{}"}, {"cutAfterBytes", 100}},
         "The account service stopped answering. Check your connection and try again."},
    };
    for (const Case& c : cases) {
        Json rule = c.fault;
        rule["name"] = c.name;
        rule["method"] = "POST";
        rule["path"] = "/api/desktop/auth/login";
        rule["times"] = 1;
        // Writing a list of one replaces the previous case's rule.
        s.server.writeFaults(Json::array({rule}));
        Account account(s.server.baseUrl());
        EXPECT_FALSE(awaitTask(account.state->signIn(s.email, s.password))) << c.name;
        EXPECT_EQ(account.state->errorMessage().value_or("").toStdString(), c.message.toStdString()) << c.name;
        EXPECT_FALSE(account.state->errorMessage().value_or("").contains("127.0.0.1")) << c.name;
    }
}

// A server that never answers, trickles its answer, or announces a body far beyond any account answer
// is cut off by the request's limits with a message, and what it sent is never held whole.
TEST(BillingSignIn, AnswersThatStallOrNeverEndAreCutOff) {
    using Mode = testkit::StallingHttpServer::Mode;
    struct Case {
        const char* name;
        Mode mode;
        bool unreachable;  // else too large
    };
    const Case cases[] = {
        {"silent", Mode::silent, true},
        {"a byte at a time", Mode::trickle, true},
        {"announces 3 GiB", Mode::announcesHuge, false},
    };
    // Each way of failing has its own words, so a silent server, a slow one and an oversized
    // answer can be told apart.
    const QMap<QString, QString> messages{
        {"silent", "The account service did not answer. Check your connection and try again."},
        {"a byte at a time", "The account service answered too slowly. Check your connection and try again."},
        {"announces 3 GiB", "The account service's answer is too large."},
    };
    for (const Case& c : cases) {
        testkit::StallingHttpServer server(c.mode);
        testkit::ScopedSupportDir support;
        testkit::RecordingAnalytics analytics;
        // The peak never falls, so the difference taken after the sign-in shows how far memory use
        // rose above its earlier maximum.
        const qint64 peakBefore = testkit::peakResidentBytes();
        // The two limits catch different servers. Silence runs into the idle limit of 1000 ms,
        // while a trickle of bytes keeps resetting that one and is ended by the 3000 ms limit for
        // the whole request.
        BillingState state(&analytics, BillingState::Services{.store = std::make_shared<testkit::MemoryCredentialStore>(),
                                                              .supportDirectory = support.path(),
                                                              .serverBaseUrl = server.baseUrl(),
                                                              .requestIdleLimit = std::chrono::milliseconds(1000),
                                                              .requestLimit = std::chrono::milliseconds(3000)});
        QElapsedTimer clock;
        clock.start();
        EXPECT_FALSE(awaitTask(state.signIn("rider@example.com", "secret")));
        // A frozen server is given up at the idle limit, not the whole one.
        if (c.mode == Mode::silent) EXPECT_LT(clock.elapsed(), 1000 + 2000) << c.name;
        EXPECT_EQ(state.errorMessage().value_or("").toStdString(), messages.value(c.name).toStdString()) << c.name;
        // This compares two yes-or-no answers: the unreachable cases must be categorised as
        // network, and the oversized answer must not be.
        EXPECT_EQ(c.unreachable, BillingState::signInErrorCategory(*state.errorMessage()) == "network") << c.name;
        EXPECT_FALSE(state.isBusy()) << c.name;
        // The bound is far above what a test needs, yet far below the announced 3 GiB, so
        // reserving memory for the announced length would break it.
        EXPECT_LT(testkit::peakResidentBytes() - peakBefore, 256 * 1024 * 1024) << c.name;
    }
}

TEST(BillingRenewal, ReplacesTheSessionOrSignsOutWithTheReason) {
    Server s;
    Account account(s.server.baseUrl());
    ASSERT_TRUE(awaitTask(account.state->signIn(s.email, s.password)));
    // A copy, because the renewal replaces the session and the old token is needed for comparison.
    const BillingSession first = *account.state->session();
    awaitTask(account.state->renewSession());
    ASSERT_TRUE(account.state->session().has_value());
    EXPECT_NE(account.state->session()->accessToken, first.accessToken);
    // The renewed session must be stored as well; otherwise a restart would bring back the old
    // tokens.
    EXPECT_EQ(parseStoredBillingSession(*account.store->read()), account.state->session());
    EXPECT_FALSE(account.state->isBusy());

    s.server.writeFaults(Json::parse(R"([{"name": "refused", "method": "POST", "path": "/api/desktop/auth/refresh",
        "times": 1, "status": 401, "headers": {"content-type": "application/json"}, "body": "{\"error\":\"Refresh token expired.\"}"}])"));
    // Clears the events of the first sign-in, so the exact list checked below contains just what
    // the refused renewal reports.
    account.analytics.events.clear();
    awaitTask(account.state->renewSession());
    EXPECT_FALSE(account.state->session().has_value());
    // The message joins a fixed sentence with the server's own reason in brackets.
    EXPECT_EQ(account.state->errorMessage(), "Session expired. Please sign in again. (Refresh token expired.)");

    ASSERT_EQ(account.names(), QStringList{"logout_completed"});
    // The reason is what tells this forced sign-out from one the user asked for.
    EXPECT_EQ(account.analytics.events.last().properties, (QVariantMap{{"reason", "session_expired"}}));
    EXPECT_EQ(account.store->read(), std::nullopt);

    // A renewal runs without any user action: a hostile answer to it signs out with the readable reason.
    ASSERT_TRUE(awaitTask(account.state->signIn(s.email, s.password)));
    s.server.writeFaults(Json::array({Json{{"name", "deep"}, {"method", "POST"}, {"path", "/api/desktop/auth/refresh"},
                                           {"times", 1}, {"status", 400},
                                           {"body", "{\"error\":" + std::string(200'000, '[') + std::string(200'000, ']') + "}"}}}));
    awaitTask(account.state->renewSession());
    EXPECT_FALSE(account.state->session().has_value());
    // The reason in brackets is the text for an unreadable answer, the same one a sign-in gives
    // for an error nested this deep.
    EXPECT_EQ(account.state->errorMessage(), "Session expired. Please sign in again. (The account service sent an "
                                             "answer that could not be read (status 400).)");
    // A sign-in still works after the hostile answer, and the account is left signed out.
    ASSERT_TRUE(awaitTask(account.state->signIn(s.email, s.password)));
    awaitTask(account.state->signOut());

    // Without a refresh token a renewal only runs.
    auto store = std::make_shared<testkit::MemoryCredentialStore>();
    // Filled before the account is built, as the state reads its store on construction.
    testkit::storeSession(*store, testkit::sessionWithToken("only-access"));
    Account bare(s.server.baseUrl(), store);
    QSignalSpy changes(bare.state.get(), &BillingState::changed);
    const auto before = s.server.readJsonLines("requests.jsonl").size();
    awaitTask(bare.state->renewSession());
    EXPECT_TRUE(bare.state->session().has_value());
    EXPECT_FALSE(bare.state->isBusy());
    // Busy is still switched on and off, so listeners see at least two changes although the
    // request count below stays the same.
    EXPECT_GE(changes.count(), 2);
    EXPECT_EQ(s.server.readJsonLines("requests.jsonl").size(), before);
}

// Two callers that meet a 401 at once spend the refresh token once.
TEST(BillingRenewal, ConcurrentCallersShareOneRefresh) {
    Server s;
    Account account(s.server.baseUrl());
    ASSERT_TRUE(awaitTask(account.state->signIn(s.email, s.password)));
    // The rule delays the real answer by 300 ms instead of replacing it, which keeps the first
    // refresh open while the second caller arrives.
    s.server.writeFaults(Json::parse(R"([{"name": "slow refresh", "method": "POST", "path": "/api/desktop/auth/refresh",
        "times": 1, "delayMs": 300, "passThrough": true}])"));
    auto refresh = account.state->refreshFunction();
    bool firstDone = false, secondDone = false;
    // A QCoro task runs at once up to its first suspension, so the first refresh is under way when
    // the second caller starts. Both tasks stay in local variables until they have finished.
    QCoro::Task<void> first = runAndMark(refresh, &firstDone);
    QCoro::Task<void> second = runAndMark(refresh, &secondDone);
    EXPECT_TRUE(account.state->isBusy());
    ASSERT_TRUE(testkit::waitUntil([&] { return firstDone && secondDone; }, 15000));
    int refreshes = 0;
    // Counted at the server, because both callers would look successful even if each had sent its
    // own refresh.
    for (const Json& line : s.server.readJsonLines("requests.jsonl"))
        if (line["target"] == "/api/desktop/auth/refresh") ++refreshes;
    EXPECT_EQ(refreshes, 1);
    EXPECT_TRUE(account.state->session().has_value());
    EXPECT_FALSE(account.state->isBusy());
}

// A sign-in during a slow renewal is the newer session: the renewal's failure must not sign it out.
TEST(BillingRenewal, ASignInDuringASlowFailingRenewalKeepsTheNewSession) {
    Server s;
    // The server is stopped while the second user is added and then started again. This happens
    // before the account is built, so the account gets the address of the restarted server.
    const QString otherPassword = [&] {
        s.server.stop();
        const QString password = s.server.addUser("second@example.com");
        EXPECT_TRUE(s.server.start());
        return password;
    }();
    Account account(s.server.baseUrl());
    ASSERT_TRUE(awaitTask(account.state->signIn(s.email, s.password)));
    // The renewal's failure is held back for 8 seconds, long enough for the second sign-in to
    // finish first.
    s.server.writeFaults(Json::parse(R"([{"name": "slow failure", "method": "POST", "path": "/api/desktop/auth/refresh",
        "times": 1, "delayMs": 8000, "status": 500, "body": ""}])"));
    bool renewed = false;
    QCoro::Task<void> renewal = runAndMark(account.state->refreshFunction(), &renewed);
    EXPECT_TRUE(awaitTask(account.state->signIn("second@example.com", otherPassword)));
    // If the renewal had already ended, the rest would prove nothing about a late failure, so the
    // test stops here.
    ASSERT_FALSE(renewed) << "the renewal must still run when the sign-in ends";
    // From here on the late failure has been delivered, and the checks below look for damage: a
    // lost session, an error message, an overwritten store or a sign-out event.
    ASSERT_TRUE(testkit::waitUntil([&] { return renewed; }, 20000));
    ASSERT_TRUE(account.state->session().has_value());
    EXPECT_EQ(account.state->session()->email, "second@example.com");
    EXPECT_FALSE(account.state->errorMessage().has_value());
    EXPECT_EQ(parseStoredBillingSession(*account.store->read())->email, "second@example.com");
    EXPECT_FALSE(account.names().contains("logout_completed"));
}

TEST(BillingState, NoSecretReachesTheLog) {
    // Static because a Qt message handler is a plain function pointer: the lambda cannot capture a
    // local list. It is cleared in case the test runs again in the same process.
    static QStringList captured;
    captured.clear();
    const QtMessageHandler previous = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& text) {
        captured.append(text);
    });
    Server s;
    Account account(s.server.baseUrl());
    // Debug output is switched on for all categories, so a secret written at the lowest level
    // would show up too.
    QLoggingCategory::setFilterRules("*.debug=true");
    ASSERT_TRUE(awaitTask(account.state->signIn(s.email, s.password)));
    // Both sessions are copied while they are current, since renewal and sign-out discard them and
    // their tokens are searched for at the end.
    const BillingSession first = *account.state->session();
    awaitTask(account.state->renewSession());
    const BillingSession second = *account.state->session();
    awaitTask(account.state->signOut());
    // The filter rules and the handler are global to the process and are put back for the tests
    // that follow.
    QLoggingCategory::setFilterRules(QString());
    qInstallMessageHandler(previous);
    const QString all = captured.join('\n');
    for (const QString& secret : {s.password, first.accessToken, *first.refreshToken, second.accessToken, *second.refreshToken})
        EXPECT_FALSE(all.contains(secret));
    // Analytics properties leave the app as well, so they are searched for the first access token.
    for (const auto& event : account.analytics.events)
        for (const QVariant& value : event.properties) EXPECT_FALSE(value.toString().contains(first.accessToken));
}

TEST(BillingState, WebPagesOpenWithTheAppMarker) {
    Account account("https://kestrovan.example");
    // The marker belongs to the query, so it goes before a fragment, and it is joined with & when
    // a query exists: /a?x=1 becomes /a?x=1&from=app.
    const std::pair<const char*, const char*> cases[] = {
        {"/terms#ai-music", "https://kestrovan.example/terms?from=app#ai-music"},
        {"/a?x=1", "https://kestrovan.example/a?x=1&from=app"},
        {"/login", "https://kestrovan.example/login?from=app"},
    };
    for (const auto& [path, url] : cases) {
        EXPECT_TRUE(awaitTask(account.state->openWebPath(path))) << path;
        EXPECT_EQ(account.browser.opened.last(), url) << path;
    }
    const auto opened = account.browser.opened.size();
    EXPECT_FALSE(awaitTask(account.state->openWebPath("terms")));
    EXPECT_EQ(account.state->errorMessage(), "Path must start with \"/\"");
    // The count is unchanged, so the bad path was refused before the browser was asked.
    EXPECT_EQ(account.browser.opened.size(), opened);

    // A non-zero exit code of the opener counts as failure, and the message names the full
    // address, which the user can then open by hand.
    account.browser.exitCode = 3;
    EXPECT_FALSE(awaitTask(account.state->openWebPath("/login")));
    EXPECT_EQ(account.state->errorMessage(), "Could not open browser for https://kestrovan.example/login?from=app");

    // The handed-out functions read the object at each call.
    auto token = account.state->accessTokenFunction();
    auto pair = account.state->credentialsFunction();
    auto base = account.state->baseUrlFunction();
    EXPECT_EQ(token(), std::nullopt);
    // The cast is valid because the account was built without a store and so made an in-memory
    // one.
    testkit::MemoryCredentialStore& store = static_cast<testkit::MemoryCredentialStore&>(*account.store);
    testkit::storeSession(store, testkit::sessionWithToken("now-signed-in"));
    // The store was filled behind the state's back, so the session has to be loaded again before
    // the functions can see it.
    awaitTask(account.state->loadSession());
    EXPECT_EQ(token(), "now-signed-in");
    EXPECT_EQ(pair().second, "now-signed-in");
    EXPECT_EQ(base(), "https://kestrovan.example");
    // The functions may outlive the account state. After its destruction the token is absent and
    // the base address falls back to the general one, instead of either reading a dead object.
    account.state.reset();
    EXPECT_EQ(token(), std::nullopt);
    EXPECT_EQ(base(), effectiveServerBaseUrl());
}

// The shared HTTP client trusts the system roots plus the bundled root certificate: a server with a
// certificate from an unknown authority is refused until that authority stands in for the bundled one.
TEST(SharedHttpClient, TrustsTheBundledRootCertificate) {
    QTemporaryDir dir;
    // Runs openssl in the temporary folder, so the bare file names in the calls below all refer to
    // files there.
    const auto openssl = [&](const QStringList& arguments) {
        QProcess process;
        process.setWorkingDirectory(dir.path());
        process.start("openssl", arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        EXPECT_EQ(process.exitCode(), 0) << process.readAllStandardError().toStdString();
    };
    {
        // The inner block closes the file and so flushes it before openssl reads it.
        QFile ext(dir.filePath("ext.cnf"));
        ASSERT_TRUE(ext.open(QIODevice::WriteOnly));
        // The client connects by IP address, so the certificate must carry that address as an
        // alternative name. Without it the later success could not happen, even with the authority
        // trusted.
        ext.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
    }
    // Three steps: a self-signed test authority, a key with a signing request for the server, and
    // the server certificate signed by that authority.
    openssl({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
             "-subj", "/CN=Kestrovan Test CA"});
    openssl({"req", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "server.csr", "-subj", "/CN=127.0.0.1"});
    openssl({"x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "cert.pem",
             "-days", "1", "-extfile", "ext.cnf"});

    testkit::StandinServer server;
    const QString password = server.addUser("tls@example.com");
    ASSERT_TRUE(server.start({.arguments = {"--tls-cert", dir.filePath("cert.pem"), "--tls-key", dir.filePath("key.pem")}}));
    // Guards the refusal below, which would say nothing about certificates if the server had
    // started without TLS.
    ASSERT_TRUE(server.baseUrl().startsWith("https://"));

    // The authority was made a moment ago and is in no trust store, so the handshake must fail
    // although the password is right.
    Account refused(server.baseUrl());
    EXPECT_FALSE(awaitTask(refused.state->signIn("tls@example.com", password)));
    EXPECT_EQ(refused.state->errorMessage(), "The secure connection to the account service failed.");
    EXPECT_EQ(refused.analytics.events.last().properties.value("error_type").toString(), "network");

    QTemporaryDir prefix;
    QDir().mkpath(prefix.filePath("share/kestrovan/assets/certs"));
    // Puts the test authority where the client looks for its bundled root, under that file's name,
    // in a made-up install folder.
    ASSERT_TRUE(QFile::copy(dir.filePath("ca.pem"), prefix.filePath("share/kestrovan/assets/certs/isrg_root_x1.pem")));
    setInstallPrefixOverrideForTesting(prefix.path());
    // The TLS configuration is shared and kept, so a changed prefix takes effect only after this
    // reset.
    resetSharedTlsConfigurationForTesting();
    Account accepted(server.baseUrl());
    EXPECT_TRUE(awaitTask(accepted.state->signIn("tls@example.com", password))) << accepted.state->errorMessage().value_or("").toStdString();

    // An unreadable asset leaves the system roots alone.
    setInstallPrefixOverrideForTesting(prefix.filePath("nowhere"));
    resetSharedTlsConfigurationForTesting();
    EXPECT_EQ(sharedTlsConfiguration().caCertificates(), QSslConfiguration::systemCaCertificates());
    // An empty override returns to the normal prefix. With the reset it also keeps the test
    // authority from being trusted in later tests, which the last sign-in confirms by failing
    // again.
    setInstallPrefixOverrideForTesting(QString());
    resetSharedTlsConfigurationForTesting();
    Account refusedAgain(server.baseUrl());
    EXPECT_FALSE(awaitTask(refusedAgain.state->signIn("tls@example.com", password)));
}

}  // namespace
}  // namespace kestrovan
