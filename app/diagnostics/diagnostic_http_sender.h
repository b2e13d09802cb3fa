#pragma once

#include <nlohmann/json.hpp>

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <memory>
#include <optional>

namespace kestrovan {

class HttpClient;

// One answer of the crash-reporting service. Status 0 stands for no answer at all.
struct DiagnosticResponse {
    int statusCode = 0;
    std::optional<std::chrono::seconds> retryDelay;
};

// The delay the service asks for through "retry-after" and its rate-limit header (each absent when
// the answer lacks it), limited to 1 s .. 1 day; none when it asks for none.
std::optional<std::chrono::seconds> retryDelayFromHeaders(int statusCode, const std::optional<QString>& retryAfter,
                                                          const std::optional<QString>& rateLimit);

// Posts one event as a one-item envelope to the crash-reporting service named by a DSN
// ("https://<public key>@<host>/<project>"). Only the public key is sent.
class DiagnosticHttpSender {
public:
    // Throws std::invalid_argument for a DSN without a project path segment.
    explicit DiagnosticHttpSender(const QString& dsn);
    ~DiagnosticHttpSender();

    const QUrl& endpoint() const { return endpoint_; }
    const QString& publicKey() const { return publicKey_; }

    // Three lines: {"event_id"}, {"type":"event","length":<payload bytes>}, the compact payload
    // without a line end. Throws for text that is not UTF-8.
    static QByteArray envelopeBody(const nlohmann::ordered_json& event);

    // The service's status and retry delay. Redirects are not followed; a request still running
    // after 12 s is aborted, and an answer whose body passes a few kilobytes is ended there (its
    // status still counts). Throws the network error when no answer came.
    QCoro::Task<DiagnosticResponse> send(nlohmann::ordered_json event);

    // Cancels whatever is in flight; later sends fail.
    void close();

    void setAbortTimeoutForTesting(std::chrono::milliseconds timeout) { abortTimeout_ = timeout; }

private:
    std::unique_ptr<HttpClient> client_;
    QUrl endpoint_;
    QString publicKey_;
    bool closed_ = false;
    std::chrono::milliseconds abortTimeout_{12'000};
};

}  // namespace kestrovan
