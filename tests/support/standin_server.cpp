/*
 * Runs the program named by KESTROVAN_STANDIN_PROGRAM as a child process and talks to it through
 * its standard streams, files in its data folder, HTTP and raw TCP. start() reads the child's
 * output until a line gives the address; baseUrl_ and port_ come from that line, so signIn() needs
 * a successful start() first. runCommand(), and addUser() through it, use a separate short-lived
 * process on the same dataDir_. Error output of the long-running child gathers in errors_, which
 * the destructor prints when the exit status is not 0.
 */
#include "tests/support/standin_server.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTimer>

#include <signal.h>
#include <sys/stat.h>

#ifndef KESTROVAN_STANDIN_PROGRAM
#error "KESTROVAN_STANDIN_PROGRAM must name the built stand-in"
#endif

namespace kestrovan::testkit {

using Json = nlohmann::ordered_json;

StandinServer::StandinServer() {
    dataDir_ = temporary_.filePath(QStringLiteral("standin"));
}

// A child that was never started, or that a test has already stopped, is not judged here. The -1
// that stop() gives for a timeout or a crash counts as a failure too.
StandinServer::~StandinServer() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        const int status = stop();
        if (status != 0) {
            ADD_FAILURE_AT(__FILE__, __LINE__) << "the stand-in did not exit cleanly (status " << status << ")\n"
                                               << errors_.toStdString();
        }
    }
}

QString StandinServer::makePassword() {
    static const char alphabet[] = "abcdefghijkmnopqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789";
    QString password;
    // sizeof counts the closing null byte, hence the minus 1. That leaves 57 characters, and
    // bounded(57) gives an index from 0 to 56.
    for (int i = 0; i < 20; ++i) password += QLatin1Char(alphabet[QRandomGenerator::system()->bounded(int(sizeof alphabet - 1))]);
    return password;
}

// Answers -1 when the program does not start, runs longer than 30 s or crashes. The first two
// return early and leave `errorText` untouched.
int StandinServer::runCommand(const QStringList& arguments, const QByteArray& input, QString* errorText) {
    QProcess process;
    process.setProgram(QStringLiteral(KESTROVAN_STANDIN_PROGRAM));
    process.setArguments(QStringList{QStringLiteral("--data"), dataDir_} + arguments);
    process.start();
    if (!process.waitForStarted(10000)) return -1;
    process.write(input);
    // Closing the channel gives the child an end of input once the bytes are written; a program
    // that reads to the end would otherwise wait until the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(30000)) {
        process.kill();
        process.waitForFinished();
        return -1;
    }
    if (errorText) *errorText = QString::fromUtf8(process.readAllStandardError());
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString StandinServer::addUser(const QString& email) {
    const QString password = makePassword();
    QString errors;
    // The password goes in as a line on standard input, so it does not show in the process
    // arguments. A failure marks the test as failed but does not end it, and the password is still
    // returned.
    const int status = runCommand({QStringLiteral("--add-user"), email}, password.toUtf8() + '\n', &errors);
    if (status != 0) ADD_FAILURE() << "--add-user failed: " << errors.toStdString();
    return password;
}

bool StandinServer::start(const Options& options) {
    // The change lasts for later calls as well. An addUser() made before this point has written to
    // the earlier folder.
    if (options.dataDir) dataDir_ = *options.dataDir;
    process_ = std::make_unique<QProcess>();
    process_->setProgram(QStringLiteral(KESTROVAN_STANDIN_PROGRAM));
    // Port 0 lets the system choose a free port, so tests running side by side do not collide; the
    // real number is read back below.
    process_->setArguments(QStringList{QStringLiteral("--data"), dataDir_, QStringLiteral("--port"), QStringLiteral("0")} +
                           options.arguments);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // insert() replaces an inherited variable of the same name, so the options win over the system
    // environment.
    for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it)
        environment.insert(it.key(), it.value());
    process_->setProcessEnvironment(environment);
    QObject::connect(process_.get(), &QProcess::readyReadStandardError, [this] {
        errors_ += process_->readAllStandardError();
    });
    process_->start();
    if (!process_->waitForStarted(10000)) return false;
    QDeadlineTimer deadline(10000);
    QByteArray pending;
    while (!deadline.hasExpired()) {
        // Buffered lines are used up before the state is looked at, so output written just before
        // the child ended is still read.
        if (!process_->canReadLine()) {
            if (process_->state() == QProcess::NotRunning) return false;
            // Waits in steps of 1 to 100 ms: with 250 ms left it waits 100, with 40 left it waits
            // 40.
            process_->waitForReadyRead(int(std::max<qint64>(1, std::min<qint64>(100, deadline.remainingTime()))));
            continue;
        }
        const QString line = QString::fromUtf8(process_->readLine()).trimmed();
        startLines_ << line;
        // The prefix is 11 characters long. Reading ends at the "listening on " line, so dsn_ is
        // filled only when this line comes first.
        if (line.startsWith(QStringLiteral("crash dsn: "))) dsn_ = line.mid(11);
        if (line.startsWith(QStringLiteral("listening on "))) {
            baseUrl_ = line.mid(13);
            // The port is what follows the last colon, so an address ending in ":40123" gives
            // 40123.
            port_ = quint16(baseUrl_.section(QLatin1Char(':'), -1).toUInt());
            return true;
        }
    }
    return false;
}

int StandinServer::stop() {
    // With nothing running, this answers the status of the earlier exit, so a second call gives
    // the same result as the first.
    if (!process_ || process_->state() == QProcess::NotRunning)
        return process_ && process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
    ::kill(pid_t(process_->processId()), SIGTERM);
    if (!process_->waitForFinished(10000)) {
        process_->kill();
        process_->waitForFinished(5000);
        return -1;
    }
    // Picks up error output that the readyReadStandardError handler has not yet taken.
    errors_ += process_->readAllStandardError();
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1;
}

QString StandinServer::errorOutput() {
    if (process_) errors_ += process_->readAllStandardError();
    return QString::fromUtf8(errors_);
}

void StandinServer::writeFaults(const Json& rules) {
    const QString path = QDir(dataDir_).filePath(QStringLiteral("faults.json"));
    // The rules are written in full under another name first, so a reader of "faults.json" does
    // not meet a half-written document.
    const QString temporary = path + QStringLiteral(".new");
    QFile file(temporary);
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    Json document = Json::object();
    document["rules"] = rules;
    file.write(QByteArray::fromStdString(document.dump()));
    file.close();
    ::chmod(QFile::encodeName(temporary).constData(), 0600);
    // QFile::rename() does not replace an existing file, so the old one has to go first.
    QFile::remove(path);
    QFile::rename(temporary, path);
}

std::vector<Json> StandinServer::readJsonLines(const QString& name) const {
    std::vector<Json> lines;
    QFile file(QDir(dataDir_).filePath(name));
    if (!file.open(QIODevice::ReadOnly)) return lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.trimmed().isEmpty()) continue;
        // With exceptions off, a malformed line becomes a discarded value and keeps its place, so
        // the entries still match the non-blank lines. A file that cannot be opened gives an empty
        // list.
        lines.push_back(Json::parse(line.toStdString(), nullptr, false));
    }
    return lines;
}

Json StandinServer::signIn(const QString& email, const QString& password) {
    Json body = Json::object();
    body["email"] = email.toStdString();
    body["password"] = password.toStdString();
    const HttpResult result = httpRequest("POST", baseUrl_ + QStringLiteral("/api/desktop/auth/login"),
                                          QByteArray::fromStdString(body.dump()),
                                          {{"content-type", "application/json"}, {"accept", "application/json"}});
    // Any other status gives a JSON null, which callers can test with is_null().
    if (result.status != 200) return nullptr;
    return result.json();
}

// The comparison is exact, which works because httpRequest() stores the names in lower case. The
// first match wins when a header is repeated.
QByteArray HttpResult::header(const QByteArray& lowerName) const {
    for (const auto& [name, value] : headers)
        if (name == lowerName) return value;
    return {};
}

Json HttpResult::json() const {
    // A body that does not parse gives a discarded value instead of throwing; is_discarded() tells
    // it apart.
    return Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
}

HttpResult httpRequest(const QByteArray& method, const QString& url, const QByteArray& body,
                       const QList<QPair<QByteArray, QByteArray>>& headers, int timeoutMs) {
    // The manager is made at the first call and belongs to the application object, which must
    // exist by then.
    static QNetworkAccessManager* manager = new QNetworkAccessManager(QCoreApplication::instance());
    QNetworkRequest request{QUrl(url)};
    // Redirects are not followed, so a test sees the 3xx status and its headers itself.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* reply = body.isNull() && method != "POST" && method != "PATCH" && method != "PUT"
                               ? manager->sendCustomRequest(request, method)
                               : manager->sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    // abort() makes the reply emit finished(), which ends the loop below; a timeout therefore
    // comes back as a result with an error set.
    QObject::connect(&timer, &QTimer::timeout, reply, &QNetworkReply::abort);
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    timer.start(timeoutMs);
    if (!reply->isFinished()) loop.exec();
    HttpResult result;
    // Without any response the attribute is empty and the status becomes 0.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.error = reply->error();
    result.body = reply->readAll();
    for (const auto& [name, value] : reply->rawHeaderPairs()) result.headers.append({name.toLower(), value});
    reply->deleteLater();
    return result;
}

QByteArray rawExchange(quint16 port, const QByteArray& bytes, int timeoutMs) {
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), port);
    if (!socket.waitForConnected(3000)) return {};
    socket.write(bytes);
    socket.flush();
    QByteArray received;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // Stops once the peer has closed and nothing is left to read. The waits of 50 ms keep this
        // check and the time limit frequent.
        if (socket.state() != QAbstractSocket::ConnectedState && socket.bytesAvailable() == 0) break;
        if (socket.waitForReadyRead(50)) received += socket.readAll();
    }
    received += socket.readAll();
    return received;
}

}  // namespace kestrovan::testkit
