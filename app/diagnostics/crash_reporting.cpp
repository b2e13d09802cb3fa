#include "app/diagnostics/crash_reporting.h"

#include "app/diagnostics/crash_reporting_preference.h"
#include "app/util/app_support_paths.h"

namespace kestrovan {
namespace {

class DisabledCrashReporting final : public CrashReporting {
public:
    void captureFailure(std::exception_ptr, const QString&, FailureOperation, const FailureDetails&) override {}
    std::function<void()> beginActivity(DiagnosticActivity) override { return [] {}; }
};

DisabledCrashReporting& disabledInstance() {
    static DisabledCrashReporting instance;
    return instance;
}

CrashReporting*& installed() {
    static CrashReporting* service = nullptr;
    return service;
}

}  // namespace

CrashReporting& CrashReporting::instance() {
    CrashReporting* service = installed();
    return service ? *service : disabledInstance();
}

void CrashReporting::setContextTagsProvider(const void* owner, ContextTagsProvider provider) {
    contextTagsOwner_ = owner;
    contextTagsProvider_ = std::move(provider);
}

void CrashReporting::clearContextTagsProvider(const void* owner) {
    if (owner != contextTagsOwner_) return;
    contextTagsOwner_ = nullptr;
    contextTagsProvider_ = {};
}

void CrashReporting::setInstance(CrashReporting* service) { installed() = service; }

bool CrashReporting::loadPreference() {
    const QString support = appSupportDirectoryPath();
    if (CrashReportingPreference::read(support)) {
        start();
        return true;
    }
    CrashReportingPreference::removeLeftovers(support);
    return false;
}

}  // namespace kestrovan
