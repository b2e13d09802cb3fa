// 200 pointer moves of one audio clip dragged across two audio tracks in the timeline panel widget
// (1,600 × 420, shown offscreen): 200 video clips on 2 tracks and 50 audio clips on 5 tracks whose 10
// assets already have their peak files. Each move changes the project live, rebuilds the panel and
// paints it. An earlier line prints the peak decodes started (ffmpeg is a script that only counts its
// starts). The last line is the process CPU time of one move.

#include "app/audio/waveform_cache.h"
#include "app/state/project_state.h"
#include "app/util/durable_files.h"
#include "app/widgets/timeline_panel/timeline_audio_lane.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/timeline_bench_project.h"

#include <QApplication>
#include <QFile>
#include <QMouseEvent>
#include <QTemporaryDir>

#include <nlohmann/json.hpp>

#include <cstdio>

using namespace kestrovan;

namespace {

Project audioDragProject(const QString& mediaDir) {
    Project p;
    p.projectId = "timeline-audio-drag";
    MediaAsset video;
    video.assetId = "ride";
    video.filePath = mediaDir + "/ride.mp4";
    video.sourceWidth = 3840;
    video.sourceHeight = 2160;
    video.durationMs = 600000;
    p.assets.push_back(video);
    for (int i = 0; i < 200; ++i) {
        VideoClip c;
        c.clipId = QStringLiteral("clip-%1").arg(i, 3, 10, QChar('0'));
        c.assetId = "ride";
        c.trackIndex = i % 2;
        c.sourceInMs = 1000;
        c.sourceOutMs = 6000;
        // Two clips share each 6 s slot, one per track, the second track shifted by 500 ms. Clip 7
        // is on track 1 at 3 * 6000 + 500 = 18500 ms; being 5 s long, it leaves a 1 s gap before
        // the next on its track.
        c.timelineStartMs = (i / 2) * 6000.0 + 500 * c.trackIndex;
        p.timeline.videoClips.push_back(c);
    }
    for (int a = 0; a < 10; ++a) {
        AudioAsset asset;
        asset.id = QStringLiteral("sound-%1").arg(a);
        asset.sourcePath = mediaDir + QStringLiteral("/sound-%1.wav").arg(a);
        asset.durationMs = 120000;
        // Size and time are made up, as no sound file is written. The same asset values go to
        // writePeaks and into the loaded project, so both name the same cache file.
        asset.fileSizeBytes = 1000 + a;
        asset.fileMtimeMs = 1'700'000'000'000;
        p.audioAssets.push_back(asset);
    }
    for (int t = 0; t < 5; ++t) {
        AudioTrack track;
        track.id = QStringLiteral("track-%1").arg(t + 1);
        track.name = QStringLiteral("Audio %1").arg(t + 1);
        p.timeline.audioTracks.push_back(track);
    }
    for (int i = 0; i < 50; ++i) {
        AudioClip a;
        a.id = QStringLiteral("audio-%1").arg(i);
        a.trackId = QStringLiteral("track-%1").arg(i % 5 + 1);
        a.assetId = QStringLiteral("sound-%1").arg(i % 10);
        // Clip 7 lands on track-3 with sound-7 at 1 * 60000 + 3000 * 2 = 66000 ms. Clips of one
        // track start 60 s apart and last 20 s, which leaves the dragged clip room to move right.
        a.timelineStartMs = (i / 5) * 60000.0 + 3000 * (i % 5);
        a.sourceStartMs = 5000;
        a.durationMs = 20000;
        p.timeline.audioClips.push_back(a);
    }
    return p;
}

// Stores a peak file where the cache looks for this asset, so that no decode is needed during the
// drag.
void writePeaks(const AudioAsset& asset) {
    nlohmann::ordered_json json = nlohmann::ordered_json::object();
    std::vector<double> peaks(kWaveformBucketCount);
    // Multiplying by 37 makes neighbouring buckets differ, with the pattern repeating every 100.
    // Values lie between 0.2 and 0.794; bucket 3 gives 11, hence 0.266.
    for (int i = 0; i < kWaveformBucketCount; ++i) peaks[size_t(i)] = 0.2 + 0.6 * ((i * 37) % 100) / 100.0;
    json["peaks"] = peaks;
    json["bucketCount"] = kWaveformBucketCount;
    const std::string text = json.dump();
    createFolders(WaveformCache::directory());
    writeFileDurably(WaveformCache::cacheFilePath(asset), QByteArray(text.data(), qsizetype(text.size())));
}

// A file that cannot be opened counts as 0 lines, which is the normal case here: the log comes
// into being only when the script first runs.
int countLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return 0;
    return int(file.readAll().count('\n'));
}

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QTemporaryDir support;
    // Set before the application object and before writePeaks, so that data paths derived from
    // these variables fall inside the temporary folder, which is deleted at exit.
    qputenv("XDG_DATA_HOME", support.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("HOME", support.path().toLocal8Bit());
    // Any decode would start this script, which only leaves a line behind.
    const QString decodeLog = support.filePath(QStringLiteral("decodes.txt"));
    const QString fakeFfmpeg = support.filePath(QStringLiteral("ffmpeg"));
    {
        // The inner block closes the file before anything can run it. While it is still open, its
        // text may sit in the buffer, and Linux refuses to execute a file open for writing.
        QFile script(fakeFfmpeg);
        script.open(QIODevice::WriteOnly);
        // Appending gives one line per start, which countLines relies on; the exit code 1 makes
        // the decode count as failed.
        script.write(QStringLiteral("#!/bin/sh\necho start >> '%1'\nexit 1\n").arg(decodeLog).toUtf8());
        script.setPermissions(script.permissions() | QFileDevice::ExeOwner);
    }
    qputenv("FFMPEG_BINARY_PATH", fakeFfmpeg.toLocal8Bit());
    QApplication app(argc, argv);

    const Project project = audioDragProject(support.filePath(QStringLiteral("media")));
    for (const auto& asset : project.audioAssets) writePeaks(asset);

    bench::TimelineBenchPanel bench;
    ProjectState& state = bench.state;
    // Replaces the shared benchmark project that the panel struct loaded while it was constructed.
    state.loadProject(project);
    state.setTimelineZoom(0.02);
    TimelinePanel& panel = bench.panel;
    panel.show();
    TimelinePanelState& s = *panel.state();
    // The layout queried below comes from this build, so it must run first, followed by the work
    // it queued.
    s.build();
    bench.runFrames();
    QCoreApplication::processEvents();

    auto* lane = panel.findLayer<TimelineAudioLane>();
    const auto* box = s.layout().audio.clip(QStringLiteral("audio-0"));
    if (!lane || !box) {
        std::fprintf(stderr, "audio clip not laid out\n");
        return 1;
    }
    // The point is copied out now because the moves rebuild the panel; box should not be read once
    // they have begun.
    const QPoint from = panel.panelPointForTrackArea(box->rect.center()).toPoint();
    // Delivers the event at once instead of queueing it. As Qt expects, a move carries no button
    // of its own, only those held down.
    const auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, panel.mapToGlobal(at), button, buttons, {});
        QCoreApplication::sendEvent(&panel, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
    constexpr int kMoves = 200;
    // Read after the press and again before the release, so that only builds caused by the moves
    // are counted.
    const int buildsBefore = s.buildCount();
    // Right along the first lane, then down across the second into the third.
    double updateMs = 0, wallMs = 0;
    // Process CPU time: the machine is shared, and wall time would mostly measure the neighbours.
    const double perMove = bench::cpuMs([&] {
        // Three timers are nested: CPU time around the whole loop, wall time per call, and CPU
        // time of the update alone. The repaint share is the first less the last.
        wallMs = bench::msPerCall(kMoves, [&](int i) {
            // Each move goes 1 px right, and dividing by kMoves - 1 makes the last one end exactly
            // 96 px down. Move 100 is at (101, 48). The full 200 px equal 10,000 ms at zoom 0.02.
            const QPoint at = from + QPoint(i + 1, int(std::lround(96.0 * i / (kMoves - 1))));
            updateMs += bench::cpuMs([&] {
                send(QEvent::MouseMove, at, Qt::NoButton, Qt::LeftButton);
                bench.runFrames();
            });
            QCoreApplication::processEvents();  // the repaint of the rebuilt panel
        });
    }) / kMoves;
    const int builds = s.buildCount() - buildsBefore;
    // The same point as the last move, so the release does not shift the clip any further.
    send(QEvent::MouseButtonRelease, from + QPoint(kMoves, 96), Qt::LeftButton, Qt::NoButton);
    QCoreApplication::processEvents();

    // May be null if the clip is gone, in which case the line shows "?" and -1.
    const AudioClip* moved = state.audioClipById(QStringLiteral("audio-0"));
    std::printf("moved clip on %s at %.0f ms; undo steps: %zu; panel builds during %d moves: %d\n",
                moved ? qPrintable(moved->trackId) : "?", moved ? moved->timelineStartMs : -1.0,
                state.undoStack().size(), kMoves, builds);
    // With 6 ms per move and 800 ms summed over the 200 updates, commit and build take 4 ms and
    // the repaint 2 ms.
    std::printf("wall time per move: %.3f ms; CPU: commit and build %.3f ms, repaint %.3f ms\n", wallMs,
                updateMs / kMoves, perMove - updateMs / kMoves);
    std::printf("waveform requests: %d for %zu assets\n", lane->state().waveforms().startedCount(),
                project.audioAssets.size());
    std::printf("peak decodes started: %d\n", countLines(decodeLog));
    bench::printFigure("timeline_audio_drag", perMove, "ms");
    return 0;
}
