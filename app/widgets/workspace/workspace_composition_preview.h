#pragma once

// The composition world of the video workspace: the host's composition session, the switch between
// the player and the composition, the composition's position reports, the player's playlist rebuilt
// after clip edits, and the crop editor's uncropped frame while the composition shows. It reads the
// whole through the hub, and the player and the native 360 preview through their parts' interfaces.

#include "app/util/delay_timers.h"
#include "app/player/preview_player.h"
#include "app/widgets/workspace/workspace_parts.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

class PreviewCompositionController;
class WorkspaceHub;
struct VideoClip;

class WorkspaceCompositionPreview final : public CompositionWorld {
public:
    static constexpr int playlistReloadDelayMs = 120;
    static constexpr int compositionLeaveSeekDelayMs = 450;
    // The audio preview follows the composition's positions at most this often.
    static constexpr int audioSyncIntervalMs = 150;

    // Reaches the player world (its playback state, seeks, playlist) and the native 360 world (what
    // the fallback trace reads) through the parts.
    WorkspaceCompositionPreview(WorkspaceHub& hub, const WorkspaceParts& parts);
    ~WorkspaceCompositionPreview() override;
    WorkspaceCompositionPreview(const WorkspaceCompositionPreview&) = delete;
    WorkspaceCompositionPreview& operator=(const WorkspaceCompositionPreview&) = delete;

    PreviewCompositionController& controller() const { return *composition_; }
    PreviewCompositionController* compositionController() const override { return composition_.get(); }
    bool compositionActive() const override;
    void scheduleCompositionSync();
    // Closes the session for good and drops the waiting rebuild.
    void dispose();

    // --- Switching worlds and the composition's positions. ---
    void handleCompositionPreviewActiveChanged(bool active);
    void handleCompositionPreviewPosition(double timelineMs, bool playing);
    QCoro::Task<void> seekToPlayheadAfterLeavingComposition();

    // --- The player's playlist rebuilt after clip edits: requests coalesce and wait while playback,
    // a media load or another rebuild runs. ---
    QCoro::Task<> reloadTimelinePlaylistForEditedClips() override;
    void requestPlaylistReload() override;
    // Schedules the waiting rebuild, if any (playback stopped, say).
    void resumePlaylistReload() override;
    // A full media reload replaces the waiting rebuild.
    void cancelPlaylistReload() override;
    void cancelTimers() { playlistReloadTimer_.reset(); }
    bool playlistReloadMayRun() const;
    void schedulePlaylistReload();
    QCoro::Task<void> runPlaylistReload();
    bool playlistReloadRequested() const { return playlistReloadRequested_; }
    bool playlistReloadActive() const { return playlistReloadActive_; }

    // --- The crop editor's clip and its uncropped frame while the composition shows. ---
    const std::optional<QString>& cropEditorClipId() const { return cropEditClipId_; }
    // The stage rebuilds when the clip changed.
    void setCropEditorClipId(std::optional<QString> clipId);
    void requestCropSourceFrame(const QString& clipId, double sourceMs);
    QCoro::Task<void> pumpCropSourceFrame();
    const std::optional<QString>& cropFrameKey() const { return cropFrameKey_; }
    bool cropPumpActive() const { return cropPumpActive_; }

    // The stage's trace while it falls back from the native texture to the player; a line equal to
    // the last one is not written again.
    void writeFallbackTrace(const QString& label);

private:
    WorkspaceHub& hub_;
    const WorkspaceParts& parts_;
    std::unique_ptr<PreviewCompositionController> composition_;

    bool playlistReloadRequested_ = false;
    bool playlistReloadActive_ = false;
    DelayTimers::Handle playlistReloadTimer_;
    std::optional<QString> cropEditClipId_;
    std::optional<double> cropRequestedSourceMs_;
    bool cropPumpActive_ = false;
    std::optional<QString> cropFrameKey_;
    int64_t lastCompositionAudioSyncAt_ = -1000000;
    QString lastFallbackTrace_;
};

}  // namespace kestrovan
