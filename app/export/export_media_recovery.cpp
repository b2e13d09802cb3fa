/*
 * Makes sure the media a timeline export reads can be found before the export starts.
 * recoverExportMedia holds the controller's flag around runExportMediaRecovery, which builds a
 * reduced copy of the project, has it relinked in the dialog if needed and applies the result. The
 * project id and edit revision noted at the start are compared again after the dialog, because the
 * user can edit while the coroutine is suspended.
 */
#include "app/export/export_media_recovery.h"

#include "app/export/export_controller.h"
#include "app/export/export_environment.h"
#include "app/project/missing_media_utils.h"
#include "app/state/project_state.h"

#include <set>

namespace kestrovan {

bool projectHasMissingMedia(const Project& project) {
    for (const MediaAsset& asset : project.assets) {
        if (!mediaFileExists(asset.filePath)) return true;
    }
    for (const AudioAsset& asset : project.audioAssets) {
        if (!mediaFileExists(asset.sourcePath)) return true;
    }
    return false;
}

QCoro::Task<ExportMediaRecovery> runExportMediaRecovery(AviationOverlaySettings settings, std::function<bool()> mounted,
                                                        ProjectState& project, MissingMediaDialogOpener openDialog,
                                                        QStringList unreadablePaths) {
    // Taken before the first suspension; together they identify the project state that the whole
    // recovery is about.
    const QString projectId = project.projectId();
    const int revision = project.editRevision.value();
    const auto unchanged = [&] {
        return mounted() && project.projectId() == projectId && project.editRevision.value() == revision;
    };

    const Timeline& timeline = project.timeline();
    std::set<QString> usedVideo, usedAudio, mutedTracks;
    for (const VideoClip& clip : timeline.videoClips) usedVideo.insert(clip.assetId);
    for (const AudioTrack& track : timeline.audioTracks) {
        if (track.muted) mutedTracks.insert(track.id);
    }
    for (const AudioClip& clip : timeline.audioClips) {
        // Sound that is muted by its clip or its track is left out, so a missing file behind it
        // doesn't hold up the export.
        if (!clip.muted && !mutedTracks.contains(clip.trackId)) usedAudio.insert(clip.assetId);
    }

    // Only what this export reads. The relink itself replaces asset by asset (same id), so assets
    // left out here are kept as they are.
    Project working;
    working.projectId = projectId;
    working.name = project.projectName();
    for (const MediaAsset& asset : project.assets()) {
        if (usedVideo.contains(asset.assetId)) working.assets.push_back(asset);
    }
    working.timeline = timeline;
    working.aviation = settings;
    for (const AudioAsset& asset : project.audioAssets()) {
        if (usedAudio.contains(asset.id)) working.audioAssets.push_back(asset);
    }

    const bool missing = projectHasMissingMedia(working);
    if (!unchanged()) co_return ExportMediaRecovery::projectChanged;
    QStringList knownPaths;
    for (const MediaAsset& asset : working.assets) knownPaths << asset.filePath;
    for (const AudioAsset& asset : working.audioAssets) knownPaths << asset.sourcePath;
    for (const QString& path : unreadablePaths) {
        // An unreadable path that the used assets no longer name belongs to an earlier state of
        // the project, so relinking it here would be pointless.
        if (!knownPaths.contains(path)) co_return ExportMediaRecovery::projectChanged;
    }
    // A file can exist and still be unreadable, so reported paths open the dialog even when
    // nothing is missing.
    if (!missing && unreadablePaths.isEmpty()) co_return ExportMediaRecovery::ready;

    const std::optional<Project> relinked = co_await openDialog(working, unreadablePaths);
    if (!relinked) co_return ExportMediaRecovery::cancelled;
    // The dialog may have stayed open for a long time; a result made for an older state must not
    // overwrite newer edits.
    if (!unchanged()) co_return ExportMediaRecovery::projectChanged;
    // A relink that leaves a file missing counts as cancelled, so the export doesn't start and no
    // message is shown.
    if (projectHasMissingMedia(*relinked)) co_return ExportMediaRecovery::cancelled;
    if (!unchanged()) co_return ExportMediaRecovery::projectChanged;
    // The starting revision goes along with the relinked project, and a refusal is reported as a
    // changed project.
    co_return project.relinkMedia(*relinked, revision) ? ExportMediaRecovery::ready : ExportMediaRecovery::projectChanged;
}

QCoro::Task<bool> recoverExportMedia(OverlayExportController& controller, ExportEnvironment& environment,
                                     ProjectState& project, AviationOverlaySettings settings,
                                     MissingMediaDialogOpener openDialog, QStringList unreadablePaths) {
    if (controller.recoveringMedia()) co_return false;
    // Set before the first co_await, so a second press during the dialog returns false at the
    // check above.
    controller.setRecoveringMedia(true);
    ExportMediaRecovery result = ExportMediaRecovery::cancelled;
    std::exception_ptr failure;
    try {
        std::function<bool()> mounted = [&environment] { return environment.mounted(); };
        result = co_await runExportMediaRecovery(std::move(settings), std::move(mounted), project, std::move(openDialog),
                                                 std::move(unreadablePaths));
    } catch (...) {
        // Held back rather than passed straight on, so that the flag is cleared before the caller
        // sees the error.
        failure = std::current_exception();
    }
    if (!failure && environment.mounted() && result == ExportMediaRecovery::projectChanged) {
        environment.showMessage(QStringLiteral("The project changed. Please try exporting again."));
    }
    controller.setRecoveringMedia(false);
    if (failure) std::rethrow_exception(failure);
    co_return result == ExportMediaRecovery::ready;
}

// A failure noted at revision 12 no longer offers Relink once the project is at revision 13, or
// when another project is open.
bool canRelinkUnreadableSource(const OverlayExportController& controller, const ProjectState& project) {
    if (controller.exporting()) return false;
    const auto& failure = controller.lastRelinkableFailure();
    return failure && failure->projectId == project.projectId() && failure->projectRevision == project.editRevision.value();
}

}  // namespace kestrovan
