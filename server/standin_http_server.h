#pragma once

#include "server/http_exchange.h"

#include <QtHttpServer/QAbstractHttpServer>

#include <qcoro/qcorotask.h>

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QTcpServer>
#include <QTimer>

#include <functional>
#include <map>
#include <set>
#include <vector>

namespace kestrovan::standin {

class FaultScript;

// Body limits by endpoint family.
inline constexpr qint64 kSmallBodyLimit = 16 * 1024;
inline constexpr qint64 kDefaultBodyLimit = 64 * 1024;
inline constexpr qint64 kAiBodyLimit = 512 * 1024;
inline constexpr qint64 kAnalyticsBodyLimit = 2 * 1024 * 1024;
inline constexpr qint64 kEnvelopeBodyLimit = 262'144 + 4'096;
// Past this a request is not read on: the connection closes.
inline constexpr qint64 kHardBodyLimit = 4 * 1024 * 1024;

// The stand-in's HTTP front: Qt's request parser behind a guard that refuses oversized heads and
// bodies before they are read, a route table matched on path segments ("*" is one segment), the
// host check against DNS rebinding, the fault script and the request log.
class StandinHttpServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    using Handler = std::function<void(const ExchangePtr&, const QStringList& captures)>;

    explicit StandinHttpServer(QObject* parent = nullptr);
    ~StandinHttpServer() override;

    void addRoute(const QByteArray& method, const QString& pattern, ErrorForm form, qint64 bodyLimit, Handler handler);
    void setFaultScript(FaultScript* faults) { faults_ = faults; }
    void setRequestLog(std::function<void(const HttpExchange&)> log) { requestLog_ = std::move(log); }

    // Listens on 127.0.0.1; 0 picks a free port. False with `error` set when it cannot.
    bool listenLoopback(quint16 port, bool tls, const QString& certFile, const QString& keyFile, QString* error,
                        bool* portTaken);
    quint16 port() const { return port_; }

    // The quit sequence: no new connections, then the answers in flight (at most `limit`), then
    // every connection closes.
    void stopAccepting();
    QCoro::Task<void> waitForAnswers(std::chrono::milliseconds limit);
    void closeAllConnections();
    int liveExchanges() const { return int(live_.size()); }

    // Called by an exchange when its answer has ended.
    void exchangeFinished(HttpExchange* exchange, QTcpSocket* socket);
    // Runs the route of an exchange as if no fault were scripted.
    void dispatch(const ExchangePtr& exchange);

protected:
    bool handleRequest(const QHttpServerRequest& request, QTcpSocket* socket) override;
    void missingHandler(const QHttpServerRequest& request, QTcpSocket* socket) override;

private:
    struct Route {
        QByteArray method;
        QStringList segments;
        ErrorForm form;
        qint64 bodyLimit;
        Handler handler;
    };
    template <typename Base>
    friend class GuardedServer;
    void guardConnection(QTcpSocket* socket);
    void guardRead(QTcpSocket* socket);
    void closeIdleConnections();
    bool hostAllowed(const QByteArray& host) const;

    std::vector<Route> routes_;
    FaultScript* faults_ = nullptr;
    std::function<void(const HttpExchange&)> requestLog_;
    QTcpServer* listener_ = nullptr;
    quint16 port_ = 0;
    std::map<HttpExchange*, ExchangePtr> live_;
    QHash<QTcpSocket*, qint64> connections_;  // socket → last activity (ms since epoch)
    QHash<QTcpSocket*, int> busy_;            // socket → answers in flight
    QTimer idleTimer_;
    bool accepting_ = true;
};

}  // namespace kestrovan::standin
