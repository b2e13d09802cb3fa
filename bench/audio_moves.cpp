// Where a dragged audio clip lands among 200 clips on its track, computed on every pointer move.

#include "app/audio/audio_track_placement.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <cstdio>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int, char**) {
    std::vector<AudioClip> clips;
    for (int i = 0; i < 200; ++i) {
        AudioClip c;
        c.id = QStringLiteral("audio-%1").arg(i);
        c.trackId = "track";
        c.timelineStartMs = i * 5000.0;
        c.durationMs = 4000;
        clips.push_back(c);
    }
    const int calls = 20000;
    double sink = 0;
    const double ns = bench::timeNs([&] {
        for (int i = 0; i < calls; ++i) {
            // Drag clip 100 back and forth across its neighbours.
            const double wanted = 500000 + ((i % 40) - 20) * 350.0;
            sink += resolveAudioMoveStart(clips, "audio-100", "track", 500000, 4000, wanted);
        }
    });
    std::printf("checksum %.0f\n", sink);
    bench::printFigure("audio_moves", ns / calls / 1000.0, "us per resolveAudioMoveStart");
    return 0;
}
