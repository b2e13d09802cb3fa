/*
 * Starts an export from a press of the user and keeps the controller's busy flags right around it.
 * startExport chooses between the timeline and the single loaded video, and lets failures through
 * to its caller once the flags are reset. relinkAndExport first recovers a source that the last
 * export could not read, then runs startExport as a fresh export. After waiting for a recovery,
 * both check that the environment is still mounted before going on.
 */
#include "app/export/export_entry.h"

#include "app/diagnostics/crash_reporting.h"
#include "app/export/composite_export.h"
#include "app/export/export_controller.h"
#include "app/export/export_environment.h"
#include "app/export/export_failure_message.h"
#include "app/export/timeline_composite_export.h"
#include "app/models/export_status_sink.h"
#include "app/util/stack_trace.h"

namespace kestrovan {
namespace {

QCoro::Task<void> exportComposite(ExportServices s) {
    ExportJob job = s.takeJob();
    // The timeline is dereferenced unchecked, so a job must carry one, even if it has no clips.
    // With clips, this first job only supplies the settings for the recovery.
    if (!job.document.timeline->videoClips.empty()) {
        // The call's argument temporaries end before the await: GCC 12 mishandles temporaries that live
        // across a suspension.
        QCoro::Task<bool> recovery =
            recoverExportMedia(*s.controller, *s.environment, *s.project, job.settings, s.openMissingMediaDialog);
        const bool ready = co_await std::move(recovery);
        if (!ready || !s.environment->mounted()) co_return;
        // The recovery may have relinked media: the run works from the project as it now stands.
        job = s.takeJob();
        co_await exportTimelineComposite(s, std::move(job));
        co_return;
    }
    co_await exportLoadedVideo(s, std::move(job));
}

}  // namespace

// Does nothing while the controller is busy. The old relinkable failure is cleared at the start,
// so one found afterwards belongs to this run.
QCoro::Task<void> startExport(ExportServices s) {
    OverlayExportController& controller = *s.controller;
    if (controller.busy()) co_return;
    controller.setExporting(true);
    controller.setLastRelinkableFailure(std::nullopt);
    const std::function<void()> endActivity = CrashReporting::instance().beginActivity(DiagnosticActivity::exportRun);
    std::exception_ptr failure;
    try {
        co_await exportComposite(s);
    } catch (...) {
        failure = std::current_exception();
    }
    // Runs after success and failure alike; left set, the flag would keep busy() true and block
    // later exports.
    controller.setExporting(false);
    if (endActivity) endActivity();
    if (failure) std::rethrow_exception(failure);
}

QCoro::Task<void> relinkAndExport(ExportServices s) {
    OverlayExportController& controller = *s.controller;
    if (controller.busy() || !canRelinkUnreadableSource(controller, *s.project)) {
        co_return;
    }
    controller.setRelinking(true);
    bool ready = false;
    std::exception_ptr failure;
    try {
        // The path is copied into a list of its own, so the recovery does not depend on the
        // controller's stored failure.
        QStringList unreadable{controller.lastRelinkableFailure()->path};
        const AviationOverlaySettings settings = s.takeJob().settings;
        QCoro::Task<bool> recovery = recoverExportMedia(controller, *s.environment, *s.project, settings,
                                                        s.openMissingMediaDialog, std::move(unreadable));
        ready = co_await std::move(recovery);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Reported even when the environment is no longer mounted; only the message on screen
        // depends on that.
        CrashReporting::instance().captureFailure(failure, currentStackTrace(), FailureOperation::exportVideo);
        if (s.environment->mounted()) {
            s.status->setExportFailed(QStringLiteral("Could not relink the export source. ") + exportFailureMessage(failure));
        }
        ready = false;
    }
    // Must be cleared before startExport, which returns at once while busy() is true.
    controller.setRelinking(false);
    if (ready && s.environment->mounted()) co_await startExport(s);
}

}  // namespace kestrovan
