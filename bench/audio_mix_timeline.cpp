// Audio mix and mux of a 10-minute timeline: 20 video clips with sound (30 s each, back to back)
// and two audio tracks (a 10-minute music bed and 10 voice-over clips), mixed to AAC and muxed into
// a 10-minute video, as the last stage of an export does it.
#include "app/analytics/desktop_analytics.h"
#include "app/export/composite_audio_mix.h"
#include "app/export/export_controller.h"
#include "app/export/export_output.h"
#include "app/diagnostics/subprocess_registry.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <qcoro/qcorotask.h>

namespace {

// True only when the program ends within ten minutes with exit code 0; one that cannot be started
// gives false too. It is looked up in PATH, while the measured step below names /usr/bin/ffmpeg,
// so both must be there.
bool ffmpeg(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("ffmpeg"), QStringList{"-y", "-hide_banner", "-loglevel", "error"} + arguments);
    return process.waitForFinished(600000) && process.exitCode() == 0;
}

}  // namespace

// Makes the media, describes the timeline that uses it, derives the mix plan and times a single
// run of the last export stage. Only that stage is on the clock.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QApplication app(argc, argv);
    using namespace kestrovan;
    QTemporaryDir dir;
    // Points the data and runtime directories into the temporary one before any application object
    // is made, so the bench leaves the user's own files alone.
    qputenv("XDG_DATA_HOME", dir.filePath(QStringLiteral("data")).toLocal8Bit());
    qputenv("XDG_RUNTIME_DIR", dir.filePath(QStringLiteral("runtime")).toLocal8Bit());
    QDir(dir.path()).mkpath(QStringLiteral("runtime"));
    // Qt expects a runtime directory that only its owner can read, write and enter.
    QFile::setPermissions(dir.filePath(QStringLiteral("runtime")), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    const QString clip = dir.filePath(QStringLiteral("clip.mp4"));
    const QString music = dir.filePath(QStringLiteral("music.m4a"));
    const QString voice = dir.filePath(QStringLiteral("voice.m4a"));
    const QString video = dir.filePath(QStringLiteral("video.mp4"));
    // The calls stop at the first failure. Tiny pictures at 10 fps keep this step quick, since
    // sound is what is measured. The music has 44.1 kHz and the rest 48 kHz, so mixing them
    // involves resampling.
    if (!ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=30", "-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=30",
                 "-c:v", "libx264", "-preset", "ultrafast", "-c:a", "aac", "-ac", "2", "-shortest", clip}) ||
        !ffmpeg({"-f", "lavfi", "-i", "sine=f=220:sample_rate=44100:d=600", "-c:a", "aac", music}) ||
        !ffmpeg({"-f", "lavfi", "-i", "sine=f=880:sample_rate=48000:d=20", "-c:a", "aac", voice}) ||
        !ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x36:rate=10:duration=600", "-c:v", "libx264", "-preset", "ultrafast", video})) {
        std::fprintf(stderr, "could not make the media\n");
        return 1;
    }

    std::vector<MediaAsset> media(1);
    media[0].assetId = QStringLiteral("clip");
    media[0].filePath = clip;
    media[0].durationMs = 30000;
    std::vector<AudioAsset> audio(2);
    audio[0].id = QStringLiteral("music");
    audio[0].sourcePath = music;
    audio[1].id = QStringLiteral("voice");
    audio[1].sourcePath = voice;
    Timeline timeline;
    // Clip i starts at i * 30,000 ms, so the last one runs from 570,000 to 600,000 ms and the
    // timeline has no gap. All 20 read the same file.
    for (int i = 0; i < 20; ++i) {
        VideoClip c;
        c.clipId = QStringLiteral("v%1").arg(i);
        c.assetId = QStringLiteral("clip");
        c.timelineStartMs = i * 30000.0;
        c.sourceOutMs = 30000;
        timeline.videoClips.push_back(c);
    }
    AudioTrack musicTrack, voiceTrack;
    musicTrack.id = QStringLiteral("music");
    musicTrack.volume = 0.6;
    voiceTrack.id = QStringLiteral("voice");
    timeline.audioTracks = {musicTrack, voiceTrack};
    // The bed spans all 600,000 ms, so it sounds under every other clip.
    AudioClip bed;
    bed.id = QStringLiteral("bed");
    bed.trackId = QStringLiteral("music");
    bed.assetId = QStringLiteral("music");
    bed.durationMs = 600000;
    bed.fadeInMs = 2000;
    bed.fadeOutMs = 3000;
    timeline.audioClips.push_back(bed);
    for (int i = 0; i < 10; ++i) {
        AudioClip vo;
        vo.id = QStringLiteral("vo%1").arg(i);
        vo.trackId = QStringLiteral("voice");
        vo.assetId = QStringLiteral("voice");
        // Voice-overs start at 15,000, 75,000 and so on up to 555,000 ms, and the last ends at
        // 575,000, inside the timeline. Each crosses a cut between two video clips: the first runs
        // to 35,000 ms, over the cut at 30,000.
        vo.timelineStartMs = 15000 + i * 60000.0;
        vo.durationMs = 20000;
        timeline.audioClips.push_back(vo);
    }
    // The length given here has to match the clips above and the 600 s video the sound is muxed
    // into.
    const auto plan = CompositeAudioMixPlan::fromTimeline(audio, media, timeline, 600000, {});

    DesktopAnalytics analytics;
    OverlayExportController controller(&analytics, nullptr, false);
    ExportOutput output = ExportOutput::create();
    const QString destination = dir.filePath(QStringLiteral("out.mp4"));
    QElapsedTimer timer;
    timer.start();
    // waitFor() runs an event loop until the coroutine is done, so the time covers mixing, muxing
    // and publishing together.
    QCoro::waitFor(controller.mixMuxAndPublish(output, QStringLiteral("/usr/bin/ffmpeg"), {}, destination, plan, video));
    const double seconds = timer.nsecsElapsed() / 1e9;
    // Cleaned up after the clock is read, so removal is not part of the figure.
    output.cleanup();
    std::printf("%zu layers mixed, muxed and published in %.2f s\n", plan.layers.size(), seconds);
    bench::printFigure("audio_mix_timeline", seconds, "s");
    // The published file decides the exit code; the figure is printed either way.
    return QFile::exists(destination) ? 0 : 1;
}
