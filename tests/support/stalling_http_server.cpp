/*
 * Runs a TCP listener on its own thread and answers each connection according to the mode. The
 * constructor and destructor hand their work to that thread and block until it is done, so the
 * sockets are created, used and deleted there. serve writes the head once per connection; for the
 * two streaming modes feed then keeps the send buffer filled. The port is set before the
 * constructor returns, and the byte counter is atomic because the test reads it from outside.
 */
#include "tests/support/stalling_http_server.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace kestrovan::testkit {

StallingHttpServer::StallingHttpServer(Mode mode, int trickleMs) : mode_(mode), trickleMs_(trickleMs) {
    context_ = new QObject;
    context_->moveToThread(&thread_);
    thread_.start();
    // The thread must already be running and context_ moved to it, or this blocking call would
    // never return. It also means baseUrl has the port the system chose by the time a test can
    // call it.
    QMetaObject::invokeMethod(
        context_,
        [this] {
            listener_ = new QTcpServer;
            listener_->listen(QHostAddress::LocalHost, 0);
            port_ = listener_->serverPort();
            QObject::connect(listener_, &QTcpServer::newConnection, listener_, [this] {
                // One signal can stand for several waiting connections, so the queue is emptied
                // each time.
                while (QTcpSocket* socket = listener_->nextPendingConnection()) {
                    // The answer starts once the request's head has come.
                    QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] {
                        // A request may arrive in pieces, each raising readyRead. The first piece
                        // starts the answer; later bytes are read and dropped, a second request on
                        // the same connection included.
                        const bool started = socket->property("answering").toBool();
                        socket->readAll();
                        if (started) return;
                        socket->setProperty("answering", true);
                        serve(socket);
                    });
                }
            });
        },
        Qt::BlockingQueuedConnection);
}

StallingHttpServer::~StallingHttpServer() {
    QMetaObject::invokeMethod(
        context_,
        [this] {
            delete listener_;  // its sockets with it
            delete context_;
        },
        Qt::BlockingQueuedConnection);
    // Waiting matters because Qt aborts when a QThread is destroyed while still running.
    thread_.quit();
    thread_.wait();
}

QString StallingHttpServer::baseUrl() const { return QStringLiteral("http://127.0.0.1:%1").arg(port_); }

void StallingHttpServer::serve(QTcpSocket* socket) {
    switch (mode_) {
    case Mode::silent:
        return;
    case Mode::trickle: {
        socket->write("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 100000\r\n\r\n");
        // A child of the socket, so it stops when the connection's socket is deleted. At the
        // default 300 ms the announced 100000 bytes would take over eight hours.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket] {
            socket->write(" ");
            ++bodyBytesSent_;
        });
        timer->start(trickleMs_);
        return;
    }
    case Mode::endless:
        socket->write("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ntransfer-encoding: chunked\r\n\r\n");
        break;
    case Mode::announcesHuge:
        socket->write("HTTP/1.1 200 OK\r\ncontent-type: application/json\r\ncontent-length: 3221225472\r\n\r\n");
        break;
    }
    QObject::connect(socket, &QTcpSocket::bytesWritten, socket, [this, socket] { feed(socket); });
    feed(socket);
}

void StallingHttpServer::feed(QTcpSocket* socket) {
    // Keeps about a megabyte in flight, so the client is never short of bytes.
    static const QByteArray filler(256 * 1024, ' ');
    while (socket->state() == QAbstractSocket::ConnectedState && socket->bytesToWrite() < 1024 * 1024) {
        // A chunk is its size in hexadecimal, the data and a line end; 262144 bytes are announced
        // as "40000". The closing chunk of size 0 is never sent. The counter below takes the
        // filler without this framing.
        if (mode_ == Mode::endless) socket->write(QByteArray::number(filler.size(), 16) + "\r\n" + filler + "\r\n");
        else socket->write(filler);
        bodyBytesSent_ += filler.size();
    }
}

qint64 peakResidentBytes() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly)) return -1;
    // "VmHWM: 123456 kB" gives 123456 * 1024 = 126418944. The mark never falls, so a test has to
    // compare it with a reading taken before.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:")) return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

}  // namespace kestrovan::testkit
