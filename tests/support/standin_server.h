#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QNetworkReply>
#include <QPair>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <vector>

namespace kestrovan::testkit {

// The loopback stand-in server for HTTP client tests: the built kestrovan-standin on a temporary data
// folder and a free port. Accounts are made with passwords generated at run time. At teardown it
// gets SIGTERM and must exit 0, so a crash fails the test that caused it.
class StandinServer {
public:
    struct Options {
        QStringList arguments;                  // e.g. {"--access-ttl", "1"}
        QMap<QString, QString> environment;     // e.g. FFMPEG_BINARY_PATH
        std::optional<QString> dataDir;         // another folder than a fresh temporary one
    };

    StandinServer();
    ~StandinServer();

    // Runs `--add-user` before the start; answers the password it made.
    QString addUser(const QString& email);
    // Starts the program and waits at most 10 s for its readiness line; false when it did not come.
    bool start(const Options& options = {});
    // SIGTERM and the exit status (-1 when it did not end within 10 s).
    int stop();

    QString baseUrl() const { return baseUrl_; }
    QString dsn() const { return dsn_; }
    QString dataDir() const { return dataDir_; }
    quint16 port() const { return port_; }
    QStringList startLines() const { return startLines_; }
    QString errorOutput();

    // Writes "faults.json" (mode 0600) with these rules.
    void writeFaults(const nlohmann::ordered_json& rules);
    // The lines of a ".jsonl" file of the data folder.
    std::vector<nlohmann::ordered_json> readJsonLines(const QString& name) const;

    // A password of 20 random characters.
    static QString makePassword();
    // Signs in through the API; answers the session object.
    nlohmann::ordered_json signIn(const QString& email, const QString& password);

    // Runs the program with these arguments (data folder added) and standard input; answers the
    // exit status and fills the output texts.
    int runCommand(const QStringList& arguments, const QByteArray& input, QString* errorText = nullptr);

private:
    QTemporaryDir temporary_;
    QString dataDir_;
    std::unique_ptr<QProcess> process_;
    QString baseUrl_;
    QString dsn_;
    quint16 port_ = 0;
    QStringList startLines_;
    QByteArray errors_;
};

// A finished HTTP exchange as the client saw it.
struct HttpResult {
    int status = 0;
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QList<QPair<QByteArray, QByteArray>> headers;  // names in lower case
    QByteArray header(const QByteArray& lowerName) const;
    nlohmann::ordered_json json() const;  // null when the body is not JSON
};

// Sends one request with QNetworkAccessManager and waits at most `timeoutMs`.
HttpResult httpRequest(const QByteArray& method, const QString& url, const QByteArray& body = {},
                       const QList<QPair<QByteArray, QByteArray>>& headers = {}, int timeoutMs = 20000);

// Writes raw bytes on a fresh loopback connection and answers what comes back before the server
// closes it or `timeoutMs` passes.
QByteArray rawExchange(quint16 port, const QByteArray& bytes, int timeoutMs = 3000);

}  // namespace kestrovan::testkit
