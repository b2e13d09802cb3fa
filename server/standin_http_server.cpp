/*
 * Takes loopback connections, screens their raw bytes and turns each parsed request into a shared
 * exchange, which a route, the fault script or an error answers. A socket passes through
 * guardConnection before Qt's parser gets it, and guardRead peeks at arriving bytes ahead of the
 * parser, so it can still refuse them. handleRequest then checks the host and leads to dispatch,
 * while exchangeFinished settles the counts, logs and releases the exchange. The maps connections_
 * and busy_ hold the state per socket that decides which connections count as idle.
 */
#include "server/standin_http_server.h"

#include "server/fault_script.h"

#include <QtHttpServer/QHttpServerRequest>

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QDebug>

#include <qcoro/qcorotimer.h>

namespace kestrovan::standin {

namespace {

constexpr int kMaxConnections = 256;
// The sweep runs every 5,000 ms and closes what has been quiet for longer than this, so an idle
// connection lasts roughly 30 to 35 seconds.
constexpr qint64 kIdleMs = 30'000;
constexpr qint64 kMaxHeadBytes = 64 * 1024;

qint64 nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

// The spelling matters: dispatch compares this text byte for byte with the method given to
// addRoute.
QByteArray methodName(QHttpServerRequest::Method method) {
    switch (method) {
    case QHttpServerRequest::Method::Get: return "GET";
    case QHttpServerRequest::Method::Put: return "PUT";
    case QHttpServerRequest::Method::Delete: return "DELETE";
    case QHttpServerRequest::Method::Post: return "POST";
    case QHttpServerRequest::Method::Head: return "HEAD";
    case QHttpServerRequest::Method::Options: return "OPTIONS";
    case QHttpServerRequest::Method::Patch: return "PATCH";
    case QHttpServerRequest::Method::Connect: return "CONNECT";
    case QHttpServerRequest::Method::Trace: return "TRACE";
    default: return "UNKNOWN";
    }
}

// Answers and closes a connection whose request the parser must not see.
void refuseRaw(QTcpSocket* socket, int status) {
    const QByteArray body = status == 413 ? R"({"error":"Request body is too large."})" : R"({"error":"Bad request."})";
    // The flag makes guardRead throw away whatever the client still sends, such as the rest of a
    // large upload, while the connection closes.
    socket->setProperty("kestrovanRefused", true);
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) +
                  "\r\ncontent-type: application/json\r\ncontent-length: " + QByteArray::number(body.size()) +
                  "\r\nconnection: close\r\n\r\n" + body);
    socket->flush();
    // Empties the buffer so that the parser, whose readyRead slot runs after the guard's, finds
    // nothing of the refused request.
    socket->readAll();
    socket->disconnectFromHost();
}

}  // namespace

// The listening socket: each accepted connection gets the guard before the parser connects.
template <typename Base>
class GuardedServer : public Base {
public:
    explicit GuardedServer(StandinHttpServer* owner) : Base(owner), owner_(owner) {}

    // Qt's HTTP server fetches its sockets through this call, so the guard's readyRead slot is
    // connected before the parser's. Slots run in the order of their connection, and guardRead
    // depends on coming first.
    QTcpSocket* nextPendingConnection() override {
        QTcpSocket* socket = Base::nextPendingConnection();
        if (socket) owner_->guardConnection(socket);
        return socket;
    }

private:
    StandinHttpServer* owner_;
};

StandinHttpServer::StandinHttpServer(QObject* parent) : QAbstractHttpServer(parent) {
    idleTimer_.setInterval(5000);
    connect(&idleTimer_, &QTimer::timeout, this, [this] { closeIdleConnections(); });
    idleTimer_.start();
}

StandinHttpServer::~StandinHttpServer() = default;

void StandinHttpServer::addRoute(const QByteArray& method, const QString& pattern, ErrorForm form, qint64 bodyLimit,
                                 Handler handler) {
    routes_.push_back({method, pattern.split(QLatin1Char('/')), form, bodyLimit, std::move(handler)});
}

// On failure the listener is deleted and listener_ and port_ keep their values. `portTaken` is
// written only when listen() itself fails, so the caller must initialise it; the certificate
// errors leave it untouched.
bool StandinHttpServer::listenLoopback(quint16 port, bool tls, const QString& certFile, const QString& keyFile,
                                       QString* error, bool* portTaken) {
    QTcpServer* listener = nullptr;
    if (!tls) {
        listener = new GuardedServer<QTcpServer>(this);
    } else {
        auto* secure = new GuardedServer<QSslServer>(this);
        listener = secure;
        QFile certIn(certFile), keyIn(keyFile);
        if (!certIn.open(QIODevice::ReadOnly) || !keyIn.open(QIODevice::ReadOnly)) {
            *error = QStringLiteral("cannot read the TLS certificate or key");
            delete listener;
            return false;
        }
        const QSslCertificate certificate(&certIn, QSsl::Pem);
        QSslKey key(&keyIn, QSsl::Rsa, QSsl::Pem);
        // The key type is not known beforehand: RSA is tried first, then EC. The first attempt has
        // read the file, hence the seek back to its start.
        if (key.isNull()) {
            keyIn.seek(0);
            key = QSslKey(&keyIn, QSsl::Ec, QSsl::Pem);
        }
        if (certificate.isNull() || key.isNull()) {
            *error = QStringLiteral("the TLS certificate or key is not PEM");
            delete listener;
            return false;
        }
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        configuration.setLocalCertificate(certificate);
        configuration.setPrivateKey(key);
        // Clients are not asked for a certificate of their own.
        configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
        secure->setSslConfiguration(configuration);
    }
    if (!listener->listen(QHostAddress::LocalHost, port)) {
        *portTaken = listener->serverError() == QAbstractSocket::AddressInUseError;
        *error = listener->errorString();
        delete listener;
        return false;
    }
    listener->setMaxPendingConnections(64);
    listener_ = listener;
    // Read back from the socket, because a requested port of 0 is replaced by the one the system
    // picked. hostAllowed compares against this value.
    port_ = listener->serverPort();
    bind(listener);
    return true;
}

void StandinHttpServer::guardConnection(QTcpSocket* socket) {
    // Catches connections that were already queued when stopAccepting closed the listener.
    if (!accepting_) {
        socket->abort();
        return;
    }
    if (connections_.size() >= kMaxConnections) {
        // Make room by closing the connection idle the longest; with none idle, refuse this one.
        QTcpSocket* oldest = nullptr;
        qint64 oldestAt = std::numeric_limits<qint64>::max();
        for (auto it = connections_.cbegin(); it != connections_.cend(); ++it) {
            // A connection with an answer in flight is never chosen, however old its last activity
            // is.
            if (busy_.value(it.key()) == 0 && it.value() < oldestAt) {
                oldest = it.key();
                oldestAt = it.value();
            }
        }
        if (!oldest) {
            socket->abort();
            return;
        }
        // Removed before closing, so the count drops at once even if the socket still has data to
        // send. The disconnected handler may remove it again, which does no harm.
        connections_.remove(oldest);
        oldest->disconnectFromHost();
    }
    connections_.insert(socket, nowMs());
    // Answers go out at once: with Nagle's algorithm a body written after its head waits for the
    // client's delayed acknowledgement (some 40 ms).
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(socket, &QIODevice::readyRead, this, [this, socket] { guardRead(socket); });
    connect(socket, &QAbstractSocket::disconnected, this, [this, socket] {
        connections_.remove(socket);
        busy_.remove(socket);
    });
    // Covers a socket that is deleted without a disconnected signal. The pointer serves only as a
    // map key here and is not dereferenced; a stale key would otherwise be used by the idle sweep.
    connect(socket, &QObject::destroyed, this, [this, socket] {
        connections_.remove(socket);
        busy_.remove(socket);
    });
}

// Judges the bytes waiting on a socket by peeking, so that an accepted request stays in the buffer
// for the parser. Refusals go through refuseRaw and never reach a route.
void StandinHttpServer::guardRead(QTcpSocket* socket) {
    if (connections_.contains(socket)) connections_[socket] = nowMs();
    if (socket->property("kestrovanRefused").toBool()) {
        socket->readAll();
        return;
    }
    const QByteArray buffered = socket->peek(kMaxHeadBytes + 4096);
    // Only the start of a request is judged; bytes in the middle of a body are left to the parser.
    static const QByteArrayList methods{"GET ", "POST ", "PUT ", "PATCH ", "DELETE ", "HEAD ", "OPTIONS "};
    bool atRequest = false;
    for (const QByteArray& method : methods)
        if (buffered.startsWith(method)) atRequest = true;
    const qsizetype headEnd = buffered.indexOf("\r\n\r\n");
    if (!atRequest) {
        // Not a request line at all: once a whole line has arrived, it is garbage.
        const bool partialMethod = [&] {
            // True for a buffer that could still grow into a method: "PO" is shorter than "POST "
            // and begins it. An empty buffer counts too, so it is not refused.
            for (const QByteArray& method : methods)
                if (method.startsWith(buffered.left(method.size())) && buffered.size() < method.size()) return true;
            return false;
        }();
        // Bytes that don't look like a request are legitimate while a body is arriving or an
        // answer is in flight, so these states are excluded before the refusal.
        if (!partialMethod && busy_.value(socket) == 0 && !socket->property("kestrovanInBody").toBool() &&
            (buffered.contains('\n') || buffered.size() > 16))
            refuseRaw(socket, 400);
        return;
    }
    if (headEnd < 0) {
        if (socket->bytesAvailable() > kMaxHeadBytes) refuseRaw(socket, 400);
        return;
    }
    const QByteArray head = buffered.left(headEnd);
    for (const QByteArray& line : head.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (trimmed.toLower().startsWith("content-length:")) {
            bool ok = false;
            // The prefix "content-length:" has 15 characters, so "Content-Length: 20" leaves "
            // 20", which trims to 20. The carriage return left by splitting on the line feed is
            // trimmed as well.
            const qint64 length = trimmed.mid(15).trimmed().toLongLong(&ok);
            if (!ok || length < 0) {
                refuseRaw(socket, 400);
                return;
            }
            // The limit is inclusive: 4,194,304 bytes pass and 4,194,305 are refused. Smaller
            // limits belong to the routes and are checked in dispatch.
            if (length > kHardBodyLimit) {
                refuseRaw(socket, 413);
                return;
            }
            // With a length of 100 and 40 bytes behind the blank line (the 4 bytes subtracted), 60
            // are still to come. The flag keeps the next read from taking them for garbage;
            // handleRequest clears it once the body is complete.
            if (length > 0 && buffered.size() - headEnd - 4 < length) socket->setProperty("kestrovanInBody", true);
        }
    }
}

void StandinHttpServer::closeIdleConnections() {
    const qint64 now = nowMs();
    // Collected first, because closing a socket can emit disconnected at once, and that handler
    // changes connections_ during the loop.
    QList<QTcpSocket*> idle;
    for (auto it = connections_.cbegin(); it != connections_.cend(); ++it)
        if (busy_.value(it.key()) == 0 && now - it.value() > kIdleMs) idle << it.key();
    for (QTcpSocket* socket : idle) {
        connections_.remove(socket);
        socket->disconnectFromHost();
    }
}

// An exact match, port included: on port 8080 "localhost:8080" passes, while "localhost" alone or
// another name resolving to this machine does not.
bool StandinHttpServer::hostAllowed(const QByteArray& host) const {
    const QByteArray port = QByteArray::number(port_);
    return host == "127.0.0.1:" + port || host == "localhost:" + port || host == "[::1]:" + port;
}

// Returns true on every path, which tells Qt that the request is taken; the answer itself may come
// later.
bool StandinHttpServer::handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) {
    socket->setProperty("kestrovanInBody", false);
    if (connections_.contains(socket)) connections_[socket] = nowMs();
    auto exchange = std::make_shared<HttpExchange>(this, socket);
    exchange->method = methodName(request.method());
    const QUrl url = request.url();
    // Kept percent-encoded so that an encoded slash, "%2F", stays inside its segment when dispatch
    // splits the path. Handlers therefore receive encoded captures.
    exchange->path = url.path(QUrl::FullyEncoded);
    exchange->rawQuery = url.query(QUrl::FullyEncoded).toLatin1();
    exchange->query = QUrlQuery(url.query(QUrl::FullyEncoded));
    for (const auto& [name, value] : request.headers()) exchange->headers.append({name.toLower(), value});
    exchange->body = request.body();
    // live_ keeps the exchange alive until exchangeFinished. This and the busy count come before
    // any answer, since an answer ending inside sendError would find no count to lower and leave
    // the socket busy.
    live_.emplace(exchange.get(), exchange);
    busy_[socket] += 1;

    if (!hostAllowed(exchange->header("host"))) {
        exchange->sendError(ErrorForm::plain, 400, QStringLiteral("Unknown host."));
        return true;
    }
    // A true result means that the script has taken over the exchange, so the route must not run
    // here as well.
    if (faults_ && faults_->apply(exchange, this)) return true;
    dispatch(exchange);
    return true;
}

// Tries the routes in the order they were added and runs the first that fits both path and method.
// A path that fits only under other methods gets 405 with those methods listed; otherwise it gets
// 404.
void StandinHttpServer::dispatch(const ExchangePtr& exchange) {
    const QStringList segments = exchange->path.split(QLatin1Char('/'));
    QByteArrayList allowed;
    for (const Route& route : routes_) {
        // Segment counts must be equal, so "/a/" (three segments) does not match the pattern "/a"
        // (two).
        if (route.segments.size() != segments.size()) continue;
        QStringList captures;
        bool match = true;
        for (qsizetype i = 0; i < segments.size() && match; ++i) {
            if (route.segments[i] == QStringLiteral("*")) captures << segments[i];
            else match = route.segments[i] == segments[i];
        }
        if (!match) continue;
        if (route.method != exchange->method) {
            if (!allowed.contains(route.method)) allowed << route.method;
            continue;
        }
        if (exchange->body.size() > route.bodyLimit) {
            exchange->sendError(route.form, 413, QStringLiteral("Request body is too large."),
                                QStringLiteral("payload_too_large"));
            return;
        }
        try {
            // Only what the handler throws before it returns is caught below.
            route.handler(exchange, captures);
        } catch (const RequestError& error) {
            exchange->sendError(route.form, error);
        } catch (const std::exception& error) {
            qWarning().noquote() << "request failed:" << exchange->method << exchange->path << error.what();
            exchange->sendError(route.form, 500, QStringLiteral("Internal error."), QStringLiteral("internal_error"), true);
        }
        return;
    }
    if (!allowed.isEmpty()) {
        exchange->sendError(ErrorForm::plain, 405, QStringLiteral("Method not allowed."), {}, false,
                            {{"allow", allowed.join(", ")}});
        return;
    }
    exchange->sendError(ErrorForm::plain, 404, QStringLiteral("Not found."));
}

void StandinHttpServer::missingHandler(const QHttpServerRequest&, QTcpSocket* socket) {
    socket->disconnectFromHost();
}

void StandinHttpServer::exchangeFinished(HttpExchange* exchange, QTcpSocket* socket) {
    // A socket that has disconnected is no longer in busy_; without this check the subtraction
    // would insert its dead pointer with a count of -1.
    if (socket && busy_.contains(socket)) {
        busy_[socket] -= 1;
        // Idle time starts at the end of the answer. Without this, a connection whose answer took
        // 40 seconds would be over the 30-second limit as soon as it ended.
        if (connections_.contains(socket)) connections_[socket] = nowMs();
    }
    if (requestLog_) requestLog_(*exchange);
    // The exchange may be finishing from inside one of its own calls: let it go afterwards.
    QMetaObject::invokeMethod(this, [this, exchange] { live_.erase(exchange); }, Qt::QueuedConnection);
}

void StandinHttpServer::stopAccepting() {
    accepting_ = false;
    if (listener_) listener_->close();
}

// Polls about every 20 ms until live_ is empty or the limit has passed, and returns without saying
// which. The co_await is essential: exchanges leave live_ through queued calls, which need the
// event loop to run.
QCoro::Task<void> StandinHttpServer::waitForAnswers(std::chrono::milliseconds limit) {
    QElapsedTimer timer;
    timer.start();
    while (!live_.empty() && timer.elapsed() < limit.count()) {
        QTimer tick;
        tick.setSingleShot(true);
        tick.start(20);
        co_await tick;
    }
}

void StandinHttpServer::closeAllConnections() {
    // Works on a copy of the keys, because abort() emits disconnected and its handler removes
    // entries. Unsent data is dropped.
    const auto sockets = connections_.keys();
    for (QTcpSocket* socket : sockets) socket->abort();
    connections_.clear();
}

}  // namespace kestrovan::standin
