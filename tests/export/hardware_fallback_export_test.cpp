// The hardware attempts of a real export run, against a stand-in ffmpeg that claims a VAAPI encoder:
// hardware decode fails, the hardware encoder fails or works, and everything else is Debian's ffmpeg.
#include "app/export/export_entry.h"
#include "app/export/ffmpeg_capabilities.h"
#include "app/telemetry/telemetry_dataset.h"
#include "tests/support/await_task.h"
#include "tests/support/export_harness.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// What the stand-in does with an encode that asks for the hardware encoder without hardware decode.
enum class HardwareEncoder { absent, fails, works };

// The cases below fill this by position, so the order of the fields matters. In each of them
// retryTexts has one entry fewer than attempts, since a text announces the step from one attempt
// to the next.
struct FallbackCase {
    const char* name;
    HardwareEncoder encoder;
    bool softwareFails;
    QStringList attempts;  // the encode attempts the stand-in saw, in order
    QStringList retryTexts;
    bool completes;
};

// Encode attempts are the runs fed through the pipe. Each is logged as "attempt <kind> <leftover>",
// where leftover says whether a work video was already there when it started. A failing attempt
// leaves a partial work video behind, as a real encoder that dies mid-run would.
QString standIn(const FallbackCase& c, const QString& log) {
    // The encoder list is what makes the export plan hardware attempts at all. The doubled
    // backslash leaves \n in the script, which the shell's printf turns into a line break.
    const QString listing = c.encoder == HardwareEncoder::absent ? QStringLiteral(" V....D libx264  libx264 H.264")
                                                                 : QStringLiteral(" V....D libx264  libx264 H.264\\n V....D h264_vaapi  H.264/AVC (VAAPI)");
    // The failing variant exits inside the script's case branch. The working one is the no-op ":",
    // so control falls through to the argument rewriting at the end of the script.
    const QString vaapi = c.encoder == HardwareEncoder::fails
                              ? QStringLiteral("echo 'Failed to initialise VAAPI connection' >&2; echo partial > \"$last\"; exit 1")
                              : QStringLiteral(":");
    // The failing variant first reads its input to the end, so that the exporter can write all its
    // frames and sees the exit code instead of a broken pipe. The working variant replaces the
    // shell with the real ffmpeg and leaves the arguments as they are.
    const QString software = c.softwareFails ? QStringLiteral("cat > /dev/null; echo 'Conversion failed!' >&2; exit 1") : QStringLiteral("exec \"$real\" \"$@\"");
    // The script answers the encoder query and the null-output probes itself, and passes other
    // runs without pipe input to the real ffmpeg. For the rest, the empty loop leaves the last
    // argument, the output path, in "last". -hwaccel is tested before h264_vaapi, because an
    // attempt with hardware decode can name both. The rewriting loop drops each argument from the
    // front and appends it again, which keeps their order. The five values go in with one arg()
    // call, so inserted text is not searched for place markers.
    return QStringLiteral(R"(real='%1'
log='%2'
case " $* " in
  *" -encoders "*) printf '%3\n'; exit 0;;
  *" -f null - "*) exit 0;;
  *" pipe:0 "*) ;;
  *) exec "$real" "$@";;
esac
for last; do :; done
leftover=clean; [ -e "$last" ] && leftover=leftover
case " $* " in
  *" -hwaccel "*) echo "attempt hwdecode $leftover" >> "$log"; echo 'Failed to set up hardware decoder' >&2; echo partial > "$last"; exit 1;;
  *" h264_vaapi "*) echo "attempt vaapi $leftover" >> "$log"; %4;;
  *) echo "attempt software $leftover" >> "$log"; %5;;
esac
# The hardware encoder "works": the run goes to libx264 without the VAAPI device and upload.
skip=0
for a do
  shift
  if [ $skip = 1 ]; then skip=0; continue; fi
  case "$a" in
    -vaapi_device) skip=1; continue;;
    h264_vaapi) a=libx264;;
    *,format=nv12,hwupload*) a=$(printf '%s' "$a" | sed 's/,format=nv12,hwupload//');;
  esac
  set -- "$@" "$a"
done
exec "$real" "$@"
)")
        .arg(testkit::systemFfmpegPath(), log, listing, vaapi, software);
}

// Each case gets a new folder, harness and log, so the attempts read back belong to one export
// only.
class HardwareFallbackExport : public ::testing::TestWithParam<FallbackCase> {
protected:
    void SetUp() override {
        // A render node for the VAAPI plan to name; the stand-in never opens it.
        QDir().mkpath(support.filePath(QStringLiteral("dri")));
        QFile node(support.filePath(QStringLiteral("dri/renderD128")));
        ASSERT_TRUE(node.open(QIODevice::WriteOnly));
        setRenderNodeDirectoryForTesting(support.filePath(QStringLiteral("dri")));

        run.environment.folder = support.filePath(QStringLiteral("out"));
        QDir().mkpath(*run.environment.folder);
        video = support.filePath(QStringLiteral("clip.mp4"));
        // One second at 30 fps gives the 30 frames counted at the end, and the height of 90 gives
        // the "90p" in the published name.
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=30", "-t", "1", "-pix_fmt", "yuv420p",
                                              "-c:v", "libx264", "-preset", "ultrafast", video}));
        run.project.load({}, Timeline{});
        run.studio.setVideo(video);
        run.studio.setVideoSize(160, 90);
        nlohmann::ordered_json byAsset;
        // The key must be the id passed to activateLoadedDataset below. The data has to be active
        // before the export, which draws the airspeed gauge placed on the video.
        byAsset["loaded"] = TelemetryDataset::fromStreams(1, 30, {}, {}, {}, {}, {}).toJson();
        testkit::awaitTask(run.telemetry.restoreFromProject(byAsset));
        ASSERT_TRUE(run.telemetry.activateLoadedDataset(QStringLiteral("loaded"), false));
        run.studio.moveOverlayToVideo(QStringLiteral("airspeed"), QPointF(0.2, 0.6));
    }
    // The directory is set through a free function and would outlive the fixture, leaving later
    // tests pointed at a removed folder. TearDown runs before the members are destroyed.
    void TearDown() override { setRenderNodeDirectoryForTesting(QString()); }

    QStringList attempts() const {
        QFile file(support.filePath(QStringLiteral("runs.log")));
        if (!file.open(QIODevice::ReadOnly)) return {};
        QStringList lines;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // The prefix is 8 characters long, so "attempt vaapi clean" becomes "vaapi clean". The
            // empty piece after the last line break fails the prefix test.
            if (line.startsWith("attempt ")) lines << QString::fromUtf8(line.mid(8));
        }
        return lines;
    }

    testkit::ScopedSupportDir support;
    testkit::ExportHarness run;
    QString video;
};

TEST_P(HardwareFallbackExport, AttemptsRetryTextsAndTheirEnd) {
    const FallbackCase& c = GetParam();
    const QString fake = testkit::writeFakeProgram(support.filePath(QStringLiteral("ffmpeg")),
                                                   standIn(c, support.filePath(QStringLiteral("runs.log"))));
    testkit::ScopedFfmpegBinaryPath ffmpeg(fake);

    testkit::awaitTask(startExport(run.services));
    // Comparing the whole list checks the order, the number of attempts and the "clean" of each: a
    // partial video left by an earlier attempt would read "leftover" here.
    EXPECT_EQ(attempts(), c.attempts);
    QStringList retries;
    for (const auto& stage : run.stages) {
        // The other stage texts are skipped, so this test does not depend on the wording of normal
        // progress.
        if (stage.first.contains(QStringLiteral("Retrying"))) retries << stage.first;
    }
    EXPECT_EQ(retries, c.retryTexts);
    const QString file = QDir(*run.environment.folder).filePath(QStringLiteral("clip_composite_90p.mp4"));
    if (c.completes) {
        ASSERT_FALSE(run.studio.exportError()) << run.studio.exportError()->toStdString();
        // -count_frames makes ffprobe decode the stream instead of trusting the header. It prints
        // the count as a JSON string, hence "30" in quotes.
        EXPECT_EQ(testkit::ffprobeJson(file, {"-count_frames", "-select_streams", "v", "-show_entries", "stream=nb_read_frames"})
                      ["streams"][0]["nb_read_frames"],
                  "30");
    } else {
        ASSERT_TRUE(run.studio.exportError());
        EXPECT_TRUE(run.studio.exportError()->contains(QStringLiteral("FFmpeg composite failed (1): Conversion failed!")))
            << run.studio.exportError()->toStdString();
        EXPECT_EQ(run.analytics.names().back(), QStringLiteral("export_failed"));
        EXPECT_FALSE(QFileInfo::exists(file));
    }
    // No run's work folder survives it, the failed attempts' partial videos included.
    QDirIterator videos(support.filePath(QStringLiteral("data")), {QStringLiteral("*.mp4")}, QDir::Files | QDir::Hidden,
                        QDirIterator::Subdirectories);
    // The published file lies in "out", outside the searched folder. next() is evaluated only when
    // the check fails, so it is not called on an exhausted iterator.
    EXPECT_FALSE(videos.hasNext()) << videos.next().toStdString();
}

// Hardware decode fails wherever the encoder is listed, so those cases start with the same two
// attempts. Without the encoder the software attempt comes first and no retry text appears. The
// last argument turns each case's name into the test's name, which is why the names have no
// spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, HardwareFallbackExport,
    ::testing::Values(
        FallbackCase{"HardwareEncoderWorks", HardwareEncoder::works, false, {"hwdecode clean", "vaapi clean"},
             {"Hardware decoder unavailable. Retrying hardware encode..."}, true},
        FallbackCase{"HardwareEncoderFails", HardwareEncoder::fails, false, {"hwdecode clean", "vaapi clean", "software clean"},
             {"Hardware decoder unavailable. Retrying hardware encode...", "Hardware encoder unavailable. Retrying export..."}, true},
        FallbackCase{"SoftwareFailsToo", HardwareEncoder::fails, true, {"hwdecode clean", "vaapi clean", "software clean"},
             {"Hardware decoder unavailable. Retrying hardware encode...", "Hardware encoder unavailable. Retrying export..."}, false},
        FallbackCase{"NoHardwareEncoder", HardwareEncoder::absent, true, {"software clean"}, {}, false}),
    [](const ::testing::TestParamInfo<FallbackCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace kestrovan
