#pragma once

#include "app/diagnostics/failure_vocabulary.h"

#include <QMap>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>

namespace kestrovan {

// Optional details of one reported failure.
struct FailureDetails {
    QMap<QString, QString> contextTags;
    std::optional<int64_t> durationMs;
    std::optional<int64_t> exitCode;
};

// The crash and failure reporting service. One process-wide instance, off until the user's
// preference starts it; tests install their own. Never throws to its callers.
class CrashReporting {
public:
    virtual ~CrashReporting() = default;

    // Reports one caught failure. Does nothing for a cancellation or an error already reported.
    virtual void captureFailure(std::exception_ptr error, const QString& stackTrace, FailureOperation operation,
                                const FailureDetails& details = {}) = 0;

    // Marks an activity as running; the returned function ends it (a second call does nothing).
    virtual std::function<void()> beginActivity(DiagnosticActivity activity) = 0;

    virtual bool enabled() const { return false; }
    // A preference change or a test report is under way.
    virtual bool busy() const { return false; }
    // Reporting runs (collecting and sending).
    virtual bool started() const { return false; }
    // The last outcome shown to the user (a sent test report's id, a failure), if any.
    virtual std::optional<QString> statusMessage() const { return std::nullopt; }
    // Switches reporting on or off and stores the choice.
    virtual void setEnabled(bool value) {}
    // Sends one test event.
    virtual void sendTestReport() {}

    // Listeners told after enabled(), busy(), started() or statusMessage() changed. Answers an id
    // for removeChangeListener.
    int addChangeListener(std::function<void()> listener);
    void removeChangeListener(int id);

    // Starts collecting reports.
    virtual void start() {}

    // Starts the UI hang watchdog once reporting runs.
    virtual void startResponsivenessMonitor() {}
    // Told on every application lifecycle change once the first frame is shown.
    virtual void applicationBackgrounded(bool backgrounded) {}
    // Told once, when the lifecycle changes start being told, with whether the application is in
    // the foreground now.
    virtual void setObservingLifecycle(bool resumedNow) {}

    // Reads the user's preference: starts reporting when it allows, else removes what earlier
    // reporting left behind. Answers whether reporting was started. Never throws.
    bool loadPreference();

    // The tags a diagnostic event carries about the editor at that moment, from one provider at a
    // time. `owner` identifies who set it, so that only the same owner clears it.
    using ContextTagsProvider = std::function<QMap<QString, QString>()>;
    void setContextTagsProvider(const void* owner, ContextTagsProvider provider);
    void clearContextTagsProvider(const void* owner);
    const void* contextTagsOwner() const { return contextTagsOwner_; }
    // The provider's tags, or none without a provider.
    QMap<QString, QString> contextTags() const { return contextTagsProvider_ ? contextTagsProvider_() : QMap<QString, QString>{}; }

    static CrashReporting& instance();
    // Installs `service` as the process-wide instance (nullptr restores the application's own). Not owned.
    static void setInstance(CrashReporting* service);

protected:
    void notifyChanged();
    // Told what the stored preference says before reporting starts or its leftovers go.
    virtual void preferenceRead(bool enabled) {}
    // The folder of the preference file and of what reporting leaves behind.
    virtual QString preferenceDirectory() const;

private:
    QMap<int, std::function<void()>> changeListeners_;
    int nextListenerId_ = 1;
    const void* contextTagsOwner_ = nullptr;
    ContextTagsProvider contextTagsProvider_;
};

}  // namespace kestrovan
