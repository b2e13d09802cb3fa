#pragma once

#include <QByteArray>
#include <QString>
#include <QThread>

#include <atomic>
#include <memory>

class QTcpServer;
class QTcpSocket;

namespace kestrovan::testkit {

// A loopback HTTP server that misbehaves on purpose, answering every request in one way:
// `silent` accepts and never answers; `trickle` sends a head announcing a body, then one byte every
// `trickleMs`; `endless` answers 200 with a chunked body that never ends; `announcesHuge` sends a
// head announcing 3 GiB and then streams filler. It runs on a thread of its own, as a real server
// would, so that a client on the test's thread is never starved by it.
class StallingHttpServer {
public:
    enum class Mode { silent, trickle, endless, announcesHuge };

    explicit StallingHttpServer(Mode mode, int trickleMs = 300);
    ~StallingHttpServer();
    QString baseUrl() const;
    // Bytes of body written so far, over every connection.
    qint64 bodyBytesSent() const { return bodyBytesSent_; }

private:
    void serve(QTcpSocket* socket);
    void feed(QTcpSocket* socket);

    QThread thread_;
    QObject* context_ = nullptr;      // lives on thread_
    QTcpServer* listener_ = nullptr;  // lives on thread_
    quint16 port_ = 0;
    Mode mode_;
    int trickleMs_;
    std::atomic<qint64> bodyBytesSent_{0};
};

// The process's peak resident memory so far, in bytes (VmHWM), or -1 where it cannot be read.
qint64 peakResidentBytes();

}  // namespace kestrovan::testkit
