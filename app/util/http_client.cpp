#include "app/util/http_client.h"

#include "app/util/install_paths.h"

#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cerrno>
#include <mutex>

namespace kestrovan {
namespace {

struct SharedTls {
    std::mutex mutex;
    std::optional<QSslConfiguration> configuration;
};

SharedTls& sharedTls() {
    static SharedTls shared;
    return shared;
}

QSslConfiguration buildTlsConfiguration() {
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    QList<QSslCertificate> roots = QSslConfiguration::systemCaCertificates();
    QFile pem(appResourcePath(QStringLiteral("assets/certs"), QStringLiteral("isrg_root_x1.pem")));
    if (pem.open(QIODevice::ReadOnly)) {
        const QList<QSslCertificate> extra = QSslCertificate::fromData(pem.readAll(), QSsl::Pem);
        for (const QSslCertificate& certificate : extra)
            if (!certificate.isNull() && !roots.contains(certificate)) roots.append(certificate);
    }
    configuration.setCaCertificates(roots);
    return configuration;
}

}  // namespace

QSslConfiguration sharedTlsConfiguration() {
    SharedTls& shared = sharedTls();
    std::lock_guard lock(shared.mutex);
    if (!shared.configuration) shared.configuration = buildTlsConfiguration();
    return *shared.configuration;
}

void resetSharedTlsConfigurationForTesting() {
    SharedTls& shared = sharedTls();
    std::lock_guard lock(shared.mutex);
    shared.configuration.reset();
}

HttpClient::HttpClient(std::optional<std::chrono::milliseconds> connectTimeout)
    : manager_(std::make_unique<QNetworkAccessManager>()), connectTimeout_(connectTimeout) {
    manager_->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
}

HttpClient::~HttpClient() { close(); }

QNetworkReply* HttpClient::send(const QByteArray& method, const QUrl& url, const HttpHeaders& headers,
                                const QByteArray& body, std::optional<std::chrono::milliseconds> idleTimeout) {
    QNetworkRequest request(url);
    request.setSslConfiguration(sharedTlsConfiguration());
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    if (const auto limit = idleTimeout ? idleTimeout : connectTimeout_) request.setTransferTimeout(int(limit->count()));
    for (const auto& [name, value] : headers) request.setRawHeader(name, value);
    QNetworkReply* reply = body.isNull() ? manager_->sendCustomRequest(request, method)
                                         : manager_->sendCustomRequest(request, method, body);
    reply->setParent(manager_.get());
    return reply;
}

void HttpClient::close() {
    if (!manager_) return;
    const auto replies = manager_->findChildren<QNetworkReply*>();
    for (QNetworkReply* reply : replies)
        if (reply->isRunning()) reply->abort();
}

namespace {
constexpr const char* kLimitHitProperty = "kestrovanLimitHit";
constexpr const char* kAnswerBeganProperty = "kestrovanAnswerBegan";

void endForLimit(QNetworkReply* reply, HttpLimitHit hit) {
    if (!reply->isRunning() || httpLimitHit(reply) != HttpLimitHit::none) return;
    reply->setProperty(kLimitHitProperty, int(hit));
    reply->abort();
}
}  // namespace

void limitHttpReply(QNetworkReply* reply, const HttpReplyLimits& limits) {
    auto* timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply] { endForLimit(reply, HttpLimitHit::timedOut); });
    timer->start(limits.whole);
    // The idle limit starts again whenever a byte moves either way: sending a large body, the head,
    // every piece of the answer. Between the request's last byte and the answer's first the server
    // may work for as long as the exchange allows it to wait for a head.
    const auto idleMs = std::max(limits.idle, std::chrono::milliseconds(1));
    const auto headMs = std::max(limits.firstByte.value_or(limits.idle), std::chrono::milliseconds(1));
    auto* idle = new QTimer(reply);
    idle->setSingleShot(true);
    QObject::connect(idle, &QTimer::timeout, reply, [reply] { endForLimit(reply, HttpLimitHit::stalled); });
    idle->start(idleMs);
    QObject::connect(reply, &QNetworkReply::uploadProgress, idle, [idle, reply] {
        if (idle->isActive() && !httpAnswerBegan(reply)) idle->start();
    });
    QObject::connect(reply, &QNetworkReply::requestSent, idle, [idle, reply, headMs] {
        if (idle->isActive() && !httpAnswerBegan(reply)) idle->start(headMs);
    });
    const auto answered = [reply, idle, idleMs] {
        reply->setProperty(kAnswerBeganProperty, true);
        if (idle->isActive()) idle->start(idleMs);
    };
    QObject::connect(reply, &QNetworkReply::downloadProgress, idle, [answered](qint64 received, qint64) {
        if (received > 0) answered();
    });
    QObject::connect(reply, &QNetworkReply::metaDataChanged, idle, answered);
    QObject::connect(reply, &QIODevice::readyRead, idle, answered);
    QObject::connect(reply, &QNetworkReply::finished, idle, &QTimer::stop);
    QObject::connect(reply, &QNetworkReply::finished, timer, &QTimer::stop);
    const qint64 maxBytes = limits.maxBodyBytes;
    // The network thread stops reading once this much waits here, so a fast server cannot fill memory
    // ahead of the checks below. It hands over whole blocks and may stop short of the size: room for
    // twice the cap lets an answer that goes on show that it passed the cap.
    reply->setReadBufferSize(limits.bufferBytes > 0 ? limits.bufferBytes : 2 * maxBytes + 64 * 1024);
    // A request with a body starts on a queued call, and the size given before that start never reaches
    // the network thread: it is given again from a call queued behind the start, so it is in place there
    // before the first byte of the answer is read.
    QMetaObject::invokeMethod(
        reply, [reply] { reply->setReadBufferSize(reply->readBufferSize()); }, Qt::QueuedConnection);
    QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBytes] {
        // Qt's network thread drops a read buffer size that reaches it before the request has started
        // there, and then reads a chunked answer without end: it is given again once the answer began.
        reply->setReadBufferSize(reply->readBufferSize());
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        if (known && announced > maxBytes) endForLimit(reply, HttpLimitHit::tooLarge);
    });
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, maxBytes](qint64 received, qint64) {
        if (received > maxBytes) endForLimit(reply, HttpLimitHit::tooLarge);
    });
    QObject::connect(reply, &QIODevice::readyRead, reply, [reply, maxBytes] {
        if (reply->bytesAvailable() > maxBytes) endForLimit(reply, HttpLimitHit::tooLarge);
    });
}

HttpLimitHit httpLimitHit(const QNetworkReply* reply) {
    return HttpLimitHit(reply->property(kLimitHitProperty).toInt());
}

bool httpAnswerBegan(const QNetworkReply* reply) {
    return reply->property(kAnswerBeganProperty).toBool() ||
           reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
}

bool isHttpServerUnreachable(QNetworkReply::NetworkError error) {
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

QString serverUnreachableText() {
    return QStringLiteral("Kestrovan can't reach its server. Check your connection; it will retry.");
}

std::shared_ptr<HttpFileDownload> streamHttpReplyToFile(QNetworkReply* reply, QIODevice* file, qint64 maxBytes,
                                                       std::function<void(qint64, qint64)> onProgress) {
    auto download = std::make_shared<HttpFileDownload>();
    const auto take = [reply, file, maxBytes, download, onProgress = std::move(onProgress)] {
        if (!reply->isOpen()) return;  // aborted
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray piece = reply->readAll();
        if (status < 200 || status > 299 || download->writeFailed || download->tooLarge || piece.isEmpty()) return;
        bool known = false;
        const qint64 announced = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
        const bool identity = reply->rawHeader("content-encoding").trimmed().isEmpty() ||
                              reply->rawHeader("content-encoding").trimmed().compare("identity", Qt::CaseInsensitive) == 0;
        const qint64 cap = known && identity ? std::min(announced, maxBytes) : maxBytes;
        if (download->written + piece.size() > cap) {
            download->tooLarge = true;
            endForLimit(reply, HttpLimitHit::tooLarge);
            return;
        }
        errno = 0;
        if (file->write(piece) != piece.size()) {
            download->writeFailed = true;
            download->writeError = errno;
            reply->abort();
            return;
        }
        download->written += piece.size();
        if (onProgress) onProgress(download->written, known ? announced : -1);
    };
    QObject::connect(reply, &QIODevice::readyRead, reply, take);
    // The last piece may come with the end of the exchange.
    QObject::connect(reply, &QNetworkReply::finished, reply, take);
    return download;
}

std::unique_ptr<HttpClient> createHttpClient(std::optional<std::chrono::milliseconds> connectTimeout) {
    sharedTlsConfiguration();
    return std::make_unique<HttpClient>(connectTimeout);
}

}  // namespace kestrovan
