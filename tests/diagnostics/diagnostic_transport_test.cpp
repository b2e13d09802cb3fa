#include "app/diagnostics/diagnostic_http_sender.h"
#include "app/diagnostics/diagnostic_queue.h"
#include "app/diagnostics/durable_diagnostic_transport.h"
#include "app/util/durable_files.h"

#include "tests/support/await_task.h"
#include "tests/support/stalling_http_server.h"
#include "tests/support/standin_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>
#include <QUrl>

#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using std::chrono::seconds;

constexpr const char* kLockPathVariable = "KESTROVAN_TEST_QUEUE_LOCK";
constexpr const char* kLockHoldVariable = "KESTROVAN_TEST_QUEUE_LOCK_HOLD_MS";

// The lock holder: another process that takes a queue lock file, says so, and lets it go later.
TEST(DiagnosticQueueLockHolder, Run) {
    const QString path = qEnvironmentVariable(kLockPathVariable);
    if (path.isEmpty()) GTEST_SKIP() << "runs only as the child of the queue tests";
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::printf("locked\n");
    std::fflush(stdout);
    QThread::msleep(qEnvironmentVariableIntValue(kLockHoldVariable));
    ::close(fd);
}

// Starts the holder and waits until it holds the lock.
std::unique_ptr<QProcess> holdQueueLock(const QString& path, int holdMs) {
    auto child = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kLockPathVariable, path);
    environment.insert(kLockHoldVariable, QString::number(holdMs));
    child->setProcessEnvironment(environment);
    child->start(QCoreApplication::applicationFilePath(), {"--gtest_filter=DiagnosticQueueLockHolder.Run"});
    const bool locked = child->waitForStarted(10000) && testkit::waitUntil([&] {
                            child->waitForReadyRead(10);
                            return child->peek(4096).contains("\nlocked") || child->peek(4096).startsWith("locked");
                        }, 10000);
    EXPECT_TRUE(locked) << "the lock holder did not start";
    return child;
}

QString queueEventId(int n) { return QStringLiteral("%1").arg(n, 32, 10, QLatin1Char('0')); }

Json queuedTestEvent(int n, Json extra = Json::object()) {
    Json e = Json{{"event_id", queueEventId(n).toStdString()}, {"platform", "native"}, {"level", "error"}};
    for (const auto& [key, value] : extra.items()) e[key] = value;
    return e;
}

// An event whose compact JSON has exactly `bytes` bytes.
Json queueEventOfSize(int n, qint64 bytes) {
    Json e = queuedTestEvent(n, Json{{"pad", ""}});
    const qint64 base = qint64(e.dump().size());
    e["pad"] = std::string(size_t(bytes - base), 'x');
    return e;
}

struct QueueTestFixture {
    testkit::ScopedSupportDir support;
    QString directory = support.filePath("diagnostic-queue");
    DiagnosticQueue queue{directory};
};

TEST(DiagnosticQueue, WriteRefusesBadIdsSizesAndAFullQueue) {
    QueueTestFixture f;
    EXPECT_FALSE(testkit::awaitTask(f.queue.write(Json{{"event_id", "ABCDEF0123456789ABCDEF0123456789"}})));
    EXPECT_FALSE(testkit::awaitTask(f.queue.write(Json{{"event_id", std::string(31, '1')}})));
    EXPECT_FALSE(testkit::awaitTask(f.queue.write(Json{{"event_id", 12}})));

    EXPECT_TRUE(testkit::awaitTask(f.queue.write(queueEventOfSize(1, 262144))));
    EXPECT_EQ(QFileInfo(f.directory + "/" + queueEventId(1) + ".json").size(), 262144);
    EXPECT_FALSE(testkit::awaitTask(f.queue.write(queueEventOfSize(2, 262145))));

    // 48 more make 49; temporary files and other names do not count.
    for (int n = 3; n < 51; ++n) writeFileDurably(f.directory + "/" + queueEventId(n) + ".json", "{}");
    writeFileDurably(f.directory + "/" + queueEventId(60) + ".json.tmp", "{}");
    writeFileDurably(f.directory + "/" + queueEventId(61).toUpper().replace('0', 'A') + ".json", "{}");
    writeFileDurably(f.directory + "/notes.txt", "x");
    EXPECT_EQ(f.queue.list().size(), 49);
    EXPECT_TRUE(testkit::awaitTask(f.queue.write(queuedTestEvent(70))));
    EXPECT_EQ(f.queue.list().size(), 50);
    EXPECT_FALSE(testkit::awaitTask(f.queue.write(queuedTestEvent(71))));
    EXPECT_FALSE(QFile::exists(f.directory + "/" + queueEventId(71) + ".json"));
}

TEST(DiagnosticQueue, FilesAppearWholeWithTheirEventTime) {
    QueueTestFixture f;
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-20);
    ASSERT_TRUE(testkit::awaitTask(f.queue.write(queuedTestEvent(1, Json{{"timestamp", past.toString(Qt::ISODateWithMs).toStdString()}}))));
    const QString file = f.directory + "/" + queueEventId(1) + ".json";
    EXPECT_LE(qAbs(QFileInfo(file).lastModified().toMSecsSinceEpoch() - past.toMSecsSinceEpoch()), 1000);
    EXPECT_EQ(QDir(f.directory).entryList({"*.tmp"}, QDir::Files).size(), 0);
    // Too old to send: read gives nothing.
    EXPECT_FALSE(f.queue.read(file).has_value());

    const QDateTime future = QDateTime::currentDateTimeUtc().addDays(2);
    ASSERT_TRUE(testkit::awaitTask(f.queue.write(queuedTestEvent(2, Json{{"timestamp", future.toString(Qt::ISODate).toStdString()}}))));
    const QString second = f.directory + "/" + queueEventId(2) + ".json";
    EXPECT_LE(qAbs(QFileInfo(second).lastModified().secsTo(QDateTime::currentDateTime())), 60);
    ASSERT_TRUE(f.queue.read(second).has_value());
    EXPECT_EQ((*f.queue.read(second))["event_id"], queueEventId(2).toStdString());

    // Damaged files read as nothing.
    writeFileDurably(f.directory + "/" + queueEventId(3) + ".json", "[1,2]");
    writeFileDurably(f.directory + "/" + queueEventId(4) + ".json", "{oops");
    EXPECT_FALSE(f.queue.read(f.directory + "/" + queueEventId(3) + ".json").has_value());
    EXPECT_FALSE(f.queue.read(f.directory + "/" + queueEventId(4) + ".json").has_value());
}

TEST(DiagnosticQueue, AFailedStepGivesFalseAndLeavesNoTemporaryFile) {
    QueueTestFixture f;
    f.queue.setFileWriterForTesting([](const QString& path, const QByteArray& bytes) {
        QFile partial(path);
        partial.open(QIODevice::WriteOnly);
        partial.write(bytes.left(10));
        partial.close();
        throw FileSystemError(path, ENOSPC);
    });
    EXPECT_FALSE(testkit::awaitTask(f.queue.write(queuedTestEvent(1))));
    EXPECT_EQ(QDir(f.directory).entryList(QDir::Files).filter(".json").size(), 0);
    EXPECT_FALSE(f.queue.writeNow(queuedTestEvent(2)));
}

TEST(DiagnosticQueue, AWriterLockHeldBrieflyIsWaitedFor) {
    QueueTestFixture f;
    QDir().mkpath(f.directory);
    auto brief = holdQueueLock(f.directory + "/write.lock", 50);
    EXPECT_TRUE(testkit::awaitTask(f.queue.write(queuedTestEvent(1))));
    brief->waitForFinished(10000);

    auto longer = holdQueueLock(f.directory + "/write.lock", 3000);
    EXPECT_FALSE(testkit::awaitTask(f.queue.write(queuedTestEvent(2))));
    EXPECT_FALSE(QFile::exists(f.directory + "/" + queueEventId(2) + ".json"));
    longer->kill();
    longer->waitForFinished(10000);
}

TEST(RetryDelayFromHeaders, TableOfAnswers) {
    struct Case {
        int status;
        std::optional<QString> retryAfter, rateLimit;
        std::optional<seconds> expected;
    };
    const QString inTwoMinutes = QDateTime::currentDateTimeUtc().addSecs(121).toString(Qt::RFC2822Date);
    const std::vector<Case> cases = {
        {503, {}, {}, std::nullopt},
        {429, {}, {}, seconds(60)},
        {503, QString("0.2"), {}, seconds(1)},
        {200, QString("0"), {}, std::nullopt},
        {200, {}, QString("120:error:organization"), seconds(120)},
        {200, {}, QString("120:transaction:organization"), std::nullopt},
        {200, {}, QString("30::organization, 90:transaction;error:key"), seconds(90)},
        {200, {}, QString("nonsense, 5"), std::nullopt},
        {429, QString("not a date"), {}, seconds(60)},
        {503, QString("999999"), {}, seconds(86400)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rateLimit.value_or(c.retryAfter.value_or("none")).toStdString());
        EXPECT_EQ(retryDelayFromHeaders(c.status, c.retryAfter, c.rateLimit), c.expected);
    }
    const auto dated = retryDelayFromHeaders(503, inTwoMinutes, {});
    ASSERT_TRUE(dated.has_value());
    EXPECT_NEAR(double(dated->count()), 120, 3);
}

TEST(DiagnosticHttpSender, EndpointKeyAndEnvelope) {
    const DiagnosticHttpSender sender("http://pubkey42:secret@127.0.0.1:8123/sub/42?x=1");
    EXPECT_EQ(sender.endpoint().toString(), "http://127.0.0.1:8123/api/42/envelope/");
    EXPECT_EQ(sender.publicKey(), "pubkey42");
    EXPECT_THROW(DiagnosticHttpSender("http://pubkey42@127.0.0.1:8123"), std::invalid_argument);
    EXPECT_THROW(DiagnosticHttpSender("http://pubkey42@127.0.0.1:8123/"), std::invalid_argument);

    const Json e = Json{{"event_id", "0123456789abcdef0123456789abcdef"}, {"z", "ü"}, {"a", 1}};
    const QByteArray body = DiagnosticHttpSender::envelopeBody(e);
    const QList<QByteArray> lines = body.split('\n');
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines[0], R"({"event_id":"0123456789abcdef0123456789abcdef"})");
    const QByteArray payload = R"({"event_id":"0123456789abcdef0123456789abcdef","z":"ü","a":1})";
    EXPECT_EQ(lines[1], QByteArray(R"({"type":"event","length":)") + QByteArray::number(payload.size()) + "}");
    EXPECT_EQ(lines[2], payload);
}

struct CrashStandinFixture {
    testkit::StandinServer server;
    QString dsn;
    CrashStandinFixture() {
        EXPECT_TRUE(server.start({.arguments = {"--crash-key", "pubkey42", "--crash-project", "42"}}));
        dsn = QStringLiteral("http://pubkey42@127.0.0.1:%1/42").arg(server.port());
    }
    void answer(Json rule) {
        rule["method"] = "POST";
        rule["path"] = "/api/42/envelope/";
        server.writeFaults(Json::array({rule}));
    }
    std::vector<Json> received() const { return server.readJsonLines("crash-events.jsonl"); }
};

TEST(DiagnosticHttpSender, PostsTheEnvelopeAndReportsTheAnswer) {
    CrashStandinFixture s;
    DiagnosticHttpSender sender(s.dsn);
    const DiagnosticResponse delivered = testkit::awaitTask(sender.send(queuedTestEvent(1, Json{{"tags", {{"k", "v"}}}})));
    EXPECT_EQ(delivered.statusCode, 200);
    EXPECT_FALSE(delivered.retryDelay.has_value());
    const auto lines = s.received();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"], queuedTestEvent(1, Json{{"tags", {{"k", "v"}}}}));

    s.answer(Json{{"status", 302}, {"headers", {{"location", "http://127.0.0.1:1/elsewhere"}}}});
    EXPECT_EQ(testkit::awaitTask(sender.send(queuedTestEvent(2))).statusCode, 302);

    s.answer(Json{{"status", 429}, {"headers", {{"retry-after", "7"}}}});
    const DiagnosticResponse limited = testkit::awaitTask(sender.send(queuedTestEvent(3)));
    EXPECT_EQ(limited.statusCode, 429);
    EXPECT_EQ(limited.retryDelay, seconds(7));

    s.answer(Json{{"noAnswer", true}});
    sender.setAbortTimeoutForTesting(std::chrono::milliseconds(300));
    EXPECT_THROW(testkit::awaitTask(sender.send(queuedTestEvent(4))), std::runtime_error);

    DiagnosticHttpSender wrongKey(QStringLiteral("http://otherkey99@127.0.0.1:%1/42").arg(s.server.port()));
    s.server.writeFaults(Json::array());
    EXPECT_EQ(testkit::awaitTask(wrongKey.send(queuedTestEvent(5))).statusCode, 401);
}

// The answer's body is never used: one without end, or announcing gigabytes, is cut off after a few
// kilobytes, well before the time limit, and its status still counts.
TEST(DiagnosticHttpSender, AnAnswerWithoutEndIsCutOffAndItsStatusCounts) {
    for (const auto mode : {testkit::StallingHttpServer::Mode::endless, testkit::StallingHttpServer::Mode::announcesHuge}) {
        SCOPED_TRACE(int(mode));
        testkit::StallingHttpServer server(mode);
        DiagnosticHttpSender sender(QStringLiteral("http://pubkey42@") + QUrl(server.baseUrl()).authority() + "/42");
        // Short, so that a sender buffering the whole answer fails here instead of filling memory.
        sender.setAbortTimeoutForTesting(std::chrono::milliseconds(1500));
        DiagnosticResponse response;
        EXPECT_NO_THROW(response = testkit::awaitTask(sender.send(queuedTestEvent(1))));
        EXPECT_EQ(response.statusCode, 200);
        EXPECT_LT(server.bodyBytesSent(), 64LL * 1024 * 1024);
    }
}

struct TransportTestFixture : CrashStandinFixture {
    testkit::ScopedSupportDir support;
    QString directory = support.filePath("diagnostic-queue");
    std::shared_ptr<DiagnosticHttpSender> sender = std::make_shared<DiagnosticHttpSender>(dsn);
    QDateTime now = QDateTime::currentDateTimeUtc();
    DurableDiagnosticTransport transport{DiagnosticQueue(directory), [sender = sender](Json e) { return sender->send(std::move(e)); },
                                         [](const Json& e) { return e; }};
    TransportTestFixture() { transport.setClockForTesting([this] { return now; }); }
    void queueFile(int n) { writeFileDurably(directory + "/" + queueEventId(n) + ".json", QByteArray::fromStdString(queuedTestEvent(n).dump())); }
    int queued() const { return DiagnosticQueue(directory).list().size(); }
    qint64 deferredSecs() const { return now.secsTo(transport.nextAttemptAt()); }
    void pass() { testkit::awaitTask(transport.flush()); }
};

TEST(DurableDiagnosticTransport, BacksOffAndResets) {
    TransportTestFixture f;
    QDir().mkpath(f.directory);
    f.queueFile(1);
    f.answer(Json{{"status", 503}});
    const std::vector<int> expected = {30, 60, 120, 240, 480, 960, 1920, 3840, 3840};
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        f.pass();
        EXPECT_EQ(f.transport.failures(), std::min<int>(int(i) + 1, 8));
        EXPECT_EQ(f.deferredSecs(), expected[i]);
        // Nothing is sent before the deferral ends.
        const int before = int(f.received().size());
        f.pass();
        EXPECT_EQ(int(f.received().size()), before);
        f.now = f.transport.nextAttemptAt();
    }
    EXPECT_EQ(f.queued(), 1);
    QFile retry(f.directory + "/retry-until");
    ASSERT_TRUE(retry.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromLatin1(retry.readAll()), f.transport.nextAttemptAt().toString(Qt::ISODateWithMs));

    f.server.writeFaults(Json::array());
    f.pass();
    EXPECT_EQ(f.transport.failures(), 0);
    EXPECT_EQ(f.queued(), 0);
    EXPECT_EQ(f.received().size(), 1u);
}

TEST(DurableDiagnosticTransport, ServerAnswersDecideWhatStays) {
    struct Case {
        const char* name;
        Json rule;
        int queuedAfter;  // of two files
        std::optional<int> deferredSecs;
    };
    const std::vector<Case> cases = {
        {"429 without headers", Json{{"status", 429}}, 2, 60},
        {"retry-after 0.2", Json{{"status", 503}, {"headers", {{"retry-after", "0.2"}}}}, 2, 1},
        {"accepted with a rate limit", Json{{"status", 200}, {"times", 1}, {"headers", {{"x-sentry-rate-limits", "120:error:organization"}}}}, 1, 120},
        {"accepted with another category limited", Json{{"status", 200}, {"headers", {{"x-sentry-rate-limits", "120:transaction:org"}}}}, 0, std::nullopt},
        {"too large goes on", Json{{"status", 413}, {"times", 1}}, 0, std::nullopt},
        {"no answer", Json{{"noAnswer", true}}, 2, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TransportTestFixture f;
        f.transport.setSendTimeoutForTesting(std::chrono::milliseconds(300));
        QDir().mkpath(f.directory);
        f.queueFile(1);
        f.queueFile(2);
        f.answer(c.rule);
        f.pass();
        EXPECT_EQ(f.queued(), c.queuedAfter);
        if (c.deferredSecs) EXPECT_EQ(f.deferredSecs(), *c.deferredSecs);
        else EXPECT_LE(f.deferredSecs(), 0);
    }
}

TEST(DurableDiagnosticTransport, RetryUntilOfAnEarlierRunAndOldOrBadFiles) {
    for (const auto& [name, untilText, sent] : std::vector<std::tuple<const char*, QString, bool>>{
             {"10 minutes ahead", QDateTime::currentDateTimeUtc().addSecs(600).toString(Qt::ISODateWithMs), false},
             {"2 days ahead", QDateTime::currentDateTimeUtc().addDays(2).toString(Qt::ISODateWithMs), true},
             {"corrupt", QStringLiteral("soon"), true},
             {"in the past", QDateTime::currentDateTimeUtc().addSecs(-60).toString(Qt::ISODateWithMs), true}}) {
        SCOPED_TRACE(name);
        TransportTestFixture f;
        QDir().mkpath(f.directory);
        f.queueFile(1);
        writeFileDurably(f.directory + "/retry-until", untilText.toLatin1());
        f.pass();
        EXPECT_EQ(f.received().size(), sent ? 1u : 0u);
    }

    TransportTestFixture f;
    QDir().mkpath(f.directory);
    f.queueFile(1);
    writeFileDurably(f.directory + "/" + queueEventId(2) + ".json", "{broken");
    writeFileDurably(f.directory + "/" + queueEventId(3) + ".json", QByteArray(262145, ' '));
    const QString old = f.directory + "/" + queueEventId(4) + ".json";
    ASSERT_TRUE(testkit::awaitTask(DiagnosticQueue(f.directory).write(
        queuedTestEvent(4, Json{{"timestamp", QDateTime::currentDateTimeUtc().addDays(-20).toString(Qt::ISODateWithMs).toStdString()}}))));
    ASSERT_TRUE(QFile::exists(old));
    f.pass();
    EXPECT_EQ(f.queued(), 0);
    const auto lines = f.received();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0]["event"]["event_id"], queueEventId(1).toStdString());
}

TEST(DurableDiagnosticTransport, AnUploaderElsewhereEndsThePassQuietly) {
    TransportTestFixture f;
    QDir().mkpath(f.directory);
    f.queueFile(1);
    auto holder = holdQueueLock(f.directory + "/upload.lock", 60000);
    f.pass();
    EXPECT_EQ(f.received().size(), 0u);
    EXPECT_EQ(f.transport.failures(), 0);
    holder->kill();
    holder->waitForFinished(10000);
    f.pass();
    EXPECT_EQ(f.received().size(), 1u);
}

TEST(DurableDiagnosticTransport, SendQueuesEventItemsOnly) {
    TransportTestFixture f;
    f.answer(Json{{"status", 503}});
    const auto envelopeOf = [](QString id, QByteArray payload, QString type = "event") {
        DiagnosticEnvelope envelope;
        envelope.eventId = id;
        envelope.items.push_back({"attachment", [] { return QByteArray("{}"); }});
        envelope.items.push_back({type, [payload] { return payload; }});
        return envelope;
    };
    const QByteArray good = QByteArray::fromStdString(queuedTestEvent(1).dump());
    EXPECT_EQ(testkit::awaitTask(f.transport.send(envelopeOf(queueEventId(1), good))), queueEventId(1));
    EXPECT_EQ(testkit::awaitTask(f.transport.send(envelopeOf(queueEventId(2), good, "session"))), kEmptyDiagnosticEventId);
    const QByteArray upper = R"({"event_id":"ABCDEF0123456789ABCDEF0123456789"})";
    EXPECT_EQ(testkit::awaitTask(f.transport.send(envelopeOf("ABCDEF0123456789ABCDEF0123456789", upper))), kEmptyDiagnosticEventId);
    EXPECT_EQ(testkit::awaitTask(f.transport.send(envelopeOf(queueEventId(3), "[1]"))), kEmptyDiagnosticEventId);
    EXPECT_THROW(testkit::awaitTask(f.transport.send(envelopeOf(queueEventId(4), "{\"a\":\"\xff\"}"))), std::invalid_argument);
    EXPECT_ANY_THROW(testkit::awaitTask(f.transport.send(envelopeOf(queueEventId(5), "{nope"))));
    EXPECT_EQ(f.queued(), 1);
}

TEST(DurableDiagnosticTransport, ClosingWithPurgeWaitsForTheRunningPass) {
    TransportTestFixture f;
    QDir().mkpath(f.directory);
    f.queueFile(1);
    f.answer(Json{{"status", 200}, {"delayMs", 500}});
    auto passing = f.transport.flush();
    ASSERT_TRUE(testkit::waitUntil([&] { return QFile::exists(f.directory + "/upload.lock"); }));
    bool closed = false;
    auto closing = [](DurableDiagnosticTransport* transport, bool* done) -> QCoro::Task<void> {
        co_await transport->close(true);
        *done = true;
    }(&f.transport, &closed);
    EXPECT_FALSE(closed);
    ASSERT_TRUE(testkit::waitUntil([&] { return closed; }, 10000));
    EXPECT_FALSE(QFileInfo::exists(f.directory));
    EXPECT_EQ(testkit::awaitTask(f.transport.send({queueEventId(2), {}})), kEmptyDiagnosticEventId);
}

}  // namespace
}  // namespace kestrovan
