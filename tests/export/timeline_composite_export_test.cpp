/*
 * Runs the timeline composite export from start to finish on short clips that ffmpeg generates,
 * then inspects the result with ffprobe and by comparing pixels. The fixture writes the sources,
 * loads a two-clip timeline with a dissolve and two overlays, and drives the export through a
 * harness that records messages, progress stages and analytics. Other tests walk through the
 * guards in the order the export applies them, each step clearing one obstacle to reach the next.
 * The last test covers the source description and the removal of old temporary folders.
 */
#include "app/export/export_run.h"
#include "app/export/export_temp_directory.h"
#include "app/export/timeline_composite_export.h"
#include "tests/support/await_task.h"
#include "tests/support/export_harness.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>

#include <gtest/gtest.h>

#include <utime.h>

namespace kestrovan {
namespace {

// One frame of a video at a time, as RGB.
QImage frameAt(const QString& path, double seconds, const QString& scratch) {
    const QString png = scratch + QStringLiteral("/frame.png");
    // Calls share one file name. Removing the previous picture means a failed ffmpeg run gives a
    // null image rather than the frame of an earlier call.
    QFile::remove(png);
    // With -ss ahead of -i ffmpeg seeks in the input first, then writes a single frame.
    testkit::runSystemFfmpeg({"-ss", QString::number(seconds, 'f', 3), "-i", path, "-frames:v", "1", png});
    return QImage(png).convertToFormat(QImage::Format_RGB888);
}

class TimelineExport : public ::testing::Test {
protected:
    void SetUp() override {
        media = support.filePath(QStringLiteral("media"));
        out = support.filePath(QStringLiteral("out"));
        QDir().mkpath(media);
        QDir().mkpath(out);
        // Stands for the answer of the folder chooser; resetting it later plays a user who closes
        // the chooser.
        run.environment.folder = out;
    }

    // The optional tone decides the second input, the audio codec and the asset's audio flag
    // together, so the asset never claims sound its file lacks.
    MediaAsset clipFile(const QString& id, const QString& picture, std::optional<int> toneHz, double seconds = 4) {
        const QString path = QDir(media).filePath(id + QStringLiteral(".mp4"));
        QStringList args{"-f", "lavfi", "-i", picture + QStringLiteral("=size=640x360:rate=30")};
        if (toneHz) args << "-f" << "lavfi" << "-i" << QStringLiteral("sine=frequency=%1:sample_rate=48000").arg(*toneHz);
        // The generated sources have no end of their own. Placed after the inputs, -t limits the
        // output and so ends the encode.
        args << "-t" << QString::number(seconds) << "-pix_fmt" << "yuv420p" << "-c:v" << "libx264" << "-preset" << "ultrafast";
        if (toneHz) args << "-c:a" << "aac";
        args << path;
        // EXPECT rather than ASSERT, because ASSERT needs a function that returns void.
        EXPECT_TRUE(testkit::runSystemFfmpeg(args));
        MediaAsset asset = testkit::mediaAsset(id, 640, 360, seconds * 1000);
        asset.filePath = path;
        asset.frameRate = 30;
        asset.hasAudioStream = toneHz.has_value();
        return asset;
    }

    void loadTwoClips(bool withSound) {
        std::vector<MediaAsset> assets{clipFile(QStringLiteral("first"), QStringLiteral("testsrc"), withSound ? std::optional(440) : std::nullopt),
                                       clipFile(QStringLiteral("second"), QStringLiteral("testsrc2"), withSound ? std::optional(880) : std::nullopt)};
        Timeline timeline;
        timeline.videoClips = {testkit::videoClip(QStringLiteral("c1"), 0, 0, 4000, 0, QStringLiteral("first")),
                               testkit::videoClip(QStringLiteral("c2"), 4000, 0, 4000, 0, QStringLiteral("second"))};
        TimelineTransition dissolve;
        dissolve.kind = TimelineTransitionKind::crossDissolve;
        dissolve.outgoingClipId = QStringLiteral("c1");
        dissolve.incomingClipId = QStringLiteral("c2");
        // The dissolve is centred on the cut at 4 s and runs from 3.5 to 4.5 s. It does not
        // shorten the timeline, which stays at 8 s.
        dissolve.durationMs = 1000;
        timeline.transitions = {dissolve};

        OverlayClip gauge = testkit::overlayClip(QStringLiteral("gauge"), 0, 0, 8000, QStringLiteral("airspeed"));
        // Offsets and sizes are fractions of the frame, so at 640x360 this gauge starts at x 32, y
        // 216.
        gauge.offset = {0.05, 0.6};
        gauge.size = {0.2, 0.2};
        OverlayClip title = testkit::overlayClip(QStringLiteral("title"), 1, 1000, 7000, QStringLiteral("textOverlay"));
        title.offset = {0.55, 0.05};
        title.size = {0.4, 0.2};
        TextOverlayData text;
        text.content = QStringLiteral("Summit");
        // An opaque green of 0, 192, 0, which the pixel test below looks for.
        text.style.background = TextBackgroundStyle{0xFF00C000, 0.35, 0, true, QStringLiteral("rect")};
        // With no animation in or out, the box looks the same at whatever time a frame is taken.
        text.animations.inAnim.kind = TextAnimKind::none;
        text.animations.outAnim.kind = TextAnimKind::none;
        title.text = text;
        timeline.overlayClips = {gauge, title};
        run.project.load(assets, timeline);
    }

    testkit::ScopedSupportDir support;
    testkit::ExportHarness run;
    QString media, out;
};

TEST_F(TimelineExport, TwoClipsWithABlendAGaugeATitleAndSound) {
    loadTwoClips(true);
    testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
    ASSERT_FALSE(run.studio.exportError()) << run.studio.exportError()->toStdString();
    const QString file = QDir(out).filePath(QStringLiteral("first_timeline_composite_360p.mp4"));
    ASSERT_TRUE(QFileInfo::exists(file));
    EXPECT_EQ(run.studio.exportedFiles(), QStringList{file});
    EXPECT_EQ(run.environment.messages.back(), QStringLiteral("Timeline composite export complete."));

    // -count_frames makes ffprobe decode the stream, so nb_read_frames is a real count and not a
    // value from the file header.
    const auto video = testkit::ffprobeJson(file, {"-count_frames", "-select_streams", "v", "-show_entries",
                                      "stream=codec_name,width,height,r_frame_rate,nb_read_frames,duration"});
    ASSERT_EQ(video["streams"].size(), 1u);
    EXPECT_EQ(video["streams"][0]["codec_name"], "h264");
    EXPECT_EQ(video["streams"][0]["width"], 640);
    EXPECT_EQ(video["streams"][0]["height"], 360);
    EXPECT_EQ(video["streams"][0]["r_frame_rate"], "30/1");
    EXPECT_EQ(video["streams"][0]["nb_read_frames"], "240");  // solo 105 + blend 30 + solo 105
    // ffprobe gives the duration as text. One frame of tolerance allows for rounding in the
    // container.
    EXPECT_NEAR(std::stod(video["streams"][0]["duration"].get<std::string>()), 8.0, 1.0 / 30 + 1e-6);
    const auto audio = testkit::ffprobeJson(file, {"-select_streams", "a", "-show_entries", "stream=codec_name,channels,sample_rate"});
    ASSERT_EQ(audio["streams"].size(), 1u);
    EXPECT_EQ(audio["streams"][0]["codec_name"], "aac");
    EXPECT_EQ(audio["streams"][0]["channels"], 2);
    EXPECT_EQ(audio["streams"][0]["sample_rate"], "48000");

    // The gauge covers the first clip's picture; the title's opaque box shows its colour.
    const QImage exported = frameAt(file, 2.0, support.path());
    // The first clip starts at 0 with its in point at 0, and 2 s lies before the dissolve, so the
    // same time in the source shows the same picture without overlays.
    const QImage source = frameAt(QDir(media).filePath(QStringLiteral("first.mp4")), 2.0, support.path());
    // The gauge is drawn as a square on its larger side, 0.2 * 640 = 128 pixels, so its centre
    // lies 64 in from its corner both ways.
    const QPoint gaugeCentre(32 + 64, 216 + 64);
    const QColor a = exported.pixelColor(gaugeCentre), b = source.pixelColor(gaugeCentre);
    // Encoding twice shifts colours a little; a summed difference above 60 has to come from the
    // gauge.
    EXPECT_GT(std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()), 60);
    // Six pixels inside the top left corner of the title, at (358, 24), where the box shows and
    // the text should not. The limits are loose because the encoder alters colours slightly.
    const QColor box = exported.pixelColor(QPoint(int(0.55 * 640) + 6, int(0.05 * 360) + 6));
    EXPECT_LT(box.red(), 40);
    EXPECT_GT(box.green(), 150);
    EXPECT_LT(box.blue(), 40);

    // Progress: encoder start, rendering below the mix, mixing, saving, done.
    QStringList statuses;
    for (const auto& stage : run.stages) statuses << stage.first;
    // indexOf finds the first occurrence or -1. Since each index must exceed the one before and
    // the first must be at least 0, the single assertion below also catches an absent stage.
    const int starting = statuses.indexOf(QStringLiteral("Starting timeline encoder..."));
    const int rendering = statuses.indexOf(QStringLiteral("Rendering timeline composite..."));
    const int mixing = statuses.indexOf(QStringLiteral("Mixing timeline audio..."));
    const int saving = statuses.indexOf(QStringLiteral("Saving completed video..."));
    ASSERT_TRUE(starting >= 0 && rendering > starting && mixing > rendering && saving > mixing) << statuses.join(" | ").toStdString();
    EXPECT_DOUBLE_EQ(run.stages[starting].second, 0.03);
    EXPECT_DOUBLE_EQ(run.stages[mixing].second, 0.9);
    EXPECT_DOUBLE_EQ(run.stages[saving].second, 0.99);
    EXPECT_EQ(run.studio.exportStatus(), QStringLiteral("Export complete"));
    EXPECT_EQ(run.analytics.names(), (QStringList{"export_started", "export_completed"}));
    // A finished export must leave none of its working folders behind.
    EXPECT_TRUE(QDir(exportTemporaryDirectory()).entryList({QStringLiteral("kestrovan_composite_*")}, QDir::AllEntries).isEmpty());
}

TEST_F(TimelineExport, WithoutSoundTheFileHasNoAudioStream) {
    loadTwoClips(false);
    testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
    ASSERT_FALSE(run.studio.exportError()) << run.studio.exportError()->toStdString();
    const QString file = QDir(out).filePath(QStringLiteral("first_timeline_composite_360p.mp4"));
    EXPECT_TRUE(testkit::ffprobeJson(file, {"-select_streams", "a", "-show_entries", "stream=codec_name"})["streams"].empty());
    // The mixing stage is reported even when there is nothing to mix, but at 0.985 instead of 0.9,
    // so rendering takes up more of the progress range.
    const auto mixing = std::find_if(run.stages.begin(), run.stages.end(), [](const auto& s) { return s.first == QStringLiteral("Mixing timeline audio..."); });
    ASSERT_NE(mixing, run.stages.end());
    EXPECT_DOUBLE_EQ(mixing->second, 0.985);
}

TEST_F(TimelineExport, GuardsStopBeforeAnythingRuns) {
    // No clips.
    run.project.load({}, Timeline{});
    testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
    EXPECT_EQ(run.environment.messages.back(), QStringLiteral("Load a video before exporting."));

    // A clip whose media has no path.
    MediaAsset pathless = testkit::mediaAsset(QStringLiteral("a"));
    pathless.filePath.clear();
    Timeline timeline;
    timeline.videoClips = {testkit::videoClip(QStringLiteral("c"), 0, 0, 1000, 0, QStringLiteral("a"))};
    run.project.load({pathless}, timeline);
    testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
    EXPECT_EQ(run.environment.messages.back(), QStringLiteral("A timeline video is missing its source file."));

    // The asset now has a path, so the run passes the media check and stops at the version gate.
    run.project.load({testkit::mediaAsset(QStringLiteral("a"))}, timeline);
    // A gate without its own message shows the standard text with an install action; one with a
    // message shows that message instead.
    run.environment.gate = {true, std::nullopt};
    testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
    EXPECT_EQ(run.environment.messages.back(), QStringLiteral("Composite export is disabled for this app version. Please update Kestrovan."));
    EXPECT_EQ(run.environment.actions.back(), QStringLiteral("Install now"));
    // Triggers the action offered with the last message, which must lead to exactly one install.
    run.environment.lastAction();
    EXPECT_EQ(run.environment.installs, 1);
    run.environment.gate = {true, QStringLiteral("Exports are paused.")};
    testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
    EXPECT_EQ(run.environment.messages.back(), QStringLiteral("Exports are paused."));

    run.environment.gate = {};
    run.environment.isSignedIn = false;
    testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
    EXPECT_EQ(run.environment.messages.back(), QStringLiteral("Create a free account to start exporting."));
    // Sign-in is checked before the folder is asked for, so the chooser has not been opened by any
    // guard so far.
    EXPECT_EQ(run.environment.chooserOpened, 0);

    // The chooser closed: silent, nothing started.
    run.environment.isSignedIn = true;
    run.environment.folder.reset();
    const int messages = run.environment.messages.size();
    testkit::awaitTask(exportTimelineComposite(run.services, run.job()));
    EXPECT_EQ(run.environment.chooserOpened, 1);
    EXPECT_EQ(run.environment.messages.size(), messages);

    // One event for each refusal: no clips, no path, the gate twice and the sign-in. Closing the
    // chooser counts as the user's choice and adds none.
    EXPECT_EQ(run.analytics.names(), (QStringList{"export_blocked", "export_blocked", "export_blocked", "export_blocked", "export_blocked"}));
    EXPECT_EQ(run.analytics.events[0].properties.value(QStringLiteral("blocked_reason")), QStringLiteral("missing_video"));
    EXPECT_TRUE(run.stages.isEmpty());  // the studio never changed
}

TEST(TimelineExportHelpers, SourcesTextAndTheStaleSweep) {
    // File names are listed without their folders, and a repeated path appears once.
    EXPECT_EQ(describeExportSources({"/m/a.mp4", "/n/b.mp4", "/m/a.mp4"}), QStringLiteral("a.mp4, b.mp4"));
    // At most three names are shown and the rest are counted: 5 - 3 = 2.
    EXPECT_EQ(describeExportSources({"a", "b", "c", "d", "e"}), QStringLiteral("a, b, c +2 more"));
    // An empty path and one ending in a slash both have no file name, so the fallback text is
    // used.
    EXPECT_EQ(describeExportSources({"", "/x/"}), QStringLiteral("unknown source"));

    testkit::ScopedSupportDir support;
    const QDir temp(exportTemporaryDirectory());
    // Creates a folder and then sets its times into the past. The stamp has to come last, because
    // creating something resets them.
    const auto make = [&](const QString& name, int ageSeconds) {
        temp.mkpath(name);
        const QByteArray path = temp.filePath(name).toLocal8Bit();
        const time_t when = time(nullptr) - ageSeconds;
        struct utimbuf times{when, when};
        utime(path.constData(), &times);
    };
    // Stale from 300 s; the fresh one keeps a margin for a slow machine between its stamp and the sweep.
    make(QStringLiteral("kestrovan_composite_fresh"), 270);
    // Exactly at the limit when stamped, so by the time of the sweep it is at least 300 s old.
    make(QStringLiteral("kestrovan_composite_old"), 300);
    make(QStringLiteral("kestrovan_reframe_old"), 1000);
    // Old enough, but without one of the export's name prefixes, so the sweep must leave it alone.
    make(QStringLiteral("unrelated_old"), 1000);
    sweepStaleTempFiles();
    EXPECT_TRUE(temp.exists(QStringLiteral("kestrovan_composite_fresh")));
    EXPECT_FALSE(temp.exists(QStringLiteral("kestrovan_composite_old")));
    EXPECT_FALSE(temp.exists(QStringLiteral("kestrovan_reframe_old")));
    EXPECT_TRUE(temp.exists(QStringLiteral("unrelated_old")));
}

}  // namespace
}  // namespace kestrovan
