#include "server/standin_app.h"

#include "server/standin_services.h"
#include "server/standin_util.h"

#include <QDebug>

#include <chrono>
#include <cstdio>

namespace kestrovan::standin {

StandinApp::StandinApp(StandinOptions options, QObject* parent) : QObject(parent), options_(std::move(options)) {}

StandinApp::~StandinApp() {
    // Hashing still in progress is waited for before the members are destroyed.
    if (accounts_) accounts_->waitForHashing();
}

// The port comes from the server rather than the options, so the URL shows the one in use. Before
// the server exists it reads 0.
QString StandinApp::baseUrl() const {
    return QStringLiteral("%1://127.0.0.1:%2")
        .arg(options_.tlsCert.isEmpty() ? QStringLiteral("http") : QStringLiteral("https"))
        .arg(server_ ? server_->port() : 0);
}

// No value means serving. Otherwise the value is the process exit code: 2 if the port is taken, 1
// for other failures.
std::optional<int> StandinApp::start() {
    try {
        folder_ = std::make_unique<DataFolder>(options_.dataDir);
        // Taken before keys or accounts are touched, and kept in a member so that the folder stays
        // claimed after start returns.
        lock_ = FolderLock::tryTake(*folder_);
        if (!lock_) {
            std::fprintf(stderr, "kestrovan-standin: another stand-in is running on %s\n",
                         qPrintable(folder_->path()));
            return 1;
        }
        secretKey_ = folder_->secret(QStringLiteral("secret.key"), [] { return randomHex(32).toLatin1(); });
        // value_or evaluates its argument first, so crash.key is looked up in the folder even when
        // the options supply a key, which then wins.
        crashKey_ = options_.crashKey.value_or(
            QString::fromLatin1(folder_->secret(QStringLiteral("crash.key"), [] { return randomHex(16).toLatin1(); })));
        for (const char* name : {"requests.jsonl", "analytics.jsonl", "crash-events.jsonl", "faults.json"})
            folder_->checkEntry(QString::fromLatin1(name));
        accounts_ = std::make_unique<Accounts>(*folder_, options_, this);
        accounts_->load();
        server_ = std::make_unique<StandinHttpServer>(this);
        faults_ = std::make_unique<FaultScript>(*folder_);
        // The fault script and the log are attached before listening, so they cover the first
        // request too.
        server_->setFaultScript(faults_.get());
        server_->setRequestLog([this](const HttpExchange& exchange) { logRequest(exchange); });
        QString error;
        bool portTaken = false;
        // Must precede the service context below, whose base URL needs the actual port. Routes can
        // follow, because connections are handled by the event loop, which start does not enter in
        // between.
        if (!server_->listenLoopback(options_.port, !options_.tlsCert.isEmpty(), options_.tlsCert, options_.tlsKey,
                                     &error, &portTaken)) {
            std::fprintf(stderr, "kestrovan-standin: cannot listen on 127.0.0.1:%u: %s\n", unsigned(options_.port),
                         qPrintable(error));
            return portTaken ? 2 : 1;
        }
        accounts_->registerRoutes(*server_, secretKey_);
        // The last field makes this object the services' owner; the tile service posts finished
        // images to its thread.
        ServiceContext context{*folder_, options_, *accounts_, secretKey_, crashKey_, baseUrl(), this};
        services_ = makeServices(context);
        // References to the server, keys and accounts are handed out only once all of them exist.
        for (const auto& service : services_) service->registerRoutes(*server_);
    } catch (const DataFolderError& error) {
        std::fprintf(stderr, "kestrovan-standin: %s\n", error.what());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "kestrovan-standin: %s\n", error.what());
        return 1;
    }
    const QString base = baseUrl();
    if (!accounts_->hasUsers())
        std::printf("no accounts yet: create one at %s/login\n", qPrintable(base));
    const QString dsnHost = base.section(QStringLiteral("://"), 1);
    std::printf("crash dsn: %s://%s@%s/%s\n", qPrintable(base.section(QStringLiteral("://"), 0, 0)),
                qPrintable(crashKey_), qPrintable(dsnHost), qPrintable(options_.crashProject));
    std::printf("listening on %s\n", qPrintable(base));
    // Standard output is buffered when it is a pipe; without the flush, a process waiting for the
    // "listening on" line might not see it.
    std::fflush(stdout);
    qInfo().noquote() << "serving" << folder_->path();
    return std::nullopt;
}

QCoro::Task<void> StandinApp::stopAnswering() {
    if (!server_) co_return;
    // Accepting stops first, so new connections do not prolong the wait, which is capped at two
    // seconds.
    server_->stopAccepting();
    QCoro::Task<void> waiting = server_->waitForAnswers(std::chrono::milliseconds(2000));
    co_await waiting;
}

QCoro::Task<void> StandinApp::shutdown() {
    // Services end one after another while the connections are still open, so no later step pulls
    // a socket from under their remaining work.
    for (const auto& service : services_) {
        QCoro::Task<void> ending = service->shutdown();
        co_await ending;
    }
    if (server_) server_->closeAllConnections();
    if (accounts_) {
        // Hashing ends before the flush, so the accounts are saved with no hash still being
        // computed.
        accounts_->waitForHashing();
        accounts_->flush();
    }
}

// Writes a selection, not the whole request: five named headers, a digest for authorization, and
// the body only when recording is on.
void StandinApp::logRequest(const HttpExchange& exchange) {
    Json line = Json::object();
    line["ts"] = isoUtcNow();
    line["method"] = exchange.method.toStdString();
    line["target"] = exchange.target().toStdString();
    Json headers = Json::object();
    for (const char* name : {"accept", "content-type", "content-length", "transfer-encoding", "host"}) {
        const QByteArray value = exchange.header(name);
        // Null means the header was absent, so it is left out of the line instead of shown as
        // empty.
        if (!value.isNull()) headers[name] = value.toStdString();
    }
    const QByteArray authorization = exchange.header("authorization");
    if (!authorization.isNull()) {
        const qsizetype space = authorization.indexOf(' ');
        // "Bearer abc" hashes only "abc"; a value without a space is hashed whole. The first 12
        // hex digits let lines with the same token be matched without writing the token itself.
        const QByteArray token = space > 0 ? authorization.mid(space + 1).trimmed() : authorization;
        headers["authorization"] = "Bearer " + sha256Hex(token).left(12).toStdString();
    }
    line["headers"] = std::move(headers);
    // The full size, even where the recorded body below is shortened to 64 KiB.
    line["bodyBytes"] = exchange.body.size();
    line["status"] = exchange.status();
    line["ms"] = exchange.elapsedMs();
    line["fault"] = exchange.faultName.isEmpty() ? Json(nullptr) : Json(exchange.faultName.toStdString());
    if (options_.recordBodies && !exchange.path.startsWith(QStringLiteral("/api/desktop/auth/")) &&
        exchange.path != QStringLiteral("/signup"))
        line["body"] = QString::fromUtf8(exchange.body.left(64 * 1024)).toStdString();
    try {
        // The request log is a diagnostic: whole lines, but no flush to disk per request.
        folder_->appendLine(QStringLiteral("requests.jsonl"), QByteArray::fromStdString(line.dump()), false);
        // Reset on success, so a run of failures gives one warning and a later run gives another.
        requestLogBroken_ = false;
    } catch (const std::exception& error) {
        if (!requestLogBroken_) qWarning().noquote() << "the request log could not be written:" << error.what();
        requestLogBroken_ = true;
    }
}

}  // namespace kestrovan::standin
