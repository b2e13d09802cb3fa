#pragma once

// Stand-ins for the parts of the video workspace as the other parts see them: each answers from
// fields the test sets (nothing, not playing, time 0 by default) and writes the calls that change
// something to `*log` (its own `calls` unless the test points it elsewhere), in the order they came.

#include "app/widgets/workspace/workspace_parts.h"

#include <QStringList>

#include <functional>
#include <initializer_list>
#include <optional>
#include <vector>

namespace kestrovan::testkit {

struct StandInLog {
    void note(const QString& call) const { log->append(call); }
    mutable QStringList calls;
    QStringList* log = &calls;
};

class StandInPlayerWorld : public PlayerWorld, public StandInLog {
public:
    PreviewPlayer* player() const override { return playerValue; }
    bool playerPlaying() const override { return playing; }
    // A value passed in wins over the field: with `playing` true, isActivelyPlaying(false) is
    // still false.
    bool isActivelyPlaying(std::optional<bool> value = std::nullopt) const override { return value.value_or(playing); }
    bool mediaLoading() const override { return loading; }
    double volume() const override { return volumeValue; }
    // This and the estimated time below read the same field, so a test cannot make the two drift
    // apart.
    double timelineMs() const override { return viewMs; }
    double estimatedTimelineMs() const override { return viewMs; }
    int loadedClipIndex() const override { return loadedIndex; }
    const std::optional<QString>& currentFilePath() const override { return filePath; }
    const MediaAsset* currentAsset() const override { return asset; }
    std::optional<double> seekTargetMs() const override { return seekTarget; }
    int seekGeneration() const override { return generation; }

    void setPlayerPlaying(bool value) override { playing = value; }
    void setSeekTargetMs(std::optional<double> targetMs) override { seekTarget = targetMs; }
    // Returns the number after raising it, so the first call gives 1 and seekGeneration then
    // answers 1 too. Code that kept its number can tell by comparing that a later seek has begun.
    int beginSeekGeneration() override { return ++generation; }
    void notePositionAt(int64_t) override {}
    void adoptLoadedClip(int index) override {
        loadedIndex = index;
        note(QStringLiteral("adopt %1").arg(index));
    }
    void adoptOpenFileClip(const QString& clipId) override { note(QStringLiteral("adopt open file %1").arg(clipId)); }
    // Writes the note and nothing more: loadedIndex, filePath and asset keep what the test gave
    // them.
    void forgetLoadedMedia() override { note(QStringLiteral("forget media")); }

    QCoro::Task<> seekTimelineMs(double ms) override {
        // The time is written with up to six significant digits, so 1234.5 gives "seek 1234.5" but
        // 1234567 gives "seek 1.23457e+06". viewMs does not move; a test that needs the new time
        // sets it itself.
        note(QStringLiteral("seek %1").arg(ms));
        co_return;
    }
    QCoro::Task<> pausePlayback() override {
        // `playing` stays as it was, so code that asks again after pausing still hears the old
        // answer unless the test changes it.
        note(QStringLiteral("pause"));
        co_return;
    }
    QCoro::Task<void> applyVolumes() override {
        note(QStringLiteral("apply volumes"));
        co_return;
    }
    QCoro::Task<void> syncAudioPreview(double ms, bool forcePause, bool hardSync = false) override {
        // The flags add words at the end: 500 with both set gives "audio sync 500 paused hard",
        // with neither "audio sync 500".
        note(QStringLiteral("audio sync %1%2%3").arg(ms).arg(forcePause ? " paused" : "").arg(hardSync ? " hard" : ""));
        co_return;
    }
    // Not noted, but kept: timelineMs answers `ms` from now on, and a test reads viewPosition for
    // the whole-millisecond value. The third argument is ignored.
    void setPlaybackView(int64_t positionMs, double ms, bool = true) override {
        viewPosition = positionMs;
        viewMs = ms;
    }
    void publishPlaybackViewThrottled() override {}
    void queueThumbnail(const MediaAsset&) override { note(QStringLiteral("thumbnail")); }

    std::vector<PreviewMediaItem> projectPlaylistFor(const std::vector<VideoClip>& sorted) const override {
        // Calling an empty std::function throws, hence the check; without one set the playlist is
        // empty.
        return playlistFor ? playlistFor(sorted) : std::vector<PreviewMediaItem>{};
    }
    int playlistIndexOf(const std::vector<VideoClip>& sorted, int clipIndex) const override {
        // Treats clip and playlist positions as equal: with three clips, 2 gives 2 and 3 gives -1.
        // playlistFor is not consulted, so a function that leaves clips out does not shift the
        // result.
        return clipIndex >= 0 && clipIndex < int(sorted.size()) ? clipIndex : -1;
    }
    QCoro::Task<void> openInPlayer(std::vector<PreviewMediaItem> items, int index, bool play) override {
        // Three items opened at 1 with play set read "open 3 items at 1 playing". The items
        // themselves are not kept, nor is loadedIndex changed.
        note(QStringLiteral("open %1 items at %2%3").arg(items.size()).arg(index).arg(play ? " playing" : ""));
        co_return;
    }
    QCoro::Task<void> jumpToClip(int index) override {
        note(QStringLiteral("jump %1").arg(index));
        co_return;
    }
    QCoro::Task<> reloadLoadedProjectMedia() override {
        note(QStringLiteral("reload media"));
        co_return;
    }

    PreviewPlayer* playerValue = nullptr;
    bool playing = false;
    bool loading = false;
    double volumeValue = 70;
    double viewMs = 0;
    int64_t viewPosition = 0;
    int loadedIndex = 0;
    std::optional<QString> filePath;
    const MediaAsset* asset = nullptr;
    std::optional<double> seekTarget;
    int generation = 0;
    std::function<std::vector<PreviewMediaItem>(const std::vector<VideoClip>&)> playlistFor;
};

// Answers as if no asset had a native preview and takes requests without effect. Disposal is the
// one call it notes, so its place among the other parts' calls can be checked.
class StandInNativeWorld : public NativeWorld, public StandInLog {
public:
    bool shouldUseNativePreview(const MediaAsset&) const override { return false; }
    std::optional<NativeSphericalPreviewSourceKind> nativeSourceKindOf(const MediaAsset&) const override { return std::nullopt; }
    std::optional<SphericalViewport> previewViewportFor(const VideoClip&, double) const override { return std::nullopt; }
    void setVideoDecoding(const MediaAsset*) override {}
    QCoro::Task<void> openOrUpdateNativePreview(MediaAsset, SphericalViewport, double, std::optional<VideoClip>) override {
        co_return;
    }
    void seekNativePreview(double) override {}
    QCoro::Task<void> syncNativePlayState(bool, bool) override { co_return; }
    QCoro::Task<void> holdPlayForSeek() override { co_return; }
    // Independent of playHoldValue, which also stays unchanged; a test that sets the hold must
    // clear it itself.
    bool endPlayHold() override { return false; }
    void markNeedsSeek() override {}
    void queueViewportPush(const SphericalViewport&, bool = false) override {}
    void requestNativeRefresh() override {}
    QCoro::Task<void> refreshNativeFrame() override { co_return; }
    void updateRefreshTimer() override {}
    QCoro::Task<void> disposeNativeAtProjectBoundary() override {
        note(QStringLiteral("dispose native"));
        co_return;
    }
    const std::optional<QString>& assetId() const override { return assetIdValue; }
    std::optional<int64_t> textureId() const override { return textureIdValue; }
    bool opening() const override { return openingValue; }
    bool playHold() const override { return playHoldValue; }
    bool showsClip(const MediaAsset&, const VideoClip&) const override { return false; }
    // Kept apart from the call log, so trace lines do not get into the lists of calls a test
    // compares.
    void trace(const QString& line) const override { traces << line; }

    std::optional<QString> assetIdValue;
    std::optional<int64_t> textureIdValue;
    bool openingValue = false;
    bool playHoldValue = false;
    mutable QStringList traces;
};

class StandInCompositionWorld : public CompositionWorld, public StandInLog {
public:
    bool compositionActive() const override { return active; }
    // Null even when a test sets `active`, so code under test that goes on to use the controller
    // meets a null pointer.
    PreviewCompositionController* compositionController() const override { return nullptr; }
    void requestPlaylistReload() override { note(QStringLiteral("request playlist reload")); }
    void resumePlaylistReload() override { note(QStringLiteral("resume playlist reload")); }
    void cancelPlaylistReload() override { note(QStringLiteral("cancel playlist reload")); }
    QCoro::Task<> reloadTimelinePlaylistForEditedClips() override {
        note(QStringLiteral("playlist reload"));
        co_return;
    }

    bool active = false;
};

class StandInImportWorld : public ImportWorld, public StandInLog {
public:
    QCoro::Task<bool> refreshProjectAssets(ProjectState*) override { co_return true; }
    void runDeferredProbes() override {}
    // Notes the path exactly as given and imports nothing; the empty answer comes back whatever
    // the path.
    QCoro::Task<std::optional<QString>> importVideoFile(QString path) override {
        note(QStringLiteral("import %1").arg(path));
        co_return std::nullopt;
    }

};

class StandInSessionWorld : public SessionWorld, public StandInLog {
public:
    QCoro::Task<void> autosave(bool includeTelemetry = false) override {
        note((includeTelemetry ? QStringLiteral("save with telemetry") : QStringLiteral("save")));
        co_return;
    }

};

// All five stand-ins, and the parts table pointing at them; a test puts the part under test in its
// slot once it made it.
struct StandInWorkspaceParts {
    StandInWorkspaceParts() {
        parts.playerWorld = &player;
        parts.nativeWorld = &native;
        parts.compositionWorld = &composition;
        parts.importWorld = &import;
        parts.sessionWorld = &session;
        for (StandInLog* each : std::initializer_list<StandInLog*>{&player, &native, &composition, &import, &session})
            each->log = &calls;
    }

    StandInPlayerWorld player;
    StandInNativeWorld native;
    StandInCompositionWorld composition;
    StandInImportWorld import;
    StandInSessionWorld session;
    WorkspaceParts parts;
    // What all five were asked, in order.
    QStringList calls;
};

}  // namespace kestrovan::testkit
