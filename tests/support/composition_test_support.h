#pragma once

// Helpers of the composition preview tests: the preview's log captured for one test, and a host
// clock moved by hand.

#include "host/composition/composition_log.h"
#include "host/composition/host_time.h"

#include <QRegularExpression>
#include <QStringList>

#include <atomic>
#include <memory>
#include <mutex>

namespace kestrovan::testkit {

// Log lines captured for the length of a test.
class CapturedLog {
public:
    CapturedLog() {
        setCompositionLogSinkForTesting([this](const QString& line) {
            std::lock_guard lock(mutex_);
            lines_ << line;
        });
    }
    ~CapturedLog() { setCompositionLogSinkForTesting({}); }
    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    QStringList matching(const QString& pattern) const {
        QStringList found;
        const QRegularExpression re(pattern);
        for (const QString& line : lines())
            if (re.match(line).hasMatch()) found << line;
        return found;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

private:
    mutable std::mutex mutex_;
    QStringList lines_;
};

// A clock the test moves by hand.
struct ManualClock {
    std::shared_ptr<std::atomic<double>> now = std::make_shared<std::atomic<double>>(100.0);
    HostTimeSource source() const {
        return [now = now] { return now->load(); };
    }
    void advance(double seconds) { now->store(now->load() + seconds); }
};

}  // namespace kestrovan::testkit
