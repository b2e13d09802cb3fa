/*
 * Tests the program's smoke-test modes at several depths. Plan and value tests call plain
 * functions with made-up probe results. Mode tests run an app in-process on an engine whose host
 * channel is played by the test, which can answer a call, hold its reply or release it later, and
 * so decides the order of events. One composition test joins the harness to the real preview
 * bridge and clips made by ffmpeg. The tests at the end start the built executable and judge it by
 * its output, its log and its exit status.
 */
#include "app/main/test_mode_apps.h"

#include "app/composition/method_channel_preview_composition_backend.h"
#include "app/main/composition_smoke_plan.h"
#include "app/models/insta360_models.h"
#include "app/models/project_assets.h"
#include "app/models/spherical_models.h"
#include "app/native_preview/method_channel_native_preview_backend.h"
#include "engine/engine.h"
#include "engine/texture_view.h"
#include "host/composition/composition_preview_bridge.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/fake_program.h"
#include "tests/support/qt_printers.h"
#include "tests/support/spherical_preview_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <QFile>
#include <QMainWindow>
#include <QProcess>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>
#include <cmath>
#include <mutex>

#include <unistd.h>

namespace kestrovan {
namespace {

using testkit::waitUntil;

// The debug log of one test.
class CapturedDebugLog {
public:
    // Qt takes a plain function pointer as message handler, so the lambda can capture nothing and
    // finds this object through a static pointer. The pointer is set before the handler is
    // installed, so the first message already has a target. Keep one capture alive at a time: a
    // second would take over the pointer, and its destructor would clear it for both.
    CapturedDebugLog() {
        instance() = this;
        previous_ = qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString& message) {
            if (CapturedDebugLog* log = instance()) {
                // Qt calls the handler on whichever thread logs, so appending needs the same lock
                // as reading.
                std::lock_guard lock(log->mutex_);
                log->lines_ << message;
            }
        });
    }
    ~CapturedDebugLog() {
        // The earlier handler is restored before the pointer is cleared, so messages logged from
        // here on go there and no longer look for this object.
        qInstallMessageHandler(previous_);
        instance() = nullptr;
    }
    // Returns a copy made under the lock, so callers can walk the lines while more are being
    // logged.
    QStringList lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    QStringList startingWith(const QString& prefix) const {
        QStringList out;
        // Goes through `lines()` rather than the member: the loop works on a snapshot and the lock
        // is not held while it filters.
        for (const QString& line : lines())
            if (line.startsWith(prefix)) out << line;
        return out;
    }

private:
    static CapturedDebugLog*& instance() {
        static CapturedDebugLog* current = nullptr;
        return current;
    }
    // Mutable because the const `lines()` has to lock it.
    mutable std::mutex mutex_;
    QStringList lines_;
    QtMessageHandler previous_ = nullptr;
};

// Probes count in milliseconds while plans count in microseconds. The default is a 20 s file, long
// enough for two passes of the default 8 s clip.
CompositionMediaProbe probe(int width, int height, double durationMs = 20'000) {
    CompositionMediaProbe p;
    p.width = width;
    p.height = height;
    p.durationMs = durationMs;
    return p;
}

CompositionSmokeOptions compositionOptions(QStringList paths) {
    CompositionSmokeOptions o;
    o.sourcePaths = std::move(paths);
    return o;
}

// Turns a plan into text so that one comparison covers times, layers and their order, and a
// mismatch prints readably. A segment is its half-open range in microseconds followed by the clip
// ids, such as "[7000000,9000000) clip-0 clip-1".
std::vector<std::string> segmentsOf(const CompositionPlan& plan) {
    std::vector<std::string> out;
    for (const CompositionSegment& s : plan.segments) {
        std::string line = "[" + std::to_string(s.startUs) + "," + std::to_string(s.endUs) + ")";
        for (const CompositionVideoLayer& l : s.videoLayers) line += " " + l.clipId.toStdString();
        out.push_back(line);
    }
    return out;
}

// --- The composition test's plan ---

TEST(CompositionSmokePlan, TwoBlendedClipsMeetInATwoSecondTransitionCentredOnTheCut) {
    for (const CompositionTransitionKind kind : {CompositionTransitionKind::crossDissolve, CompositionTransitionKind::wipe}) {
        CompositionSmokeOptions o = compositionOptions({"/m/a.mp4", "/m/b.mp4"});
        o.blend = true;
        o.transition = kind;
        const CompositionPlan plan = buildCompositionSmokePlan(o, {probe(640, 360), probe(640, 360)});
        // Two 8 s clips meet at 8,000,000. The 2 s transition reaches one second to either side,
        // which gives a middle segment from 7,000,000 to 9,000,000 holding both clips. The plan
        // still ends at 16,000,000, so blending does not shorten the timeline.
        EXPECT_EQ(segmentsOf(plan), (std::vector<std::string>{"[0,7000000) clip-0", "[7000000,9000000) clip-0 clip-1",
                                                               "[9000000,16000000) clip-1"}));
        ASSERT_EQ(plan.transitions.size(), 1u);
        const CompositionTransition& t = plan.transitions[0];
        EXPECT_EQ(t.transitionId, "dissolve-1");
        EXPECT_EQ(t.kind, kind);
        EXPECT_EQ(t.endUs - t.startUs, 2'000'000);
        EXPECT_EQ(t.progress, CompositionProgressCurve::linear);
        // The fallback of 0.0 differs from the expected 0.25, so a missing parameter fails here as
        // well as a wrong one.
        if (kind == CompositionTransitionKind::wipe) EXPECT_EQ(t.versionedParameters.value("softness", 0.0), 0.25);
        EXPECT_EQ(plan.timelineEndUs, 16'000'000);
        EXPECT_EQ(plan.canvas.aspectWidth, 16);
        EXPECT_EQ(plan.canvas.aspectHeight, 9);
    }
    // A short clip's transition is half its length.
    CompositionSmokeOptions o = compositionOptions({"/m/a.mp4", "/m/b.mp4"});
    o.blend = true;
    o.clipSeconds = 1.5;
    const CompositionPlan plan = buildCompositionSmokePlan(o, {probe(640, 360), probe(640, 360)});
    ASSERT_EQ(plan.transitions.size(), 1u);
    // 1.5 s is 1,500,000 µs and half of that is 750,000, well below the 2 s that the longer clips
    // get.
    EXPECT_EQ(plan.transitions[0].endUs - plan.transitions[0].startUs, 750'000);
    // Without blending the clips meet in hard cuts.
    o.blend = false;
    EXPECT_TRUE(buildCompositionSmokePlan(o, {probe(640, 360), probe(640, 360)}).transitions.empty());
}

TEST(CompositionSmokePlan, RepeatsTakeLaterSourceTimesWhileTheFileIsLongEnough) {
    CompositionSmokeOptions o = compositionOptions({"/m/long.mp4", "/m/short.mp4"});
    o.repeats = 2;
    const CompositionPlan plan = buildCompositionSmokePlan(o, {probe(640, 360, 20'000), probe(640, 360, 12'000)});
    ASSERT_EQ(plan.segments.size(), 4u);
    struct Expected {
        const char* clip;
        const char* asset;
        int64_t sourceStartUs;
    };
    // Repeats go round the whole file list, so clip-2 is the first file again. Its second pass
    // reads from 8 s to 16 s, which fits in the 20 s file, so it starts at 8,000,000 instead of
    // showing the same pictures twice.
    const Expected expected[] = {{"clip-0", "asset-0", 0}, {"clip-1", "asset-1", 0}, {"clip-2", "asset-0", 8'000'000},
                                 {"clip-3", "asset-1", 0}};  // 8 s + 8 s would pass the 12 s file
    for (size_t i = 0; i < 4; ++i) {
        // `at(0)` throws when a segment has no layer, where plain indexing would read out of
        // bounds.
        const CompositionVideoLayer& layer = plan.segments[i].videoLayers.at(0);
        EXPECT_EQ(layer.clipId, expected[i].clip);
        EXPECT_EQ(layer.assetId, expected[i].asset);
        EXPECT_EQ(layer.sourceStartUs, expected[i].sourceStartUs) << i;
        EXPECT_EQ(layer.timelineStartUs, int64_t(i) * 8'000'000);
    }
    // Sources are counted per clip and not per file: two files repeated twice give four entries.
    EXPECT_EQ(plan.sources.size(), 4u);
}

TEST(CompositionSmokePlan, StackedTracksGiveThreeOneLayerSegmentsWithRedMarks) {
    CompositionSmokeOptions o = compositionOptions({"/m/lower.mp4", "/m/upper.mp4"});
    o.stack = true;
    const CompositionPlan plan = buildCompositionSmokePlan(o, {probe(640, 360), probe(640, 360)});
    // The upper clip covers the middle third of the lower one, so the lower clip shows up twice
    // under the same id, before and after it, and the timeline is 24 s long.
    EXPECT_EQ(segmentsOf(plan), (std::vector<std::string>{"[0,8000000) clip-lower", "[8000000,16000000) clip-upper",
                                                           "[16000000,24000000) clip-lower"}));
    // Marks scale the boundary time to the strip's width: 8 of 24 s on 600 pixels is 200, and 16
    // of 24 s is 400. The start and the end of the plan get no mark. Both boundaries lead into a
    // one-layer segment, hence the same colour.
    const QList<CompositionBoundaryStrip::Mark> marks = CompositionBoundaryStrip::marks(plan, 600);
    ASSERT_EQ(marks.size(), 2);
    EXPECT_EQ(marks[0].x, 200);
    EXPECT_EQ(marks[1].x, 400);
    for (const auto& mark : marks) EXPECT_EQ(mark.colour, QColor(0xF4, 0x43, 0x36));

    // A boundary into a two-layer segment is orange.
    o.stack = false;
    o.blend = true;
    // At 1600 pixels for 16 s a second takes 100 pixels, so the transition's start at 7 s lands on
    // 700. The boundary at 9 s leads back into one layer and is marked like a hard cut.
    const QList<CompositionBoundaryStrip::Mark> blended =
        CompositionBoundaryStrip::marks(buildCompositionSmokePlan(o, {probe(640, 360), probe(640, 360)}), 1600);
    ASSERT_EQ(blended.size(), 2);
    EXPECT_EQ(blended[0].x, 700);
    EXPECT_EQ(blended[0].colour, QColor(0xFF, 0xA5, 0x00));
    EXPECT_EQ(blended[1].colour, QColor(0xF4, 0x43, 0x36));
}

TEST(CompositionSmokePlan, MissingFilesFailWithTheirPathsAndAssetsFollowTheFileKind) {
    try {
        // An empty probe means the file could not be read. Just that path is listed in the error,
        // and the space in its name is the sort of thing the quoting hint is about.
        buildCompositionSmokePlan(compositionOptions({"/m/a.mp4", "/m/gone one.mp4", "/m/c.mp4"}),
                                  {probe(640, 360), std::nullopt, probe(640, 360)});
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(QString::fromUtf8(e.what()), "Missing/unreadable source file(s):\n/m/gone one.mp4\n"
                                               "Check shell quoting: each path must arrive as one argument.");
    }

    testkit::ScopedSupportDir dir;
    // The two names differ only in the 00 and 10 fields, which is how the other lens is found.
    // Empty files are enough, because the sizes and the duration come from the probe passed in;
    // they also explain the file size of 0 expected below.
    const QString front = dir.filePath("VID_20240101_120000_00_001.insv"), back = dir.filePath("VID_20240101_120000_10_001.insv");
    for (const QString& file : {front, back}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString upper = dir.filePath("VID_20240101_120000_00_001.INSV");
    const MediaAsset insta = compositionSmokeAsset("a", front, probe(2880, 2880, 5000));
    ASSERT_TRUE(insta.insta360.has_value());
    EXPECT_EQ(insta.insta360->kind, Insta360SourceKind::sphericalInsv);
    EXPECT_EQ(insta.insta360->pairedLensPath, back);
    EXPECT_EQ(insta.insta360->videoTrackCount, 1);
    EXPECT_FALSE(insta.insta360->hasImu);
    // This path is not created by the test, so the source is recognised by its extension, in
    // capitals too, without the file having to exist.
    EXPECT_TRUE(compositionSmokeAsset("a", upper, probe(10, 10)).insta360.has_value());
    EXPECT_EQ(insta.durationMs, 5000);
    EXPECT_EQ(insta.fileSizeBytes, 0);

    const MediaAsset gopro = compositionSmokeAsset("g", "/m/GS010001.360", probe(4096, 1344));
    ASSERT_TRUE(gopro.spherical.has_value());
    EXPECT_EQ(gopro.spherical->kind, SphericalSourceKind::goproMaxRaw);
    EXPECT_EQ(gopro.spherical->vendor, "GoPro");
    EXPECT_EQ(gopro.spherical->projection, "equiangular-cubemap");
    EXPECT_FALSE(gopro.spherical->isStitched);
    EXPECT_EQ(gopro.spherical->videoTrackCount, 2);

    // 1024 × 512 is exactly two to one, which is what marks an ordinary video file as a stitched
    // panorama.
    const MediaAsset stitched = compositionSmokeAsset("e", "/m/world.mp4", probe(1024, 512));
    ASSERT_TRUE(stitched.spherical.has_value());
    EXPECT_EQ(stitched.spherical->kind, SphericalSourceKind::stitchedEquirectangular);
    EXPECT_EQ(stitched.spherical->projection, "equirectangular");
    EXPECT_TRUE(stitched.spherical->isStitched);

    // The near misses: a common flat size, one row too many for two to one, and 0 × 0, which would
    // satisfy "width is twice the height" and still must not count as spherical.
    for (const CompositionMediaProbe& flat : {probe(640, 360), probe(1024, 513), probe(0, 0)}) {
        const MediaAsset asset = compositionSmokeAsset("f", "/m/flat.mp4", flat);
        EXPECT_FALSE(asset.spherical.has_value());
        EXPECT_FALSE(asset.insta360.has_value());
    }
}

TEST(CompositionSmokePlan, SeekStressTargetsAlternateAroundTheBoundaryWithinThePlan) {
    // Targets come in pairs, first below the boundary and then above it. The first pair is 300,000
    // below and 450,000 above, and each later pair lies 300,000 further out: 7,700,000 and
    // 8,450,000, then 7,400,000 and 8,750,000.
    EXPECT_EQ(compositionStressSeekTargets(8'000'000, 16'000'000),
              (QList<int64_t>{7'700'000, 8'450'000, 7'400'000, 8'750'000, 7'100'000, 9'050'000, 6'800'000, 9'350'000}));
    // Here the steps run off both ends and are clamped to the plan: 2,050,000 and 2,350,000 become
    // 2,000,000, and -200,000 becomes 0.
    EXPECT_EQ(compositionStressSeekTargets(1'000'000, 2'000'000),
              (QList<int64_t>{700'000, 1'450'000, 400'000, 1'750'000, 100'000, 2'000'000, 0, 2'000'000}));
}

TEST(CompositionSmokePlan, TheStatisticsPanelMarksTheBoundaryInterval) {
    struct Case {
        QVariantMap stats;
        const char* text;
    };
    // The verdict is taken from the raw interval and not from the printed one: 50.099999999999994
    // and 50.1 both print as 50.1 ms, but the first is OK and the second is OVER. Missing values
    // print as a dash, a missing interval counts as OK, and a missing clock flag reads as host
    // time.
    const Case cases[] = {
        {{}, "boundaries crossed: -   max boundary interval: - ms (OK)   max steady interval: - ms   held ticks: -\n"
             "clock: host-time (silent)   audio underrun frames: -   active layers: -"},
        {{{"boundaryCrossings", 3}, {"maxBoundaryIntervalMs", 50.099999999999994}, {"maxSteadyIntervalMs", 16.74},
          {"heldFrameTicks", 2}, {"audioClock", true}, {"audioUnderrunFrames", 0}, {"activeLayerIds", QVariantList{"clip-0#0", "clip-1#0"}}},
         "boundaries crossed: 3   max boundary interval: 50.1 ms (OK)   max steady interval: 16.7 ms   held ticks: 2\n"
         "clock: audio-master   audio underrun frames: 0   active layers: [clip-0#0, clip-1#0]"},
        {{{"maxBoundaryIntervalMs", 50.1}, {"audioClock", false}},
         "boundaries crossed: -   max boundary interval: 50.1 ms (OVER 50ms)   max steady interval: - ms   held ticks: -\n"
         "clock: host-time (silent)   audio underrun frames: -   active layers: -"},
    };
    for (const Case& c : cases) EXPECT_EQ(compositionSmokeStatsText(c.stats), c.text);
    EXPECT_EQ(compositionSmokeStatsLogLine({{"maxSteadyIntervalMs", 17.5}, {"maxBoundaryIntervalMs", 33}, {"heldFrameTicks", 1},
                                            {"renderedFrames", 240}}),
              "[composition-smoke] stats maxSteady=17.5 maxBoundary=33 held=1 rendered=240 audioUnderrun=-");
}

// --- The native modes' computations ---

TEST(NativeSmokeValues, ExportSamplesSwitchSeeksAndTheAnimatedViewport) {
    NativeExportSmokeOptions o;
    o.sourcePath = "/m/a.insv";
    o.outputPath = "/out/x.mp4";
    const std::vector<SphericalViewport> samples = NativeExportSmokeApp::viewportSamples(o);
    // One sample per frame: 1500 ms at 30 fps gives 45.
    ASSERT_EQ(samples.size(), 45u);
    EXPECT_DOUBLE_EQ(samples[0].yawDeg, 20);
    EXPECT_DOUBLE_EQ(samples[0].pitchDeg, -5);
    EXPECT_DOUBLE_EQ(samples[0].fovDeg, 90);
    // Sample 10 lies at 10/30 s. Yaw moves 18 degrees per second, so 20 + 6 = 26, and the pitch
    // swings by 2 degrees around -5 with the sine taken at 2.4 × 1/3 = 0.8.
    EXPECT_NEAR(samples[10].yawDeg, 26, 1e-9);
    EXPECT_NEAR(samples[10].pitchDeg, -5 + 2 * std::sin(0.8), 1e-9);
    EXPECT_EQ(samples[10].fovPresetId, "linear");
    o.yawDeg = 179;
    o.durationMs = 10;
    const std::vector<SphericalViewport> wrapped = NativeExportSmokeApp::viewportSamples(o);
    // 10 ms at 30 fps is 0.3 of a frame; rounding up keeps at least one sample for a very short
    // export.
    ASSERT_EQ(wrapped.size(), 1u);  // ceiling(0.3)
    o.durationMs = 100;
    // Sample 2 lies at 2/30 s, so yaw is 179 + 1.2 = 180.2, which wraps round to -179.8.
    EXPECT_NEAR(NativeExportSmokeApp::viewportSamples(o)[2].yawDeg, -179.8, 1e-9);  // normalised
    o = {};
    o.sourcePath = "/m/a.insv";
    o.outputPath = "/out/x.mp4";
    EXPECT_EQ(NativeExportSmokeApp::describeRun(o), "Native export smoke: source=/m/a.insv; output=/out/x.mp4; sourceInMs=0; "
                                                    "durationMs=1500; size=960x540; fps=30; kind=originalInsv");

    NativePreviewSmokeOptions p;
    std::vector<QString> seeks;
    for (int i = 0; i < 6; ++i) seeks.push_back(TestModeApp::describeNumber(NativePreviewSmokeApp::switchSeekMs(p, i)));
    // Two successive switches share a position, so both sources are shown at the same offset, and
    // each new pair moves on by 33.3667 ms: switches 0 and 1 at 1000, 2 and 3 at 1033.3667. The
    // expected strings also pin the number format, with whole values written without decimals.
    EXPECT_EQ(seeks, (std::vector<QString>{"1000", "1000", "1033.3667", "1033.3667", "1066.7334", "1066.7334"}));
    p.secondMs = 250;
    // Switch 3 belongs to the second source and to the second pair, so it starts from `secondMs`
    // and adds one step.
    EXPECT_DOUBLE_EQ(NativePreviewSmokeApp::switchSeekMs(p, 3), 250 + 33.3667);

    const QVariantMap start = NativePreviewSmokeApp::animatedViewport(0);
    EXPECT_EQ(start, (QVariantMap{{"yawDeg", 20.0}, {"pitchDeg", -5.0}, {"rollDeg", 0.0}, {"fovDeg", 78.0}}));
    const QVariantMap later = NativePreviewSmokeApp::animatedViewport(3);
    // At 3 s yaw is 20 + 22 × 3 = 86, and the pitch sine is taken at 1.7 × 3 = 5.1. The field of
    // view grows by 18 degrees per second and starts again after 46, so 54 leaves 8 on top of 78.
    EXPECT_DOUBLE_EQ(later["yawDeg"].toDouble(), 86);
    EXPECT_DOUBLE_EQ(later["pitchDeg"].toDouble(), -5 + 4 * std::sin(5.1));
    EXPECT_DOUBLE_EQ(later["fovDeg"].toDouble(), 78 + 8);  // 54 mod 46

    // QVariantMap keeps its keys sorted, so the text is the same whatever order the values were
    // put in.
    EXPECT_EQ(TestModeApp::describeValue(QVariantMap{{"width", 960}, {"hasDecodedFrame", true}, {"ratio", 0.5}}),
              "{hasDecodedFrame: true, ratio: 0.5, width: 960}");
}

// --- The native modes against a host played by the test ---

// A native mode built in-process: its output lines, its exit and the host calls it made.
template <typename App, typename Options>
struct NativeModeHarness {
    // The engine comes first and the app last, so the app is destroyed while the engine, the host
    // channel and the fields its callbacks write to still exist.
    Engine engine;
    testkit::FakeHostChannel host{engine.messenger(), MethodChannelNativePreviewBackend::channelName()};
    QStringList output;
    std::optional<int> exitStatus;
    QElapsedTimer clock;
    qint64 exitedAtMs = -1;
    std::unique_ptr<App> app;

    explicit NativeModeHarness(Options options) {
        // The exit service records the status instead of ending the process, which lets a test go
        // on to inspect the app afterwards. The callbacks capture `this`, so the harness must not
        // be moved.
        TestModeServices services{.messenger = engine.messenger(),
                                  .textures = engine.textureRegistry(),
                                  .exit = [this](int status) {
                                      exitStatus = status;
                                      exitedAtMs = clock.elapsed();
                                  },
                                  .writeLine = [this](const QString& line) { output << line; }};
        app = std::make_unique<App>(std::move(options), std::move(services));
    }
    // Starts the clock before showing the app, so `exitedAtMs` counts from the start of the run.
    // Returns false when no exit came in time; `exitStatus` is then still empty, so callers assert
    // on the result.
    bool runToExit(int timeoutMs = 20'000) {
        clock.start();
        app->show();
        return waitUntil([&] { return exitStatus.has_value(); }, timeoutMs);
    }
    qint64 lastCallAtMs = -1;
};

using ExportHarness = NativeModeHarness<NativeExportSmokeApp, NativeExportSmokeOptions>;
using PreviewHarness = NativeModeHarness<NativePreviewSmokeApp, NativePreviewSmokeOptions>;

TEST(NativeExportSmoke, EndsWithTheOutputSizeOrAFailureAndDisposesFirst) {
    testkit::ScopedSupportDir dir;
    const QString front = dir.filePath("VID_20240101_120000_00_001.insv"), back = dir.filePath("VID_20240101_120000_10_001.insv");
    for (const QString& file : {front, back}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    const QString output = dir.filePath("out.mp4");
    // The four ways a host can treat the export: it writes a file and reports success, reports
    // success without a file, reports an error, or has no handler for the method.
    enum class Host { writes, writesNothing, fails, absent };
    struct Case {
        Host host;
        NativeSphericalPreviewSourceKind kind;
        int status;
        QString last;
    };
    const Case cases[] = {
        {Host::writes, NativeSphericalPreviewSourceKind::originalInsv, 0, "Native export smoke succeeded: 5 bytes"},
        {Host::writesNothing, NativeSphericalPreviewSourceKind::stitchedEquirectangular, 1,
         "Native export smoke failed: Native export smoke wrote an empty output file."},
        {Host::fails, NativeSphericalPreviewSourceKind::originalInsv, 1, "Native export smoke failed: The encoder gave up."},
        {Host::absent, NativeSphericalPreviewSourceKind::originalInsv, 1,
         "Native export smoke failed: No host handler for exportBaseVideo on channel kestrovan/native_preview"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.last.toStdString());
        {
            // An earlier output goes first, so a run that writes nothing cannot pass on it.
            QFile earlier(output);
            ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
            earlier.write("earlier output");
        }
        NativeExportSmokeOptions o;
        o.sourcePath = front;
        o.outputPath = output;
        o.sourceKind = c.kind;
        // Made before the harness so that it also catches what the app logs while being built, and
        // destroyed after it.
        CapturedDebugLog log;
        ExportHarness h(o);
        QList<double> progressSent;
        if (c.host == Host::absent) {
            h.host.answers.insert("exportBaseVideo", [](const MethodCall&) { return MethodResult::notImplemented(); });
        } else {
            // Holding the reply freezes the run in mid-export, so the test can look at the status
            // and the deleted output, send progress and write the file before the host answers.
            h.host.hold("exportBaseVideo");
        }
        h.clock.start();
        h.app->show();
        if (c.host != Host::absent) {
            ASSERT_TRUE(waitUntil([&] { return !h.host.callsOf("exportBaseVideo").isEmpty(); }));
            // By the time the host is asked to export, the earlier output must be gone; a later
            // deletion could remove the new file.
            EXPECT_FALSE(QFile::exists(output));
            EXPECT_EQ(h.app->statusText(), "Exporting native smoke...");
            // The host reports three steps, yet the output checked below has just 0.0% and 100.0%
            // as its first two lines: the quarter step leaves no line between them.
            for (const double progress : {0.0, 0.25, 1.0})
                h.host.callUi("exportProgress", QVariantMap{{"outputPath", output}, {"progress", progress}});
            if (c.host == Host::writes) {
                // The file closes at the end of this block, before the reply is released, so its 5
                // bytes are on disk when the app measures them for the success line.
                QFile written(output);
                ASSERT_TRUE(written.open(QIODevice::WriteOnly));
                written.write("video");
            }
            // A success reply is not enough to pass. In the `writesNothing` case the app gets the
            // same answer as in `writes`, finds no output, and must end with status 1.
            h.host.release("exportBaseVideo", c.host == Host::fails ? MethodResult::error("export_failed", "The encoder gave up.")
                                                                    : MethodResult::success());
        }
        ASSERT_TRUE(waitUntil([&] { return h.exitStatus.has_value(); }, 10'000));
        EXPECT_EQ(h.exitStatus, c.status);
        ASSERT_FALSE(h.output.isEmpty());
        EXPECT_EQ(h.output.back(), c.last);
        EXPECT_EQ(h.app->statusText(), c.last);
        if (c.host != Host::absent)
            EXPECT_EQ(h.output.mid(0, 2), (QStringList{"Native export smoke progress: 0.0%", "Native export smoke progress: 100.0%"}));
        // "dispose" is the last call, half a second after the ending.
        EXPECT_EQ(h.host.methods().back(), "dispose");
        // The half-second wait before the exit is 500 ms, and 5% less is 475. The clock was
        // started before the app was shown, so the export itself can add to this time but not take
        // from it.
        EXPECT_GE(h.exitedAtMs, 475);  // coarse timers may fire 5% early

        ASSERT_EQ(log.startingWith("Native export smoke: source=").size(), 1);
        // Checks both directions: a failure line must be in the debug log and the success line
        // must not be.
        EXPECT_EQ(log.lines().contains(c.last), c.status == 1) << "failures reach the debug log";
        if (c.host == Host::absent) continue;
        const QVariantMap request = h.host.callsOf("exportBaseVideo").at(0).arguments.toMap();
        // The partner lens is passed on for the original kind alone. The stitched case uses the
        // same front file, with its partner still beside it, and must send no path.
        EXPECT_EQ(request.value("pairedLensPath").toString(), c.kind == NativeSphericalPreviewSourceKind::originalInsv ? back : QString());
        EXPECT_EQ(request.value("viewportSamples").toList().size(), 45);
        EXPECT_EQ(request.value("outputPath"), output);
    }
}

TEST(NativePreviewSmoke, FailuresEndWithTheFailureLineAndStatusOne) {
    struct Case {
        const char* name;
        QStringList unanswered;
        int switchCount;
        QString failure;
    };
    const Case cases[] = {
        {"switch stress without a second path", {}, 2,
         "Native preview smoke failed: Switch stress requires --native-preview-smoke-second=<path>."},
        {"a method the host does not answer", {"openFlatVideo"}, 0,
         "Native preview smoke failed: No host handler for openFlatVideo on channel kestrovan/native_preview"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NativePreviewSmokeOptions o;
        o.primaryPath = "/m/clip.mp4";
        o.switchCount = c.switchCount;
        o.holdMs = 1;
        CapturedDebugLog log;
        PreviewHarness h(o);
        // The usual answer goes in first, so that a method listed as unanswered can replace it in
        // the loop below.
        h.host.answer("openFlatVideo", MethodResult::success(QVariantMap{{"textureId", 7}}));
        for (const QString& method : c.unanswered)
            h.host.answers.insert(method, [](const MethodCall&) { return MethodResult::notImplemented(); });
        ASSERT_TRUE(h.runToExit());
        EXPECT_EQ(h.exitStatus, 1);
        EXPECT_EQ(h.output.back(), c.failure);
        EXPECT_EQ(h.app->statusText(), c.failure);
        // A failed run still has to release the host's preview before it leaves, so "dispose" must
        // close the list of calls here too.
        EXPECT_EQ(h.host.methods().back(), "dispose");
        EXPECT_TRUE(log.lines().contains(c.failure));
    }
}

TEST(NativePreviewSmoke, AnimatedViewportNeverOverlapsAnUpdateInFlight) {
    NativePreviewSmokeOptions o;
    o.primaryPath = "/m/world.mp4";
    o.primaryMode = NativePreviewSmokeMode::equirect;
    o.animateViewport = true;
    o.playMs = 1500;
    o.holdMs = 1;
    PreviewHarness h(o);
    h.host.answer("open", MethodResult::success(QVariantMap{{"textureId", 3}}));
    h.host.answer("debugFrameStats", MethodResult::success(QVariantMap{{"width", 960}}));
    h.clock.start();
    h.app->show();
    ASSERT_TRUE(waitUntil([&] { return h.output.contains("Native preview smoke: playing for 1500 ms"); }));
    const int before = h.host.callsOf("setViewport").size();  // the source check's one
    // From here the host keeps its replies back. In the 250 ms that follow, an animation sending
    // on a timer alone would pile up calls; one call shows that the next update waits for the
    // reply.
    h.host.hold("setViewport");
    QTest::qWait(250);
    EXPECT_EQ(h.host.callsOf("setViewport").size(), before + 1) << "one update waits for its answer";
    h.host.release("setViewport");
    ASSERT_TRUE(waitUntil([&] { return h.host.callsOf("setViewport").size() >= before + 2; }));
    // Answers the second update and then lifts the hold, so that later updates are answered at
    // once and the run can play to its end.
    h.host.release("setViewport");
    h.host.heldReplies.remove("setViewport");
    ASSERT_TRUE(waitUntil([&] { return h.exitStatus.has_value(); }));
    EXPECT_EQ(h.exitStatus, 0);
    const QVariantMap first = h.host.callsOf("setViewport").at(before).arguments.toMap();
    // Yaw grows by 22 degrees per second from 20, so the tolerance allows the first update to
    // leave up to 0.2 s into playback, 4.4 degrees on.
    EXPECT_NEAR(first.value("yawDeg").toDouble(), 20, 22 * 0.2);
    EXPECT_GE(first.value("fovDeg").toDouble(), 78);
    EXPECT_EQ(h.output.mid(h.output.size() - 2, 2),
              (QStringList{"Native preview smoke: paused after playback", "Native preview smoke stats (after playback): {width: 960}"}));
    EXPECT_TRUE(h.app->textureView()->textureId() == 3);
}

// --- The composition harness ---

QString screenshotPathInTestModeApps(const QString& name) {
    // The folder is created on the way, because saving a picture does not make missing folders and
    // would merely return false.
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/test_mode_apps";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// Shows a composition app as a window of its own. This mode stays open after success and failure
// alike, so a call to its exit service is reported as a test failure. Declare it after the engine
// and the host, so that the app goes first.
struct HarnessUnderTest {
    std::unique_ptr<CompositionSmokeApp> app;
    HarnessUnderTest(CompositionSmokeOptions options, Engine& engine) {
        app = std::make_unique<CompositionSmokeApp>(std::move(options),
                                                    TestModeServices{.messenger = engine.messenger(), .textures = engine.textureRegistry(),
                                                                     .exit = [](int) { ADD_FAILURE() << "the harness never exits"; },
                                                                     .writeLine = {}});
        app->resize(1100, 800);
        app->show();
    }
};

// A composition host played by the test: every file but "missing" probes as 640 × 360 of 20 s.
struct FakeCompositionHost {
    testkit::FakeHostChannel channel;
    explicit FakeCompositionHost(Engine& engine, bool available = true)
        : channel(engine.messenger(), MethodChannelPreviewCompositionBackend::channelName()) {
        channel.answer("capabilities", MethodResult::success(QVariantMap{{"supportsFlat", available}}));
        channel.answers.insert("probeMedia", [](const MethodCall& call) {
            // A success without a value is this host's way of saying that a file cannot be read;
            // the app has to treat it like a missing file and not like a probe of size zero.
            if (call.arguments.toMap().value("path").toString().contains("missing")) return MethodResult::success();
            return MethodResult::success(QVariantMap{{"width", 640}, {"height", 360}, {"durationMs", 20'000.0}, {"frameRate", 30.0}});
        });
        channel.answer("open", MethodResult::success(QVariantMap{{"sessionId", 4}, {"textureId", 0}}));
        channel.answer("debugStats", MethodResult::success(QVariantMap{{"maxSteadyIntervalMs", 16.7}, {"renderedFrames", 12}}));
    }
};

TEST(CompositionSmokeHarness, FailuresShowInsteadOfThePlayer) {
    struct Case {
        QStringList paths;
        bool available;
        QString status;
    };
    const Case cases[] = {
        {{"/m/a.mp4", "/m/missing b.mp4", "/m/c.mp4"}, true,
         "Composition open failed: Missing/unreadable source file(s):\n/m/missing b.mp4\n"
         "Check shell quoting: each path must arrive as one argument."},
        {{"/m/a.mp4"}, false, "Composition backend unavailable on this platform."},
    };
    for (const Case& c : cases) {
        Engine engine;
        FakeCompositionHost host(engine, c.available);
        CapturedDebugLog log;
        HarnessUnderTest h(compositionOptions(c.paths), engine);
        // The status text stays empty until there is something to report in place of the player,
        // so the first text to appear is the one to compare.
        ASSERT_TRUE(waitUntil([&] { return !h.app->statusText().isEmpty(); }));
        EXPECT_EQ(h.app->statusText(), c.status);
        EXPECT_FALSE(h.app->session().has_value());
        EXPECT_FALSE(h.app->slider()->isVisible());
        if (!c.available) continue;
        // Probing goes on after the unreadable file: the third path is still asked for, so one
        // error can name every bad file. Two of the three probes give a result.
        EXPECT_EQ(log.startingWith("[composition-smoke] probing "),
                  (QStringList{"[composition-smoke] probing /m/a.mp4", "[composition-smoke] probing /m/missing b.mp4",
                               "[composition-smoke] probing /m/c.mp4"}));
        EXPECT_EQ(log.startingWith("[composition-smoke] probe result: ").size(), 2);
        // The log carries the same message behind its own prefix, so the part shown on screen is
        // cut off before comparing.
        EXPECT_TRUE(log.lines().contains("[composition-smoke] open failed: " + c.status.mid(QString("Composition open failed: ").size())));
        EXPECT_TRUE(host.channel.callsOf("open").isEmpty());
    }
}

TEST(CompositionSmokeHarness, SeekStressHammersTheFirstBoundaryThenParksAtAnOddOffset) {
    Engine engine;
    FakeCompositionHost host(engine);
    CapturedDebugLog log;
    CompositionSmokeOptions o = compositionOptions({"/m/a.mp4", "/m/b.mp4"});
    o.clipSeconds = 2;
    o.seekStressCycles = 1;
    HarnessUnderTest h(o, engine);
    ASSERT_TRUE(waitUntil([&] { return h.app->stressDone(); }, 15'000));

    QStringList transport;
    // Seeks, plays and pauses are collected in one list, because their order relative to each
    // other is what this test is about; polls and probes are left out.
    for (const MethodCall& call : host.channel.calls) {
        if (call.method == "seek") transport << "seek " + call.arguments.toMap().value("timelineUs").toString();
        if (call.method == "play") transport << "play " + call.arguments.toMap().value("timelineUs").toString();
        if (call.method == "pause") transport << "pause";
    }
    // Two clips of 2 s meet at 2,000,000, and the 4,000,000 plan is long enough that no target is
    // clamped. After the opening play come the eight seeks around the cut, a return to 0, a play
    // that sends no position (hence the empty text), a pause and the final parking seek.
    EXPECT_EQ(transport, (QStringList{"play 0", "seek 1700000", "seek 2450000", "seek 1400000", "seek 2750000", "seek 1100000",
                                      "seek 3050000", "seek 800000", "seek 3350000", "seek 0", "play ", "pause", "seek 765433"}));
    EXPECT_EQ(host.channel.callsOf("open").at(0).arguments.toMap().value("outputHeight"), 720);
    EXPECT_EQ(log.startingWith("[composition-smoke] stress cycle 0 playing into boundary").size(), 1);
    EXPECT_EQ(log.startingWith("[composition-smoke] stress done, paused at odd offset").size(), 1);
    // Statistics every 500 ms, every fourth poll in the log.
    EXPECT_GE(host.channel.callsOf("debugStats").size(), 7);
    EXPECT_FALSE(log.startingWith("[composition-smoke] stats maxSteady=16.7 maxBoundary=- held=- rendered=12 audioUnderrun=-").isEmpty());
    EXPECT_TRUE(h.app->statsText().contains("(OK)"));

    // Closing stops the polls and disposes of the session without naming it.
    h.app->close();
    ASSERT_TRUE(waitUntil([&] { return host.channel.callsOf("dispose").size() == 1; }));
    EXPECT_EQ(host.channel.callsOf("dispose").at(0).arguments.toMap(), QVariantMap{});
    // The wait after this count is longer than the 500 ms between polls, so a timer left running
    // would raise the number.
    const int polls = host.channel.callsOf("debugStats").size();
    QTest::qWait(700);
    EXPECT_EQ(host.channel.callsOf("debugStats").size(), polls);
}

TEST(CompositionSmokeHarness, PlaysTwoClipsOnTheRealBridgeAndTheControlsDriveIt) {
    testkit::ScopedSupportDir dir;
    const QString a = dir.filePath("a.mp4"), b = dir.filePath("b.mp4"), dumps = dir.filePath("dumps");
    QDir().mkpath(dumps);
    // The clips carry different test pictures and last 3 s, a little more than the 2.5 s used of
    // them. The tone gives the files an audio track as well.
    for (const auto& [file, source] : {std::pair{a, "testsrc=size=640x360:rate=30:duration=3"},
                                       std::pair{b, "testsrc2=size=640x360:rate=30:duration=3"}}) {
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", source, "-f", "lavfi", "-i", "sine=frequency=330:duration=3",
                                              "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-shortest", file}));
    }
    Engine engine;
    CompositionPreviewBridge::Options options;
    options.session.forceHostTimeClock = true;  // a machine without a sound server
    CompositionPreviewBridge bridge(engine.messenger(), engine.textureRegistry(), std::move(options));
    CapturedDebugLog log;
    CompositionSmokeOptions o = compositionOptions({a, b});
    o.clipSeconds = 2.5;
    o.blend = true;
    o.dumpPath = dumps;
    QMainWindow window;
    // `setCentralWidget` hands the app over to the window, hence the plain `new`. The window is
    // declared after the engine and the bridge, so the app is gone before either of them.
    auto* app = new CompositionSmokeApp(o, {.messenger = engine.messenger(), .textures = engine.textureRegistry(), .exit = {}, .writeLine = {}});
    window.setCentralWidget(app);
    window.resize(1100, 800);
    window.show();
    EXPECT_EQ(window.windowTitle(), QString::fromUtf8("Composition harness \u2014 2 source(s) + dissolve"));

    // Waits for both ends: the app must hold its session and the bridge its own, since the checks
    // below compare one with the other.
    ASSERT_TRUE(waitUntil([&] { return app->session().has_value() && bridge.session(); }, 15'000)) << app->statusText().toStdString();
    EXPECT_TRUE(log.lines().contains("[composition-smoke] probing " + a));
    EXPECT_EQ(log.startingWith("[composition-smoke] probe result: 640x360").size(), 2);
    EXPECT_EQ(app->plan()->timelineEndUs, 5'000'000);
    // The host's clock and the app's own flag are asked together here and after each click,
    // because the button acts on the flag while the pictures follow the clock.
    ASSERT_TRUE(waitUntil([&] { return bridge.session()->clock().isPlaying() && app->playing(); }));
    EXPECT_EQ(app->textureView()->textureId(), bridge.session()->textureId());

    // Play/pause toggles the host, restart plays again from the start.
    QTest::mouseClick(app->playPauseButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !bridge.session()->clock().isPlaying() && !app->playing(); }));
    EXPECT_EQ(app->playPauseButton()->toolTip(), "Play");
    QTest::mouseClick(app->playPauseButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return bridge.session()->clock().isPlaying() && app->playing(); }));
    EXPECT_EQ(app->playPauseButton()->toolTip(), "Pause");
    // Lets playback get beyond the 300 ms mark used below, so a position under it shows the
    // restart and not just a slow start.
    QTest::qWait(400);
    QTest::mouseClick(app->restartButton(), Qt::LeftButton);
    // The next click toggles by what the harness believes, so it waits until the harness too sees the
    // restarted playback; on a busy machine the host's answer can lag the clock.
    ASSERT_TRUE(waitUntil([&] {
        return bridge.session()->clock().currentTimelineUs() < 300'000 && bridge.session()->clock().isPlaying() &&
               app->playing();
    }));

    // A drag on the slider seeks the host there.
    QTest::mouseClick(app->playPauseButton(), Qt::LeftButton);
    // Playback is stopped first so that the position holds still and can be compared with the
    // slider.
    ASSERT_TRUE(waitUntil([&] { return !bridge.session()->clock().isPlaying(); }));
    QSlider* slider = app->slider();
    const int y = slider->height() / 2;
    // Converts the slider's value to a pixel so that the press lands on the handle; a press
    // elsewhere would not begin a drag. The minimum of 4 used below keeps the press off the very
    // edge when the value is near 0.
    const int from = int(double(slider->value()) / slider->maximum() * slider->width());
    QTest::mousePress(slider, Qt::LeftButton, {}, QPoint(std::max(from, 4), y));
    QTest::mouseMove(slider, QPoint(slider->width() * 3 / 4, y));
    QTest::mouseRelease(slider, Qt::LeftButton, {}, QPoint(slider->width() * 3 / 4, y));
    // The host answers the seek in its own time; until then its clock may still read where it paused (on a
    // busy machine, even the end of the plan).
    ASSERT_TRUE(waitUntil([&] {
        // The slider counts milliseconds and the clock microseconds, so the allowed gap of 1000 µs
        // is one slider step. Three quarters of 5 s is about 3,750, well past the 2,500 asked for.
        return slider->value() > 2'500 &&
               std::abs(double(bridge.session()->clock().currentTimelineUs()) - slider->value() * 1000.0) <= 1000.0;
    })) << bridge.session()->clock().currentTimelineUs() << " against the slider's " << slider->value() << " ms";
    ASSERT_TRUE(waitUntil([&] { return app->positionUs() > 2'500'000; }));
    EXPECT_EQ(app->timeText(), QString::number(app->positionUs() / 1e6, 'f', 2) + "s / 5.00s");

    // Statistics, boundary marks and frame dumps.
    ASSERT_TRUE(waitUntil([&] { return !app->stats().isEmpty(); }));
    EXPECT_TRUE(app->statsText().startsWith("boundaries crossed: ")) << app->statsText().toStdString();
    EXPECT_TRUE(app->statsText().contains("clock: host-time (silent)"));
    // The two marks are the start and the end of the dissolve, where the number of layers changes.
    EXPECT_EQ(CompositionBoundaryStrip::marks(*app->plan(), app->boundaryStrip()->width()).size(), 2);
    ASSERT_TRUE(waitUntil([&] { return !QDir(dumps).entryList({"frame_t*s.png"}).isEmpty(); }, 5'000));
    QTest::qWait(300);
    window.grab().save(screenshotPathInTestModeApps("composition-harness"));

    // Closing the window ends the host's session.
    window.close();
    ASSERT_TRUE(waitUntil([&] { return !bridge.session(); }));
}

// --- The native modes in the built program ---

struct ChildRun {
    bool finished = false;
    // -1 stands for a run that did not start, crashed or was killed, so it cannot be mistaken for
    // the program's own 0 or 1.
    int exitCode = -1;
    QStringList lines;  // standard output
    QString log;        // standard error
};

// Runs the built kestrovan offscreen in a process group of its own; the group is killed on timeout.
ChildRun runKestrovan(const QStringList& arguments, int timeoutMs = 60'000) {
    ChildRun result;
    QProcess kestrovan;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the program open its windows on a machine without a display.
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    kestrovan.setProcessEnvironment(environment);
    // Runs in the child before the program is loaded and makes it the leader of a new group whose
    // id is its process id. The negative id in the kill below then reaches helpers it has started
    // too, and not the test itself.
    kestrovan.setChildProcessModifier([] { ::setpgid(0, 0); });
    kestrovan.start(QStringLiteral(KESTROVAN_BINARY_DIR "/bin/kestrovan"), arguments);
    if (!kestrovan.waitForStarted(10'000)) return result;
    result.finished = kestrovan.waitForFinished(timeoutMs);
    if (!result.finished) {
        ::kill(-kestrovan.processId(), SIGKILL);
        // Collects the killed child, so that its exit status and remaining output can be read
        // below.
        kestrovan.waitForFinished(5'000);
    }
    result.exitCode = kestrovan.exitStatus() == QProcess::NormalExit ? kestrovan.exitCode() : -1;
    // Empty parts are dropped because the final newline would otherwise add an empty last entry,
    // and `lines.back()` is used as the last line printed.
    result.lines = QString::fromUtf8(kestrovan.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    result.log = QString::fromUtf8(kestrovan.readAllStandardError());
    return result;
}

class BuiltProgram : public ::testing::Test {
protected:
    // The media are made once and shared by the tests of this suite, so a test may read them but
    // must not change them. The two lens files carry names that form a pair.
    static void SetUpTestSuite() {
        dir_ = new testkit::ScopedSupportDir();
        fixtures_ = new testkit::SphericalPreviewFixtures(dir_->path());
        ASSERT_TRUE(fixtures_->makeLens("VID_20240101_120000_00_001.insv", false, 1));
        ASSERT_TRUE(fixtures_->makeLens("VID_20240101_120000_10_001.insv", true, 1));
        ASSERT_TRUE(fixtures_->makeEquirectangular("world.mp4", 2));
        ASSERT_TRUE(fixtures_->makeFlatClip("flat.mp4", 320, 180, "0x2050d0", 2));
        ASSERT_TRUE(fixtures_->makeFlatClip("other.mp4", 320, 180, "red", 2));
    }
    static void TearDownTestSuite() {
        // The fixtures were given the directory's path, so they go before the directory does.
        delete fixtures_;
        delete dir_;
    }
    void SetUp() override {
        // Skips instead of failing when the tests are run without the program having been built.
        if (!QFile::exists(QStringLiteral(KESTROVAN_BINARY_DIR "/bin/kestrovan"))) GTEST_SKIP() << "kestrovan is not built";
    }
    static QString path(const QString& name) { return fixtures_->path(name); }
    static testkit::ScopedSupportDir* dir_;
    static testkit::SphericalPreviewFixtures* fixtures_;
};

testkit::ScopedSupportDir* BuiltProgram::dir_ = nullptr;
testkit::SphericalPreviewFixtures* BuiltProgram::fixtures_ = nullptr;

TEST_F(BuiltProgram, NativeExportSmokeWritesTheReframedVideo) {
    const QString output = dir_->filePath("smoke.mp4");
    const ChildRun run = runKestrovan({"--native-export-smoke=" + path("VID_20240101_120000_00_001.insv"),
                                       "--native-export-smoke-output=" + output, "--native-export-smoke-duration-ms=400",
                                       "--native-export-smoke-width=320", "--native-export-smoke-height=180"});
    ASSERT_TRUE(run.finished) << run.log.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString() << run.log.toStdString();
    ASSERT_FALSE(run.lines.isEmpty());
    // The size in the success line must match the file on disk, which shows that the program
    // measured the finished output.
    EXPECT_EQ(run.lines.back(), QStringLiteral("Native export smoke succeeded: %1 bytes").arg(QFileInfo(output).size()));
    EXPECT_TRUE(run.lines.contains("Native export smoke progress: 100.0%"));
    EXPECT_TRUE(run.log.contains("Native export smoke: source=" + path("VID_20240101_120000_00_001.insv") + "; output=" + output +
                                 "; sourceInMs=0; durationMs=400; size=320x180; fps=30; kind=originalInsv"));
    EXPECT_GT(QFileInfo(output).size(), 0);

    // A stitched source without its lens pair: the equirectangular path.
    const ChildRun stitched = runKestrovan({"--native-export-smoke=" + path("world.mp4"), "--native-export-smoke-output=" + output,
                                            "--native-export-smoke-duration-ms=200", "--native-export-smoke-width=160",
                                            "--native-export-smoke-height=90", "--native-export-smoke-equirect"});
    EXPECT_EQ(stitched.exitCode, 0) << stitched.lines.join('\n').toStdString() << stitched.log.toStdString();
    EXPECT_TRUE(stitched.log.contains("kind=stitchedEquirectangular"));

    // A source the host cannot read fails with 1.
    const ChildRun failed = runKestrovan({"--native-export-smoke=" + dir_->filePath("nothing.insv"), "--native-export-smoke-output=" + output,
                                          "--native-export-smoke-duration-ms=200"});
    EXPECT_EQ(failed.exitCode, 1);
    ASSERT_FALSE(failed.lines.isEmpty());
    EXPECT_TRUE(failed.lines.back().startsWith("Native export smoke failed: ")) << failed.lines.back().toStdString();
    EXPECT_FALSE(QFile::exists(output)) << "the earlier output was deleted first";
}

TEST_F(BuiltProgram, NativePreviewSmokeWritesEachStepAndEndsWithZero) {
    const ChildRun run = runKestrovan({"--native-preview-smoke=" + path("world.mp4"), "--native-preview-smoke-equirect",
                                       "--native-preview-smoke-hold-ms=1"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 0) << run.lines.join('\n').toStdString() << run.log.toStdString();
    // Seven lines and no more: opening, opened, two for the seek, one for the viewport, one before
    // the statistics and the statistics themselves.
    ASSERT_EQ(run.lines.size(), 7) << run.lines.join('\n').toStdString();
    EXPECT_EQ(run.lines[0], "Native preview smoke: opening primary " + path("world.mp4") + "; mode=equirect");
    EXPECT_TRUE(QRegularExpression("^Native preview smoke: opened primary texture \\d+; mode=equirect; gpuSurface=false$")
                    .match(run.lines[1]).hasMatch()) << run.lines[1].toStdString();
    EXPECT_EQ(run.lines.mid(2, 4), (QStringList{"Native preview smoke: seeking primary to 1000", "Native preview smoke: seek complete for primary",
                                                "Native preview smoke: setting spherical viewport primary",
                                                "Native preview smoke: reading stats for primary"}));
    // Compares the beginning alone: keys are printed in sorted order, and the values after the
    // height depend on the decoded picture.
    EXPECT_TRUE(run.lines[6].startsWith("Native preview smoke stats (primary): {hasDecodedFrame: true, height: 540, "))
        << run.lines[6].toStdString();

    // Flat sources through "openFlatVideo", switched back and forth, then played with a pause.
    const ChildRun flat = runKestrovan({"--native-preview-smoke=" + path("flat.mp4") + " --native-preview-smoke-gpu-surface",
                                        "--native-preview-smoke-second=" + path("other.mp4"), "--native-preview-smoke-switch-count=3",
                                        "--native-preview-smoke-switch-interval-ms=50", "--native-preview-smoke-play-ms=400",
                                        "--native-preview-smoke-pause-after-ms=150", "--native-preview-smoke-pause-hold-ms=100",
                                        "--native-preview-smoke-hold-ms=1"});
    EXPECT_EQ(flat.exitCode, 0) << flat.lines.join('\n').toStdString() << flat.log.toStdString();
    const QString all = flat.lines.join('\n');
    // The GPU flag was packed into the same argument as the primary path, behind a space, and must
    // still be recognised. The second source is opened twice, once at the start and once by switch
    // 2, as switches 1 and 3 go to the primary.
    EXPECT_TRUE(flat.lines.filter(QRegularExpression("^Native preview smoke: opened second texture \\d+; mode=flat; gpuSurface=true$")).size() == 2)
        << all.toStdString();
    // A flat source has no viewing direction, so the viewport step seen in the equirectangular run
    // must be left out.
    EXPECT_TRUE(flat.lines.filter("Native preview smoke: setting spherical viewport").isEmpty());
    EXPECT_TRUE(flat.lines.contains("Native preview smoke: switch stress count=3; interval=50 ms"));
    // The third switch has index 2 and so belongs to the second pair: 1000 + 33.3667.
    EXPECT_TRUE(flat.lines.contains("Native preview smoke: switch 3/3 to primary; asset=smoke-primary; mode=flat; seekMs=1033.3667"));
    // The pixel count must begin with a digit from 1 to 9, so a frame that was decoded but is
    // entirely black does not pass.
    EXPECT_TRUE(flat.lines.filter(QRegularExpression("^Native preview smoke stats \\(second\\): \\{hasDecodedFrame: true, height: 840, "
                                                     "nonBlackPixels: [1-9]\\d*, width: 960\\}$")).size() == 1)
        << all.toStdString();
    const QStringList tail = flat.lines.mid(flat.lines.indexOf("Native preview smoke: playing for 400 ms"));
    // From the start of playback there are five lines: playing, paused midway, resumed, paused at
    // the end, and the statistics. The pause comes at 150 ms of the 400 and lasts 100 ms.
    ASSERT_EQ(tail.size(), 5) << all.toStdString();
    EXPECT_EQ(tail.mid(1, 3), (QStringList{"Native preview smoke: paused mid-playback for 100 ms", "Native preview smoke: resumed playback",
                                           "Native preview smoke: paused after playback"}));
    EXPECT_TRUE(tail[4].startsWith("Native preview smoke stats (after playback): {"));
}

// A failed run ends with 1, so that a script reading the exit status sees it.
TEST_F(BuiltProgram, NativePreviewSmokeEndsWithOneAfterAFailure) {
    const ChildRun run = runKestrovan({"--native-preview-smoke=" + path("flat.mp4"), "--native-preview-smoke-switch-count=4",
                                       "--native-preview-smoke-hold-ms=1"});
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.exitCode, 1);
    ASSERT_FALSE(run.lines.isEmpty());
    EXPECT_EQ(run.lines.back(), "Native preview smoke failed: Switch stress requires --native-preview-smoke-second=<path>.");
    // The failure goes to standard error as well as standard output, so it can be found in either
    // stream.
    EXPECT_TRUE(run.log.contains("Native preview smoke failed: Switch stress requires"));
}

}  // namespace
}  // namespace kestrovan
