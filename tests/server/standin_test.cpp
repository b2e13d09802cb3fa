// Contract tests of the stand-in server: the program itself, accounts, analytics, updates and
// gates, downloads, crash reports, the fault script and the request log. Requests are formed here
// exactly as the editor's clients send them.

#include "tests/support/standin_server.h"

#include "app/diagnostics/crash_service_protocol.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTcpServer>
#include <QThread>
#include <QUuid>
#include <QDateTime>
#include <QUrl>

#include <sys/stat.h>

namespace kestrovan::testkit {
namespace {

using Json = nlohmann::ordered_json;

const QList<QPair<QByteArray, QByteArray>> kJsonHeaders{{"content-type", "application/json"},
                                                        {"accept", "application/json"}};

QByteArray jsonBytes(const Json& value) { return QByteArray::fromStdString(value.dump()); }

Json loginBody(const QString& email, const QString& password) {
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    return body;
}

std::vector<std::string> keysOf(const Json& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

QList<QPair<QByteArray, QByteArray>> bearer(const Json& session) {
    return {{"authorization", "Bearer " + QByteArray::fromStdString(session["accessToken"].get<std::string>())},
            {"accept", "application/json"}};
}

// ---------------------------------------------------------------------------------------------
// The program

TEST(StandinProgram, PrintsItsLinesInOrderAndExitsZeroOnSigterm) {
    StandinServer server;
    ASSERT_TRUE(server.start());
    const QString port = QString::number(server.port());
    ASSERT_EQ(server.startLines().size(), 3);
    EXPECT_EQ(server.startLines()[0], QStringLiteral("no accounts yet: create one at http://127.0.0.1:%1/login").arg(port));
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^crash dsn: http://[0-9a-f]{32}@127\\.0\\.0\\.1:%1/1$").arg(port))
                    .match(server.startLines()[1])
                    .hasMatch())
        << server.startLines()[1].toStdString();
    EXPECT_EQ(server.startLines()[2], QStringLiteral("listening on http://127.0.0.1:%1").arg(port));
    // The folder and its files are private.
    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(server.dataDir()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(server.dataDir() + "/secret.key").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(server.stop(), 0);
}

TEST(StandinProgram, KeepsItsCrashKeyAndSaysNothingOfAccountsOnceOneExists) {
    StandinServer server;
    server.addUser(QStringLiteral("rider@example.com"));
    ASSERT_TRUE(server.start());
    ASSERT_EQ(server.startLines().size(), 2);
    const QString dsn = server.dsn();
    EXPECT_EQ(server.stop(), 0);
    StandinServer again;
    ASSERT_TRUE(again.start({.dataDir = server.dataDir()}));
    EXPECT_EQ(again.dsn().section(QLatin1Char('@'), 0, 0), dsn.section(QLatin1Char('@'), 0, 0));
}

TEST(StandinProgram, OneServerPerFolderAndAccountChangesWaitForItToStop) {
    StandinServer first;
    ASSERT_TRUE(first.start());
    StandinServer second;
    QString errors;
    EXPECT_EQ(second.runCommand({QStringLiteral("--data"), first.dataDir(), QStringLiteral("--port"), QStringLiteral("0")},
                                {}, &errors),
              1);
    EXPECT_TRUE(errors.contains(QStringLiteral("another stand-in is running"))) << errors.toStdString();
    EXPECT_EQ(first.runCommand({QStringLiteral("--add-user"), QStringLiteral("a@example.com")}, "longenough1\n", &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("stop it first"))) << errors.toStdString();
}

TEST(StandinProgram, ExitStatusesForUsageFolderAndTakenPort) {
    StandinServer server;
    QString errors;
    EXPECT_EQ(server.runCommand({QStringLiteral("--port"), QStringLiteral("x")}, {}, &errors), 1);
    EXPECT_EQ(server.runCommand({QStringLiteral("--bogus")}, {}, &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("usage:")));

    QTcpServer taken;
    ASSERT_TRUE(taken.listen(QHostAddress::LocalHost, 0));
    EXPECT_EQ(server.runCommand({QStringLiteral("--port"), QString::number(taken.serverPort())}, {}, &errors), 2);

    // A folder open to others, and a damaged data file, are refused by name.
    ASSERT_TRUE(QDir().mkpath(server.dataDir()));
    ::chmod(QFile::encodeName(server.dataDir()).constData(), 0755);
    EXPECT_EQ(server.runCommand({QStringLiteral("--port"), QStringLiteral("0")}, {}, &errors), 1);
    EXPECT_TRUE(errors.contains(server.dataDir())) << errors.toStdString();
    ::chmod(QFile::encodeName(server.dataDir()).constData(), 0700);
    QFile users(server.dataDir() + QStringLiteral("/users.json"));
    ASSERT_TRUE(users.open(QIODevice::WriteOnly));
    users.write("{\"users\": [");
    users.close();
    ::chmod(QFile::encodeName(users.fileName()).constData(), 0600);
    EXPECT_EQ(server.runCommand({QStringLiteral("--port"), QStringLiteral("0")}, {}, &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("users.json"))) << errors.toStdString();
    QFile check(users.fileName());
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    EXPECT_EQ(check.readAll(), QByteArray("{\"users\": ["));  // never replaced
}

TEST(StandinProgram, AccountCommandsCheckTheirInput) {
    StandinServer server;
    QString errors;
    const QString email = QStringLiteral("rider@example.com");
    EXPECT_EQ(server.runCommand({QStringLiteral("--add-user"), email}, "short\n", &errors), 1);
    EXPECT_TRUE(errors.contains(QStringLiteral("at least 8")));
    EXPECT_EQ(server.runCommand({QStringLiteral("--add-user"), email}, StandinServer::makePassword().toUtf8() + "\n"), 0);
    EXPECT_EQ(server.runCommand({QStringLiteral("--add-user"), QStringLiteral(" Rider@Example.com ")},
                                StandinServer::makePassword().toUtf8() + "\n", &errors),
              1);
    EXPECT_TRUE(errors.contains(QStringLiteral("already exists")));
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
    void SetUp() override {
        password = server.addUser(email);
        ASSERT_TRUE(server.start({.arguments = extraArguments()}));
    }
    virtual QStringList extraArguments() const { return {}; }
    QString url(const QString& path) const { return server.baseUrl() + path; }
    HttpResult login(const QString& who, const QString& secret) {
        return httpRequest("POST", url("/api/desktop/auth/login"), jsonBytes(loginBody(who, secret)), kJsonHeaders);
    }
    HttpResult refresh(const Json& session) {
        Json body = Json::object();
        body["refreshToken"] = session["refreshToken"];
        return httpRequest("POST", url("/api/desktop/auth/refresh"), jsonBytes(body), kJsonHeaders);
    }
    int tileStatus(const Json& session) {
        return httpRequest("GET", url("/api/desktop/maptiler/tile?style=streets&z=1&x=0&y=0&scale=1"), {},
                           bearer(session))
            .status;
    }

    StandinServer server;
    QString email = QStringLiteral("rider@example.com");
    QString password;
};

TEST_F(StandinAccounts, SignInAnswersASessionInTheClientsOrder) {
    const HttpResult result = login(QStringLiteral("  Rider@Example.COM "), password);
    ASSERT_EQ(result.status, 200) << result.body.toStdString();
    const Json session = result.json();
    EXPECT_EQ(keysOf(session), (std::vector<std::string>{"accessToken", "refreshToken", "userId", "email", "expiresAt"}));
    const QRegularExpression token(QStringLiteral("^[A-Za-z0-9_-]{43}$"));
    EXPECT_TRUE(token.match(QString::fromStdString(session["accessToken"].get<std::string>())).hasMatch());
    EXPECT_TRUE(token.match(QString::fromStdString(session["refreshToken"].get<std::string>())).hasMatch());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^usr_[0-9a-f]{32}$"))
                    .match(QString::fromStdString(session["userId"].get<std::string>()))
                    .hasMatch());
    EXPECT_EQ(session["email"], "rider@example.com");
    ASSERT_TRUE(session["expiresAt"].is_number_integer());
    EXPECT_NEAR(double(session["expiresAt"].get<qint64>()), double(QDateTime::currentSecsSinceEpoch() + 3600), 5);
    // Neither the password nor a token is kept or logged in the clear.
    const QByteArray access = QByteArray::fromStdString(session["accessToken"].get<std::string>());
    for (const char* name : {"users.json", "requests.jsonl"}) {
        QFile file(server.dataDir() + "/" + name);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        EXPECT_FALSE(text.contains(password.toUtf8())) << name;
        EXPECT_FALSE(text.contains(access)) << name;
    }
    EXPECT_FALSE(server.errorOutput().contains(password));
}

TEST_F(StandinAccounts, WrongPasswordAndUnknownEmailGetTheSameRefusal) {
    for (const auto& [who, secret] : {std::pair{email, QStringLiteral("wrong-password")},
                                      std::pair{QStringLiteral("nobody@example.com"), password}}) {
        const HttpResult result = login(who, secret);
        EXPECT_EQ(result.status, 401);
        EXPECT_EQ(result.json(), Json::parse(R"({"error":"Invalid email or password."})"));
    }
}

TEST_F(StandinAccounts, TheEleventhFailureWithinFiveMinutesIsThrottled) {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(login(email, QStringLiteral("wrong-password")).status, 401);
    const HttpResult throttled = login(email, password);  // even the right password waits
    EXPECT_EQ(throttled.status, 429);
    EXPECT_EQ(throttled.json()["error"], "Too many sign-in attempts. Try again in a few minutes.");
    EXPECT_GT(throttled.header("retry-after").toInt(), 0);
}

TEST_F(StandinAccounts, BearerChecksRefuseEveryMalformedToken) {
    const Json session = login(email, password).json();
    const QByteArray access = QByteArray::fromStdString(session["accessToken"].get<std::string>());
    const QString tile = url("/api/desktop/maptiler/tile?style=streets&z=1&x=0&y=0&scale=1");
    struct Case {
        const char* name;
        QList<QPair<QByteArray, QByteArray>> headers;
        int status;
    };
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
        if (c.status == 401) EXPECT_TRUE(result.json()["error"].is_string()) << c.name;
    }
}

TEST_F(StandinAccounts, RefreshRotatesAndAnUnknownTokenIsRefused) {
    const Json first = login(email, password).json();
    const HttpResult renewed = refresh(first);
    ASSERT_EQ(renewed.status, 200);
    const Json second = renewed.json();
    EXPECT_EQ(keysOf(second), keysOf(first));
    EXPECT_NE(second["accessToken"], first["accessToken"]);
    EXPECT_NE(second["refreshToken"], first["refreshToken"]);
    EXPECT_EQ(tileStatus(second), 200);
    Json bogus = Json::object();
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
    QThread::msleep(1000);
    const HttpResult b = refresh(first);
    ASSERT_EQ(a.status, 200);
    ASSERT_EQ(b.status, 200);
    EXPECT_EQ(a.json(), b.json());
    EXPECT_EQ(tileStatus(first), 200);  // the old access token lives through the grace
    QThread::msleep(10500);
    EXPECT_EQ(tileStatus(first), 401);
    EXPECT_EQ(refresh(first).status, 401);
    EXPECT_EQ(tileStatus(a.json()), 401);  // the whole sign-in is gone
    EXPECT_EQ(refresh(a.json()).status, 401);
}

TEST_F(StandinAccounts, SignInsSurviveARestartAndASetPasswordEndsThem) {
    const Json session = login(email, password).json();
    ASSERT_EQ(server.stop(), 0);
    StandinServer again;
    ASSERT_TRUE(again.start({.dataDir = server.dataDir()}));
    EXPECT_EQ(httpRequest("GET", again.baseUrl() + "/api/desktop/maptiler/tile?style=streets&z=1&x=0&y=0&scale=1", {},
                          bearer(session))
                  .status,
              200);
    ASSERT_EQ(again.stop(), 0);
    const QString fresh = StandinServer::makePassword();
    ASSERT_EQ(again.runCommand({QStringLiteral("--data"), server.dataDir(), QStringLiteral("--set-password"), email},
                               fresh.toUtf8() + "\n"),
              0);
    StandinServer third;
    ASSERT_TRUE(third.start({.dataDir = server.dataDir()}));
    EXPECT_EQ(httpRequest("GET", third.baseUrl() + "/api/desktop/maptiler/tile?style=streets&z=1&x=0&y=0&scale=1", {},
                          bearer(session))
                  .status,
              401);
    EXPECT_EQ(third.signIn(email, password), nullptr);
    EXPECT_NE(third.signIn(email, fresh), nullptr);
}

class StandinShortAccess : public StandinAccounts {
    QStringList extraArguments() const override { return {QStringLiteral("--access-ttl"), QStringLiteral("1")}; }
};

TEST_F(StandinShortAccess, AnExpiredAccessTokenIsRefused) {
    const Json session = login(email, password).json();
    EXPECT_EQ(tileStatus(session), 200);
    QThread::msleep(2100);
    EXPECT_EQ(tileStatus(session), 401);
}

// ---------------------------------------------------------------------------------------------
// The sign-up page

QString formToken(const QByteArray& page) {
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
    EXPECT_TRUE(page.body.contains("--set-password"));
    const QString token = formToken(page.body);
    ASSERT_FALSE(token.isEmpty());
    const QList<QPair<QByteArray, QByteArray>> formHeaders{{"content-type", "application/x-www-form-urlencoded"}};
    const QString secret = StandinServer::makePassword();
    struct Case {
        QString email, password, repeat;
        int status;
        QString text;
    };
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
        EXPECT_TRUE(result.body.contains(c.text.toUtf8())) << c.text.toStdString();
    }
    EXPECT_NE(server.signIn(QStringLiteral("new@example.com"), secret), nullptr);
    // Without the form's token, or from a foreign page: refused.
    EXPECT_EQ(httpRequest("POST", server.baseUrl() + "/signup",
                          form({{"token", "1.abc"}, {"email", "x@example.com"}, {"password", secret}, {"repeat", secret}}),
                          formHeaders)
                  .status,
              403);
    auto foreign = formHeaders;
    foreign.emplaceBack("origin", "http://evil.example");
    EXPECT_EQ(httpRequest("POST", server.baseUrl() + "/signup",
                          form({{"token", token}, {"email", "y@example.com"}, {"password", secret}, {"repeat", secret}}),
                          foreign)
                  .status,
              403);
}

}  // namespace
}  // namespace kestrovan::testkit
