/*
 * Runs encodeTimelineSegments on two generated clips, with ffmpeg or a shell script in its place,
 * and checks the joined video, the progress reports, the errors and what stays on disk. The
 * fixture makes the clips, plan() turns them into segments with or without a transition, and
 * encode() wraps those in a request whose callbacks record into the fixture's progress and asked.
 * A test may then change the request or set onFrame before it awaits the run. After success,
 * failure and cancel alike, workFolders() is expected to come back empty.
 */
#include "app/export/export_canceled.h"
#include "app/export/export_controller.h"
#include "app/export/export_temp_directory.h"
#include "app/export/ffmpeg_capabilities.h"
#include "app/export/timeline_segment_encoder.h"
#include "app/timeline/timeline_resolver.h"
#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_program.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <array>

namespace kestrovan {
namespace {

// What ffprobe reads of the first video stream.
struct ProbedVideo {
    int width = 0, height = 0, frames = 0;
    QString codec;
};

// The -count_frames option makes ffprobe decode the stream, so frames holds what can really be
// read and not what the container header claims. Output that isn't a JSON object, or has an empty
// stream list, gives a ProbedVideo of zeros, which then fails the caller's expectations.
ProbedVideo probeVideo(const QString& path) {
    QProcess probe;
    probe.start(testkit::systemFfprobePath(), {"-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries",
                                               "stream=codec_name,width,height,nb_read_frames", "-of", "json", path});
    probe.waitForFinished(60000);
    // With exceptions turned off, a parse error yields a discarded value, for which is_object() is
    // false.
    const auto json = nlohmann::json::parse(probe.readAllStandardOutput().toStdString(), nullptr, false);
    ProbedVideo video;
    if (!json.is_object() || json["streams"].empty()) return video;
    const auto& stream = json["streams"][0];
    video.width = stream.value("width", 0);
    video.height = stream.value("height", 0);
    // ffprobe writes nb_read_frames as a JSON string, unlike width and height, so it is read as
    // text and converted.
    video.frames = std::stoi(stream.value("nb_read_frames", std::string("0")));
    video.codec = QString::fromStdString(stream.value("codec_name", std::string()));
    return video;
}

class SegmentEncoder : public ::testing::Test {
protected:
    void SetUp() override {
        // The colon, the space and the apostrophe put characters that filter graphs and shells
        // treat specially into the path of every source clip.
        media = support.filePath(QStringLiteral("media: it's here"));
        QDir().mkpath(media);
        // A moving pattern and a plain blue picture, each 2 s at 30 fps, so 60 frames a clip.
        makeClip(QStringLiteral("a.mp4"), QStringLiteral("testsrc=size=320x180:rate=30"));
        makeClip(QStringLiteral("b.mp4"), QStringLiteral("color=c=blue:size=320x180:rate=30"));
    }

    void makeClip(const QString& name, const QString& source) {
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", source, "-t", "2", "-pix_fmt", "yuv420p", "-c:v",
                                              "libx264", "-preset", "ultrafast", QDir(media).filePath(name)}));
    }

    // The id doubles as the file name, so it has to be one that SetUp made a clip for: "a" or "b".
    // Size, length and rate repeat what makeClip encoded.
    MediaAsset asset(const QString& id) {
        MediaAsset a = testkit::mediaAsset(id, 320, 180, 2000);
        a.filePath = QDir(media).filePath(id + QStringLiteral(".mp4"));
        a.frameRate = 30;
        return a;
    }

    // Clips a and b back to back, each 2 s, blended by a 1 s cross-dissolve (or another kind).
    std::vector<TimelineCompositeExportSegment> plan(bool withTransition = true,
                                                     TimelineTransitionKind kind = TimelineTransitionKind::crossDissolve) {
        Timeline timeline;
        timeline.videoClips = {testkit::videoClip(QStringLiteral("ca"), 0, 0, 2000, 0, QStringLiteral("a")),
                               testkit::videoClip(QStringLiteral("cb"), 2000, 0, 2000, 0, QStringLiteral("b"))};
        std::vector<TimelineTransition> transitions;
        if (withTransition) {
            TimelineTransition dissolve;
            dissolve.kind = kind;
            // Of the kinds used here only a push is given a direction; the others keep the
            // default.
            if (kind == TimelineTransitionKind::push) dissolve.direction = TimelineTransitionDirection::left;
            dissolve.outgoingClipId = QStringLiteral("ca");
            dissolve.incomingClipId = QStringLiteral("cb");
            dissolve.durationMs = 1000;
            transitions.push_back(dissolve);
        }
        const QHash<QString, MediaAsset> assets{{QStringLiteral("a"), asset(QStringLiteral("a"))},
                                                {QStringLiteral("b"), asset(QStringLiteral("b"))}};
        // The frame length in milliseconds, 33.33; the .0 matters, as integer division would give
        // 33 and make 2 s longer than 60 frames.
        return buildTimelineCompositeSegments(assets, TimelineResolver(timeline), transitions, 1000.0 / 30);
    }

    // Builds a request that a test can still alter, such as by swapping ffmpegPath or renderFrame,
    // before it passes it on. The callbacks hold the fixture's this, so the request must not be
    // used after the fixture is gone.
    TimelineSegmentEncode encode(std::vector<TimelineCompositeExportSegment> segments) {
        TimelineSegmentEncode e;
        // The last plan offered for default capabilities. The joining test expects H.264 to come
        // out of it.
        e.plan = compositeCodecPlans(FfmpegCapabilities{}, 30, 180, 320).back();
        e.ffmpegPath = testkit::systemFfmpegPath();
        e.fps = 30;
        e.onProgress = [this](double fraction) { progress.push_back(fraction); };
        e.outputPath = support.filePath(QStringLiteral("video.mp4"));
        // Left 16, top 8, 32 wide and 24 high. renderFrame's buffer and the points sampled in the
        // push and dip test depend on these numbers.
        e.atlas = OverlayRegion{16, 8, 32, 24};
        e.renderFrame = [this](int frame) -> QCoro::Task<QByteArray> {
            // Recorded before the hook runs, so a frame that triggers a cancel is counted too.
            asked.push_back(frame);
            // Looked up at each call, which lets a test set onFrame after encode() has returned.
            if (onFrame) onFrame(frame);
            // One atlas picture of 32 x 24 pixels at 4 bytes each, 3072 bytes, all opaque white.
            co_return QByteArray(32 * 24 * 4, char(0xFF));
        };
        // The total has to be summed before the segments are moved away on the next line.
        for (const auto& segment : segments) e.totalFrames += segment.frameCount;
        e.segments = std::move(segments);
        e.outputHeight = 180;
        e.outputWidth = 320;
        return e;
    }

    // Asks for the temporary directory at each call, so it follows a test that has changed
    // XDG_RUNTIME_DIR. Hidden entries and plain files count as leftovers too.
    QStringList workFolders() {
        return QDir(exportTemporaryDirectory()).entryList({QStringLiteral("kestrovan_composite_*")}, QDir::AllEntries | QDir::Hidden);
    }

    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    testkit::FakeCrashReporting crashes;
    SubprocessRegistry registry;
    // Holds pointers to analytics and registry, so it is declared after them and destroyed before
    // them.
    OverlayExportController controller{&analytics, &registry, false};
    QString media;
    std::vector<double> progress;
    // Output frame numbers in the order in which the run asked for them.
    std::vector<int> asked;
    std::function<void(int)> onFrame;
};

TEST_F(SegmentEncoder, SolosAndABlendJoinIntoOneFileOfEveryFrame) {
    // The 1 s dissolve is centred on the cut at 2 s and covers 1.5 s to 2.5 s. That leaves 45
    // frames of a alone, 30 blended and 45 of b alone: three segments and 120 frames.
    const auto segments = plan();
    ASSERT_EQ(segments.size(), 3u);
    TimelineSegmentEncode e = encode(segments);
    EXPECT_EQ(e.totalFrames, 120);
    const CompositeEncodeResult result = testkit::awaitTask(encodeTimelineSegments(controller, e));
    EXPECT_EQ(result.segmentCount, 3);

    const ProbedVideo video = probeVideo(e.outputPath);
    EXPECT_EQ(video.codec, QStringLiteral("h264"));
    EXPECT_EQ(video.width, 320);
    EXPECT_EQ(video.height, 180);
    EXPECT_EQ(video.frames, 120);

    // The blend's overlays are laid over it, so every output frame is asked for once.
    EXPECT_EQ(int(asked.size()), 120);
    ASSERT_FALSE(progress.empty());
    EXPECT_DOUBLE_EQ(progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_LT(progress[progress.size() - 2], 1.0);  // 1.0 comes from the join only
    EXPECT_TRUE(workFolders().isEmpty());
}

// The overlays stay where they are while a push moves the pictures and a dip darkens them, as the
// stage draws them over its picture.
TEST_F(SegmentEncoder, OverlaysStayInPlaceThroughAPushAndADip) {
    for (const TimelineTransitionKind kind : {TimelineTransitionKind::push, TimelineTransitionKind::dipToBlack}) {
        SCOPED_TRACE(int(kind));
        TimelineSegmentEncode e = encode(plan(true, kind));
        testkit::awaitTask(encodeTimelineSegments(controller, e));
        QProcess decode;
        // Raw rgb24 has no header and no row padding, so a pixel's place follows from its frame,
        // row and column. The whole video is 120 x 320 x 180 x 3 = 20,736,000 bytes.
        decode.start(testkit::systemFfmpegPath(), {"-v", "error", "-i", e.outputPath, "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1"});
        ASSERT_TRUE(decode.waitForFinished(60000));
        const QByteArray rgb = decode.readAllStandardOutput();
        ASSERT_EQ(rgb.size(), qsizetype(120) * 320 * 180 * 3);
        // Inside the window (1.5 s to 2.5 s, frames 45 to 74) the overlay's colour is where it was
        // before the window, in its middle and beside its corner, where a push would have carried it
        // away and a dip darkened it.
        const auto colourAt = [&](int frame, int x, int y) {
            const auto* px = reinterpret_cast<const uchar*>(rgb.constData()) + (qsizetype(frame) * 320 * 180 + y * 320 + x) * 3;
            return std::array<int, 3>{px[0], px[1], px[2]};
        };
        // With the atlas at 16,8 and 32 x 24 in size, 32,20 is its centre and 18,10 lies two
        // pixels in from its top left corner.
        for (const auto& [x, y] : {std::pair{32, 20}, std::pair{18, 10}}) {
            // Frame 10 is in the first solo stretch, well before the transition starts at frame
            // 45.
            const std::array<int, 3> before = colourAt(10, x, y);
            for (const int frame : {50, 60, 70}) {
                const std::array<int, 3> during = colourAt(frame, x, y);
                // The margin of 24 levels a channel leaves room for lossy encoding, yet is far
                // below the change from white to black.
                for (int c = 0; c < 3; ++c) EXPECT_NEAR(during[c], before[c], 24) << "frame " << frame << " at " << x << "," << y;
            }
        }
    }
}

TEST_F(SegmentEncoder, AFailingFrameEndsTheRunAndLeavesNoWorkFolder) {
    TimelineSegmentEncode e = encode(plan(false));
    // Replaces the recording callback, so asked stays empty here. Frame 40 lies inside clip a's 60
    // frames, so the encode is under way when the exception leaves the coroutine through its task.
    e.renderFrame = [](int frame) -> QCoro::Task<QByteArray> {
        if (frame == 40) throw std::runtime_error("Failed to read composite overlay RGBA bytes.");
        co_return QByteArray(32 * 24 * 4, '\0');
    };
    try {
        testkit::awaitTask(encodeTimelineSegments(controller, e));
        FAIL() << "expected the frame failure";
    } catch (const std::runtime_error& error) {
        // The callback's message must arrive unchanged, with no segment or ffmpeg wording around
        // it.
        EXPECT_STREQ(error.what(), "Failed to read composite overlay RGBA bytes.");
    }
    EXPECT_TRUE(workFolders().isEmpty());
    EXPECT_FALSE(QFile::exists(e.outputPath));
}

TEST_F(SegmentEncoder, CancelStopsBetweenFramesAndKillsTheEncoder) {
    TimelineSegmentEncode e = encode(plan(false));
    // The cancel is requested from inside the request for frame 20, while that frame is still
    // being made.
    onFrame = [this](int frame) {
        if (frame == 20) controller.requestCancel();
    };
    EXPECT_THROW(testkit::awaitTask(encodeTimelineSegments(controller, e)), ExportCanceled);
    EXPECT_TRUE(workFolders().isEmpty());
    // The encoder's process may outlive the exception for a moment. Its end is noticed through the
    // event loop, so events are pumped until the registry is empty or 10 s have passed.
    QElapsedTimer wait;
    wait.start();
    while (registry.trackedCount() > 0 && wait.elapsed() < 10000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_EQ(registry.trackedCount(), 0);
    // Frames 21 to 23 may already have been asked for when the cancel takes hold; frame 24 may
    // not.
    EXPECT_LT(*std::max_element(asked.begin(), asked.end()), 20 + 4);  // at most three ahead
}

TEST_F(SegmentEncoder, StrayBytesInErrorOutputAndQuotesInPathsDoNotFailARun) {
    // A private runtime folder whose name holds an apostrophe, so the concat list must quote it.
    const QString runtime = support.filePath(QStringLiteral("run'time"));
    QDir().mkpath(runtime);
    // Owner-only access is what the XDG rules demand of a runtime folder.
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    testkit::ScopedEnvironmentVariable runtimeDir("XDG_RUNTIME_DIR", runtime);
    // Shows that the variable took effect; otherwise the run would pass without an apostrophe in
    // its work folder's path.
    ASSERT_TRUE(exportTemporaryDirectory().contains(QStringLiteral("run'time")));
    // The script writes two bytes that are not valid UTF-8 to its error output. Then exec turns
    // the same process into ffmpeg, so its input, arguments, exit code and any kill reach ffmpeg
    // directly.
    const QString wrapper = testkit::writeFakeProgram(
        support.filePath(QStringLiteral("ffmpeg-noisy")),
        QStringLiteral("printf '\\377\\376' >&2\nexec '%1' \"$@\"\n").arg(testkit::systemFfmpegPath()));

    TimelineSegmentEncode e = encode(plan(false));
    e.ffmpegPath = wrapper;
    testkit::awaitTask(encodeTimelineSegments(controller, e));
    EXPECT_EQ(probeVideo(e.outputPath).frames, 120);
    EXPECT_TRUE(workFolders().isEmpty());
}

TEST_F(SegmentEncoder, AnEncoderThatDiesNamesItsSegmentAndItsLastWords) {
    // Fails at once with a message and exit code 1, and never reads the frames offered to it.
    const QString failing = testkit::writeFakeProgram(support.filePath(QStringLiteral("ffmpeg-fails")),
                                                      QStringLiteral("echo 'Unknown encoder libx264' >&2\nexit 1\n"));
    TimelineSegmentEncode e = encode(plan(false));
    e.ffmpegPath = failing;
    try {
        testkit::awaitTask(encodeTimelineSegments(controller, e));
        FAIL() << "expected the segment failure";
    } catch (const std::runtime_error& error) {
        const QString text = QString::fromUtf8(error.what());
        // Numbering starts at 0, and the first segment is the one that must be blamed.
        EXPECT_TRUE(text.startsWith(QStringLiteral("FFmpeg timeline segment 0 failed"))) << text.toStdString();
        // Either wording of the exit code will do.
        EXPECT_TRUE(text.contains(QStringLiteral("(1)")) || text.contains(QStringLiteral("FFmpeg exited 1"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QStringLiteral("Unknown encoder libx264"))) << text.toStdString();
    }
    EXPECT_TRUE(workFolders().isEmpty());
}

}  // namespace
}  // namespace kestrovan
