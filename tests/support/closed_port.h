#pragma once

#include <QHostAddress>
#include <QString>
#include <QTcpServer>

namespace kestrovan::testkit {

// "http://127.0.0.1:<port>" for a loopback port nothing listens on (a port just given up), so a client
// sees its connection refused.
inline QString closedLoopbackUrl() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

}  // namespace kestrovan::testkit
