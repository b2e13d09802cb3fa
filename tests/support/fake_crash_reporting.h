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
        std::exception_ptr error;
    };
    struct Activity {
        DiagnosticActivity activity;
        bool ended = false;
    };

    FakeCrashReporting();
    ~FakeCrashReporting() override;

    void captureFailure(std::exception_ptr error, const QString& stackTrace, FailureOperation operation,
                        const FailureDetails& details = {}) override;
    std::function<void()> beginActivity(DiagnosticActivity activity) override;
    bool enabled() const override { return true; }
    void start() override { ++starts; }

    QList<Failure> failures;
    QList<Activity> activities;
    int starts = 0;
};

}  // namespace kestrovan::testkit
