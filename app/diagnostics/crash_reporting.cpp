/*
 * Holds the process-wide choice of reporting service and the parts shared by its implementations:
 * context tags, change listeners and the start-up decision. An installed service takes precedence;
 * otherwise the application's own is created on demand.
 */
#include "app/diagnostics/crash_reporting.h"

#include "app/diagnostics/crash_reporting_preference.h"
#include "app/diagnostics/crash_reporting_service.h"
#include "app/util/app_support_paths.h"

namespace kestrovan {
namespace {

// Created at the first use and never destroyed: captures may still be under way while the
// process ends.
CrashReporting& applicationService() {
    static CrashReportingService* service = new CrashReportingService();
    return *service;
}

// Returns a reference to the pointer, so setInstance can assign through it.
CrashReporting*& installed() {
    static CrashReporting* service = nullptr;
    return service;
}

}  // namespace

CrashReporting& CrashReporting::instance() {
    CrashReporting* service = installed();
    return service ? *service : applicationService();
}

void CrashReporting::setContextTagsProvider(const void* owner, ContextTagsProvider provider) {
    contextTagsOwner_ = owner;
    contextTagsProvider_ = std::move(provider);
}

void CrashReporting::clearContextTagsProvider(const void* owner) {
    // If a second owner has since set its provider, a late clear by the first leaves that provider
    // in place.
    if (owner != contextTagsOwner_) return;
    contextTagsOwner_ = nullptr;
    contextTagsProvider_ = {};
}

void CrashReporting::setInstance(CrashReporting* service) { installed() = service; }

int CrashReporting::addChangeListener(std::function<void()> listener) {
    const int id = nextListenerId_++;
    changeListeners_.insert(id, std::move(listener));
    return id;
}

void CrashReporting::removeChangeListener(int id) { changeListeners_.remove(id); }

void CrashReporting::notifyChanged() {
    // A listener may remove itself while being told.
    const auto listeners = changeListeners_;
    // Runs over the copy: a listener removed during the round is still called in it, and one added
    // waits for the next round.
    for (const auto& listener : listeners) listener();
}

QString CrashReporting::preferenceDirectory() const { return appSupportDirectoryPath(); }

bool CrashReporting::loadPreference() {
    const QString support = preferenceDirectory();
    const bool enabled = CrashReportingPreference::read(support);
    // Comes before both branches, so an implementation knows the stored choice by the time start()
    // runs.
    preferenceRead(enabled);
    if (enabled) {
        start();
        return true;
    }
    CrashReportingPreference::removeLeftovers(support);
    return false;
}

}  // namespace kestrovan
