// The stand-in under load: the program with 8 accounts, and 8 concurrent workers here, each doing 25
// rounds of a sign-in, an analytics upload of 20 envelopes and one tile fetch (64 distinct tiles, so
// the first fetches draw and later ones hit the cache). Tile latency must stay low while sign-ins
// hash; the sign-in latency is the password hash's cost.
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUuid>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include <signal.h>

namespace {

using Json = nlohmann::ordered_json;
// Also the number of accounts, as each worker signs in with the account of its own index. 8
// workers × 25 rounds × 3 requests make 600 requests in a full run.
constexpr int kWorkers = 8;
constexpr int kRounds = 25;

// 20 letters from a to z (bounded(26) yields 0 to 25), so the password can't contain the newline
// that ends it on the program's standard input.
QString randomPassword() {
    QString text;
    for (int i = 0; i < 20; ++i) text += QLatin1Char(char('a' + QRandomGenerator::system()->bounded(26)));
    return text;
}

// Envelope ids are new on every call, so no round repeats an earlier one's, while the install and
// session ids stay the same for a worker through all its rounds.
QByteArray events(int worker, int round) {
    Json list = Json::array();
    for (int i = 0; i < 20; ++i) {
        Json event = Json::object();
        event["id"] = ("evt_" + QUuid::createUuid().toString(QUuid::WithoutBraces)).toStdString();
        event["event"] = "bench_event";
        event["timestamp"] = "2026-06-01T09:30:05.123Z";
        event["install_id"] = "inst_" + std::to_string(worker);
        event["session_id"] = "sess_" + std::to_string(worker);
        event["app"] = Json::parse(R"({"version":"1.4.0","channel":"prod"})");
        event["properties"] = Json::parse("{\"round\":" + std::to_string(round) + "}");
        list.push_back(event);
    }
    Json body = Json::object();
    body["events"] = list;
    return QByteArray::fromStdString(body.dump());
}

// Takes a copy, so sorting leaves the caller's list as it was, and needs at least one value. With
// 200 values, 0.5 picks index 100 and 0.99 index 198; the min keeps p = 1 on the last one.
double percentileInServerLoad(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, size_t(p * double(values.size())))];
}

}  // namespace

// Accounts are created first, one process after another, in the data folder the server then opens.
// The workers run as callback chains on this thread's event loop, so the counters and the latency
// map need no lock.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString data = dir.filePath("standin");
    std::vector<std::pair<QString, QString>> accounts;
    for (int i = 0; i < kWorkers; ++i) {
        const QString email = QStringLiteral("rider%1@example.com").arg(i);
        const QString password = randomPassword();
        QProcess add;
        add.start(QStringLiteral(KESTROVAN_STANDIN_PROGRAM), {"--data", data, "--add-user", email});
        add.waitForStarted();
        add.write(password.toUtf8() + "\n");
        add.closeWriteChannel();
        add.waitForFinished(30000);
        if (add.exitCode() != 0) return 1;
        accounts.emplace_back(email, password);
    }
    QProcess server;
    // Port 0 lets the system choose a free port, so the address is known only from the line the
    // server prints.
    server.start(QStringLiteral(KESTROVAN_STANDIN_PROGRAM), {"--data", data, "--port", "0"});
    QString base;
    while (base.isEmpty() && server.waitForReadyRead(10000))
        while (server.canReadLine()) {
            const QString line = QString::fromUtf8(server.readLine()).trimmed();
            // The prefix is 13 characters long; what follows is the base that the request paths
            // are appended to.
            if (line.startsWith("listening on ")) base = line.mid(13);
        }
    if (base.isEmpty()) return 1;

    // One client per worker: a shared one would queue the workers on its six connections.
    std::vector<std::unique_ptr<QNetworkAccessManager>> managers;
    for (int i = 0; i < kWorkers; ++i) managers.push_back(std::make_unique<QNetworkAccessManager>());
    std::map<std::string, std::vector<double>> latencies;
    int finished = 0, failures = 0, requests = 0;
    QElapsedTimer wall;
    wall.start();
    struct Worker {
        int index = 0;
        int round = 0;
        QByteArray token;
    };
    std::vector<std::shared_ptr<Worker>> workers;
    // Declared ahead of its body because the lambda calls itself through this variable for the
    // next round.
    std::function<void(std::shared_ptr<Worker>)> step;
    auto send = [&](QNetworkAccessManager& manager, const char* kind, QNetworkRequest request, const QByteArray& method, const QByteArray& body,
                    std::function<void(QNetworkReply*)> done) {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        QNetworkReply* reply = manager.sendCustomRequest(request, method, body);
        // kind, timer, reply and done are copied because send has returned by the time the reply
        // finishes. A reply without any HTTP status reads as 0 and so counts as a failure.
        QObject::connect(reply, &QNetworkReply::finished, [&, kind, timer, reply, done] {
            latencies[kind].push_back(double(timer->nsecsElapsed()) / 1e6);
            ++requests;
            if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200) ++failures;
            done(reply);
            reply->deleteLater();
        });
    };
    // One round is a chain: the sign-in's reply starts the upload, the upload's reply starts the
    // tile fetch, and the tile's reply starts the next round. A worker thus has one request open
    // at a time, and at most 8 are in flight.
    step = [&](std::shared_ptr<Worker> worker) {
        if (worker->round == kRounds) {
            if (++finished == kWorkers) QCoreApplication::quit();
            return;
        }
        QNetworkRequest login(QUrl(base + "/api/desktop/auth/login"));
        login.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        Json body = Json::object();
        body["email"] = accounts[size_t(worker->index)].first.toStdString();
        body["password"] = accounts[size_t(worker->index)].second.toStdString();
        send(*managers[size_t(worker->index)], "sign-in", login, "POST", QByteArray::fromStdString(body.dump()), [&, worker](QNetworkReply* reply) {
            // Parsing without exceptions turns a malformed body into a value that is no object.
            // The token then stays as it was and the chain goes on, so a failed sign-in can't keep
            // the worker from finishing.
            const Json session = Json::parse(reply->readAll().toStdString(), nullptr, false);
            if (session.is_object() && session.contains("accessToken"))
                worker->token = QByteArray::fromStdString(session["accessToken"].get<std::string>());
            QNetworkRequest upload(QUrl(base + "/api/desktop/analytics"));
            upload.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
            send(*managers[size_t(worker->index)], "analytics", upload, "POST", events(worker->index, worker->round), [&, worker](QNetworkReply*) {
                // Worker 3 in round 10 gets (75 + 10) % 64 = 21, which is x 5365 and y 12402. The
                // 200 rounds number 0 to 199, so each tile is fetched three or four times.
                const int n = (worker->index * kRounds + worker->round) % 64;
                QNetworkRequest tile(QUrl(QStringLiteral("%1/api/desktop/maptiler/tile?style=streets&z=15&x=%2&y=%3&scale=2")
                                              .arg(base)
                                              .arg(5360 + n % 8)
                                              .arg(12400 + n / 8)));
                tile.setRawHeader("authorization", "Bearer " + worker->token);
                send(*managers[size_t(worker->index)], "tile", tile, "GET", {}, [&, worker](QNetworkReply*) {
                    ++worker->round;
                    step(worker);
                });
            });
        });
    };
    for (int i = 0; i < kWorkers; ++i) {
        auto worker = std::make_shared<Worker>();
        worker->index = i;
        workers.push_back(worker);
        // This only sends the first sign-in; its reply is handled once app.exec() runs below.
        step(worker);
    }
    app.exec();
    // Covers the first sign-in to the last tile, leaving out account creation and server start.
    const double seconds = double(wall.elapsed()) / 1000;
    for (const auto& [kind, values] : latencies)
        std::printf("%-9s p50 %7.1f ms  p99 %7.1f ms  (%zu requests)\n", kind.c_str(), percentileInServerLoad(values, 0.5),
                    percentileInServerLoad(values, 0.99), values.size());
    std::printf("%d requests in %.1f s, %d not 200\n", requests, seconds, failures);
    ::kill(pid_t(server.processId()), SIGTERM);
    // The exit code is part of the result below, so the server has to have ended before it is
    // read.
    server.waitForFinished(10000);
    kestrovan::bench::printFigure("server_load", double(requests) / seconds, "req/s");
    return failures == 0 && server.exitCode() == 0 ? 0 : 1;
}
