/*
 * Generates a large project in memory and wraps it in a timeline panel that a benchmark drives
 * step by step. The panel struct loads the project into its state before the panel is constructed,
 * then gives the panel an environment that leads back to the struct for deferred work and for the
 * filmstrip cache. Deferred work waits in a list until the benchmark runs it, so a caller builds,
 * runs the frames and only then reads the layout or measures. The media paths need not exist,
 * because the frame extractors report failure for each request.
 */
#pragma once

// The project the timeline panel benchmarks share: 500 video clips on 4 tracks (the main track gapless,
// every clip starting 1 s into its source so its in point can extend), 300 overlays on 8 rows (a
// tenth stopwatches, a tenth texts) and 100 audio clips on 4 tracks; plus a filmstrip cache whose
// extractions all fail at once, so that no benchmark starts ffmpeg or waits on tiles.

#include "app/analytics/desktop_analytics.h"
#include "app/state/project_state.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/timeline/timeline_model.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace kestrovan::bench {

inline Project timelineBenchProject() {
    Project p;
    p.projectId = "timeline-bench";
    for (int a = 0; a < 20; ++a) {
        MediaAsset asset;
        asset.assetId = QStringLiteral("asset-%1").arg(a);
        asset.filePath = QStringLiteral("/media/ride-%1.mp4").arg(a);
        asset.sourceWidth = 3840;
        asset.sourceHeight = 2160;
        asset.durationMs = 600000;
        p.assets.push_back(asset);
    }
    for (int i = 0; i < 500; ++i) {
        VideoClip c;
        c.clipId = QStringLiteral("clip-%1").arg(i, 4, 10, QChar('0'));
        c.assetId = QStringLiteral("asset-%1").arg(i % 20);
        c.trackIndex = i % 4;
        const int slot = i / 4;
        c.sourceInMs = 1000;
        // Main track clips last 10 s and fill their slot exactly; those on the other tracks last 5
        // s and leave a 5 s gap.
        c.sourceOutMs = c.trackIndex == 0 ? 11000 : 6000;
        // Clip 9 is on track 1 in slot 2, so it starts at 21000 ms and ends at 26000 ms.
        c.timelineStartMs = slot * 10000.0 + (c.trackIndex == 0 ? 0 : 1000 * c.trackIndex);
        p.timeline.videoClips.push_back(c);
    }
    for (int i = 0; i < 300; ++i) {
        OverlayClip o;
        o.clipId = QStringLiteral("overlay-%1").arg(i);
        o.overlayId = i % 10 == 0 ? "stopwatch" : i % 10 == 5 ? "textOverlay" : "map";
        o.trackIndex = i % 8;
        // Overlay 13 sits on row 5 from 35000 to 55000 ms. The next one on that row starts at
        // 65000 ms, so overlays of a row never overlap.
        o.timelineStartMs = (i / 8) * 30000.0 + 1000 * (i % 8);
        o.timelineEndMs = o.timelineStartMs + 20000;
        if (o.overlayId == "stopwatch") {
            StopwatchOverlayData data;
            data.markers = {{0, StopwatchAction::start, 0, false}, {4000, StopwatchAction::stop, 0, false}};
            o.stopwatch = data;
        }
        if (o.overlayId == "textOverlay") o.text = defaultTextOverlay();
        p.timeline.overlayClips.push_back(o);
    }
    // Must match the i % 8 above, which hands out rows 0 to 7.
    p.timeline.overlayTrackCount = 8;
    for (int t = 0; t < 4; ++t) {
        AudioTrack track;
        track.id = QStringLiteral("track-%1").arg(t + 1);
        p.timeline.audioTracks.push_back(track);
    }
    for (int i = 0; i < 100; ++i) {
        AudioClip a;
        a.id = QStringLiteral("audio-%1").arg(i);
        a.trackId = QStringLiteral("track-%1").arg(i % 4 + 1);
        a.assetId = "sound";
        // Clip 6 goes on track-3 at 1 * 50000 + 2000 * 2 = 54000 ms; at 40 s each, clips of a
        // track stay 10 s apart.
        a.timelineStartMs = (i / 4) * 50000.0 + 2000 * (i % 4);
        a.durationMs = 40000;
        // Every fifth clip is linked. i * 4 is at most 380, so the video clip exists, and as a
        // multiple of 4 it is on the main track; audio-5 links to clip-0020. The padding must
        // equal that of the video clip ids.
        if (i % 5 == 0) a.linkedVideoClipId = QStringLiteral("clip-%1").arg(i * 4, 4, 10, QChar('0'));
        p.timeline.audioClips.push_back(a);
    }
    return p;
}

class FailingFilmstripFrames : public FilmstripFrameExtractor {
public:
    QCoro::Task<std::vector<bool>> extractFrames(std::vector<FilmstripFrameRequest> requests, int, FilmstripCancelled,
                                                 QString) override {
        // One false per request, so the result has the length of the request list, and nothing is
        // awaited on the way.
        co_return std::vector<bool>(requests.size(), false);
    }
};

class FailingFilmstripStills : public FilmstripSphericalStillExtractor {
public:
    QCoro::Task<std::vector<bool>> extractStills(FilmstripAssetIdentity, std::vector<FilmstripSphericalFrameRequest> requests,
                                                 int, FilmstripCancelled) override {
        co_return std::vector<bool>(requests.size(), false);
    }
};

inline std::unique_ptr<TimelineFilmstripCache> quietFilmstripCache() {
    return std::make_unique<TimelineFilmstripCache>(std::make_unique<FailingFilmstripFrames>(),
                                                    std::make_unique<FailingFilmstripStills>());
}

// The panel on that project at 1,600 × 420, zoom 0.02 px/ms, its after-frame work queued until
// `runFrames`, built once with that work run.
struct TimelineBenchPanel {
    // The order of these members matters. The state takes the address of the analytics, and the
    // panel uses the state, cache and frames, so it is declared last: built after them and
    // destroyed before them.
    DesktopAnalytics analytics;
    ProjectState state{&analytics, nullptr};
    std::unique_ptr<TimelineFilmstripCache> cache = quietFilmstripCache();
    std::vector<std::function<void()>> frames;
    // The comma operator runs prepare() first and then passes the state, so the panel's
    // constructor already sees the loaded project and the zoom.
    TimelinePanel panel{(prepare(), state), nullptr, environment()};

    TimelineBenchPanel() {
        panel.resize(1600, 420);
        panel.setPanelHeight(420);
    }
    TimelinePanelState& panelState() { return *panel.state(); }
    void runFrames() {
        // The list is swapped for an empty one before it runs. Work queued by a running callback
        // therefore waits for the next call and cannot disturb this loop.
        for (auto& f : std::exchange(frames, {})) f();
    }

private:
    void prepare() {
        state.loadProject(timelineBenchProject());
        state.setTimelineZoom(0.02);
    }
    TimelinePanelEnvironment environment() {
        TimelinePanelEnvironment env;
        // Both lambdas hold this, so the struct must stay at its address for as long as the panel
        // lives.
        env.afterFrame = [this](std::function<void()> work) { frames.push_back(std::move(work)); };
        // Lends a plain pointer; the struct keeps ownership of the cache.
        env.filmstripCache = [this] { return cache.get(); };
        return env;
    }
};

}  // namespace kestrovan::bench
