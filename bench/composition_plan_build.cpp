// The CPU work of one composition synchronisation on the UI thread: the assets of the clips, the
// plan built from the timeline, its comparison text, the check against the last text sent and the
// text that goes to the host. A timeline of 300 clips on two video tracks with 150 cross
// dissolves and 100 edge fades.

#include "app/composition/composition_plan_builder.h"
#include "app/models/project_assets.h"
#include "app/timeline/timeline_model.h"
#include "app/timeline/timeline_resolver.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QSet>

#include <cstdio>

using namespace kestrovan;

namespace {

VideoClip clip(int index, double startMs, double lengthMs, int track) {
    VideoClip c;
    c.clipId = QStringLiteral("clip-%1").arg(index);
    c.assetId = QStringLiteral("asset-%1").arg(index % 40);
    c.timelineStartMs = startMs;
    c.sourceInMs = 250;
    c.sourceOutMs = 250 + lengthMs;
    c.trackIndex = track;
    return c;
}

TimelineTransition transition(const QString& id, TimelineTransitionKind kind, std::optional<QString> outgoing,
                              std::optional<QString> incoming) {
    TimelineTransition t;
    t.transitionId = id;
    t.kind = kind;
    t.outgoingClipId = std::move(outgoing);
    t.incomingClipId = std::move(incoming);
    t.durationMs = 500;
    return t;
}

// 250 clips of 2.4 s back to back on the main track, 50 short clips on the upper track laid over
// the middle of every fifth main clip; dissolves on 150 of the main track's cuts, fades on 100 clips.
Timeline benchTimeline() {
    Timeline timeline;
    constexpr int kMain = 250;
    constexpr double kLength = 2400;
    for (int i = 0; i < kMain; ++i) timeline.videoClips.push_back(clip(i, i * kLength, kLength, 0));
    for (int i = 0; i < 50; ++i) timeline.videoClips.push_back(clip(kMain + i, (i * 5 + 2) * kLength + 600, 1200, 1));
    int dissolves = 0;
    for (int i = 0; i + 1 < kMain && dissolves < 150; ++i) {
        if (i % 5 == 4) continue;  // leave some plain cuts
        timeline.transitions.push_back(transition(QStringLiteral("t%1").arg(i), TimelineTransitionKind::crossDissolve,
                                                  timeline.videoClips[size_t(i)].clipId,
                                                  timeline.videoClips[size_t(i + 1)].clipId));
        ++dissolves;
    }
    for (int i = 0; i < 100; ++i) {
        const QString id = timeline.videoClips[size_t(i * 2)].clipId;
        const bool in = i % 2 == 0;
        timeline.transitions.push_back(transition(QStringLiteral("f%1").arg(i),
                                                  in ? TimelineTransitionKind::fadeIn : TimelineTransitionKind::fadeOut,
                                                  in ? std::nullopt : std::optional<QString>(id),
                                                  in ? std::optional<QString>(id) : std::nullopt));
    }
    return timeline;
}

std::vector<MediaAsset> benchAssets() {
    std::vector<MediaAsset> assets;
    for (int i = 0; i < 40; ++i) {
        MediaAsset a;
        a.assetId = QStringLiteral("asset-%1").arg(i);
        a.filePath = QStringLiteral("/media/clip-%1.mp4").arg(i);
        a.sourceWidth = 3840;
        a.sourceHeight = 2160;
        a.durationMs = 60'000;
        a.thumbnailPath = QStringLiteral("/thumbs/clip-%1.jpg").arg(i);
        assets.push_back(a);
    }
    return assets;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int, char**) {
    const Timeline timeline = benchTimeline();
    const TimelineResolver resolver(timeline);
    const std::vector<MediaAsset> projectAssets = benchAssets();
    const ProjectCanvas canvas;
    std::string lastText;
    size_t segments = 0, textBytes = 0;
    int revision = 0;

    auto synchronise = [&] {
        QSet<QString> wanted;
        for (const VideoClip& c : timeline.videoClips) wanted.insert(c.assetId);
        QHash<QString, MediaAsset> assets;
        for (const MediaAsset& a : projectAssets)
            if (wanted.contains(a.assetId) && !assets.contains(a.assetId)) assets.insert(a.assetId, a);
        const CompositionPlan plan = buildCompositionPlan(assets, canvas, resolver, ++revision,
                                                          authoredTransitionsForTimeline(timeline),
                                                          authoredEdgeFadesForTimeline(timeline));
        CompositionPlan::Texts texts = plan.texts();
        if (texts.comparison != lastText) {
            textBytes = texts.json.size();
            lastText = std::move(texts.comparison);
        }
        segments = plan.segments.size();
    };

    std::vector<double> samples;
    for (int i = 0; i < 60; ++i) {
        lastText.clear();  // every run does the full work of a changed plan
        samples.push_back(bench::cpuMs(synchronise));
    }
    std::printf("%zu clips, %zu transitions, %zu segments, %zu bytes of plan text\n", timeline.videoClips.size(),
                timeline.transitions.size(), segments, textBytes);
    bench::printFigure("composition_plan_build", bench::median(samples), "ms");
    return 0;
}
