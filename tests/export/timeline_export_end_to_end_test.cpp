// Whole timeline exports checked in the exported file: sound stays with its picture across a gap and
// plays to the timeline's end past the last clip, every layer keeps its level in the mix,
// awkward characters in the private temporary folder and in the sources' paths do not stop a run, and
// edits made while a run encodes do not reach its file.
#include "app/export/export_entry.h"
#include "app/export/export_temp_directory.h"
#include "app/export/timeline_composite_export.h"
#include "tests/support/await_task.h"
#include "tests/support/export_harness.h"
#include "tests/support/fake_program.h"
#include "tests/support/stored_colour_clip.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <numbers>

namespace kestrovan {
namespace {

constexpr int kFps = 30;
constexpr int kRate = 48000;

// Runs the system ffmpeg and answers what it wrote to its standard output.
QByteArray decoded(const QStringList& arguments) {
    QProcess ffmpeg;
    ffmpeg.start(testkit::systemFfmpegPath(), QStringList{"-v", "error"} + arguments + QStringList{"pipe:1"});
    ffmpeg.waitForFinished(60000);
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    return ffmpeg.readAllStandardOutput();
}

// Times (s) of the frames whose picture is mostly white.
std::vector<double> flashTimes(const QString& file) {
    const QByteArray gray = decoded({"-i", file, "-an", "-vf", "scale=8:8,format=gray", "-f", "rawvideo"});
    std::vector<double> times;
    for (qsizetype frame = 0; (frame + 1) * 64 <= gray.size(); ++frame) {
        int sum = 0;
        for (int i = 0; i < 64; ++i) sum += static_cast<unsigned char>(gray[frame * 64 + i]);
        if (sum / 64 > 128) times.push_back(double(frame) / kFps);
    }
    return times;
}

// Times (s) where the sound rises out of a stretch of silence of at least 0.25 s.
std::vector<double> beepOnsets(const QString& file) {
    const QByteArray pcm = decoded({"-i", file, "-vn", "-ac", "1", "-ar", QString::number(kRate), "-f", "s16le"});
    std::vector<int16_t> samples(pcm.size() / 2);
    std::memcpy(samples.data(), pcm.constData(), samples.size() * 2);
    int peak = 0;
    for (const int16_t s : samples) peak = std::max(peak, std::abs(int(s)));
    std::vector<double> onsets;
    if (peak < 1000) return onsets;
    qsizetype lastLoud = -kRate;
    for (qsizetype i = 0; i < qsizetype(samples.size()); ++i) {
        if (std::abs(int(samples[i])) < peak / 4) continue;
        if (i - lastLoud > kRate / 4) onsets.push_back(double(i) / kRate);
        lastLoud = i;
    }
    return onsets;
}


// One channel ("FL", "FR") of the file's sound as 48 kHz floats.
std::vector<float> soundChannel(const QString& file, const QString& name) {
    const QByteArray pcm = decoded({"-i", file, "-vn", "-af", "pan=mono|c0=" + name, "-ar", QString::number(kRate), "-f", "f32le"});
    std::vector<float> samples(pcm.size() / sizeof(float));
    std::memcpy(samples.data(), pcm.constData(), samples.size() * sizeof(float));
    return samples;
}

std::vector<float> leftChannel(const QString& file) { return soundChannel(file, QStringLiteral("FL")); }

// The amplitude of a whole-hertz tone in the samples of [fromS, fromS + 1 s), in dB full scale.
double toneLevelDb(const std::vector<float>& samples, double hz, double fromS) {
    const auto first = size_t(fromS * kRate);
    if (samples.size() < first + kRate) return -200;
    double re = 0, im = 0;
    for (int n = 0; n < kRate; ++n) {
        const double phase = 2 * std::numbers::pi * hz * n / kRate;
        re += samples[first + n] * std::cos(phase);
        im += samples[first + n] * std::sin(phase);
    }
    return 20 * std::log10(2 * std::hypot(re, im) / kRate);
}

double peakOf(const std::vector<float>& samples) {
    double peak = 0;
    for (const float s : samples) peak = std::max(peak, double(std::abs(s)));
    return peak;
}

// A stereo (or mono) tone of this amplitude, "aevalsrc" text.
QString toneSource(double amplitude, int hz, double seconds, int channels = 2) {
    const QString tone = QStringLiteral("%1*sin(2*PI*%2*t)").arg(amplitude).arg(hz);
    return QStringLiteral("aevalsrc=%1:s=48000:d=%2").arg(channels == 1 ? tone : tone + "|" + tone).arg(seconds);
}

class TimelineExportEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        out = support.filePath(QStringLiteral("out"));
        QDir().mkpath(out);
        run.environment.folder = out;
    }

    // A 160 × 90 clip of this picture and sound (lavfi sources), its asset as the import makes it.
    MediaAsset clipFile(const QString& folder, const QString& id, double seconds, const QString& picture, const QString& sound) {
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(id + QStringLiteral(".mp4"));
        EXPECT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", picture, "-f", "lavfi", "-i", sound, "-pix_fmt", "yuv420p", "-c:v",
                                              "libx264", "-preset", "ultrafast", "-g", "15", "-c:a", "aac", "-b:a", "256k", path}));
        MediaAsset asset = testkit::mediaAsset(id, 160, 90, seconds * 1000);
        asset.filePath = path;
        asset.frameRate = kFps;
        asset.hasAudioStream = true;
        return asset;
    }

    // A black clip, silent but for a 1 kHz beep and a one-frame white flash at its own 1 s.
    MediaAsset flashAndBeepClip(const QString& folder, const QString& id, double seconds = 3) {
        const QString length = QString::number(seconds);
        return clipFile(folder, id, seconds,
                        "color=c=black:s=160x90:r=30:d=" + length +
                            ",drawbox=x=0:y=0:w=iw:h=ih:color=white:t=fill:enable='between(t,0.99,1.01)'",
                        "aevalsrc='0.8*sin(2*PI*1000*t)*between(t,1,1.1)':s=48000:d=" + length);
    }

    // A white clip whose sound is one steady tone.
    MediaAsset toneClip(const QString& folder, const QString& id, double seconds, double amplitude, int hz, int channels = 2) {
        return clipFile(folder, id, seconds, "color=c=white:s=160x90:r=30:d=" + QString::number(seconds),
                        toneSource(amplitude, hz, seconds, channels));
    }

    // A sound file of one steady tone, as the audio import takes it.
    AudioAsset toneFile(const QString& folder, const QString& id, double seconds, double amplitude, int hz, int channels = 2) {
        QDir().mkpath(folder);
        const QString path = QDir(folder).filePath(id + QStringLiteral(".wav"));
        EXPECT_TRUE(testkit::runSystemFfmpeg(
            {"-f", "lavfi", "-i", toneSource(amplitude, hz, seconds, channels), "-c:a", "pcm_f32le", path}));
        AudioAsset asset;
        asset.id = id;
        asset.sourcePath = path;
        asset.durationMs = int64_t(seconds * 1000);
        return asset;
    }

    // A project of one camera clip from 0 whose sound is a 440 Hz tone of this amplitude.
    Project cameraProject(const QString& media, double seconds, double amplitude, int channels = 2) {
        Project project;
        project.projectId = QStringLiteral("project");
        project.assets = {toneClip(media, QStringLiteral("camera"), seconds, amplitude, 440, channels)};
        project.timeline.videoClips = {testkit::videoClip(QStringLiteral("c1"), 0, 0, seconds * 1000, 0, QStringLiteral("camera"))};
        return project;
    }

    // A clip of the whole sound on its own track.
    static void addOnTrack(Project& project, const AudioAsset& asset, double startMs, double durationMs, double volume = 1) {
        AudioTrack track;
        track.id = QStringLiteral("track-") + asset.id;
        project.timeline.audioTracks.push_back(track);
        AudioClip clip;
        clip.id = QStringLiteral("clip-") + asset.id;
        clip.trackId = track.id;
        clip.assetId = asset.id;
        clip.timelineStartMs = startMs;
        clip.durationMs = durationMs;
        clip.volume = volume;
        project.timeline.audioClips.push_back(clip);
        project.audioAssets.push_back(asset);
    }

    // Exports the project into a folder of its own and answers the file.
    QString exportInto(const Project& project, const QString& name) {
        run.project.state.loadProject(project);
        run.environment.folder = QDir(out).filePath(name);
        QDir().mkpath(*run.environment.folder);
        testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
        EXPECT_FALSE(run.studio.exportError()) << run.studio.exportError()->toStdString();
        const QStringList written = QDir(*run.environment.folder).entryList({QStringLiteral("*.mp4")}, QDir::Files);
        EXPECT_EQ(written.size(), 1) << run.environment.messages.join(" | ").toStdString();
        return written.isEmpty() ? QString() : QDir(*run.environment.folder).filePath(written.front());
    }

    QStringList leftovers() const {
        return QDir(exportTemporaryDirectory())
            .entryList({QStringLiteral("kestrovan_*")}, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    testkit::ScopedSupportDir support;
    testkit::ExportHarness run;
    QString out;
};

// The export writes each file's colours as the file's own matrix and range say, which is how the
// stage shows them (the workspace's colour tests read the stage against the same clips).
TEST_F(TimelineExportEndToEnd, EachFilesColoursAreWrittenAsItsOwnDescriptionSays) {
    const QString media = support.filePath(QStringLiteral("media"));
    QDir().mkpath(media);
    for (const testkit::StoredColour& c : testkit::storedColours()) {
        SCOPED_TRACE(c.name);
        const QString path = QDir(media).filePath(QString::fromLatin1(c.name) + QStringLiteral(".mp4"));
        ASSERT_TRUE(testkit::writeStoredColourClip(path, c, 160, 90, 1));
        const std::optional<QColor> stored = testkit::storedColourAtCentre(path);
        ASSERT_TRUE(stored && testkit::coloursWithin(*stored, testkit::kStoredColour, 2)) << "the clip holds the colour";
        MediaAsset asset = testkit::mediaAsset(QStringLiteral("solid"), 160, 90, 1000);
        asset.filePath = path;
        asset.frameRate = kFps;
        Project project;
        project.projectId = QStringLiteral("project");
        project.assets = {asset};
        project.timeline.videoClips = {testkit::videoClip(QStringLiteral("c1"), 0, 0, 1000, 0, QStringLiteral("solid"))};
        const QString file = exportInto(project, QString::fromLatin1(c.name));
        ASSERT_FALSE(file.isEmpty());
        const std::optional<QColor> written = testkit::storedColourAtCentre(file);
        ASSERT_TRUE(written.has_value());
        EXPECT_TRUE(testkit::coloursWithin(*written, testkit::kStoredColour, 4)) << "the export shows " << testkit::channelsOf(*written).toStdString();
    }
}

TEST_F(TimelineExportEndToEnd, EachBeepStaysWithinAFrameOfItsFlashAcrossAGap) {
    const QString media = support.filePath(QStringLiteral("media"));
    // The first clip ends between two frames, then 2 s of nothing, then the second clip from its 0.4 s.
    Timeline timeline;
    timeline.videoClips = {testkit::videoClip(QStringLiteral("c1"), 0, 0, 2510, 0, QStringLiteral("first")),
                           testkit::videoClip(QStringLiteral("c2"), 4510, 400, 3000, 0, QStringLiteral("second"))};
    run.project.load({flashAndBeepClip(media, QStringLiteral("first")), flashAndBeepClip(media, QStringLiteral("second"))},
                     timeline);

    testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
    ASSERT_FALSE(run.studio.exportError()) << run.studio.exportError()->toStdString();
    const QString file = QDir(out).filePath(QStringLiteral("first_timeline_composite_90p.mp4"));
    ASSERT_TRUE(QFileInfo::exists(file)) << run.environment.messages.join(" | ").toStdString();

    // The gap is not exported: 76 frames of the first clip (2.51 s rounded up), then the second's.
    const std::vector<double> flashes = flashTimes(file);
    ASSERT_EQ(flashes.size(), 2u);
    EXPECT_NEAR(flashes[0], 1.0, 1e-9);
    EXPECT_NEAR(flashes[1], 76.0 / kFps + 0.6, 1e-9);
    const std::vector<double> beeps = beepOnsets(file);
    ASSERT_EQ(beeps.size(), 2u) << "beeps found: " << ::testing::PrintToString(beeps);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_LE(std::abs(beeps[i] - flashes[i]), 1.0 / kFps) << "beep " << i << " at " << beeps[i] << " s, flash at " << flashes[i] << " s";
    }
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(TimelineExportEndToEnd, QuotesSpacesAndColonsInThePathsDoNotStopARun) {
    // The private temporary folder (work folder, segment list, command files) under a name with an
    // apostrophe, and sources in a folder named with a space, a colon and a single quote.
    const QString runtime = support.filePath(QStringLiteral("run'time"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    testkit::ScopedEnvironmentVariable runtimeDir("XDG_RUNTIME_DIR", runtime);
    ASSERT_TRUE(exportTemporaryDirectory().startsWith(runtime));
    const QString media = support.filePath(QStringLiteral("media: it's here"));

    // Two clips blended, the second with a moving crop, sound from both, and a title over all.
    Timeline timeline;
    timeline.videoClips = {testkit::videoClip(QStringLiteral("c1"), 0, 0, 2000, 0, QStringLiteral("first")),
                           testkit::videoClip(QStringLiteral("c2"), 2000, 0, 2000, 0, QStringLiteral("second"))};
    FlatReframeKeyframe from, to;
    from.viewport.cropRect = {0, 0, 0.5, 0.5};
    to.sourceTimeMs = 2000;
    to.viewport.cropRect = {0.5, 0.5, 0.5, 0.5};
    timeline.videoClips[1].flatReframe = FlatClipReframeSettings::defaults().withKeyframes({from, to});
    TimelineTransition dissolve;
    dissolve.kind = TimelineTransitionKind::crossDissolve;
    dissolve.outgoingClipId = QStringLiteral("c1");
    dissolve.incomingClipId = QStringLiteral("c2");
    dissolve.durationMs = 600;
    timeline.transitions = {dissolve};
    OverlayClip title = testkit::overlayClip(QStringLiteral("title"), 0, 0, 4000, QStringLiteral("textOverlay"));
    title.offset = {0.1, 0.1};
    title.size = {0.5, 0.3};
    TextOverlayData text;
    text.content = QStringLiteral("It's: here");
    title.text = text;
    timeline.overlayClips = {title};
    run.project.load({flashAndBeepClip(media, QStringLiteral("first"), 2), flashAndBeepClip(media, QStringLiteral("second"), 2)},
                     timeline);

    testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
    ASSERT_FALSE(run.studio.exportError()) << run.studio.exportError()->toStdString();
    EXPECT_EQ(run.environment.messages.back(), QStringLiteral("Timeline composite export complete."));
    const QString file = QDir(out).filePath(QStringLiteral("first_timeline_composite_90p.mp4"));
    const auto video = testkit::ffprobeJson(file, {"-count_frames", "-select_streams", "v", "-show_entries", "stream=nb_read_frames"});
    ASSERT_EQ(video["streams"].size(), 1u);
    EXPECT_EQ(video["streams"][0]["nb_read_frames"], "120");
    EXPECT_EQ(testkit::ffprobeJson(file, {"-select_streams", "a", "-show_entries", "stream=codec_name"})["streams"].size(), 1u);
    // Both beeps made it through the mix of the two quoted sources.
    EXPECT_EQ(beepOnsets(file).size(), 2u);
    EXPECT_TRUE(leftovers().isEmpty()) << leftovers().join(", ").toStdString();
}

TEST_F(TimelineExportEndToEnd, EditsDuringARunDoNotReachItsFile) {
    const QString media = support.filePath(QStringLiteral("media"));
    Timeline timeline;
    timeline.videoClips = {testkit::videoClip(QStringLiteral("c1"), 0, 0, 2000, 0, QStringLiteral("first")),
                           testkit::videoClip(QStringLiteral("c2"), 2000, 0, 2000, 0, QStringLiteral("second"))};
    OverlayClip title = testkit::overlayClip(QStringLiteral("title"), 0, 0, 4000, QStringLiteral("textOverlay"));
    title.offset = {0.1, 0.1};
    title.size = {0.5, 0.3};
    TextOverlayData text;
    text.content = QStringLiteral("Ridge line");
    title.text = text;
    OverlayClip gauge = testkit::overlayClip(QStringLiteral("gauge"), 1, 0, 4000, QStringLiteral("airspeed"));
    gauge.offset = {0.6, 0.5};
    gauge.size = {0.3, 0.3};
    timeline.overlayClips = {title, gauge};
    const std::vector<MediaAsset> assets{flashAndBeepClip(media, QStringLiteral("first"), 2),
                                         flashAndBeepClip(media, QStringLiteral("second"), 2)};
    const auto framemd5 = [](const QString& file) { return decoded({"-i", file, "-an", "-f", "framemd5"}); };
    const auto exportInto = [&](const QString& name) {
        run.environment.folder = QDir(out).filePath(name);
        QDir().mkpath(*run.environment.folder);
        testkit::awaitTask(startExport(run.services));
        EXPECT_FALSE(run.studio.exportError()) << run.studio.exportError()->toStdString();
        return QDir(*run.environment.folder).filePath(QStringLiteral("first_timeline_composite_90p.mp4"));
    };

    run.project.load(assets, timeline);
    const QString unchanged = exportInto(QStringLiteral("unchanged"));
    const QByteArray expected = framemd5(unchanged);
    ASSERT_GT(expected.count('\n'), 100) << expected.toStdString();

    // Once the picture encodes: move an overlay, delete a clip, undo, change a gauge setting, open
    // another project; each lands between frames, as the user's input would.
    run.project.load(assets, timeline);
    bool edited = false;
    QObject::connect(&run.studio, &StudioState::changed, &run.studio, [&] {
        if (edited || run.studio.exportStatus() != QStringLiteral("Rendering timeline composite...")) return;
        edited = true;
        ProjectState& project = run.project.state;
        QTimer::singleShot(0, [&project] { project.moveOverlayLive(QStringLiteral("title"), QPointF(0.4, 0.6)); });
        QTimer::singleShot(0, [&project] { project.moveOverlayClip(QStringLiteral("gauge"), 500.0, 2); });
        QTimer::singleShot(0, [&project] { project.deleteVideoClip(QStringLiteral("c1")); });
        QTimer::singleShot(0, [&project] { project.undo(); });
        QTimer::singleShot(0, [&project] { project.removeOverlayClip(QStringLiteral("title")); });
        QTimer::singleShot(0, [this] { run.studio.setAirspeedUnit(AviationAirspeedUnit::kph); });
        QTimer::singleShot(0, [this, assets] {
            Timeline other;
            other.videoClips = {testkit::videoClip(QStringLiteral("o1"), 0, 0, 4000, 0, QStringLiteral("second"))};
            run.project.load({assets[1]}, other);
        });
    });
    const QString duringEdits = exportInto(QStringLiteral("edited"));
    EXPECT_TRUE(edited);
    EXPECT_EQ(run.project.state.timeline().videoClips.front().clipId, QStringLiteral("o1"));
    EXPECT_EQ(framemd5(duringEdits), expected);
}

// Music that runs on past the only clip: the file lasts as long as the timeline, black after the
// picture, and the music is heard to its end.
TEST_F(TimelineExportEndToEnd, SoundThatOutlastsTheVideoIsExportedToItsEndOverBlack) {
    const QString media = support.filePath(QStringLiteral("media"));
    Project project = cameraProject(media, 2, 0.1);
    addOnTrack(project, toneFile(media, QStringLiteral("music"), 4, 0.2, 1000), 1000, 4000);  // to 0:05

    const QString file = exportInto(project, QStringLiteral("tail"));
    ASSERT_FALSE(file.isEmpty());
    const auto video = testkit::ffprobeJson(file, {"-count_frames", "-select_streams", "v", "-show_entries", "stream=nb_read_frames"});
    EXPECT_EQ(video["streams"][0]["nb_read_frames"], "150");
    const QByteArray gray = decoded({"-i", file, "-an", "-vf", "scale=1:1,format=gray", "-f", "rawvideo"});
    ASSERT_EQ(gray.size(), 150);
    EXPECT_GT(static_cast<unsigned char>(gray[30]), 200);   // the white clip at 1 s
    EXPECT_LT(static_cast<unsigned char>(gray[120]), 30);   // black at 4 s

    const std::vector<float> left = leftChannel(file);
    EXPECT_NEAR(double(left.size()) / kRate, 5.0, 0.05);
    EXPECT_NEAR(toneLevelDb(left, 1000, 3.8), 20 * std::log10(0.2), 0.5);  // music past the picture
    EXPECT_LT(toneLevelDb(left, 440, 3.0), -60);                           // the camera's sound ended with it
}

// Each layer is heard at the level it was given, however many play at once.
TEST_F(TimelineExportEndToEnd, EachLayerKeepsItsLevelWhenMoreTracksAreAdded) {
    const QString media = support.filePath(QStringLiteral("media"));
    const AudioAsset music = toneFile(media, QStringLiteral("music"), 2, 0.2, 1000);
    const AudioAsset voice = toneFile(media, QStringLiteral("voice"), 2, 0.3, 1500);
    const AudioAsset generated = toneFile(media, QStringLiteral("generated"), 2, 0.2, 2500);
    struct Layer {
        int hz;
        double amplitude;  // as set: the source's level times the clip's volume
    };
    const Layer cameraLayer{440, 0.1}, musicLayer{1000, 0.2}, voiceLayer{1500, 0.15}, generatedLayer{2500, 0.4};
    for (int inputs = 1; inputs <= 4; ++inputs) {
        SCOPED_TRACE(::testing::Message() << inputs << " inputs");
        Project project = cameraProject(media, 2, 0.1);
        std::vector<Layer> expected{cameraLayer};
        if (inputs >= 2) addOnTrack(project, music, 0, 2000), expected.push_back(musicLayer);
        if (inputs >= 3) addOnTrack(project, voice, 0, 2000, 0.5), expected.push_back(voiceLayer);
        if (inputs >= 4) addOnTrack(project, generated, 0, 2000, 2), expected.push_back(generatedLayer);
        const QString file = exportInto(project, QStringLiteral("levels%1").arg(inputs));
        ASSERT_FALSE(file.isEmpty());
        const std::vector<float> left = leftChannel(file);
        for (const Layer& layer : expected) {
            EXPECT_NEAR(toneLevelDb(left, layer.hz, 0.5), 20 * std::log10(layer.amplitude), 0.5) << layer.hz << " Hz";
        }
    }
}

// A mono source (the camera's, a voice-over take) reaches both sides at the level it was given, as a
// stereo one does, at full volume and at half.
TEST_F(TimelineExportEndToEnd, MonoAndStereoSourcesKeepTheirLevelOnBothSides) {
    const QString media = support.filePath(QStringLiteral("media"));
    const double amplitude = 0.1;  // -20 dBFS
    const AudioAsset take = toneFile(media, QStringLiteral("take"), 2, amplitude, 1500, 1);
    const AudioAsset music = toneFile(media, QStringLiteral("music"), 2, amplitude, 1000, 2);
    for (const double volume : {1.0, 0.5}) {
        SCOPED_TRACE(::testing::Message() << "volume " << volume);
        Project project = cameraProject(media, 2, amplitude, 1);
        addOnTrack(project, take, 0, 2000, volume);
        addOnTrack(project, music, 0, 2000, volume);
        const QString file = exportInto(project, QStringLiteral("mono%1").arg(volume * 100));
        ASSERT_FALSE(file.isEmpty());
        for (const QString side : {QStringLiteral("FL"), QStringLiteral("FR")}) {
            const std::vector<float> samples = soundChannel(file, side);
            const double setDb = 20 * std::log10(amplitude * volume);
            EXPECT_NEAR(toneLevelDb(samples, 440, 0.5), 20 * std::log10(amplitude), 0.5) << "mono camera, " << side.toStdString();
            EXPECT_NEAR(toneLevelDb(samples, 1500, 0.5), setDb, 0.5) << "mono take, " << side.toStdString();
            EXPECT_NEAR(toneLevelDb(samples, 1000, 0.5), setDb, 0.5) << "stereo music, " << side.toStdString();
        }
    }
}

// Two loud layers whose sum passes full scale are held under it; where one plays alone its level stays.
TEST_F(TimelineExportEndToEnd, ALoudSumIsLimitedBelowFullScale) {
    const QString media = support.filePath(QStringLiteral("media"));
    Project project = cameraProject(media, 3, 0.7);
    addOnTrack(project, toneFile(media, QStringLiteral("music"), 2, 0.7, 1000), 1500, 1500);

    const QString file = exportInto(project, QStringLiteral("loud"));
    ASSERT_FALSE(file.isEmpty());
    const std::vector<float> left = leftChannel(file);
    ASSERT_GT(left.size(), size_t(2.5 * kRate));
    EXPECT_LT(peakOf(left), 1.0);
    // Both still heard while they overlap, and the camera alone before the music keeps its level.
    EXPECT_GT(toneLevelDb(left, 440, 1.7), 20 * std::log10(0.7) - 6);
    EXPECT_GT(toneLevelDb(left, 1000, 1.7), 20 * std::log10(0.7) - 6);
    EXPECT_NEAR(toneLevelDb(left, 440, 0.2), 20 * std::log10(0.7), 0.5);
}

// A height chosen for a larger source earlier is not offered for this one, so the export writes the
// source's own size and says so.
TEST_F(TimelineExportEndToEnd, AStoredHeightTheSourceDoesNotOfferExportsTheOriginalSize) {
    const QString media = support.filePath(QStringLiteral("media"));
    QDir().mkpath(media);
    const QString path = QDir(media).filePath(QStringLiteral("hd.mp4"));
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=1920x1080:rate=30:duration=1", "-pix_fmt", "yuv420p",
                                          "-c:v", "libx264", "-preset", "ultrafast", path}));
    MediaAsset asset = testkit::mediaAsset(QStringLiteral("hd"), 1920, 1080, 1000);
    asset.filePath = path;
    asset.frameRate = kFps;
    Timeline timeline;
    timeline.videoClips = {testkit::videoClip(QStringLiteral("c1"), 0, 0, 1000, 0, QStringLiteral("hd"))};
    run.project.load({asset}, timeline);
    run.studio.selectExportResolution(2160);

    testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
    ASSERT_FALSE(run.studio.exportError()) << run.studio.exportError()->toStdString();
    const QStringList written = QDir(out).entryList({QStringLiteral("*.mp4")}, QDir::Files);
    ASSERT_EQ(written.size(), 1) << written.join(" ").toStdString();
    const auto probed = testkit::ffprobeJson(QDir(out).filePath(written.front()),
                                             {"-select_streams", "v", "-show_entries", "stream=width,height"});
    ASSERT_TRUE(probed.is_object());
    EXPECT_EQ(probed["streams"][0]["height"], 1080);
    EXPECT_EQ(probed["streams"][0]["width"], 1920);
    QStringList resolutions;
    for (const AnalyticsEvent& e : run.analytics.events) {
        if (e.name == "export_started" || e.name == "export_completed") resolutions << e.properties.value("resolution").toString();
    }
    EXPECT_EQ(resolutions.join(","), "original,original");
    EXPECT_EQ(run.studio.exportResolution(), 2160);
}

}  // namespace
}  // namespace kestrovan
