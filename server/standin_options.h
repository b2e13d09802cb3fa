#pragma once

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace kestrovan::standin {

// What the command line asks of the stand-in.
struct StandinOptions {
    enum class Command { serve, addUser, setPassword, help };

    Command command = Command::serve;
    QString email;  // for addUser and setPassword
    QString dataDir;
    quint16 port = 0;
    qint64 accessTtlSeconds = 3600;
    qint64 refreshTtlSeconds = 2'592'000;
    qint64 downloadTtlSeconds = 900;
    int streamDelayMs = 40;
    QString crashProject = QStringLiteral("1");
    std::optional<QString> crashKey;
    bool recordBodies = false;
    QString tlsCert;
    QString tlsKey;
};

// "$XDG_STATE_HOME/kestrovan-standin", else "~/.local/state/kestrovan-standin".
QString defaultDataDir();

// The options of `arguments` (the program name excluded), or the usage error to print.
std::variant<StandinOptions, QString> parseStandinOptions(const QStringList& arguments);

QString standinUsage();

}  // namespace kestrovan::standin
