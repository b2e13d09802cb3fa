#include "app/util/http_client.h"

#include "tests/support/closed_port.h"
#include "tests/support/wait_until.h"

#include <QElapsedTimer>
#include <QNetworkReply>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using std::chrono::milliseconds;

// A loopback server that answers every request with `head` at once, then `later` after `laterMs`
// (nothing more when `later` is empty); `headDelayMs` holds the head back.
struct ScriptedAnswer {
    ScriptedAnswer(QByteArray head, QByteArray later = {}, int laterMs = 0, int headDelayMs = 0) {
        listener.listen(QHostAddress::LocalHost);
        QObject::connect(&listener, &QTcpServer::newConnection, &listener, [=, this] {
            QTcpSocket* connection = listener.nextPendingConnection();
            QObject::connect(connection, &QTcpSocket::readyRead, connection, [=] {
                connection->readAll();
                QTimer::singleShot(headDelayMs, connection, [=] {
                    connection->write(head);
                    if (!later.isEmpty()) QTimer::singleShot(laterMs, connection, [=] { connection->write(later); });
                });
            });
        });
    }
    QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/x").arg(listener.serverPort())); }
    QTcpServer listener;
};

struct Ended {
    HttpLimitHit hit = HttpLimitHit::none;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    bool began = false;
    QByteArray body;
    qint64 elapsedMs = 0;
};

Ended exchange(const QUrl& url, const HttpReplyLimits& limits) {
    auto client = createHttpClient();
    QElapsedTimer clock;
    clock.start();
    QNetworkReply* reply = client->send("GET", url, {}, QByteArray());
    limitHttpReply(reply, limits);
    EXPECT_TRUE(testkit::waitUntil([&] { return reply->isFinished(); }, 20000));
    Ended ended{httpLimitHit(reply), reply->error(), httpAnswerBegan(reply), reply->isOpen() ? reply->readAll() : QByteArray(),
                clock.elapsed()};
    client->close();
    return ended;
}

const QByteArray kHead = "HTTP/1.1 200 OK\r\ncontent-type: text/plain\r\ncontent-length: 10\r\n\r\n";

// Every exchange has an idle limit beside its whole limit: a server that goes silent before its head,
// after it, or midway through the body ends the exchange once no byte moved for that long.
TEST(HttpReplyLimits, ASilentServerEndsTheExchangeAtTheIdleLimit) {
    const HttpReplyLimits limits{.whole = milliseconds(60'000), .maxBodyBytes = 1024, .idle = milliseconds(500)};
    struct Case {
        const char* name;
        QByteArray head;
        bool began;
    };
    const Case cases[] = {
        {"silent before the head", {}, false},
        {"silent after the head", kHead, true},
        {"silent midway", kHead + "abcd", true},
    };
    for (const Case& c : cases) {
        ScriptedAnswer server(c.head);
        const Ended ended = exchange(server.url(), limits);
        EXPECT_EQ(ended.hit, HttpLimitHit::stalled) << c.name;
        EXPECT_TRUE(isHttpTimeLimit(ended.hit)) << c.name;
        EXPECT_EQ(ended.began, c.began) << c.name;
        EXPECT_LT(ended.elapsedMs, 500 + 2000) << c.name;
    }
}

// Bytes that keep coming keep the exchange alive up to its whole limit; a server that works before its
// head may take as long as `firstByte` allows.
TEST(HttpReplyLimits, MovingBytesAndAnAllowedWaitForTheHeadAreNotIdle) {
    ScriptedAnswer slowHalves(kHead + "abcde", "fghij", 300);
    const Ended whole = exchange(slowHalves.url(), {.whole = milliseconds(10'000), .maxBodyBytes = 1024, .idle = milliseconds(500)});
    EXPECT_EQ(whole.hit, HttpLimitHit::none);
    EXPECT_EQ(whole.body, "abcdefghij");

    ScriptedAnswer thinking(kHead + "abcdefghij", {}, 0, 1200);
    const HttpReplyLimits patient{
        .whole = milliseconds(10'000), .maxBodyBytes = 1024, .idle = milliseconds(500), .firstByte = milliseconds(5000)};
    const Ended late = exchange(thinking.url(), patient);
    EXPECT_EQ(late.hit, HttpLimitHit::none);
    EXPECT_EQ(late.body, "abcdefghij");
    // Without that allowance the same wait is idle.
    ScriptedAnswer thinkingAgain(kHead + "abcdefghij", {}, 0, 1200);
    EXPECT_EQ(exchange(thinkingAgain.url(), {.whole = milliseconds(10'000), .maxBodyBytes = 1024, .idle = milliseconds(500)}).hit,
              HttpLimitHit::stalled);
}

TEST(HttpReplyLimits, ARefusedConnectionIsAServerOutOfReach) {
    const Ended refused = exchange(QUrl(testkit::closedLoopbackUrl() + "/x"), {.whole = milliseconds(10'000), .maxBodyBytes = 1024});
    EXPECT_EQ(refused.hit, HttpLimitHit::none);
    EXPECT_FALSE(refused.began);
    EXPECT_TRUE(isHttpServerUnreachable(refused.error));
    EXPECT_FALSE(isHttpServerUnreachable(QNetworkReply::ContentNotFoundError));
    EXPECT_FALSE(serverUnreachableText().isEmpty());
}

}  // namespace
}  // namespace kestrovan
