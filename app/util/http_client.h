#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkReply>
#include <QPair>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

class QNetworkAccessManager;
class QSslConfiguration;
class QUrl;

namespace kestrovan {

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

// An exchange that ended without an answer: the connection failed, the TLS handshake failed or the
// exchange timed out. Its text is the caller's; `networkError` is the reply's own error.
class HttpTransportFailure : public std::runtime_error {
public:
    enum class Kind { socket, tlsHandshake, timeout };
    HttpTransportFailure(Kind kind, QNetworkReply::NetworkError networkError, const QString& message)
        : std::runtime_error(message.toStdString()), kind_(kind), networkError_(networkError) {}
    Kind kind() const { return kind_; }
    QNetworkReply::NetworkError networkError() const { return networkError_; }

private:
    Kind kind_;
    QNetworkReply::NetworkError networkError_;
};

// One HTTP client for one exchange with the web server. Its replies belong to it; closing it (or
// destroying it) aborts whatever still runs, so no connection outlives the request that made it.
class HttpClient {
public:
    explicit HttpClient(std::optional<std::chrono::milliseconds> connectTimeout);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Starts one request with the shared TLS configuration. `idleTimeout` ends the exchange when no
    // byte moves for that long (the connection time-out applies when it is not given).
    QNetworkReply* send(const QByteArray& method, const QUrl& url, const HttpHeaders& headers, const QByteArray& body,
                        std::optional<std::chrono::milliseconds> idleTimeout = std::nullopt);

    // Aborts every request of this client.
    void close();

private:
    std::unique_ptr<QNetworkAccessManager> manager_;
    std::optional<std::chrono::milliseconds> connectTimeout_;
};

// Limits of one exchange whose answer is read into memory: a server that trickles its answer or sends
// without end must neither hold the caller nor fill memory.
inline constexpr std::chrono::milliseconds kDefaultHttpIdleLimit{30'000};

struct HttpReplyLimits {
    std::chrono::milliseconds whole;  // from the request's start to the answer's last byte
    qint64 maxBodyBytes = 0;          // an answer announcing or bringing more ends the exchange
    // What may wait unread in memory; 0 gives room for twice the cap. An answer its reader takes
    // piece by piece (a stream, a download to disk) sets less, so a fast server cannot run ahead of it.
    qint64 bufferBytes = 0;
    // No byte in either direction for this long ends the exchange too: a server that stopped (or
    // froze) after the head, or mid-stream, is given up long before the whole limit.
    std::chrono::milliseconds idle = kDefaultHttpIdleLimit;
    // How long the server may work between the request's last byte and the answer's first; the idle
    // limit when not given. A request answered only once its work is done (a generation) sets more.
    std::optional<std::chrono::milliseconds> firstByte = std::nullopt;
};
// `stalled`: the idle limit ended it (no byte for too long); `timedOut`: the whole limit.
enum class HttpLimitHit { none, timedOut, tooLarge, stalled };

// Aborts `reply` when it passes one of `limits`; httpLimitHit tells afterwards which one ended it.
void limitHttpReply(QNetworkReply* reply, const HttpReplyLimits& limits);
HttpLimitHit httpLimitHit(const QNetworkReply* reply);
// Whether a limit on time (the whole or the idle one) ended the exchange.
inline bool isHttpTimeLimit(HttpLimitHit hit) { return hit == HttpLimitHit::timedOut || hit == HttpLimitHit::stalled; }

// Whether the exchange failed before any answer for want of a server: refused, unknown host, no
// route, the connection closed before an answer. Protocol errors and answers are not.
bool isHttpServerUnreachable(QNetworkReply::NetworkError error);

// What the user reads when the server cannot be reached at all, in every flow that talks to it.
QString serverUnreachableText();

// Whether any byte of the answer (its head included) arrived before the exchange ended.
bool httpAnswerBegan(const QNetworkReply* reply);

// A download written to disk as its bytes arrive.
struct HttpFileDownload {
    qint64 written = 0;
    bool writeFailed = false;
    int writeError = 0;  // the system's error of the failed write (errno), 0 when unknown
    bool tooLarge = false;  // more came than the answer announced, or than the cap
};

// Writes each piece of a 2xx answer's body to `file` as it arrives (other answers are drained and
// dropped), and ends the exchange when a write fails or the body passes its announced length or
// `maxBytes`. `onProgress` hears the bytes written so far and the announced length (-1 unknown).
// Pair it with limitHttpReply (a small bufferBytes) for the time limit and the announced size.
std::shared_ptr<HttpFileDownload> streamHttpReplyToFile(QNetworkReply* reply, QIODevice* file, qint64 maxBytes,
                                                       std::function<void(qint64 written, qint64 announced)> onProgress = {});

// A fresh client per request. Every client shares one TLS configuration, built at the first call:
// the system's roots plus "assets/certs/isrg_root_x1.pem" of the resources folder (the system's roots
// alone when that file cannot be read).
std::unique_ptr<HttpClient> createHttpClient(std::optional<std::chrono::milliseconds> connectTimeout = std::nullopt);

// The shared configuration (built at the first call).
QSslConfiguration sharedTlsConfiguration();

// Tests change the resources folder; the next client builds the configuration again.
void resetSharedTlsConfigurationForTesting();

}  // namespace kestrovan
