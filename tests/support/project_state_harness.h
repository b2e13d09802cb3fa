#pragma once

// A ProjectState with recording collaborators, and shortcuts to lay out a project for a test.

#include "app/state/project_state.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/timeline_builders.h"

#include <QObject>

#include <set>

namespace kestrovan {

// Reaches the few fields that only other edit operations would set.
class ProjectStateTestAccess {
public:
    static void setHiddenOverlayTracks(ProjectState& s, std::set<int> rows) { s.setHiddenOverlayRows(std::move(rows)); }
    static std::set<QString>& previewOverlayClipIds(ProjectState& s) { return s.previewOverlayClipIds_; }
    static std::optional<QString>& selectedOverlayClipId(ProjectState& s) { return s.selection_.overlayClipId; }
    static std::optional<QString>& selectedGpsClipId(ProjectState& s) { return s.selection_.gpsClipId; }
    static std::optional<QString>& selectedTransitionId(ProjectState& s) { return s.selection_.transitionId; }
};

namespace testkit {

struct ProjectStateHarness {
    RecordingAnalytics analytics;
    CountingTelemetryReset telemetry;
    ProjectState state{&analytics, &telemetry};
    int notifications = 0;
    int playheadNotifications = 0;
    int reloads = 0;
    int seeks = 0;
    int playlistReloads = 0;

    ProjectStateHarness() {
        QObject::connect(&state, &ProjectState::changed, [this] { ++notifications; });
        QObject::connect(&state.playheadNotifier, &ValueNotifierBase::changed, [this] { ++playheadNotifications; });
    }

    // A video workspace that counts seeks and reloads, remembers the last audio sync and removes
    // clips through the state's own delete.
    struct CountingWorkspace final : MediaImportService, PreviewService {
        explicit CountingWorkspace(ProjectStateHarness& h) : h(h) {}
        QCoro::Task<> seekTimelineMs(double) override {
            ++h.seeks;
            co_return;
        }
        void requestTimelinePreviewSeek(double) override {}
        QCoro::Task<> pausePlayback() override { co_return; }
        QCoro::Task<> togglePlayPause() override { co_return; }
        QCoro::Task<> addVideoPaths(QStringList, std::optional<VideoImportPlacement>) override { co_return; }
        QCoro::Task<> addAudioPaths(QStringList) override { co_return; }
        void removeClip(const QString& clipId) override { h.state.deleteVideoClip(clipId); }
        QCoro::Task<> reloadLoadedProjectMedia() override {
            ++h.reloads;
            co_return;
        }
        QCoro::Task<> reloadTimelinePlaylistForEditedClips() override {
            ++h.playlistReloads;
            co_return;
        }
        QCoro::Task<> requestAudioPreviewSync(bool hardSync) override {
            lastAudioSyncHard = hardSync;
            co_return;
        }
        ProjectStateHarness& h;
        std::optional<bool> lastAudioSyncHard;
    };
    CountingWorkspace workspace{*this};

    // Binds the counting workspace.
    void bindWorkspace() { state.installWorkspaceCallbacks(ProjectState::WorkspaceCallbacks::over(workspace, workspace), &workspace); }

    // Loads a project holding these assets and this timeline (no history, nothing counted).
    void load(std::vector<MediaAsset> assets, Timeline timeline, std::optional<ProjectCanvas> canvas = std::nullopt) {
        Project p;
        p.projectId = QStringLiteral("project");
        p.assets = std::move(assets);
        p.timeline = std::move(timeline);
        p.canvas = canvas;
        state.loadProject(p);
        notifications = 0;
        playheadNotifications = 0;
    }

    void loadClips(std::vector<VideoClip> clips, std::vector<OverlayClip> overlays = {}) {
        Timeline t;
        std::set<QString> assetIds;
        for (const auto& c : clips) assetIds.insert(c.assetId);
        std::vector<MediaAsset> assets;
        for (const auto& id : assetIds) assets.push_back(mediaAsset(id));
        t.videoClips = std::move(clips);
        t.overlayClips = std::move(overlays);
        load(std::move(assets), std::move(t));
    }

    const VideoClip& clip(const QString& id) const { return *state.videoClipById(id); }
};

// Sets the timeline zoom to exactly `pxPerMs`, announced as a change even when it was already that.
inline void pinZoom(ProjectState& state, double pxPerMs) {
    state.setTimelineZoom(pxPerMs + 0.001);
    state.setTimelineZoom(pxPerMs);
}

}  // namespace testkit
}  // namespace kestrovan
