#pragma once

#include "app/diagnostics/durable_diagnostic_transport.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace kestrovan {

// How an exception was caught: the mechanism's label and whether the program handled it.
struct DiagnosticMechanism {
    QString type;
    bool handled = true;
};

// The editor's own small crash-reporting client: builds events from exceptions and stack traces,
// applies the before-send hook and hands the envelope to its transport. No breadcrumbs, no tracing,
// no statistics of its own.
class DiagnosticClient : public std::enable_shared_from_this<DiagnosticClient> {
public:
    using BeforeSend = std::function<std::optional<nlohmann::ordered_json>(nlohmann::ordered_json)>;
    using Transport = std::function<QCoro::Task<QString>(DiagnosticEnvelope)>;
    using ScopeTags = std::function<nlohmann::ordered_json()>;

    struct Options {
        QString release, dist, environment;
        BeforeSend beforeSend;
        Transport transport;
        int maxPendingCaptures = 10;
    };

    explicit DiagnosticClient(Options options);

    // The event id once the event was handed on, or the empty id (dropped, refused while
    // `maxPendingCaptures` are pending, not queued, or the client closed). The event is built after
    // the caller's turn of the event loop; `scopeTags` is asked then.
    static QCoro::Task<QString> captureException(std::shared_ptr<DiagnosticClient> client, std::exception_ptr error,
                                                 QString stackTrace, DiagnosticMechanism mechanism, ScopeTags scopeTags);

    // The same for an event built by the caller: the before-send hook, then the transport.
    static QCoro::Task<QString> captureEvent(std::shared_ptr<DiagnosticClient> client, nlohmann::ordered_json event);

    // The event as it would be sent (before-send applied), built at once; none when dropped.
    std::optional<nlohmann::ordered_json> buildEventNow(const std::exception_ptr& error, const QString& stackTrace,
                                                        const DiagnosticMechanism& mechanism, const nlohmann::ordered_json& tags);

    void close() { closed_ = true; }
    int pendingCaptures() const { return pending_; }

    // The event before the hook: ids, release identity, tags, the exception with its frames and the
    // images those frames lie in.
    nlohmann::ordered_json buildEvent(const std::exception_ptr& error, const QString& stackTrace,
                                      const DiagnosticMechanism& mechanism, const nlohmann::ordered_json& tags) const;

private:
    using EventBuilder = std::function<std::optional<nlohmann::ordered_json>()>;
    static QCoro::Task<QString> capture(std::shared_ptr<DiagnosticClient> client, EventBuilder build);

    Options options_;
    int pending_ = 0;
    bool closed_ = false;
};

}  // namespace kestrovan
