/*
 * Checks how the clips, tracks and transitions of a timeline become the layers of one audio mix,
 * and how those layers become an ffmpeg filter graph and argument list. Fixture gathers the assets
 * and the timeline, and CompositeAudioMixPlan::fromTimeline turns them into layers with a trim,
 * delay, volume and fades in seconds. When a time base is given, layer times move from timeline
 * time to export time, where the gap between clips is cut out. Some tests compare these numbers
 * and strings; others run ffmpeg and look for the moment at which sound starts.
 */
#include "app/export/composite_audio_mix.h"
#include "app/export/timeline_composite_segments.h"
#include "app/timeline/timeline_resolver.h"
#include "tests/support/fake_program.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

struct Fixture {
    QTemporaryDir dir;
    std::vector<MediaAsset> media;
    std::vector<AudioAsset> audio;
    Timeline timeline;

    // Planning throws for a source file that doesn't exist, and an empty file is enough to get
    // past that, so tests that run no ffmpeg need no real media.
    QString touch(const QString& name) {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        return file.fileName();
    }
    void addMedia(const QString& id, const QString& path, double durationMs) {
        MediaAsset asset;
        asset.assetId = id;
        asset.filePath = path;
        asset.durationMs = durationMs;
        media.push_back(asset);
    }
    void addAudio(const QString& id, const QString& path) {
        AudioAsset asset;
        asset.id = id;
        asset.sourcePath = path;
        audio.push_back(asset);
    }
    // The returned reference points into the container, so use it to set more fields only until
    // the next clip is added. The same holds for addAudioClip and addTrack.
    VideoClip& addClip(const QString& id, const QString& asset, double startMs, double inMs, double outMs) {
        VideoClip clip;
        clip.clipId = id;
        clip.assetId = asset;
        clip.timelineStartMs = startMs;
        clip.sourceInMs = inMs;
        clip.sourceOutMs = outMs;
        timeline.videoClips.push_back(clip);
        return timeline.videoClips.back();
    }
    AudioClip& addAudioClip(const QString& track, const QString& asset, double startMs, double sourceStartMs, double durationMs) {
        AudioClip clip;
        clip.id = QStringLiteral("ac%1").arg(timeline.audioClips.size());
        clip.trackId = track;
        clip.assetId = asset;
        clip.timelineStartMs = startMs;
        clip.sourceStartMs = sourceStartMs;
        clip.durationMs = durationMs;
        timeline.audioClips.push_back(clip);
        return timeline.audioClips.back();
    }
    AudioTrack& addTrack(const QString& id, double volume = 1) {
        AudioTrack track;
        track.id = id;
        track.volume = volume;
        timeline.audioTracks.push_back(track);
        return timeline.audioTracks.back();
    }
    CompositeAudioMixPlan plan(double durationMs, CompositeAudioMixPlan::TimelineOptions options = {}) {
        return CompositeAudioMixPlan::fromTimeline(audio, media, timeline, durationMs, options);
    }
};

TEST(AudioMixLayers, VideoSoundTracksAndFallback) {
    Fixture f;
    f.addMedia(QStringLiteral("m1"), f.touch(QStringLiteral("a.mp4")), 20000);
    f.addClip(QStringLiteral("c1"), QStringLiteral("m1"), 1234.5, 2000, 5000);
    f.addTrack(QStringLiteral("t1"), 2);
    f.addAudio(QStringLiteral("au"), f.touch(QStringLiteral("voice.m4a")));
    AudioClip& loud = f.addAudioClip(QStringLiteral("t1"), QStringLiteral("au"), 0, 500, 3000);
    loud.volume = 3;
    loud.fadeInMs = 250;
    f.addAudioClip(QStringLiteral("t1"), QStringLiteral("au"), 100, 0, 1000).muted = true;

    const auto layers = f.plan(9000).layers;
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_TRUE(layers[0].fromVideo);
    EXPECT_DOUBLE_EQ(layers[0].trimStartSeconds, 2.0);
    EXPECT_DOUBLE_EQ(layers[0].durationSeconds, 3.0);
    EXPECT_DOUBLE_EQ(layers[0].delaySeconds, 1.2345);
    EXPECT_TRUE(layers[0].fadeCurve.isEmpty());
    EXPECT_FALSE(layers[1].fromVideo);
    EXPECT_DOUBLE_EQ(layers[1].volume, 4);  // 2 × 3, capped at 4
    EXPECT_DOUBLE_EQ(layers[1].fadeInSeconds, 0.25);

    const QString graph = buildAudioMixFilterGraph(layers);
    // The end is trim start plus duration, 2 + 3 = 5 s. asetpts sets the cut piece back to time 0,
    // so adelay counts from the start of the mix; 1234.5 ms is rounded to 1235.
    EXPECT_TRUE(graph.startsWith(QStringLiteral("[0:a:0]atrim=start=2.000000:end=5.000000,asetpts=PTS-STARTPTS,adelay=1235|1235:all=1[a0];")));
    // A layer at 0 s gets no adelay, and no curve is named when fadeCurve is empty.
    EXPECT_TRUE(graph.contains(QStringLiteral("[1:a:0]atrim=start=0.500000:end=3.500000,asetpts=PTS-STARTPTS,volume=4.0000,afade=t=in:st=0:d=0.250000[a1]")));
    // normalize=0 keeps amix from scaling its inputs down, so each layer plays at its set volume
    // and the limiter at the end holds the peaks of the sum.
    EXPECT_TRUE(graph.endsWith(QStringLiteral(";[a0][a1]amix=inputs=2:duration=longest:dropout_transition=0:normalize=0,"
                                              "aresample=48000:async=1:first_pts=0,aformat=sample_fmts=fltp:channel_layouts=stereo,"
                                              "alimiter=limit=0.891251:level=0:latency=1[aout]")));

    // Nothing on the timeline makes sound: the loaded video's own, to its end.
    Fixture bare;
    const QString loaded = bare.touch(QStringLiteral("loaded.mp4"));
    const auto fallback = bare.plan(5000, {.fallbackLinkedAudioEnabled = true, .fallbackVideoAudioPath = loaded});
    ASSERT_EQ(fallback.layers.size(), 1u);
    // The fallback layer has no end in atrim, so the sound runs on to the end of the file, and
    // with a single layer amix is left out.
    EXPECT_EQ(buildAudioMixFilterGraph(fallback.layers),
              QStringLiteral("[0:a:0]atrim=start=0.000000,asetpts=PTS-STARTPTS[a0];[a0]aresample=48000:async=1:first_pts=0,"
                             "aformat=sample_fmts=fltp:channel_layouts=stereo,alimiter=limit=0.891251:level=0:latency=1[aout]"));
    EXPECT_TRUE(bare.plan(5000, {.fallbackLinkedAudioEnabled = false, .fallbackVideoAudioPath = loaded}).layers.empty());
}

TEST(AudioMixLayers, VolumeFilterOnlyWhenItChangesSomething) {
    AudioMixLayer layer;
    layer.path = QStringLiteral("/a.m4a");
    layer.durationSeconds = 1;
    // The graph writes the volume with four decimals, and a difference this small has next to no
    // effect, so the filter is left out.
    layer.volume = 1.00005;
    EXPECT_FALSE(buildAudioMixFilterGraph({layer}).contains(QStringLiteral("volume")));
    layer.volume = 0.5;
    EXPECT_TRUE(buildAudioMixFilterGraph({layer}).contains(QStringLiteral(",volume=0.5000")));
    // Having no layers counts as a caller's error, so code that builds the command must check for
    // an empty plan first.
    EXPECT_THROW(buildAudioMixFilterGraph({}), std::logic_error);
    EXPECT_THROW(CompositeAudioMixPlan().ffmpegArguments(QStringLiteral("/o.m4a")), std::logic_error);

    CompositeAudioMixPlan plan;
    plan.layers = {layer};
    plan.durationSeconds = 2.5;
    const QStringList args = plan.ffmpegArguments(QStringLiteral("/o.m4a"));
    EXPECT_EQ(args.mid(0, 3), (QStringList{"-y", "-i", "/a.m4a"}));
    EXPECT_EQ(args.mid(5), (QStringList{"-map", "[aout]", "-t", "2.500000", "-c:a", "aac", "-b:a", "192k", "-ar", "48000",
                                        "-ac", "2", "/o.m4a"}));
}

TEST(AudioMixLayers, CrossDissolveFadesBothSoundsWithinTheirMedia) {
    Fixture f;
    const QString path = f.touch(QStringLiteral("a.mp4"));
    f.addMedia(QStringLiteral("long"), path, 20000);
    f.addMedia(QStringLiteral("short"), path, 10200);  // only 200 ms beyond the used part
    f.addClip(QStringLiteral("c1"), QStringLiteral("long"), 0, 0, 10000);
    f.addClip(QStringLiteral("c2"), QStringLiteral("long"), 10000, 1000, 11000);
    TimelineTransition dissolve;
    dissolve.kind = TimelineTransitionKind::crossDissolve;
    dissolve.outgoingClipId = QStringLiteral("c1");
    dissolve.incomingClipId = QStringLiteral("c2");
    // The dissolve is centred on the cut at 10 s and so runs from 9.5 to 10.5 s. The outgoing
    // sound goes on 500 ms past its end, and the incoming one starts 500 ms earlier, at source
    // 1000 - 500 = 500 ms.
    dissolve.durationMs = 1000;
    f.timeline.transitions = {dissolve};

    auto layers = f.plan(20000).layers;
    ASSERT_EQ(layers.size(), 2u);
    EXPECT_DOUBLE_EQ(layers[0].durationSeconds, 10.5);  // 500 ms past its cut
    EXPECT_DOUBLE_EQ(layers[0].fadeOutSeconds, 1.0);
    EXPECT_EQ(layers[0].fadeCurve, QStringLiteral("qsin"));
    EXPECT_DOUBLE_EQ(layers[1].trimStartSeconds, 0.5);
    EXPECT_DOUBLE_EQ(layers[1].delaySeconds, 9.5);
    EXPECT_DOUBLE_EQ(layers[1].fadeInSeconds, 1.0);
    // The fade start is in the layer's own time: a length of 10.5 s minus a fade of 1.0 s gives
    // 9.5.
    EXPECT_TRUE(buildAudioMixFilterGraph(layers).contains(QStringLiteral("afade=t=out:st=9.500000:d=1.000000:curve=qsin")));

    f.timeline.videoClips[0].assetId = QStringLiteral("short");
    layers = f.plan(20000).layers;
    // Only 200 ms of media lie past the cut, so the layer ends at 10.2 s. The fade still begins at
    // 9.5 s and shrinks to 0.7 s.
    EXPECT_DOUBLE_EQ(layers[0].durationSeconds, 10.2);
    EXPECT_DOUBLE_EQ(layers[0].fadeOutSeconds, 0.7);

    // A partner whose sound is off: no fade and no extension.
    f.timeline.videoClips[1].linkedAudioEnabled = false;
    layers = f.plan(20000).layers;
    ASSERT_EQ(layers.size(), 1u);
    EXPECT_DOUBLE_EQ(layers[0].durationSeconds, 10.0);
    EXPECT_EQ(layers[0].fadeOutSeconds, 0);
    EXPECT_TRUE(layers[0].fadeCurve.isEmpty());
}

TEST(AudioMixLayers, MissingSourceFilesFailBeforeEncoding) {
    Fixture f;
    f.addMedia(QStringLiteral("m1"), f.dir.filePath(QStringLiteral("gone.mp4")), 5000);
    f.addClip(QStringLiteral("c1"), QStringLiteral("m1"), 0, 0, 1000);
    try {
        f.plan(1000);
        ADD_FAILURE();
    } catch (const CompositeAudioMixException& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Missing video audio source file. Relink the asset or restore the file: ") +
                                       f.dir.filePath(QStringLiteral("gone.mp4")));
    }
    // The video clip has to go, or its missing file could still fail the plan and hide the audio
    // clip's message.
    f.timeline.videoClips.clear();
    f.addTrack(QStringLiteral("t"));
    f.addAudio(QStringLiteral("au"), f.dir.filePath(QStringLiteral("gone.m4a")));
    f.addAudioClip(QStringLiteral("t"), QStringLiteral("au"), 0, 0, 1000);
    try {
        f.plan(1000);
        ADD_FAILURE();
    } catch (const CompositeAudioMixException& error) {
        EXPECT_TRUE(error.message().startsWith(QStringLiteral("Missing audio clip source file.")));
    }
}

// Two clips with a gap between them, each silent but for a beep at its own source second 1, and a
// music clip from 4 s that starts inside the gap.
struct GapTimeline {
    Fixture f;
    // Holds segments built from the timeline at one moment, so it goes stale when f changes, until
    // plan() runs again.
    ExportTimeBase timeBase;

    explicit GapTimeline(bool makeMedia) {
        const QString clip = f.dir.filePath(QStringLiteral("beep.mp4"));
        if (makeMedia) {
            // EXPECT and not ASSERT, because gtest's ASSERT macros return from the function and
            // can't be used in a constructor. The volume expression lets the tone through from 1.0
            // to 1.3 s.
            EXPECT_TRUE(testkit::runSystemFfmpeg(
                {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=30:duration=3", "-f", "lavfi", "-i",
                 "sine=frequency=1000:sample_rate=48000:duration=3,volume='if(between(t,1,1.3),1,0)':eval=frame", "-c:v",
                 "libx264", "-preset", "ultrafast", "-c:a", "aac", "-shortest", clip}));
        } else {
            f.touch(QStringLiteral("beep.mp4"));
        }
        f.addMedia(QStringLiteral("m"), clip, 3000);
        f.addClip(QStringLiteral("c1"), QStringLiteral("m"), 0, 0, 3000);
        // c1 covers 0 to 3 s and c2 covers 5 to 8 s, so the gap takes 2 s of the timeline out of
        // the export.
        f.addClip(QStringLiteral("c2"), QStringLiteral("m"), 5000, 0, 3000);
        plan();
    }
    // The export's segments of the timeline as it stands.
    void plan() {
        QHash<QString, MediaAsset> assets{{QStringLiteral("m"), f.media[0]}};
        timeBase.frameDurationMs = 1000.0 / 30;
        timeBase.segments = buildTimelineCompositeSegments(assets, TimelineResolver(f.timeline), {}, timeBase.frameDurationMs);
    }
};

TEST(AudioMixTimeBase, SoundFollowsThePictureAcrossGaps) {
    GapTimeline g(false);
    g.f.addTrack(QStringLiteral("music"));
    g.f.addAudio(QStringLiteral("song"), g.f.touch(QStringLiteral("song.m4a")));
    AudioClip& song = g.f.addAudioClip(QStringLiteral("music"), QStringLiteral("song"), 4000, 0, 10000);
    song.fadeInMs = 500;
    song.fadeOutMs = 800;
    // The constructor planned without the music, so the segments are built again to get the blank
    // one after c2.
    g.plan();
    const auto plan = g.f.plan(12000, {.timeBase = &g.timeBase});
    ASSERT_EQ(plan.layers.size(), 3u);
    EXPECT_DOUBLE_EQ(plan.layers[0].delaySeconds, 0);
    EXPECT_DOUBLE_EQ(plan.layers[1].delaySeconds, 3.0);
    EXPECT_DOUBLE_EQ(plan.layers[1].trimStartSeconds, 0);
    const AudioMixLayer& music = plan.layers[2];
    // The music starts at 4 s, but its part up to 5 s lies in the gap. Its first exported moment
    // is 5 s on the timeline, which is 3 s in the export, with 10 - 1 = 9 s left to play.
    EXPECT_DOUBLE_EQ(music.delaySeconds, 3.0);
    EXPECT_DOUBLE_EQ(music.trimStartSeconds, 1.0);  // the second inside the gap is not exported
    EXPECT_DOUBLE_EQ(music.durationSeconds, 9.0);   // on past the picture to its own end at 14 s
    EXPECT_EQ(music.fadeInSeconds, 0);              // its start lay in the gap
    EXPECT_DOUBLE_EQ(music.fadeOutSeconds, 0.8);    // its end is exported, with its fade
    EXPECT_DOUBLE_EQ(plan.durationSeconds, 12.0);
    // The music runs on past the second clip: a blank stretch carries the picture to its end.
    ASSERT_EQ(g.timeBase.segments.size(), 3u);
    // The blank segment lasts 6 s, and 3 + 3 + 6 gives the 12 s of the plan.
    EXPECT_TRUE(g.timeBase.segments[2].blank);
    EXPECT_DOUBLE_EQ(g.timeBase.segments[2].windowStartMs(), 8000);
    EXPECT_DOUBLE_EQ(g.timeBase.segments[2].windowEndMs(), 14000);
}

TEST(AudioMixTimeBase, ContinuousPartsStayOneLayer) {
    AudioMixLayer layer;
    layer.path = QStringLiteral("/m.m4a");
    layer.durationSeconds = 10;
    layer.fadeInSeconds = 1;
    layer.fadeOutSeconds = 2;
    ExportTimeBase timeBase;
    timeBase.frameDurationMs = 40;
    TimelineCompositeExportSegment a, b;
    a.clip.timelineStartMs = 0;
    a.durationMs = 4000;
    a.startFrame = 0;
    b.clip.timelineStartMs = 4000;
    b.durationMs = 8000;
    // The first segment lasts 4000 / 40 = 100 frames, so the second follows it without a break in
    // both timeline and export. The layer crosses from one to the other at 4 s and must not be
    // split there, as its sound is unbroken.
    b.startFrame = 100;
    timeBase.segments = {a, b};
    const auto mapped = mapLayersToExportTime({layer}, timeBase);
    ASSERT_EQ(mapped.size(), 1u);
    EXPECT_EQ(mapped[0], layer);
}

// silencedetect logs silence_end where sound comes back, so this finds the beep start closest to
// the wanted time. Without a match it returns -1, which is too far from the times asked for to
// pass.
double silenceEndNear(const QString& text, double seconds) {
    static const QRegularExpression pattern(QStringLiteral("silence_end: ([0-9.]+)"));
    double best = -1;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const double value = matches.next().captured(1).toDouble();
        if (best < 0 || std::abs(value - seconds) < std::abs(best - seconds)) best = value;
    }
    return best;
}

TEST(AudioMixTimeBase, RealMixPutsTheSecondBeepWhereItsPictureIs) {
    GapTimeline g(true);
    const auto plan = g.f.plan(6000, {.timeBase = &g.timeBase});
    const QString mixed = g.f.dir.filePath(QStringLiteral("mix.m4a"));
    ASSERT_TRUE(testkit::runSystemFfmpeg(plan.ffmpegArguments(mixed).mid(1)));

    QProcess probe;
    probe.start(testkit::systemFfprobePath(), {"-v", "error", "-show_entries", "stream=codec_name,channels,sample_rate:format=duration",
                                               "-of", "default=noprint_wrappers=1", mixed});
    ASSERT_TRUE(probe.waitForFinished(30000));
    const QString info = QString::fromUtf8(probe.readAllStandardOutput());
    EXPECT_TRUE(info.contains(QStringLiteral("codec_name=aac")));
    EXPECT_TRUE(info.contains(QStringLiteral("channels=2")));
    EXPECT_TRUE(info.contains(QStringLiteral("sample_rate=48000")));
    EXPECT_EQ(info.count(QStringLiteral("codec_name=")), 1);
    const double duration = QRegularExpression(QStringLiteral("duration=([0-9.]+)")).match(info).captured(1).toDouble();
    EXPECT_NEAR(duration, 6.0, 0.05);

    QProcess detect;
    // The null output throws the sound away, as only the filter's log lines are wanted, and ffmpeg
    // writes its log to standard error.
    detect.start(testkit::systemFfmpegPath(), {"-hide_banner", "-i", mixed, "-af", "silencedetect=noise=-40dB:d=0.2", "-f", "null", "-"});
    ASSERT_TRUE(detect.waitForFinished(30000));
    const QString log = QString::fromUtf8(detect.readAllStandardError());
    EXPECT_NEAR(silenceEndNear(log, 1.0), 1.0, 0.05);
    // The second beep is at second 1 of c2, which starts at 3 s in the export. With the gap kept
    // it would come at 6 s.
    EXPECT_NEAR(silenceEndNear(log, 4.0), 4.0, 0.05);
}

// The first sample index of each channel of a 16-bit WAV that is not silent.
std::vector<int> firstSoundPerChannel(const QString& path, int channels) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray bytes = file.readAll();
    // The samples start after the chunk's four-letter name and its four-byte size.
    const qsizetype data = bytes.indexOf("data") + 8;
    std::vector<int> first(channels, -1);
    const auto* samples = reinterpret_cast<const qint16*>(bytes.constData() + data);
    const qsizetype frames = (bytes.size() - data) / (2 * channels);
    for (qsizetype i = 0; i < frames; ++i) {
        for (int c = 0; c < channels; ++c) {
            // Samples are interleaved, so channel c of frame i is at i * channels + c. The
            // threshold of 300 passes over faint noise, and -1 stays for a channel without sound.
            if (first[c] < 0 && std::abs(samples[i * channels + c]) > 300) first[c] = static_cast<int>(i);
        }
    }
    return first;
}

TEST(AudioMixDelay, EveryChannelOfFourChannelSoundStartsAtTheDelay) {
    QTemporaryDir dir;
    const QString spatial = dir.filePath(QStringLiteral("spatial.wav"));
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "sine=f=440:sample_rate=48000:d=1", "-f", "lavfi", "-i",
                                          "sine=f=550:sample_rate=48000:d=1", "-f", "lavfi", "-i", "sine=f=660:sample_rate=48000:d=1",
                                          "-f", "lavfi", "-i", "sine=f=770:sample_rate=48000:d=1", "-filter_complex",
                                          "[0][1][2][3]amerge=inputs=4", "-c:a", "pcm_s16le", spatial}));
    AudioMixLayer layer;
    layer.path = spatial;
    layer.durationSeconds = 1;
    layer.delaySeconds = 0.5;
    // The layer's own chain, without the stereo downmix that follows it in the mix.
    const QString chain = buildAudioMixFilterGraph({layer}).section(QLatin1Char(';'), 0, 0).replace(QStringLiteral("[a0]"), QString());
    // Two delays are listed, and adelay gives them to the first two channels; all=1 makes it use
    // the last one for the rest. Without it channels 2 and 3 would start at 0.
    EXPECT_TRUE(chain.endsWith(QStringLiteral(",adelay=500|500:all=1")));
    const QString delayed = dir.filePath(QStringLiteral("delayed.wav"));
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-i", spatial, "-filter_complex", chain, "-c:a", "pcm_s16le", delayed}));
    const auto first = firstSoundPerChannel(delayed, 4);
    ASSERT_EQ(first.size(), 4u);
    // A delay of 0.5 s at 48000 Hz is 24000 samples. The tolerance of 50, about 1 ms, covers the
    // few samples a sine needs to climb from 0 past the threshold.
    for (int c = 0; c < 4; ++c) EXPECT_NEAR(first[c], 24000, 50) << "channel " << c;
}

}  // namespace
}  // namespace kestrovan
