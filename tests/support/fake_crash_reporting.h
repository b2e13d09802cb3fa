/*
 * Stands in for crash reporting with plain public fields: queries answer from values the test
 * sets, and calls from the code under test leave counts or list entries. Construction makes it the
 * current instance, so create it before the code that looks that instance up. Writing a field
 * directly notifies nobody, while setEnabled and show do.
 */
#pragma once

#include "app/diagnostics/crash_reporting.h"

#include <QList>
#include <QString>

namespace kestrovan::testkit {

// Records every failure and activity; installs itself as the process-wide instance while alive.
class FakeCrashReporting final : public CrashReporting {
public:
    struct Failure {
        QString message;  // what() of the error, when it is a std::exception
        FailureOperation operation;
        FailureDetails details;
        // Kept so a test can rethrow it and check its type.
        std::exception_ptr error;
    };
    struct Activity {
        DiagnosticActivity activity;
        // Turns true when the callback returned by beginActivity is first run.
        bool ended = false;
    };

    FakeCrashReporting();
    ~FakeCrashReporting() override;

    void captureFailure(std::exception_ptr error, const QString& stackTrace, FailureOperation operation,
                        const FailureDetails& details = {}) override;
    std::function<void()> beginActivity(DiagnosticActivity activity) override;
    bool enabled() const override { return enabledValue; }
    // Counts the call and leaves startedValue alone, so started() doesn't change by itself.
    void start() override { ++starts; }
    bool busy() const override { return busyValue; }
    bool started() const override { return startedValue; }
    std::optional<QString> statusMessage() const override { return status; }
    void setEnabled(bool value) override {
        // Logged even when the value is the same as before.
        enabledRequests.append(value);
        enabledValue = value;
        notifyChanged();
    }
    void sendTestReport() override { ++testReports; }
    // Changes what the card shows and tells its listeners.
    void show(bool enabled, bool busy, bool started, std::optional<QString> message) {
        enabledValue = enabled;
        busyValue = busy;
        startedValue = started;
        status = std::move(message);
        // Comes after all four assignments, so listeners never see a half-updated state.
        notifyChanged();
    }

    QList<Failure> failures;
    QList<Activity> activities;
    int starts = 0;
    bool enabledValue = true;
    bool busyValue = false;
    bool startedValue = false;
    std::optional<QString> status;
    QList<bool> enabledRequests;
    int testReports = 0;
};

}  // namespace kestrovan::testkit
