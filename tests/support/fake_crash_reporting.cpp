/*
 * Turns reported errors and activities into list entries a test can read, and ties the
 * process-wide instance to this object's lifetime.
 */
#include "tests/support/fake_crash_reporting.h"

#include <memory>
#include <stdexcept>

namespace kestrovan::testkit {

FakeCrashReporting::FakeCrashReporting() { CrashReporting::setInstance(this); }

FakeCrashReporting::~FakeCrashReporting() {
    // Another instance may have been set since, and that one must stay in place.
    if (&CrashReporting::instance() == this) CrashReporting::setInstance(nullptr);
}

void FakeCrashReporting::captureFailure(std::exception_ptr error, const QString&, FailureOperation operation,
                                        const FailureDetails& details) {
    QString message;
    try {
        // Rethrowing gives access to what(); a null or non-standard exception leaves the message
        // empty.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        message = QString::fromUtf8(e.what());
    } catch (...) {
    }
    failures.append({message, operation, details, error});
}

std::function<void()> FakeCrashReporting::beginActivity(DiagnosticActivity activity) {
    activities.append({activity, false});
    const auto index = activities.size() - 1;
    auto done = std::make_shared<bool>(false);
    // An index survives reallocation as the list grows; entries must not be removed before the
    // callback runs.
    return [this, index, done] {
        if (*done) return;
        *done = true;
        activities[index].ended = true;
    };
}

}  // namespace kestrovan::testkit
