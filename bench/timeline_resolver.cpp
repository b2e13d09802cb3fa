// Resolver construction (once per committed edit) and lookups (every preview frame) over timelines
// of 300 and 2,000 clips on 3 tracks with random overlaps and gaps.

#include "app/timeline/timeline_resolver.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <algorithm>
#include <cstdio>
#include <random>

using namespace kestrovan;

namespace {

// Measures how long a TimelineResolver takes to build and to answer lookups on random three-track
// timelines. For each clip count, measure() gets a timeline from randomTimeline(), times
// construction, then runs both kinds of lookup against the last resolver built. One random engine
// passes through timeline and lookup times in turn, so the order of draws decides both.
Timeline randomTimeline(int clipCount, std::mt19937& random) {
    Timeline timeline;
    std::uniform_real_distribution<double> length(500, 8000);
    std::uniform_real_distribution<double> step(-2000, 4000);  // negative steps overlap, positive ones leave gaps
    double cursor[3] = {0, 0, 0};
    for (int i = 0; i < clipCount; ++i) {
        const int track = static_cast<int>(random() % 3);
        VideoClip clip;
        clip.clipId = generateId();
        clip.assetId = generateId();
        clip.trackIndex = track;
        // Each track's cursor is the end of its latest clip: at 5000, a step of -1200 starts the
        // next clip at 3800, 1200 ms under the previous one. Starts below zero are raised to 0.
        clip.timelineStartMs = std::max(0.0, cursor[track] + step(random));
        clip.sourceInMs = 1000;
        clip.sourceOutMs = clip.sourceInMs + length(random);
        cursor[track] = clip.timelineStartMs + clip.durationMs();
        timeline.videoClips.push_back(std::move(clip));
    }
    return timeline;
}

struct Figures { double constructMs, sampleNs, segmentNs; size_t segments; };

Figures measure(int clipCount) {
    std::mt19937 random(static_cast<unsigned>(clipCount));
    const Timeline timeline = randomTimeline(clipCount, random);

    constexpr int kBuilds = 20;
    double buildNs = 1e300;
    TimelineResolver resolver;
    // The fastest of the builds counts, which drops runs disturbed by other work; the huge
    // starting value gives way to the first one.
    for (int i = 0; i < kBuilds; ++i) buildNs = std::min(buildNs, bench::timeNs([&] { resolver = TimelineResolver(timeline); }));

    constexpr int kLookups = 1'000'000;
    // Times reach 1 s beyond both ends, so lookups outside the clips count too. They are drawn
    // before the clocks start.
    std::uniform_real_distribution<double> at(-1000, timeline.endMs() + 1000);
    std::vector<double> times(kLookups);
    for (double& t : times) t = at(random);

    double sink = 0;
    const double sampleNs = bench::timeNs([&] {
        for (const double t : times) sink += resolver.activeSampleAt(t).sourceTimeMs;
    });
    const double segmentNs = bench::timeNs([&] {
        for (const double t : times)
            if (const auto segment = resolver.segmentAt(t)) sink += segment->outputEndMs;
    });
    if (sink == 42) std::puts("");  // keeps the loops from being optimised away
    return {buildNs / 1e6, sampleNs / kLookups, segmentNs / kLookups, resolver.videoSegments().size()};
}

}  // namespace

KESTROVAN_BENCH_MAIN(int, char**) {
    Figures large{};
    for (const int clips : {300, 2000}) {
        const Figures f = measure(clips);
        std::printf("%d clips (%zu segments): construction %.3f ms, activeSampleAt %.1f ns, segmentAt %.1f ns\n", clips,
                    f.segments, f.constructMs, f.sampleNs, f.segmentNs);
        if (clips == 300) bench::printFigure("timeline_resolver_construct_300", f.constructMs, "ms");
        // Keeps the last pass, the 2,000 clips, for the closing figures.
        large = f;
    }
    bench::printFigure("timeline_resolver_construct_2000", large.constructMs, "ms");
    bench::printFigure("timeline_resolver", std::max(large.sampleNs, large.segmentNs), "ns");
    return 0;
}
