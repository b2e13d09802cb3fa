// Contract tests of the stand-in server: the program itself, accounts, analytics, updates and
// gates, downloads, crash reports, the fault script and the request log. Requests are formed here
// exactly as the editor's clients send them.

#include "tests/support/standin_server.h"

#include "app/account/billing_state.h"
#include "app/diagnostics/crash_service_protocol.h"
#include "app/state/update_state.h"
#include "app/util/durable_files.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <QUuid>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QTimer>
#include <QElapsedTimer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QDateTime>
#include <QUrl>

#include <sys/stat.h>

namespace kestrovan::testkit {
namespace {

using Json = nlohmann::ordered_json;

// The list for posts of JSON bodies. Requests without such a body build their own list, so that a
// GET does not claim a content type it has no body for.
const QList<QPair<QByteArray, QByteArray>> kJsonHeaders{{"content-type", "application/json"},
                                                        {"accept", "application/json"}};

// Calling dump() without an indent gives one compact line, which the crash envelopes rely on
// because line breaks part their sections. The keys keep the order they were set in, since Json is
// the ordered variant. dump() throws on text that is not UTF-8, so a test for broken bytes has to
// write its body by hand.
QByteArray jsonBytesInStandin(const Json& value) { return QByteArray::fromStdString(value.dump()); }

// The address goes out exactly as given, with its spaces and capitals, so any tidying a test sees
// in the answer was done by the server.
Json loginBody(const QString& email, const QString& password) {
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    return body;
}

// Lists the keys in document order, not sorted. Comparing the result with a literal list therefore
// fails on a missing key, an extra key and a moved key alike.
std::vector<std::string> keysOfInStandin(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// Needs the answer of a successful sign-in or refresh: an error object has no accessToken, and
// reading it here would fail before any request is sent.
QList<QPair<QByteArray, QByteArray>> bearer(const Json& session) {
    return {{"authorization", "Bearer " + QByteArray::fromStdString(session["accessToken"].get<std::string>())},
            {"accept", "application/json"}};
}

// ---------------------------------------------------------------------------------------------
// The program

TEST(StandinProgram, PrintsItsLinesInOrderAndExitsZeroOnSigterm) {
    StandinServer server;
    ASSERT_TRUE(server.start());
    // Read after start, because each expected line below contains the port that the server ended
    // up with.
    const QString port = QString::number(server.port());
    // An assertion and not an expectation: the lines below index the list up to 2, which must not
    // happen on a shorter one.
    ASSERT_EQ(server.startLines().size(), 3);
    EXPECT_EQ(server.startLines()[0], QStringLiteral("no accounts yet: create one at http://127.0.0.1:%1/login").arg(port));
    // The user part of the address is the crash key, 32 lower-case hex digits, and the path is the
    // project number 1. The dots are escaped so that they match a dot and nothing else.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^crash dsn: http://[0-9a-f]{32}@127\\.0\\.0\\.1:%1/1$").arg(port))
                    .match(server.startLines()[1])
                    .hasMatch())
        << server.startLines()[1].toStdString();
    EXPECT_EQ(server.startLines()[2], QStringLiteral("listening on http://127.0.0.1:%1").arg(port));
    // The folder and its files are private.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(server.dataDir()).constData(), &info), 0);
    // st_mode also carries the file type, so a private folder reads as 040700 as a whole. The mask
    // 0777 leaves the nine permission bits, 0700, and the same mask turns 0100600 into 0600 for
    // the key file.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(server.dataDir() + "/secret.key").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(server.stop(), 0);
}

TEST(StandinProgram, KeepsItsCrashKeyAndSaysNothingOfAccountsOnceOneExists) {
    StandinServer server;
    // Added before the start, since account commands are refused while a server holds the folder.
    // With an account present the first of the three lines disappears, which leaves the crash
    // address and the listening line.
    server.addUser(QStringLiteral("rider@example.com"));
    ASSERT_TRUE(server.start());
    ASSERT_EQ(server.startLines().size(), 2);
    const QString dsn = server.dsn();
    // The first server has to be gone before the next one starts, because a folder serves one
    // server at a time.
    EXPECT_EQ(server.stop(), 0);
    StandinServer again;
    ASSERT_TRUE(again.start({.dataDir = server.dataDir()}));
    // The part before '@' is the scheme and the key. The rest holds the port, which can differ
    // from run to run, so comparing the whole address would fail even when the key was kept.
    EXPECT_EQ(again.dsn().section(QLatin1Char('@'), 0, 0), dsn.section(QLatin1Char('@'), 0, 0));
}

TEST(StandinProgram, OneServerPerFolderAndAccountChangesWaitForItToStop) {
    StandinServer first;
    ASSERT_TRUE(first.start());
    StandinServer second;
    QString errors;
    // Run as a command that ends by itself, so that its exit status can be read. Port 0 asks the
    // system for a free port, which leaves the shared folder as the reason for the refusal.
    EXPECT_EQ(second.runCommand({QStringLiteral("--data"), first.dataDir(), QStringLiteral("--port"), QStringLiteral("0")},
                                {}, &errors),
              1);
    EXPECT_TRUE(errors.contains(QStringLiteral("another stand-in is running"))) << errors.toStdString();
    // The password is long enough to pass the length check, so the running server is what stops
    // this command.
    EXPECT_EQ(first.runCommand({QStringLiteral("--add-user"), QStringLiteral("a@example.com")}, "longenough1\n", &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("stop it first"))) << errors.toStdString();
}

TEST(StandinProgram, ExitStatusesForUsageFolderAndTakenPort) {
    StandinServer server;
    QString errors;
    // Status 1 covers usage mistakes and an unusable folder, while 2 is kept for a port that
    // cannot be had. A script that starts the program can tell from the number whether another
    // port would help.
    EXPECT_EQ(server.runCommand({QStringLiteral("--port"), QStringLiteral("x")}, {}, &errors), 1);
    EXPECT_EQ(server.runCommand({QStringLiteral("--bogus")}, {}, &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("usage:")));

    // Held open until the test ends, so the port is certain to be taken when the program tries it.
    // The system picks the number, which keeps the test from colliding with other programs on the
    // machine.
    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    EXPECT_EQ(server.runCommand({QStringLiteral("--port"), QString::number(taken.serverPort())}, {}, &errors), 2);

    // A folder open to others, and a damaged data file, are refused by name.
    ASSERT_TRUE(QDir().mkpath(server.dataDir()));
    ::chmod(QFile::encodeName(server.dataDir()).constData(), 0755);
    // The folder is at 0755 here, so group and others can read it. The message has to contain the
    // full path, or the user would not know which folder to correct.
    EXPECT_EQ(server.runCommand({QStringLiteral("--port"), QStringLiteral("0")}, {}, &errors), 1);
    EXPECT_TRUE(errors.contains(server.dataDir())) << errors.toStdString();
    ::chmod(QFile::encodeName(server.dataDir()).constData(), 0700);
    // The text is JSON cut off in the middle, and the file gets mode 0600 before the run. With the
    // folder back at 0700 as well, the contents are the one thing left to object to.
    QFile users(server.dataDir() + QStringLiteral("/users.json"));
    ASSERT_TRUE(users.open(QIODevice::WriteOnly));
    users.write("{\"users\": [");
    users.close();
    ::chmod(QFile::encodeName(users.fileName()).constData(), 0600);
    EXPECT_EQ(server.runCommand({QStringLiteral("--port"), QStringLiteral("0")}, {}, &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("users.json"))) << errors.toStdString();
    // Read back after the failed start: writing a fresh, empty list over a damaged file would lose
    // whatever accounts its text still holds.
    QFile check(users.fileName());
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("{\"users\": ["));  // never replaced
}

TEST(StandinProgram, AccountCommandsCheckTheirInput) {
    StandinServer server;
    QString errors;
    const QString email = QStringLiteral("rider@example.com");
    // The password is read from standard input up to the line end. "short" has 5 characters
    // against the 8 required, so no account comes of this and the next command can use the same
    // address.
    EXPECT_EQ(server.runCommand({QStringLiteral("--add-user"), email}, "short\n", &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("at least 8")));
    EXPECT_EQ(server.runCommand({QStringLiteral("--add-user"), email}, StandinServer::makePassword().toUtf8() + "\n"), 0);
    EXPECT_EQ(server.runCommand({QStringLiteral("--add-user"), QStringLiteral(" Rider@Example.com ")},
                                StandinServer::makePassword().toUtf8() + "\n", &errors),
              1);
    EXPECT_TRUE(errors.contains(QStringLiteral("already exists")));
    // Setting a password never creates an account: an unknown address is an error, so a typing
    // mistake does not pass unnoticed.
    EXPECT_EQ(server.runCommand({QStringLiteral("--set-password"), QStringLiteral("nobody@example.com")},
                                StandinServer::makePassword().toUtf8() + "\n", &errors),
              1);
    // No password, no built-in one: the users file holds only an argon2id string.
    QFile users(server.dataDir() + QStringLiteral("/users.json"));
    ASSERT_TRUE(users.open(QIODevice::ReadOnly));
    EXPECT_TRUE(users.readAll().contains("$argon2id$"));
}

// ---------------------------------------------------------------------------------------------
// Accounts and tokens

class StandinAccounts : public ::testing::Test {
protected:
    // The account comes first, because accounts cannot be changed while the server runs.
    // extraArguments() is called here and not in a constructor, where a virtual call would not
    // reach the override of a derived fixture.
    void SetUp() override {
        password = server.addUser(email);
        ASSERT_TRUE(server.start({.arguments = extraArguments()}));
    }
    virtual QStringList extraArguments() const { return {}; }
    QString url(const QString& path) const { return server.baseUrl() + path; }
    // Returns the whole result, refusals included, so that tests can look at the status, headers
    // and error text. Nothing here fails the test by itself.
    HttpResult login(const QString& who, const QString& secret) {
        return httpRequest("POST", url("/api/desktop/auth/login"), jsonBytesInStandin(loginBody(who, secret)), kJsonHeaders);
    }
    // Sends the refresh token alone, without an authorization header, since the access token may
    // have expired by the time a client renews.
    HttpResult refresh(const Json& session) {
        Json body = Json::object();
        body["refreshToken"] = session["refreshToken"];
        return httpRequest("POST", url("/api/desktop/auth/refresh"), jsonBytesInStandin(body), kJsonHeaders);
    }
    // A probe for whether an access token is accepted: the tile route answers 200 for a live token
    // and 401 for a dead one. The query is valid and stays the same, so the token decides the
    // result.
    int tileStatus(const Json& session) {
        return httpRequest("GET", url("/api/desktop/maptiler/tile?style=streets&z=1&x=0&y=0&scale=1"), {},
                           bearer(session))
            .status;
    }

    // The test framework builds a new fixture for each test, so every test has its own server.
    // Counted sign-in failures and revoked tokens do not leak from one test into the next.
    StandinServer server;
    QString email = QStringLiteral("rider@example.com");
    QString password;
};

TEST_F(StandinAccounts, SignInAnswersASessionInTheClientsOrder) {
    // The padding and the capitals must not stop the sign-in, and the answer below gives the
    // address in its stored form, not as it was typed.
    const HttpResult result = login(QStringLiteral("  Rider@Example.COM "), password);
    ASSERT_EQ(result.status, 200) << result.body.toStdString();
    const Json session = result.json();
    EXPECT_EQ(keysOfInStandin(session), (std::vector<std::string>{"accessToken", "refreshToken", "userId", "email", "expiresAt"}));
    // 43 characters of the URL-safe base64 alphabet are what 32 bytes take without padding: 256
    // bits at 6 per character make 42.7, rounded up. Both tokens have this form, which needs no
    // escaping in a header.
    const QRegularExpression token(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    EXPECT_TRUE(token.match(QString::fromStdString(session["accessToken"].get<std::string>())).hasMatch());
    EXPECT_TRUE(token.match(QString::fromStdString(session["refreshToken"].get<std::string>())).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^usr_[0-9a-f]{32}$"))
                    .match(QString::fromStdString(session["userId"].get<std::string>()))
                    .hasMatch());
    EXPECT_EQ(session["email"], "rider@example.com");
    ASSERT_TRUE(session["expiresAt"].is_number_integer());
    // Without --access-ttl an access token lives for 3600 seconds. The margin of 5 covers the time
    // between the server's clock reading and this one.
    EXPECT_NEAR(double(session["expiresAt"].get<qint64>()), double(QDateTime::currentSecsSinceEpoch() + 3600), 5);
    // Neither the password nor a token is kept or logged in the clear.
    const QByteArray access = QByteArray::fromStdString(session["accessToken"].get<std::string>());
    // The files are searched as raw bytes and not parsed, so a leak would be found in whatever
    // field it sat. The name in the message tells which of the two files held it.
    for (const char* name : {"users.json", "requests.jsonl"}) {
        QFile file(server.dataDir() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_FALSE(text.contains(password.toUtf8())) << name;
        EXPECT_FALSE(text.contains(access)) << name;
    }
    EXPECT_FALSE(server.errorOutput().contains(password));
}

// Password hashing is slow on purpose: junk sign-ins beyond a small queue are turned away at once, so
// a real sign-in behind them still gets its turn.
TEST_F(StandinAccounts, JunkSignInsBeyondTheHashingQueueAreTurnedAwayAndARealOneGetsIn) {
    // These requests are written by hand, so they need their own Host line with the port; the
    // server refuses a Host without it.
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n";
    std::vector<std::unique_ptr<QTcpSocket>> junk;
    // Each junk request uses an address of its own, so no address gathers the ten failures that
    // start the throttling. The answers are not read here, which lets the requests pile up faster
    // than passwords can be hashed.
    for (int i = 0; i < 60; ++i) {
        const QByteArray body = jsonBytes(loginBody(QStringLiteral("junk%1@example.com").arg(i), "wrong-password"));
        junk.push_back(std::make_unique<QTcpSocket>());
        junk.back()->connectToHost(QStringLiteral("127.0.0.1"), server.port());
        ASSERT_TRUE(junk.back()->waitForConnected(5000));
        junk.back()->write("POST /api/desktop/auth/login HTTP/1.1\r\n" + host +
                           "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                           "\r\n\r\n" + body);
        // Pushes the bytes out now. There is no event loop running between these steps, so data
        // left in the socket's buffer could still be waiting when the real sign-in is sent.
        junk.back()->flush();
    }
    // Sent last, behind all 60, while hashing is still under way. It can succeed only because the
    // surplus was refused at once and did not take up places ahead of it.
    const HttpResult real = login(email, password);
    EXPECT_EQ(real.status, 200) << real.body.toStdString();
    int busy = 0, refused = 0;
    for (auto& socket : junk) {
        // What has already arrived is taken first, because waitForReadyRead() waits for new data
        // and would sit out its 20 seconds on an answer that is complete. The loop ends at the
        // blank line after the headers, or when nothing more comes.
        QByteArray answer = socket->readAll();  // much of it arrived while the real sign-in ran
        while (!answer.contains("\r\n\r\n") && socket->waitForReadyRead(20000)) answer += socket->readAll();
        if (answer.startsWith("HTTP/1.1 503")) {
            ++busy;
            EXPECT_TRUE(answer.toLower().contains("retry-after: 1")) << answer.toStdString();
        } else {
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 401")) << answer.left(80).toStdString();
            ++refused;
        }
    }
    // Both outcomes have to occur. Without a 503 the queue was never full and the test showed
    // nothing; without a 401 no junk request was hashed at all. Together they make up the 60.
    EXPECT_GT(busy, 0);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(login(email, password).status, 200);  // the queue drains
}

TEST_F(StandinAccounts, WrongPasswordAndUnknownEmailGetTheSameRefusal) {
    // The first pair is a real account with a wrong password, the second an unknown address with a
    // password that is right for somebody else. If the answers differed, anyone could find out
    // which addresses have accounts.
    for (const auto& [who, secret] : {std::pair{email, QStringLiteral("wrong-password")},
                                      std::pair{QStringLiteral("nobody@example.com"), password}}) {
        const HttpResult result = login(who, secret);
        EXPECT_EQ(result.status, 401);
        EXPECT_EQ(result.json(), Json::parse(R"({"error":"Invalid email or password."})"));
    }
}

TEST_F(StandinAccounts, TheEleventhFailureWithinFiveMinutesIsThrottled) {
    // Ten failures each get the usual 401. The next attempt gets 429 although its password is
    // right, so the count is looked at before the password can matter.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(login(email, QStringLiteral("wrong-password")).status, 401);
    const HttpResult throttled = login(email, password);  // even the right password waits
    EXPECT_EQ(throttled.status, 429);
    EXPECT_EQ(throttled.json()["error"], "Too many sign-in attempts. Try again in a few minutes.");
    // toInt() gives 0 for a header that is absent or not a number, so this one check proves that
    // the header is there, is numeric and is positive.
    EXPECT_GT(throttled.header("retry-after").toInt(), 0);
}

TEST_F(StandinAccounts, BearerChecksRefuseEveryMalformedToken) {
    const Json session = login(email, password).json();
    const QByteArray access = QByteArray::fromStdString(session["accessToken"].get<std::string>());
    const QString tile = url("/api/desktop/maptiler/tile?style=streets&z=1&x=0&y=0&scale=1");
    // The headers are the complete list for the request and not an addition to a default one, so
    // the row "missing" sends no authorization at all.
    struct Case {
        const char* name;
        QList<QPair<QByteArray, QByteArray>> headers;
        int status;
    };
    // The unknown token has the right length and alphabet and fails because the server never
    // issued it, while the garbage one fails on its form too. The last two rows carry a real
    // token: the word Bearer is matched without regard to case.
    const std::vector<Case> cases{
        {"missing", {}, 401},
        {"no scheme", {{"authorization", access}}, 401},
        {"basic", {{"authorization", "Basic " + access}}, 401},
        {"unknown", {{"authorization", "Bearer " + QByteArray(43, 'A')}}, 401},
        {"garbage", {{"authorization", "Bearer ../../etc"}}, 401},
        {"scheme in lower case", {{"authorization", "bearer " + access}}, 200},
        {"scheme in upper case", {{"authorization", "BEARER " + access}}, 200},
    };
    for (const Case& c : cases) {
        const HttpResult result = httpRequest("GET", tile, {}, c.headers);
        EXPECT_EQ(result.status, c.status) << c.name;
        // Only the refusals carry a JSON error; the body of a 200 is the tile itself, so it is not
        // parsed.
        if (c.status == 401) EXPECT_TRUE(result.json()["error"].is_string()) << c.name;
    }
}

TEST_F(StandinAccounts, RefreshRotatesAndAnUnknownTokenIsRefused) {
    const Json first = login(email, password).json();
    const HttpResult renewed = refresh(first);
    ASSERT_EQ(renewed.status, 200);
    const Json second = renewed.json();
    // The renewed session has the same keys in the same order as the one from sign-in, so one
    // reader serves a client for both.
    EXPECT_EQ(keysOfInStandin(second), keysOfInStandin(first));
    EXPECT_NE(second["accessToken"], first["accessToken"]);
    EXPECT_NE(second["refreshToken"], first["refreshToken"]);
    EXPECT_EQ(tileStatus(second), 200);
    Json bogus = Json::object();
    // As long as a real token and made of permitted characters, so the refusal is for being
    // unknown and not for its form.
    bogus["refreshToken"] = std::string(43, 'x');
    const HttpResult refused = refresh(bogus);
    EXPECT_EQ(refused.status, 401);
    EXPECT_EQ(refused.json(), Json::parse(R"({"error":"Invalid or expired refresh token."})"));
}

// Several requests that failed together each renew with the same refresh token: within 10 s of
// the rotation they all get the same pair; after that the old token means theft and ends the
// sign-in.
TEST_F(StandinAccounts, ARotatedTokenShownAgainWithinTheGraceGetsTheSamePairThenRevokes) {
    const Json first = login(email, password).json();
    const HttpResult a = refresh(first);
    // Long enough for the clock to move on a second, and well inside the grace of 10 seconds. A
    // pair made anew would now carry a later expiresAt, so the equality below shows that the first
    // answer was kept and given again.
    QThread::msleep(1000);
    const HttpResult b = refresh(first);
    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(b.status, 200);
    EXPECT_EQ(a.json(), b.json());
    EXPECT_EQ(tileStatus(first), 200);  // the old access token lives through the grace
    // With the first wait this comes to 11.5 seconds since the rotation, safely past the 10 of the
    // grace.
    QThread::msleep(10500);
    EXPECT_EQ(tileStatus(first), 401);
    // Showing the old refresh token after the grace is what ends the sign-in. The checks of the
    // newer pair must stay below this line, since their 401 is the result of this call.
    EXPECT_EQ(refresh(first).status, 401);
    EXPECT_EQ(tileStatus(a.json()), 401);  // the whole sign-in is gone
    EXPECT_EQ(refresh(a.json()).status, 401);
}

TEST_F(StandinAccounts, SignInsSurviveARestartAndASetPasswordEndsThem) {
    const Json session = login(email, password).json();
    // Stopping frees the folder for the next server. From here on the sign-in can come only from
    // what was written to disk, because the process that issued the token has ended.
    ASSERT_EQ(server.stop(), 0);
    StandinServer again;
    ASSERT_TRUE(again.start({.dataDir = server.dataDir()}));
    EXPECT_EQ(httpRequest("GET", again.baseUrl() + "/api/desktop/maptiler/tile?style=streets&z=1&x=0&y=0&scale=1", {},
                          bearer(session))
                  .status,
              200);
    ASSERT_EQ(again.stop(), 0);
    const QString fresh = StandinServer::makePassword();
    // Run through a helper that was started on another helper's folder, so the folder is named
    // explicitly. The server is stopped first, as every account change requires.
    ASSERT_EQ(again.runCommand({QStringLiteral("--data"), server.dataDir(), QStringLiteral("--set-password"), email},
                               fresh.toUtf8() + "\n"),
              0);
    StandinServer third;
    ASSERT_TRUE(third.start({.dataDir = server.dataDir()}));
    EXPECT_EQ(httpRequest("GET", third.baseUrl() + "/api/desktop/maptiler/tile?style=streets&z=1&x=0&y=0&scale=1", {},
                          bearer(session))
                  .status,
              401);
    // signIn() gives null when it is refused. The two lines belong together: the old password must
    // have stopped working and the new one must have taken its place, besides the old token being
    // dead.
    EXPECT_EQ(third.signIn(email, password), nullptr);
    EXPECT_NE(third.signIn(email, fresh), nullptr);
}

// Expiry counts whole seconds, so a token lives between ttl - 1 and ttl seconds: three leave a busy
// machine two seconds for its first use.
class StandinShortAccess : public StandinAccounts {
    QStringList extraArguments() const override { return {QStringLiteral("--access-ttl"), QStringLiteral("3")}; }
};

TEST_F(StandinShortAccess, AnExpiredAccessTokenIsRefused) {
    const Json session = login(email, password).json();
    EXPECT_EQ(tileStatus(session), 200);
    // Whole-second expiry makes the true lifetime depend on the moment of issue: a token made at
    // 10.9 s ends at 13, after 2.1 s, and one made at 10.0 s lasts the full 3. Waiting 3.1 s is
    // past the end in both cases.
    QThread::msleep(3100);
    EXPECT_EQ(tileStatus(session), 401);
}

// ---------------------------------------------------------------------------------------------
// The sign-up page

QString formToken(const QByteArray& page) {
    // Relies on the page writing the name attribute directly before the value. Without a match the
    // result is an empty string, which the caller has to check before it posts the form.
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("name=\"token\" value=\"([^\"]+)\"")).match(QString::fromUtf8(page));
    return match.captured(1);
}

QByteArray form(const QList<QPair<QString, QString>>& fields) {
    QByteArray body;
    for (const auto& [name, value] : fields) {
        if (!body.isEmpty()) body += '&';
        body += QUrl::toPercentEncoding(name) + '=' + QUrl::toPercentEncoding(value);
    }
    return body;
}

TEST(StandinSignup, ThePageMakesAnAccountAndNamesEachMistake) {
    StandinServer server;
    ASSERT_TRUE(server.start());
    const HttpResult page = httpRequest("GET", server.baseUrl() + "/login?from=app");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("content-security-policy"), "default-src 'self'");
    EXPECT_EQ(page.header("x-content-type-options"), "nosniff");
    // The page has to mention the command for a forgotten password, because the form itself can
    // only create accounts.
    EXPECT_TRUE(page.body.contains("--set-password"));
    // One token serves all the posts below, so a user who corrects a mistake can send the form
    // again without loading a new page.
    const QString token = formToken(page.body);
    ASSERT_FALSE(token.isEmpty());
    const QList<QPair<QByteArray, QByteArray>> formHeaders{{"content-type", "application/x-www-form-urlencoded"}};
    const QString secret = StandinServer::makePassword();
    struct Case {
        QString email, password, repeat;
        int status;
        QString text;
    };
    // The order of the rows matters. The first three must leave no account behind, the fourth
    // creates one under an address with capitals, and the fifth then finds it under the lower-case
    // spelling. The third row's password is long enough, so the mismatch is its one mistake.
    const std::vector<Case> cases{
        {"not-an-address", secret, secret, 400, "Enter a valid e-mail address."},
        {"new@example.com", "short", "short", 400, "Use at least 8 characters."},
        {"new@example.com", secret, secret + "x", 400, "The passwords do not match."},
        {"New@Example.com", secret, secret, 200, "Account created. Sign in from the Account panel."},
        {"new@example.com", secret, secret, 400, "An account with this e-mail already exists."},
    };
    for (const Case& c : cases) {
        const HttpResult result = httpRequest(
            "POST", server.baseUrl() + "/signup",
            form({{"token", token}, {"email", c.email}, {"password", c.password}, {"repeat", c.repeat}}), formHeaders);
        EXPECT_EQ(result.status, c.status) << c.text.toStdString();
        // The message stands inside an HTML page, so the test looks for it within the body and
        // does not compare the whole.
        EXPECT_TRUE(result.body.contains(c.text.toUtf8())) << c.text.toStdString();
    }
    EXPECT_NE(server.signIn(QStringLiteral("new@example.com"), secret), nullptr);
    // Without the form's token, or from a foreign page: refused.
    EXPECT_EQ(httpRequest("POST", server.baseUrl() + "/signup",
                          form({{"token", "1.abc"}, {"email", "x@example.com"}, {"password", secret}, {"repeat", secret}}),
                          formHeaders)
                  .status,
              403);
    // A copy, so that the shared header list stays without an origin. This post carries the
    // genuine token and is still refused: the Origin header is checked as well as the token, not
    // in place of it.
    auto foreign = formHeaders;
    foreign.emplaceBack("origin", "http://evil.example");
    EXPECT_EQ(httpRequest("POST", server.baseUrl() + "/signup",
                          form({{"token", token}, {"email", "y@example.com"}, {"password", secret}, {"repeat", secret}}),
                          foreign)
                  .status,
              403);
}

// ---------------------------------------------------------------------------------------------
// Analytics

Json envelope(int n) {
    // Makes one event that passes every rule; tests then spoil a single field. Each call draws a
    // new random version 4 id, because the server takes two events with the same id for one. The
    // number n goes into the properties and tells the events of a batch apart.
    Json event = Json::object();
    event["id"] = ("evt_" + QUuid::createUuid().toString(QUuid::WithoutBraces)).toStdString();
    event["event"] = "video_loaded";
    event["timestamp"] = "2026-06-01T09:30:05.123Z";
    event["install_id"] = "inst_5b1c3d2e-0000-4000-8000-000000000001";
    event["session_id"] = "sess_5b1c3d2e-0000-4000-8000-000000000002";
    Json app = Json::object();
    app["version"] = "1.4.0";
    app["build_number"] = "140";
    app["channel"] = "prod";
    app["platform"] = "linux";
    app["os_version"] = "Debian 12";
    event["app"] = app;
    Json properties = Json::object();
    properties["index"] = n;
    properties["session_age_seconds"] = 12;
    event["properties"] = properties;
    return event;
}

// Wraps the events without checking them, so a test can pass entries that are not even objects.
HttpResult postEvents(const StandinServer& server, const Json& events) {
    Json body = Json::object();
    body["events"] = events;
    return httpRequest("POST", server.baseUrl() + "/api/desktop/analytics", jsonBytesInStandin(body), kJsonHeaders);
}

// A batch the server refuses would be kept and sent again forever: a bad envelope is dropped and
// named, the rest stored, and a batch sent twice is stored once.
TEST(StandinAnalytics, ABadEnvelopeIsNamedAndTheRestStoredOnce) {
    StandinServer server;
    ASSERT_TRUE(server.start());
    Json events = Json::array();
    for (int i = 0; i < 20; ++i) events.push_back(envelope(i));
    // Only the eighth of the 20 is spoilt, in the middle of the batch, so the events after it show
    // that the server goes on past a bad one: 19 are accepted and 1 is named.
    events[7]["timestamp"] = "yesterday";
    const HttpResult first = postEvents(server, events);
    ASSERT_EQ(first.status, 200) << first.body.toStdString();
    EXPECT_EQ(first.json()["accepted"], 19);
    ASSERT_EQ(first.json()["rejected"].size(), 1u);
    EXPECT_EQ(first.json()["rejected"][0]["id"], events[7]["id"]);
    EXPECT_EQ(keysOfInStandin(first.json()["rejected"][0]), (std::vector<std::string>{"id", "reason"}));
    // Read right after the answer, so an event reported as accepted must already be in the file by
    // then.
    auto stored = server.readJsonLines("analytics.jsonl");
    ASSERT_EQ(stored.size(), 19u);
    EXPECT_EQ(keysOfInStandin(stored[0]), (std::vector<std::string>{"received_at", "event"}));
    EXPECT_EQ(stored[0]["event"].dump(), events[0].dump());  // key order kept
    const HttpResult again = postEvents(server, events);
    // The second answer says 19 again although no line is added. The count therefore means events
    // the client may forget, not lines newly written; an answer of 0 would make a client keep them
    // and send them forever.
    EXPECT_EQ(again.json()["accepted"], 19);
    EXPECT_EQ(server.readJsonLines("analytics.jsonl").size(), 19u);
}

TEST(StandinAnalytics, EachEnvelopeRuleAndTheBatchLimits) {
    StandinServer server;
    ASSERT_TRUE(server.start());
    // The function changes a valid event in place, so a refusal in a row can be put down to that
    // one change.
    struct Case {
        const char* name;
        std::function<void(Json&)> change;
        bool valid;
    };
    // Taking 4 characters off an id removes "evt_" and leaves a good UUID without its prefix. The
    // version is the first digit of the third group, here 1 where a 4 is required. An account id
    // may be absent, but when present it must be text.
    const std::vector<Case> cases{
        {"as sent", [](Json&) {}, true},
        {"with an account", [](Json& e) { e["account_id"] = "usr_1"; }, true},
        {"id without prefix", [](Json& e) { e["id"] = e["id"].get<std::string>().substr(4); }, false},
        {"id not version 4", [](Json& e) { e["id"] = "evt_5b1c3d2e-0000-1000-8000-000000000001"; }, false},
        {"event in camel case", [](Json& e) { e["event"] = "videoLoaded"; }, false},
        {"event too long", [](Json& e) { e["event"] = std::string(101, 'a'); }, false},
        {"timestamp without Z", [](Json& e) { e["timestamp"] = "2026-06-01T09:30:05.123"; }, false},
        {"microseconds", [](Json& e) { e["timestamp"] = "2026-06-01T09:30:05.123456Z"; }, true},
        {"install id", [](Json& e) { e["install_id"] = "5b1c"; }, false},
        {"session id", [](Json& e) { e["session_id"] = 5; }, false},
        {"account id a number", [](Json& e) { e["account_id"] = 5; }, false},
        {"app with a number", [](Json& e) { e["app"]["build_number"] = 140; }, false},
        {"properties a list", [](Json& e) { e["properties"] = Json::array(); }, false},
        {"not an object", [](Json& e) { e = "event"; }, false},
    };
    for (const Case& c : cases) {
        Json event = envelope(0);
        c.change(event);
        const HttpResult result = postEvents(server, Json::array({event}));
        // The status stays 200 even when the batch's only event is bad, so the count of accepted
        // events is what shows the refusal.
        ASSERT_EQ(result.status, 200) << c.name;
        EXPECT_EQ(result.json()["accepted"], c.valid ? 1 : 0) << c.name;
    }
    Json many = Json::array();
    // All 501 events are valid on their own; it is their number that brings the 413, and the batch
    // is refused as a whole.
    for (int i = 0; i < 501; ++i) many.push_back(envelope(i));
    EXPECT_EQ(postEvents(server, many).status, 413);
    // Here the batch itself has the wrong shape and there are no single events to name, so the
    // answer is a 400 and not a list of rejections.
    EXPECT_EQ(httpRequest("POST", server.baseUrl() + "/api/desktop/analytics", "{\"events\": 3}", kJsonHeaders).status, 400);
}

// ---------------------------------------------------------------------------------------------
// Updates, gates and installers

class StandinUpdates : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.start());
        QDir().mkpath(server.dataDir() + "/installers");
        // 300 KiB and 3 bytes, 307,203 in all. The different ending makes a lost last piece show
        // up in the comparison of contents.
        installer = QByteArray(300 * 1024, 'k') + "end";
        QFile file(server.dataDir() + "/installers/kestrovan-1.5.0.tar.gz");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(installer);
        file.close();
        ::chmod(QFile::encodeName(file.fileName()).constData(), 0600);
    }
    // Writes the complete document under another name and gives it its private mode before it
    // takes the real name, so the server never reads a half-written file.
    void writeUpdates(const Json& document) {
        const QString path = server.dataDir() + "/updates.json";
        QFile file(path + ".new");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(jsonBytesInStandin(document));
        file.close();
        ::chmod(QFile::encodeName(file.fileName()).constData(), 0600);
        // QFile::rename() does not replace an existing file, so the earlier one has to be removed
        // first or a second call in the same test would have no effect.
        QFile::remove(path);
        QFile::rename(path + ".new", path);
        QThread::msleep(20);
    }
    // The version is put into the address as it stands, so callers must pass text that needs no
    // escaping there, such as 1.5.0-beta.1.
    HttpResult status(const QString& version) {
        return httpRequest("GET",
                           server.baseUrl() + "/api/desktop/updates/status?platform=linux&channel=prod&currentVersion=" + version,
                           {}, {{"accept", "application/json"}});
    }
    StandinServer server;
    QByteArray installer;
};

TEST_F(StandinUpdates, TheDefaultOffersNothingAndOpensTheExportGate) {
    // No updates.json has been written by the test, so this is what the server says by itself. The
    // keys that describe a release are absent, not null.
    const Json answer = status("1.4.0").json();
    EXPECT_EQ(keysOfInStandin(answer), (std::vector<std::string>{"channel", "platform", "currentVersion", "checkedAt",
                                                       "updateAvailable", "featureGates"}));
    EXPECT_EQ(answer["currentVersion"], "1.4.0");
    EXPECT_EQ(answer["updateAvailable"], false);
    EXPECT_EQ(answer["featureGates"], Json::parse(R"([{"feature":"exportComposite","blocked":false}])"));
    // An unknown platform is an error and not an answer without an update, while macos is accepted
    // and named back to the caller.
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/api/desktop/updates/status?platform=windows&channel=prod&currentVersion=1.4.0")
                  .status,
              400);
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/api/desktop/updates/status?platform=macos&channel=prod&currentVersion=1.4.0")
                  .json()["platform"],
              "macos");
}

TEST_F(StandinUpdates, AReleaseIsOfferedToOlderVersionsWithItsInstallerAndGates) {
    // The three gates stand for three cases: one closed below version 1.5.0, one closed outright
    // whatever the version, and one whose minimum the oldest full version in the table just meets.
    writeUpdates(Json::parse(R"({"latestVersion": "1.5.0", "publishedAt": "2026-06-01T00:00:00Z",
        "installer": {"file": "kestrovan-1.5.0.tar.gz"},
        "releaseNotes": {"title": "Faster <export>", "bullets": ["One", "Two"], "changelogUrl": "/changelog"},
        "featureGates": [{"feature": "exportComposite", "minVersion": "1.5.0", "reason": "Update to export."},
                         {"feature": "exportOverlayFiles", "blocked": true},
                         {"feature": "telemetryRepair", "minVersion": "1.4.0"}]})"));
    struct Case {
        QString version;
        bool available;
        bool compositeBlocked;
    };
    // 1.4.0 is below 1.5.0, so the update is offered and the gate is closed; at 1.5.0 and above
    // neither holds. "v1.4" is no full version and is treated as older. The beta suffix is
    // dropped, so 1.5.0-beta.1 counts as 1.5.0 and is offered nothing.
    for (const Case& c : {Case{"1.4.0", true, true}, Case{"1.5.0", false, false}, Case{"1.6.0", false, false},
                          Case{"v1.4", true, true}, Case{"1.5.0-beta.1", false, false}}) {
        const Json answer = status(c.version).json();
        EXPECT_EQ(answer["updateAvailable"], c.available) << c.version.toStdString();
        EXPECT_EQ(answer["featureGates"][0]["blocked"], c.compositeBlocked) << c.version.toStdString();
        EXPECT_EQ(answer["featureGates"][1]["blocked"], true);
    }
    const Json answer = status("1.4.0").json();
    // With a release on offer, four keys join the default answer between updateAvailable and
    // featureGates, and this order is part of what is checked.
    EXPECT_EQ(keysOfInStandin(answer), (std::vector<std::string>{"channel", "platform", "currentVersion", "checkedAt",
                                                       "updateAvailable", "latestVersion", "publishedAt", "installer",
                                                       "releaseNotes", "featureGates"}));
    // The script gave this gate a minimum version and a reason but no "blocked"; the server worked
    // that out from the caller's version.
    EXPECT_EQ(answer["featureGates"][0],
              Json::parse(R"({"feature":"exportComposite","blocked":true,"reason":"Update to export.","minVersion":"1.5.0"})"));
    // updates.json names just the file. The address, the digest and the size are worked out by the
    // server from the file in the installers folder, so they cannot disagree with what is
    // downloaded.
    const Json& info = answer["installer"];
    EXPECT_EQ(keysOfInStandin(info), (std::vector<std::string>{"downloadUrl", "fileName", "sha256", "sizeBytes"}));
    EXPECT_EQ(info["downloadUrl"], (server.baseUrl() + "/downloads/installers/kestrovan-1.5.0.tar.gz").toStdString());
    EXPECT_EQ(info["sha256"], QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex().toStdString());
    EXPECT_EQ(info["sizeBytes"], installer.size());
    // The download is the same bytes, with its length.
    const HttpResult download = httpRequest("GET", QString::fromStdString(info["downloadUrl"].get<std::string>()), {},
                                            {{"accept", "*/*"}});
    EXPECT_EQ(download.status, 200);
    EXPECT_EQ(download.header("content-length"), QByteArray::number(installer.size()));
    EXPECT_EQ(download.body, installer);
    // The changelog page shows the notes, escaped.
    const HttpResult changelog = httpRequest("GET", server.baseUrl() + "/changelog?from=app");
    // The title in the script contains <export>. Both checks are needed: the escaped form must be
    // there, and the raw tag must not appear anywhere else on the page.
    EXPECT_TRUE(changelog.body.contains("Faster &lt;export&gt;"));
    EXPECT_FALSE(changelog.body.contains("<export>"));
}

TEST_F(StandinUpdates, ScriptedNamesAndDigestsPassAndAMissingFileGivesNoInstaller) {
    // A scripted fileName or sha256 replaces the computed one and goes through unaltered, even a
    // name with a slash and a digest of 6 hex digits where SHA-256 has 64.
    writeUpdates(Json::parse(R"({"latestVersion": "1.5.0",
        "installer": {"file": "kestrovan-1.5.0.tar.gz", "fileName": "a/b.tar.gz", "sha256": "ABCDEF"}})"));
    const Json info = status("1.4.0").json()["installer"];
    EXPECT_EQ(info["fileName"], "a/b.tar.gz");
    EXPECT_EQ(info["sha256"], "ABCDEF");
    // The update is still announced when its file is absent. Only the installer part is left out,
    // and the error output names the file so that the slip can be found.
    writeUpdates(Json::parse(R"({"latestVersion": "1.5.0", "installer": {"file": "missing.tar.gz"}})"));
    const Json answer = status("1.4.0").json();
    EXPECT_EQ(answer["updateAvailable"], true);
    EXPECT_FALSE(answer.contains("installer"));
    EXPECT_TRUE(server.errorOutput().contains("missing.tar.gz"));
    // An unreadable configuration is a 500, not an empty status.
    QFile file(server.dataDir() + "/updates.json");
    // Overwritten in place and not through writeUpdates(), which accepts nothing but a valid
    // document. Truncating keeps the file's private mode, so the broken text is the reason for the
    // 500.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("{broken");
    file.close();
    QThread::msleep(20);
    const HttpResult broken = status("1.4.0");
    EXPECT_EQ(broken.status, 500);
    EXPECT_EQ(broken.json(), Json::parse(R"({"error":"Update configuration is unreadable."})"));
}

TEST_F(StandinUpdates, InstallerNamesAreCheckedBeforeAnyFileIsTouched) {
    for (const char* name : {"..", ".", "%2e%2e", "a%2F..%2Fx", "bad*name", "nothing-here.tar.gz"})
        EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/downloads/installers/" + name).status, 404) << name;
    // Sent over a bare socket so that the ".." reaches the server as written; an HTTP client may
    // resolve it before sending. The answer must not hold the gate list of an update
    // configuration, whatever its status is.
    const QByteArray raw = rawExchange(server.port(), "GET /downloads/installers/../updates.json HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                          QByteArray::number(server.port()) + "\r\nConnection: close\r\n\r\n");
    EXPECT_FALSE(raw.contains("featureGates")) << raw.toStdString();
}

// ---------------------------------------------------------------------------------------------
// Crash reports

QByteArray crashEnvelope(const QString& eventId, const QByteArray& extraPayload = {}) {
    // Three parts divided by line breaks: a header, an item header and the event, with no line
    // break at the end. The same id stands in the header and in the event.
    Json event = Json::object();
    event["event_id"] = eventId.toStdString();
    event["level"] = "error";
    event["message"] = "export failed";
    const QByteArray payload = jsonBytesInStandin(event) + extraPayload;
    Json header = Json::object();
    header["event_id"] = eventId.toStdString();
    Json item = Json::object();
    item["type"] = "event";
    // Taken after extraPayload was appended, so the declared length covers the extra bytes too.
    item["length"] = payload.size();
    return jsonBytesInStandin(header) + "\n" + jsonBytesInStandin(item) + "\n" + payload;
}

TEST(StandinCrashReports, TheEnvelopeEndpointChecksProjectKeyAndShape) {
    StandinServer server;
    ASSERT_TRUE(server.start());
    const QUrl dsn(server.dsn());
    const QString key = dsn.userName();
    const QString endpoint = QStringLiteral("%1://%2:%3/api/%4/envelope/")
                                 .arg(dsn.scheme(), dsn.host())
                                 .arg(dsn.port())
                                 .arg(dsn.path().mid(1));
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    // A null key leaves the authorization header out, while an empty one would still send it. This
    // is how the calls below tell a missing key from a wrong one.
    auto post = [&](const QString& url, const QString& publicKey, const QByteArray& body) {
        QList<QPair<QByteArray, QByteArray>> headers{{"content-type", kCrashEnvelopeMediaType}};
        if (!publicKey.isNull()) headers.append({kCrashAuthHeaderName, crashAuthHeaderValue(publicKey).toLatin1()});
        return httpRequest("POST", url, body, headers);
    };
    const HttpResult accepted = post(endpoint, key, crashEnvelope(id));
    EXPECT_EQ(accepted.status, 200);
    EXPECT_EQ(accepted.json(), Json::parse(R"({"id":"0123456789abcdef0123456789abcdef"})"));
    auto stored = server.readJsonLines("crash-events.jsonl");
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(keysOfInStandin(stored[0]), (std::vector<std::string>{"received_at", "project", "event"}));
    EXPECT_EQ(stored[0]["event"]["message"], "export failed");

    EXPECT_EQ(post(endpoint, key, crashEnvelope(id) + "\n").status, 200);  // one trailing line end
    // replace() changes the string it is called on, so it works on a copy and the endpoint stays
    // right for the later calls. An unknown project is a 404 even with a valid key.
    EXPECT_EQ(post(QString(endpoint).replace("/api/1/", "/api/2/"), key, crashEnvelope(id)).status, 404);
    EXPECT_EQ(post(endpoint, {}, crashEnvelope(id)).status, 401);
    EXPECT_EQ(post(endpoint, QStringLiteral("0000"), crashEnvelope(id)).status, 401);
    EXPECT_EQ(post(endpoint, key, crashEnvelope(id, "xx")).status, 400);       // length disagrees
    EXPECT_EQ(post(endpoint, key, crashEnvelope("ABC")).status, 400);          // not 32 hex
    EXPECT_EQ(post(endpoint, key, "{\"event_id\":\"x\"}").status, 400);
    // Spaces after the closing brace leave the event valid JSON, so the size alone is at fault:
    // 262,144 and 4,096 make 266,240 spaces on top of the event.
    EXPECT_EQ(post(endpoint, key, crashEnvelope(id, QByteArray(262'144 + 4'096, ' '))).status, 413);
    // Two of the posts succeeded, the first and the one with a trailing line end. They carry the
    // same event id and both are stored, so crash reports are not reduced to one per id as
    // analytics events are.
    EXPECT_EQ(server.readJsonLines("crash-events.jsonl").size(), 2u);
}

// An event nested 60,000 deep fits the body limit; storing it would copy the tree once per level.
TEST(StandinCrashReports, ADeeplyNestedEventIsRefusedAndTheServerKeepsServing) {
    StandinServer server;
    ASSERT_TRUE(server.start());
    const QUrl dsn(server.dsn());
    const QString endpoint = QStringLiteral("%1://%2:%3/api/%4/envelope/")
                                 .arg(dsn.scheme(), dsn.host())
                                 .arg(dsn.port())
                                 .arg(dsn.path().mid(1));
    const QString id = QStringLiteral("0123456789abcdef0123456789abcdef");
    const QList<QPair<QByteArray, QByteArray>> headers{
        {"content-type", kCrashEnvelopeMediaType},
        {kCrashAuthHeaderName, crashAuthHeaderValue(dsn.userName()).toLatin1()}};
    // 60,000 opening and as many closing brackets come to 120,000 bytes, so the event is refused
    // for its depth with a 400 and not for its size with a 413.
    constexpr int kDepth = 60'000;
    const QByteArray deep = QByteArray(kDepth, '[') + QByteArray(kDepth, ']');
    // The event is put together as text, so the test never has to build such a deep tree itself.
    // Chopping the last byte removes the closing brace, then the extra field and a new brace are
    // added. The length is taken from the finished text.
    QByteArray payload = jsonBytes(Json{{"event_id", id.toStdString()}, {"level", "error"}});
    payload.chop(1);
    payload += ",\"extra\":" + deep + "}";
    const QByteArray envelope = jsonBytes(Json{{"event_id", id.toStdString()}}) + "\n" +
                                jsonBytes(Json{{"type", "event"}, {"length", payload.size()}}) + "\n" + payload;
    EXPECT_EQ(httpRequest("POST", endpoint, envelope, headers).status, 400);
    // An ordinary report with the same id is accepted straight afterwards, and the single stored
    // line shows that nothing of the refused one was kept.
    EXPECT_EQ(httpRequest("POST", endpoint, crashEnvelope(id), headers).status, 200);
    EXPECT_EQ(server.readJsonLines("crash-events.jsonl").size(), 1u);
}

// ---------------------------------------------------------------------------------------------
// Pages, routes and bad input on the wire

TEST(StandinPages, ShortEscapedPagesWithTheirHeaders) {
    StandinServer server;
    ASSERT_TRUE(server.start());
    // Most of these paths carry the query that links from the editor add; it must not change which
    // page is found.
    for (const char* path : {"/", "/terms?from=app", "/docs/gopro-telemetry-capture-tips?from=app", "/changelog"}) {
        const HttpResult page = httpRequest("GET", server.baseUrl() + path);
        EXPECT_EQ(page.status, 200) << path;
        EXPECT_TRUE(page.header("content-type").startsWith("text/html")) << path;
        EXPECT_EQ(page.header("content-security-policy"), "default-src 'self'") << path;
        EXPECT_EQ(page.header("x-content-type-options"), "nosniff") << path;
        // Without this header a browser does not let scripts from other origins read the page.
        EXPECT_TRUE(page.header("access-control-allow-origin").isEmpty()) << path;
    }
    // The id is the target of a link that ends in #ai-music; without it the browser would stay at
    // the top of the page.
    EXPECT_TRUE(httpRequest("GET", server.baseUrl() + "/terms").body.contains("id=\"ai-music\""));
    const HttpResult missing = httpRequest("GET", server.baseUrl() + "/nowhere");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.json(), Json::parse(R"({"error":"Not found."})"));
    // The path exists but not for GET, so the answer is 405 with the permitted method, as distinct
    // from the 404 for an unknown path.
    const HttpResult wrongMethod = httpRequest("GET", server.baseUrl() + "/api/desktop/auth/login");
    EXPECT_EQ(wrongMethod.status, 405);
    EXPECT_EQ(wrongMethod.header("allow"), "POST");
}

TEST(StandinBadInput, BodiesAndHostsAreCheckedWithoutEchoingValues) {
    StandinServer server;
    ASSERT_TRUE(server.start());
    const QString login = server.baseUrl() + "/api/desktop/auth/login";
    struct Case {
        const char* name;
        QByteArray body;
        int status;
    };
    // 70 lists inside one another with a number at the centre, which is valid JSON and far below
    // the size limit. The nesting is all there is to refuse.
    QByteArray deep;
    for (int i = 0; i < 70; ++i) deep += "[";
    deep += "1";
    for (int i = 0; i < 70; ++i) deep += "]";
    // The bytes ff and fe occur nowhere in UTF-8. The long address makes the body a little over 17
    // KiB, above the limit of 16, and it gets 413 where the others get 400. One row holds a marked
    // value that must not come back in the error.
    const std::vector<Case> cases{
        {"not UTF-8", "{\"email\":\"\xff\xfe\",\"password\":\"x\"}", 400},
        {"not JSON", "email=a", 400},
        {"too deep", "{\"email\":" + deep + "}", 400},
        {"a list", "[]", 400},
        {"missing password", "{\"email\":\"secret-value@example.com\"}", 400},
        {"password a number", "{\"email\":\"a@example.com\",\"password\":12345678}", 400},
        {"over 16 KiB", "{\"email\":\"" + QByteArray(17 * 1024, 'a') + "\",\"password\":\"x\"}", 413},
    };
    for (const Case& c : cases) {
        const HttpResult result = httpRequest("POST", login, c.body, kJsonHeaders);
        EXPECT_EQ(result.status, c.status) << c.name;
        EXPECT_TRUE(result.json()["error"].is_string()) << c.name;
        EXPECT_FALSE(result.body.contains("secret-value")) << c.name;
    }
    // The error has to name the missing field: the message speaks of what is wrong without
    // repeating what was sent.
    EXPECT_TRUE(httpRequest("POST", login, "{\"email\":\"a@example.com\"}", kJsonHeaders).body.contains("password"));
    // DNS rebinding: only the loopback names with this port are served.
    for (const QByteArray host : {QByteArray("evil.example"), QByteArray("127.0.0.1:1"), QByteArray("localhost")})
        EXPECT_TRUE(rawExchange(server.port(), "GET / HTTP/1.1\r\nHost: " + host + "\r\nConnection: close\r\n\r\n")
                        .startsWith("HTTP/1.1 400"))
            << host.toStdString();
    // The counterpart of the bare "localhost" refused above: with the port added the same name is
    // served, so name and port have to match together.
    EXPECT_TRUE(rawExchange(server.port(), "GET / HTTP/1.1\r\nHost: localhost:" + QByteArray::number(server.port()) +
                                               "\r\nConnection: close\r\n\r\n")
                    .startsWith("HTTP/1.1 200"));
}

TEST(StandinBadInput, RawSocketAbuseNeverStopsTheServer) {
    StandinServer server;
    ASSERT_TRUE(server.start());
    const QByteArray host = "Host: 127.0.0.1:" + QByteArray::number(server.port()) + "\r\n";
    struct Case {
        const char* name;
        QByteArray bytes;
    };
    // The third case announces 500 bytes and sends 2, so the server may simply go on waiting. "ZZ"
    // is no hexadecimal chunk size. The last announces 5,000,000 bytes, more than the 4,194,304 of
    // 4 MiB, and sends a single one.
    const std::vector<Case> cases{
        {"garbage request line", "HELLO THERE\r\n\r\n"},
        {"100 KiB of headers", "GET / HTTP/1.1\r\n" + host + "X-Long: " + QByteArray(100 * 1024, 'a') + "\r\n\r\n"},
        {"length larger than sent", "POST /api/desktop/auth/login HTTP/1.1\r\n" + host + "Content-Length: 500\r\n\r\n{}"},
        {"bad chunk size", "POST /api/desktop/auth/login HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nZZ\r\nabc\r\n0\r\n\r\n"},
        {"past 4 MiB", "POST /api/desktop/analytics HTTP/1.1\r\n" + host + "Content-Length: 5000000\r\n\r\n{"},
    };
    for (const Case& c : cases) {
        const QByteArray answer = rawExchange(server.port(), c.bytes, 1500);
        // No answer within 1.5 seconds is allowed, since a server waiting for the rest of a
        // request has nothing to say yet. If it does answer, the blame must be with the request
        // and not a 5xx.
        EXPECT_TRUE(answer.isEmpty() || answer.startsWith("HTTP/1.1 4")) << c.name << ": " << answer.left(80).toStdString();
        EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/").status, 200) << "after " << c.name;
    }
    // Index 4 is the oversized body, so a row added above it would shift this check. Here silence
    // is not enough: the 413 has to come from the announced length, because the body never
    // arrives.
    EXPECT_TRUE(rawExchange(server.port(), cases[4].bytes).startsWith("HTTP/1.1 413"));
    // Many idle connections, and clients gone mid-download, leave the server answering.
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 300; ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(QStringLiteral("127.0.0.1"), server.port());
    }
    // The results are ignored on purpose: some of the 300 may not get through, and what counts is
    // whether the server still answers.
    for (auto& socket : idle) socket->waitForConnected(1000);
    QThread::msleep(200);
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/").status, 200);
    // Closes all the idle connections at once, and the request after it checks that their end does
    // the server no harm either.
    idle.clear();
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/").status, 200);
}

// ---------------------------------------------------------------------------------------------
// The fault script and the request log

// Each answer the client suites script, as it reaches the wire.
TEST(StandinFaults, EachScriptedAnswerReachesTheWire) {
    StandinServer server;
    const QString password = server.addUser(QStringLiteral("rider@example.com"));
    ASSERT_TRUE(server.start());
    const Json session = server.signIn(QStringLiteral("rider@example.com"), password);
    QDir().mkpath(server.dataDir() + "/installers");
    const QByteArray installer(200 * 1024, 'i');
    {
        // The braces end the file's life here, which writes out and closes it before its mode is
        // changed and the server reads it.
        QFile file(server.dataDir() + "/installers/kestrovan-1.5.0.tar.gz");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(installer);
    }
    ::chmod(QFile::encodeName(server.dataDir() + "/installers/kestrovan-1.5.0.tar.gz").constData(), 0600);
    // An entry with "times" drops out once used up, and one without it goes on answering. Entries
    // for the same path take turns in the order listed, as the 429 and then 413 for crash reports
    // show. With passThrough the real route answers and the entry changes only how the answer is
    // delivered.
    server.writeFaults(Json::parse(R"([
        {"name": "tile 401 once", "method": "GET", "path": "/api/desktop/maptiler/tile", "query": "style=streets&z=1&x=0&y=0&scale=1",
         "times": 1, "status": 401, "headers": {"content-type": "application/json"}, "body": "{\"error\":\"Not signed in.\"}"},
        {"name": "tile 404", "path": "/api/desktop/maptiler/tile", "query": "style=streets&z=1&x=1&y=0&scale=1",
         "status": 404, "body": "{\"error\":\"Tile out of range.\"}", "headers": {"content-type": "application/json"}},
        {"name": "brief stream", "method": "POST", "path": "/api/ai/brief/stream", "status": 200,
         "headers": {"content-type": "text/event-stream"},
         "chunks": [{"data": "data: {\"type\":\"delta\",\"text\":\"Hi \"}\n"}, {"data": "\n", "delayMs": 20},
                    {"data": "data: {\"type\":\"delta\",\"text\":\"there\"}\n"}, {"data": "\n"},
                    {"data": "data: {\"type\":\"done\"}\n"}]},
        {"name": "rejected", "method": "POST", "path": "/api/ai/generate", "status": 422,
         "headers": {"content-type": "application/json"}, "body": "{\"error\":\"Not allowed.\",\"code\":\"content_rejected\"}"},
        {"name": "html 503", "method": "POST", "path": "/api/ai/layers/start", "status": 503,
         "headers": {"content-type": "text/html"}, "body": "<html>busy</html>"},
        {"name": "analytics 500", "method": "POST", "path": "/api/desktop/analytics", "times": 1, "status": 500, "body": ""},
        {"name": "throttled", "method": "POST", "pathPrefix": "/api/1/envelope", "times": 1, "status": 429,
         "headers": {"retry-after": "0.2"}, "body": ""},
        {"name": "too large", "method": "POST", "pathPrefix": "/api/1/envelope", "times": 1, "status": 413, "body": ""},
        {"name": "chunked installer", "path": "/downloads/installers/kestrovan-1.5.0.tar.gz", "times": 1,
         "passThrough": true, "chunked": true},
        {"name": "cut installer", "path": "/downloads/installers/kestrovan-1.5.0.tar.gz", "times": 1,
         "passThrough": true, "cutAfterBytes": 1000},
        {"name": "gzip page", "path": "/terms", "status": 200, "gzip": true, "body": "hello hello hello",
         "headers": {"content-type": "text/plain"}},
        {"name": "silent", "path": "/changelog", "closeWithoutAnswer": true}
    ])"));
    const QString base = server.baseUrl();
    const QString tile = base + "/api/desktop/maptiler/tile?style=streets&z=1&x=0&y=0&scale=1";
    const HttpResult once = httpRequest("GET", tile, {}, bearer(session));
    EXPECT_EQ(once.status, 401);
    EXPECT_EQ(once.json()["error"], "Not signed in.");
    EXPECT_EQ(httpRequest("GET", tile, {}, bearer(session)).status, 200);  // only once
    // Differs from the tile above only in x=1, so the query takes part in choosing the entry.
    EXPECT_EQ(httpRequest("GET", base + "/api/desktop/maptiler/tile?style=streets&z=1&x=1&y=0&scale=1", {}, bearer(session)).status,
              404);

    // The five chunks must arrive joined in order, with nothing added between them. A stream has
    // no length announced in advance, hence the check that content-length is absent.
    const HttpResult stream = httpRequest("POST", base + "/api/ai/brief/stream", "{}", {{"accept", "text/event-stream"}});
    EXPECT_EQ(stream.status, 200);
    EXPECT_EQ(stream.body, QByteArray("data: {\"type\":\"delta\",\"text\":\"Hi \"}\n\ndata: {\"type\":\"delta\",\"text\":\"there\"}\n\n"
                                      "data: {\"type\":\"done\"}\n"));
    EXPECT_TRUE(stream.header("content-length").isEmpty());
    const HttpResult rejected = httpRequest("POST", base + "/api/ai/generate", "{}", kJsonHeaders);
    EXPECT_EQ(rejected.status, 422);
    EXPECT_EQ(rejected.json()["code"], "content_rejected");
    const HttpResult html = httpRequest("POST", base + "/api/ai/layers/start", "{}", kJsonHeaders);
    EXPECT_EQ(html.status, 503);
    EXPECT_EQ(html.body, "<html>busy</html>");
    // The body holds no events at all, yet the scripted 500 comes back: the script answers before
    // the real route looks at the request.
    EXPECT_EQ(httpRequest("POST", base + "/api/desktop/analytics", "{}", kJsonHeaders).status, 500);
    EXPECT_EQ(postEvents(server, Json::array({envelope(1)})).status, 200);  // the fault served its one time

    // Neither an envelope nor a key is sent, and the answers are still the scripted ones. The
    // header value 0.2 passes through as text, though it is not a whole number.
    const HttpResult throttled = httpRequest("POST", base + "/api/1/envelope/", "x", {});
    EXPECT_EQ(throttled.status, 429);
    EXPECT_EQ(throttled.header("retry-after"), "0.2");
    EXPECT_EQ(httpRequest("POST", base + "/api/1/envelope/", "x", {}).status, 413);

    const QString download = base + "/downloads/installers/kestrovan-1.5.0.tar.gz";
    // The same address is fetched three times and the order counts: first the chunked entry, then
    // the one that cuts, then the real route once both are used up.
    const HttpResult chunked = httpRequest("GET", download, {}, {{"accept", "*/*"}});
    EXPECT_EQ(chunked.status, 200);
    EXPECT_TRUE(chunked.header("content-length").isEmpty());
    EXPECT_EQ(chunked.body, installer);
    // Cut mid-body: the head promises the whole file, 1,000 bytes follow, then the connection closes.
    const QByteArray cut = rawExchange(server.port(), "GET /downloads/installers/kestrovan-1.5.0.tar.gz HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                          QByteArray::number(server.port()) + "\r\nAccept: */*\r\n\r\n");
    // A bare socket shows the bytes that did arrive, where an HTTP client would report a broken
    // transfer. The blank line ends the head, so its position and its 4 bytes are taken off the
    // total, which leaves the 1000 bytes of body. The announced length is still 204,800.
    const qsizetype headEnd = cut.indexOf("\r\n\r\n");
    ASSERT_GT(headEnd, 0);
    EXPECT_TRUE(cut.left(headEnd).contains("content-length: " + QByteArray::number(installer.size())));
    EXPECT_EQ(cut.size() - headEnd - 4, 1000);
    const HttpResult whole = httpRequest("GET", download, {}, {{"accept", "*/*"}});
    EXPECT_EQ(whole.header("content-length"), QByteArray::number(installer.size()));
    EXPECT_EQ(whole.body, installer);

    // The request does not say that it accepts gzip and gets it all the same, since the entry asks
    // for it. The raw bytes are needed to see the header.
    const QByteArray gzipped = rawExchange(server.port(), "GET /terms HTTP/1.1\r\nHost: 127.0.0.1:" +
                                                              QByteArray::number(server.port()) + "\r\nConnection: close\r\n\r\n");
    EXPECT_TRUE(gzipped.contains("content-encoding: gzip"));
    EXPECT_EQ(httpRequest("GET", base + "/terms").body, "hello hello hello");  // the client inflates it
    // A connection closed without a word gives no HTTP status at all, which the helper reports as
    // 0.
    EXPECT_EQ(httpRequest("GET", base + "/changelog").status, 0);

    // The request log names the faults and never holds a token.
    const auto log = server.readJsonLines("requests.jsonl");
    // Without this flag the loop would pass quietly if the faulted request had never been logged.
    bool sawFault = false;
    for (const Json& line : log) {
        // Every line has these eight keys in this order, requests answered by the script included.
        // There is no body among them, because recording bodies was not asked for.
        EXPECT_EQ(keysOfInStandin(line), (std::vector<std::string>{"ts", "method", "target", "headers", "bodyBytes", "status", "ms", "fault"}));
        if (line["fault"] == "tile 401 once") {
            sawFault = true;
            EXPECT_EQ(line["status"], 401);
            // The log keeps the scheme and 12 hex digits in place of the token. A real token has
            // 43 characters, so the anchored pattern cannot match one.
            EXPECT_TRUE(QRegularExpression("^Bearer [0-9a-f]{12}$")
                            .match(QString::fromStdString(line["headers"]["authorization"].get<std::string>()))
                            .hasMatch());
        }
    }
    EXPECT_TRUE(sawFault);
    QFile raw(server.dataDir() + "/requests.jsonl");
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    // Searches the raw file, so a token would be found in any field of any line, not just in the
    // header checked above.
    EXPECT_FALSE(raw.readAll().contains(QByteArray::fromStdString(session["accessToken"].get<std::string>())));
}

TEST(StandinFaults, DelaysHoldsAndAnUnreadableScript) {
    StandinServer server;
    ASSERT_TRUE(server.start());
    // Entries need no name. The first holds the real page back for 300 ms, and the second leaves
    // the connection open without ever answering, unlike closeWithoutAnswer, which ends it.
    server.writeFaults(Json::parse(R"([{"path": "/", "delayMs": 300, "passThrough": true, "times": 1},
                                       {"path": "/terms", "noAnswer": true, "times": 1}])"));
    QElapsedTimer timer;
    timer.start();
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/").status, 200);
    // 10 ms less than the delay, which leaves room for the coarseness of timers.
    EXPECT_GE(timer.elapsed(), 290);
    // The client gives up after 500 ms and cancels, which is the error expected below. The held
    // request has still used up the entry's one time, so the next one gets the page.
    const HttpResult held = httpRequest("GET", server.baseUrl() + "/terms", {}, {}, 500);
    EXPECT_EQ(held.error, QNetworkReply::OperationCanceledError);
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/terms").status, 200);
    QFile file(server.dataDir() + "/faults.json");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[{broken");
    file.close();
    QThread::msleep(20);
    // A broken fault script does not stop the server from serving, unlike a broken updates.json.
    // The error output has to name the file, or a suite would run without its faults and nobody
    // would know why.
    EXPECT_EQ(httpRequest("GET", server.baseUrl() + "/").status, 200);
    EXPECT_TRUE(server.errorOutput().contains("faults.json"));
}

TEST(StandinFaults, BodiesAreRecordedOnlyWhenAskedAndNeverForSignIn) {
    StandinServer server;
    ASSERT_TRUE(server.start({.arguments = {QStringLiteral("--record-bodies")}}));
    httpRequest("POST", server.baseUrl() + "/api/desktop/analytics", "{\"events\":[]}", kJsonHeaders);
    httpRequest("POST", server.baseUrl() + "/api/desktop/auth/login", jsonBytesInStandin(loginBody("a@example.com", "do-not-log-me")),
                kJsonHeaders);
    const auto log = server.readJsonLines("requests.jsonl");
    // The lines stand in the order of the requests: the first is the analytics post and the second
    // the sign-in.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0]["body"], "{\"events\":[]}");
    // The sign-in's line has no body key at all, not an empty or masked one. That holds for a
    // failed sign-in too, and this one has no account behind it.
    EXPECT_FALSE(log[1].contains("body"));
    QFile raw(server.dataDir() + "/requests.jsonl");
    ASSERT_TRUE(raw.open(QIODevice::ReadOnly));
    EXPECT_FALSE(raw.readAll().contains("do-not-log-me"));
}

// ---------------------------------------------------------------------------------------------
// The pieces the editor shares with the stand-in

TEST(StandinShared, VersionsReadAsTheUpdateCheckReadsThem) {
    // Spaces around the text and leading zeros go, so " 01.04.000 " becomes 1.4.0, and anything
    // from '-' or '+' on is cut. There must be exactly three numbers and no "v". A number too
    // large to hold gives no version, not a wrapped one.
    const std::vector<std::pair<QString, std::optional<QString>>> cases{
        {"1.4.0", "1.4.0"},   {" 01.04.000 ", "1.4.0"}, {"1.5.0-beta.1", "1.5.0"}, {"1.5.0+build.7", "1.5.0"},
        {"1.4", std::nullopt}, {"v1.4.0", std::nullopt}, {"1.4.0.1", std::nullopt}, {"", std::nullopt},
        {"99999999999999999999.0.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) EXPECT_EQ(normalizeSemver(text), expected) << text.toStdString();
    EXPECT_EQ(toName(UpdateFeature::telemetryRepair), "telemetryRepair");
    EXPECT_EQ(fromName<UpdateFeature>("exportOverlayFiles"), UpdateFeature::exportOverlayFiles);
}

TEST(StandinShared, OnlyHttpsOrLoopbackHttpServesAsTheServer) {
    const std::vector<std::pair<QString, bool>> bases{
        {"https://kestrovan.example", true},   {"http://127.0.0.1:8080", true}, {"http://localhost:1", true},
        {"http://[::1]:9", true},              {"http://example.com", false},    {"http://127.0.0.2:80", false},
        {"https://kestrovan.example/api", false}, {"https://a.example?x=1", false}, {"ftp://127.0.0.1", false},
        {"https://user@a.example", false},
    };
    for (const auto& [url, ok] : bases) EXPECT_EQ(isAcceptableServerUrl(url, false), ok) << url.toStdString();
    // With true the address is judged as a crash address: it carries a key as user name and a
    // project as path, and the second line shows that the project may not be empty. The limit of
    // http to loopback still applies.
    EXPECT_TRUE(isAcceptableServerUrl("http://abc@127.0.0.1:9000/1", true));
    EXPECT_FALSE(isAcceptableServerUrl("http://abc@127.0.0.1:9000/", true));
    EXPECT_FALSE(isAcceptableServerUrl("http://abc@example.com/1", true));
    // The ending .invalid is reserved and never resolves, so an editor with no server configured
    // reaches nobody.
    EXPECT_EQ(defaultServerBaseUrl(), "https://kestrovan.invalid");
}

TEST(StandinShared, PrivateFilesAreWrittenOwnerOnly) {
    QTemporaryDir dir;
    const QString path = dir.filePath("private.json");
    // The file does not exist yet, so this covers the mode at creation. Created plainly under the
    // common umask of 022, it would come out as 0644.
    writeFileDurably(path, "{}", 0600);
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ::chmod(QFile::encodeName(path).constData(), 0644);
    writeFileDurably(path, "{}", 0600);  // an existing file loses its wider mode too
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(StandinProgram, ServesHttpsWithACertificate) {
    QTemporaryDir dir;
    const QString cert = dir.filePath("cert.pem"), key = dir.filePath("key.pem");
    QProcess openssl;
    // Makes a certificate signed by itself and valid for one day. The option -nodes leaves the key
    // without a passphrase, so the server can read it with nobody there to type one.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days", "1",
                              "-subj", "/CN=127.0.0.1"});
    // False when the program is not installed as well as when it takes more than a minute, so the
    // test needs openssl on the machine. Making the key accounts for the long limit.
    ASSERT_TRUE(openssl.waitForFinished(60000));
    ASSERT_EQ(openssl.exitCode(), 0);
    StandinServer server;
    ASSERT_TRUE(server.start({.arguments = {"--tls-cert", cert, "--tls-key", key}}));
    EXPECT_TRUE(server.baseUrl().startsWith("https://127.0.0.1:"));
    EXPECT_TRUE(server.dsn().startsWith("https://"));
    QNetworkAccessManager manager;
    QNetworkRequest request(QUrl(server.baseUrl() + "/"));
    QNetworkReply* reply = manager.get(request);
    // No authority vouches for this certificate, so the client would break off the handshake. The
    // call comes before the event loop runs, and so before the certificate can be judged.
    reply->ignoreSslErrors();
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Ends the loop after 10 seconds if the reply never finishes. There is no status attribute
    // then, so toInt() gives 0 and the check fails instead of the test hanging.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    EXPECT_EQ(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200) << reply->errorString().toStdString();
    // Deleted at once, which is possible because the loop has ended and no signal of the reply is
    // being handled. The reply also goes before the manager that owns it.
    delete reply;
}

}  // namespace
}  // namespace kestrovan::testkit
