/*
 * Drives the composition preview bridge as the UI does, through method calls on its channel, and
 * checks the replies, the log lines and the state of the session behind it. BridgeHarness puts the
 * bridge on an engine, keeps the UI end of the channel, and turns asynchronous calls into blocking
 * ones while noting replies and position reports in arrival order. The first tests cover opening,
 * plan updates, transport and disposal with a silent audio output or a failing one. The
 * BridgeMedia tests generate short clips with the system's ffmpeg to check probing, frame dumps
 * and a full run through the client class that the app uses.
 */
#include "host/composition/composition_preview_bridge.h"

#include "app/composition/composition_plan_builder.h"
#include "app/composition/method_channel_preview_composition_backend.h"
#include "app/models/project_assets.h"
#include "app/timeline/timeline_resolver.h"
#include "engine/engine.h"
#include "tests/support/composition_test_support.h"
#include "tests/support/fake_program.h"
#include "tests/support/timeline_builders.h"
#include "tests/support/wait_for_task.h"
#include "tests/support/wait_until.h"

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

using testkit::CapturedLog;

// Takes whatever it is handed, as played at once.
class SilentOutput : public AudioOutput {
public:
    // This rate comes back as audioSampleRate in the debugStats test, so the two numbers must
    // change together.
    double preferredSampleRate() override { return 48'000; }
    // Reports success without touching the render function, so this output pulls no samples.
    bool start(double, RenderFunction, QString*) override { return true; }
    void stop() override {}
    // Stores the value unclamped. The 0 to 1 limits seen in the volume test are therefore not the
    // work of this class.
    void setVolume(float v) override { level = v; }
    float volume() const override { return level; }
    float level = 1.0f;
};

// Builds a plan of one flat source and one four-second layer. QString::arg fills the
// lowest-numbered marker first, so the path goes into %1 and the revision into %2 although %2
// stands earlier in the text. The path is pasted in unescaped and must hold no quotes, backslashes
// or percent markers.
QString planJson(const QString& filePath = "/missing.mp4", int revision = 1) {
    return QStringLiteral(R"({"revision": %2, "timelineStartUs": 0, "timelineEndUs": 4000000,
        "sources": [{"sourceId": "s1", "filePath": "%1", "sourceKind": "flat", "frameRate": 30}],
        "segments": [{"startUs": 0, "endUs": 4000000, "videoLayers": [{"layerId": "s1#0", "sourceId": "s1",
            "timelineStartUs": 0, "timelineEndUs": 4000000, "sourceStartUs": 0, "sourceEndUs": 4000000}]}]})")
        .arg(filePath)
        .arg(revision);
}

// The bridge on an engine, called from the UI side of its channel.
struct BridgeHarness {
    // Declared first because the initialiser of the UI channel below uses its messenger. Members
    // are destroyed in reverse order, so the engine also outlives the channel and the bridge.
    Engine engine;
    CapturedLog log;
    // Created in the constructor body, once the options are known and the log already exists, so
    // lines from the bridge's own construction can be captured too.
    std::unique_ptr<CompositionPreviewBridge> bridge;
    MethodChannel ui{engine.messenger(), CompositionPreviewBridge::channelName(), ChannelSide::ui};
    QStringList events;  // "reply <method>" and "position <sessionId>", in arrival order
    QList<QVariantMap> positions;

    // The position handler is in place before a test can open a session, so a session's first
    // report is not missed.
    explicit BridgeHarness(CompositionPreviewBridge::Options options = defaults()) {
        bridge = std::make_unique<CompositionPreviewBridge>(engine.messenger(), engine.textureRegistry(), std::move(options));
        ui.setMethodCallHandler([this](const MethodCall& call, MethodReply reply) {
            // Position reports are recorded twice: the full arguments for counting and reading,
            // and a short text in the event list for comparing their order with replies. Other
            // methods are answered with success as well but leave no trace.
            if (call.method == "position") {
                positions << call.arguments.toMap();
                events << "position " + call.arguments.toMap().value("sessionId").toString();
            }
            reply(MethodResult::success());
        });
    }
    // Options that give the session a real audio renderer on a SilentOutput, so tests run on the
    // audio clock without needing a sound device.
    static CompositionPreviewBridge::Options defaults() {
        CompositionPreviewBridge::Options options;
        options.session.makeAudioRenderer = [](const CompositionPlan& plan) {
            AudioMasterClockRenderer::Options audio;
            audio.output = std::make_unique<SilentOutput>();
            // The options own the output through a unique_ptr, so they have to be moved into the
            // renderer.
            return std::make_unique<AudioMasterClockRenderer>(plan, std::move(audio));
        };
        return options;
    }

    // Sends one call and blocks until its reply arrives. Events are handled during the wait, so
    // position reports can land in the lists before this returns. The reply is logged as an event
    // inside the callback, which keeps its true place among those reports.
    MethodResult call(const QString& method, const QVariant& arguments = {}) {
        std::optional<MethodResult> answer;
        ui.invokeMethod(method, arguments, [&, method](MethodResult result) {
            events << "reply " + method;
            answer = std::move(result);
        });
        EXPECT_TRUE(testkit::waitUntil([&] { return answer.has_value(); }, 10'000)) << method.toStdString();
        // With no reply in ten seconds the expectation above has already failed. Returning an
        // error lets the test go on instead of reading an empty optional.
        return answer.value_or(MethodResult::error("timeout"));
    }
    // Extra arguments are merged over the default plan. QMap::insert replaces values under equal
    // keys, so a caller may also override planJson.
    MethodResult open(const QVariantMap& extra = {}) {
        QVariantMap arguments{{"planJson", planJson()}};
        arguments.insert(extra);
        return call("open", arguments);
    }
};

// Compares the code and message exactly and requires that no details are attached. These are
// EXPECT checks, so the calling test continues after a mismatch, and steps that restore state
// still run.
void expectError(const MethodResult& result, const char* code, const char* message) {
    EXPECT_TRUE(result.isError());
    EXPECT_EQ(result.errorCode, code);
    EXPECT_EQ(result.errorMessage, message);
    EXPECT_FALSE(result.errorDetails.isValid());
}

// A preview never holds more than a 4K screen's pixels: a larger request keeps its shape within that
// and is logged once.
TEST(CompositionPreviewBridge, OutputSizesBeyondAScreenAreClampedAndLoggedOnce) {
    BridgeHarness h;
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    };
    // Two limits show in these numbers: a longest side of 3840 and an area of 3840 x 2160 =
    // 8,294,400 pixels. The 16384 square would still be 3840 x 3840 by its side alone, so the area
    // brings it to 2880 x 2880, which is exactly 8,294,400. The 16384 x 2 strip scales to a height
    // of about 0.47 and is held at 2.
    const Case cases[] = {
        {1280, 2276, 1280, 2276},    // a portrait canvas as the editor opens it
        {3840, 2160, 3840, 2160},    // the largest screen
        {2160, 3840, 2160, 3840},
        {16384, 16384, 2880, 2880},
        {16384, 9216, 3840, 2160},
        {16384, 2, 3840, 2},
    };
    for (const Case& c : cases) {
        // One bridge serves the whole loop, each open replacing the session before it. Three of
        // the six requests are too large, which is what gives the single log line below its
        // meaning.
        ASSERT_TRUE(h.open({{"outputWidth", c.width}, {"outputHeight", c.height}}).isSuccess()) << c.width;
        EXPECT_EQ(h.bridge->session()->outputWidth(), c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(h.bridge->session()->outputHeight(), c.expectedHeight) << c.width << "x" << c.height;
    }
    EXPECT_EQ(h.log.lines().filter("is larger than a preview needs").size(), 1) << h.log.lines().join("\n").toStdString();
}

// Follows two opens in a row and checks the order of what the UI sees: the reply first, then
// positions, and the old session's disposal before the new session's opening.
TEST(CompositionPreviewBridge, CapabilitiesAndOpen) {
    BridgeHarness h;
    const QVariantMap capabilities{{"backend", "metalCompositor"}, {"supportsFlat", true}, {"supportsSpherical", true}, {"harness", true}};
    EXPECT_EQ(h.call("capabilities").value.toMap(), capabilities);

    const MethodResult opened = h.open();
    ASSERT_TRUE(opened.isSuccess());
    EXPECT_TRUE(isCodecValue(opened.value));
    const QVariantMap reply = opened.value.toMap();
    // QVariantMap keeps its keys sorted, so the expected list has to be alphabetical. The
    // comparison also fails if a key is added to the reply.
    EXPECT_EQ(reply.keys(), (QStringList{"sessionId", "textureId"}));
    EXPECT_EQ(reply["sessionId"].toLongLong(), 1);
    EXPECT_TRUE(h.engine.textureRegistry()->isRegistered(reply["textureId"].toLongLong()));
    // No size was sent, so these are the bridge's defaults.
    EXPECT_EQ(h.bridge->session()->outputWidth(), 1280);
    EXPECT_EQ(h.bridge->session()->outputHeight(), 720);
    // The answer must not depend on whether a session is open.
    EXPECT_EQ(h.call("capabilities").value.toMap(), capabilities);

    // The reply to "open" comes before that session's first position.
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.positions.isEmpty(); }));
    EXPECT_LT(h.events.indexOf("reply open"), h.events.indexOf("position 1"));

    // A second open disposes of the first before the second exists.
    h.events.clear();
    // Clearing the events first matters, as otherwise the first open's reply would be found below.
    // A fractional size is cut, not rounded: 640.9 becomes 640.
    const MethodResult second = h.open({{"outputWidth", 640.9}, {"outputHeight", 360}});
    EXPECT_EQ(second.value.toMap()["sessionId"].toLongLong(), 2);
    EXPECT_EQ(h.bridge->session()->outputWidth(), 640);
    const QStringList lines = h.log.lines();
    const auto disposed = lines.indexOf("session 1: disposed (texture unregister deferred)");
    // QStringList::indexOf with a regular expression wants the whole line to match, hence the
    // trailing wildcard.
    const auto opened2 = lines.indexOf(QRegularExpression("session 2: open .*"));
    // A line that is not found has index -1, which would pass the less-than check below, so its
    // presence is asserted first.
    ASSERT_GE(disposed, 0);
    EXPECT_LT(disposed, opened2);
    ASSERT_TRUE(testkit::waitUntil([&] { return h.events.contains("position 2"); }));
    EXPECT_LT(h.events.indexOf("reply open"), h.events.indexOf("position 2"));
    // An unknown method is told apart from a failed one: the reply is of the notImplemented kind,
    // not an error.
    EXPECT_EQ(h.call("noSuchMethod").kind, MethodResult::Kind::notImplemented);
}

TEST(CompositionPreviewBridge, PlansThatCannotBeReadLeaveTheSessionAsItWas) {
    BridgeHarness h;
    // With no session, even a valid plan is refused, and with the same code and message as an
    // unreadable one.
    expectError(h.call("updatePlan", QVariantMap{{"planJson", planJson()}}), "bad_plan", "No session or invalid plan");
    ASSERT_TRUE(h.open().isSuccess());
    const auto session = h.bridge->session();
    // The five cases are text that is not JSON, JSON whose root is an array, a planJson that is
    // not a string, a map without the key, and no arguments.
    for (const QVariant& arguments : {QVariant(QVariantMap{{"planJson", "{not json"}}), QVariant(QVariantMap{{"planJson", "[1]"}}),
                                      QVariant(QVariantMap{{"planJson", 5}}), QVariant(QVariantMap{}), QVariant()}) {
        expectError(h.call("open", arguments), "bad_plan", "Invalid composition plan");
        expectError(h.call("updatePlan", arguments), "bad_plan", "No session or invalid plan");
    }
    // Same session object, and the next id is still 2: a plan is read before the running session
    // is disposed of and before an id is taken.
    EXPECT_EQ(h.bridge->session(), session);
    EXPECT_EQ(h.bridge->nextSessionId(), 2);
    // A growing count shows that the session is still ticking, not merely still present.
    const qsizetype before = h.positions.size();
    EXPECT_TRUE(testkit::waitUntil([&] { return h.positions.size() > before; }));
    EXPECT_TRUE(h.call("updatePlan", QVariantMap{{"planJson", planJson("/missing.mp4", 5)}}).isSuccess());
    EXPECT_EQ(h.log.matching("^session 1: plan updated to revision 5$").size(), 1);

    // The compositor that cannot draw: no session, and the id is used up.
    CompositionMetalCompositor::setPipelineAvailableForTesting(false);
    expectError(h.open(), "compositor_unavailable", "Metal compositor unavailable on this system");
    // The switch is static and would affect later opens in the process, so it is turned back on
    // before anything else is checked.
    CompositionMetalCompositor::setPipelineAvailableForTesting(true);
    // By the time the compositor fails, the previous session is already gone, so a failed open
    // leaves none. It used id 2, and the next open gets 3.
    EXPECT_FALSE(h.bridge->session());
    expectError(h.call("updatePlan", QVariantMap{{"planJson", planJson()}}), "bad_plan", "No session or invalid plan");
    EXPECT_EQ(h.open().value.toMap()["sessionId"].toLongLong(), 3);
}

TEST(CompositionPreviewBridge, TransportVolumeViewportAndDispose) {
    BridgeHarness h;
    // Without a session every control call succeeds and does nothing.
    for (const char* method : {"play", "pause", "seek", "setVolume", "setViewportOverride", "dispose"})
        EXPECT_TRUE(h.call(method, QVariantMap{{"timelineUs", 5}, {"volume", 0.5}}).isSuccess()) << method;
    // Without a session the stats are an empty map and not an error.
    EXPECT_TRUE(h.call("debugStats").value.toMap().isEmpty());

    ASSERT_TRUE(h.open().isSuccess());
    const auto session = h.bridge->session();
    // The volume checks below read through this renderer, so the test stops here if the session
    // fell back to another clock.
    ASSERT_TRUE(session->audioRenderer());
    h.call("seek", QVariantMap{{"timelineUs", 2'000'000}, {"exact", true}});
    EXPECT_EQ(session->clock().currentTimelineUs(), 2'000'000);
    // A seek without a time leaves the position at 2,000,000 and does not jump to zero.
    h.call("seek", QVariantMap{});
    EXPECT_EQ(session->clock().currentTimelineUs(), 2'000'000);
    // Fractional microseconds are accepted. The clock runs from here on, so the check is on the
    // playing state and not on an exact time.
    h.call("play", QVariantMap{{"timelineUs", 1'000'000.7}});
    EXPECT_TRUE(session->clock().isPlaying());
    h.call("pause");
    EXPECT_FALSE(session->clock().isPlaying());

    // Volume is limited to the range 0 to 1: 1.7 gives 1.0 and -0.2 gives 0.0. Text in place of a
    // number leaves it at 0.0.
    h.call("setVolume", QVariantMap{{"volume", 1.7}});
    EXPECT_EQ(session->audioRenderer()->volume(), 1.0f);
    h.call("setVolume", QVariantMap{{"volume", -0.2}});
    EXPECT_EQ(session->audioRenderer()->volume(), 0.0f);
    h.call("setVolume", QVariantMap{{"volume", "loud"}});
    EXPECT_EQ(session->audioRenderer()->volume(), 0.0f);

    // A source id with a null viewport still sets an override, using the default view: all angles
    // zero and a field of 90.
    h.call("setViewportOverride", QVariantMap{{"sourceId", "s1"}, {"viewport", QVariant()}});
    ASSERT_TRUE(session->viewportOverride());
    EXPECT_EQ(session->viewportOverride()->first, "s1");
    EXPECT_EQ(session->viewportOverride()->second, (SphericalViewportPayload{0, 0, 0, 90}));
    h.call("setViewportOverride", QVariantMap{{"sourceId", "s1"}, {"viewport", QVariantMap{{"yawDeg", 45}}}});
    EXPECT_EQ(session->viewportOverride()->second.yawDeg, 45);
    // Leaving out the source id is what clears the override.
    h.call("setViewportOverride", QVariantMap{});
    EXPECT_FALSE(session->viewportOverride());

    const QVariantMap stats = h.call("debugStats").value.toMap();
    EXPECT_EQ(stats["sessionId"].toLongLong(), 1);
    EXPECT_TRUE(stats["audioClock"].toBool());
    EXPECT_EQ(stats["audioSampleRate"].toDouble(), 48'000);
    EXPECT_TRUE(stats.contains("audioUnderrunFrames"));

    // Disposal of another session is ignored.
    h.open();
    EXPECT_EQ(h.bridge->session()->sessionId(), 2);
    // Session 2 is open, so a request naming 7 is logged and dropped. A late dispose for an old
    // session thus cannot close its successor. A request without an id, as below, closes the
    // current one.
    h.call("dispose", QVariantMap{{"sessionId", 7}});
    EXPECT_EQ(h.log.matching("^dispose ignored: requested session 7, current 2$").size(), 1);
    ASSERT_TRUE(h.bridge->session());
    h.call("dispose", QVariantMap{});
    EXPECT_FALSE(h.bridge->session());
}

// When the audio output refuses to start, opening still succeeds: the session drops the renderer
// and runs on host time.
TEST(CompositionPreviewBridge, WithoutSoundTheSessionPlaysOnTheHostClock) {
    CompositionPreviewBridge::Options options;
    options.session.makeAudioRenderer = [](const CompositionPlan& plan) {
        class NoDevice : public SilentOutput {
            // The text set here must turn up at the end of the fallback log line checked below.
            bool start(double, RenderFunction, QString* error) override {
                *error = "no audio output device";
                return false;
            }
        };
        AudioMasterClockRenderer::Options audio;
        audio.output = std::make_unique<NoDevice>();
        return std::make_unique<AudioMasterClockRenderer>(plan, std::move(audio));
    };
    BridgeHarness h(std::move(options));
    ASSERT_TRUE(h.open().isSuccess());
    EXPECT_EQ(h.log.matching("^audio clock: engine start failed, host-time fallback: no audio output device$").size(), 1);
    EXPECT_FALSE(h.bridge->session()->audioRenderer());
    h.call("play", QVariantMap{{"timelineUs", 0}});
    // Real time has to pass here. Moving beyond 50 ms shows that the fallback clock runs without
    // an audio device to drive it.
    EXPECT_TRUE(testkit::waitUntil([&] { return h.bridge->session()->clock().currentTimelineUs() > 50'000; }));
    const QVariantMap stats = h.call("debugStats").value.toMap();
    EXPECT_FALSE(stats["audioClock"].toBool());
    // The audio entries are left out of the stats, not reported as zero.
    EXPECT_FALSE(stats.contains("audioSampleRate"));
    EXPECT_FALSE(stats.contains("audioUnderrunFrames"));
    h.call("setVolume", QVariantMap{{"volume", 0.5}});  // no renderer: nothing happens
}

class BridgeMedia : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each gets its own folder, which is removed
    // with its contents when the fixture goes.
    QTemporaryDir dir;
    // Only forms the name; nothing is created on disk.
    QString path(const QString& name) const { return dir.filePath(name); }
};

TEST_F(BridgeMedia, ProbesFilesOffTheMainThread) {
    BridgeHarness h;
    const QString clip = path("clip.mp4"), portrait = path("portrait.mp4"), sound = path("sound.m4a");
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25:duration=2", "-pix_fmt", "yuv420p", clip}));
    // The streams are copied and just a rotation tag is added, so the coded picture stays 160 x
    // 90. The probe is expected to report the tag of 270 as a containerRotation of 90.
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-i", clip, "-c", "copy", "-metadata:s:v:0", "rotate=270", portrait}));
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", "sine=duration=1", sound}));

    expectError(h.call("probeMedia", QVariantMap{}), "bad_args", "path required");
    // A missing path is a caller's error, but a file that does not exist or has no video is a
    // normal outcome: success with an invalid value.
    for (const QString& nothing : {path("missing.mp4"), sound}) {
        const MethodResult result = h.call("probeMedia", QVariantMap{{"path", nothing}});
        EXPECT_TRUE(result.isSuccess());
        EXPECT_FALSE(result.value.isValid()) << nothing.toStdString();
    }
    const QVariantMap plain = h.call("probeMedia", QVariantMap{{"path", clip}}).value.toMap();
    EXPECT_EQ(plain["containerRotation"].toInt(), 0);
    const QVariantMap turned = h.call("probeMedia", QVariantMap{{"path", portrait}}).value.toMap();
    EXPECT_EQ(turned.keys(), (QStringList{"containerRotation", "durationMs", "frameRate", "height", "width"}));
    EXPECT_EQ(turned["containerRotation"].toInt(), 90);
    // Width and height are those of the coded picture, not swapped for the quarter turn.
    EXPECT_EQ(turned["width"].toInt(), 160);
    EXPECT_EQ(turned["height"].toInt(), 90);
    EXPECT_NEAR(turned["durationMs"].toDouble(), 2000, 50);
    EXPECT_DOUBLE_EQ(turned["frameRate"].toDouble(), 25);
    EXPECT_TRUE(isCodecValue(turned));
}

TEST_F(BridgeMedia, DumpsThePublishedFrame) {
    CompositionPreviewBridge::Options options = BridgeHarness::defaults();
    options.session.manualTicks = true;  // no frame until the test ticks
    BridgeHarness h(std::move(options));
    const QString png = path("frame.png");
    // A valid path with no session gets the same error as a session with no path.
    expectError(h.call("debugDumpFrame", QVariantMap{{"path", png}}), "bad_args", "path required");
    ASSERT_TRUE(h.open({{"outputWidth", 64}, {"outputHeight", 36}}).isSuccess());
    expectError(h.call("debugDumpFrame", QVariantMap{}), "bad_args", "path required");
    // The session is open but has not been ticked, so there is nothing to write yet.
    expectError(h.call("debugDumpFrame", QVariantMap{{"path", png}}), "no_frame", "No published frame");
    h.call("seek", QVariantMap{{"timelineUs", 5'000'000}});  // past the plan: a black frame
    // The plan ends at 4,000,000 and the seek went to 5,000,000. Running the queued ticks on this
    // thread publishes the black frame before the dump is asked for.
    h.bridge->session()->runQueuedTicks();
    const MethodResult dumped = h.call("debugDumpFrame", QVariantMap{{"path", png}});
    EXPECT_EQ(dumped.value.toString(), png);
    const QImage image(png);
    ASSERT_FALSE(image.isNull());
    // The file has the session's output size, not the size of a source.
    EXPECT_EQ(image.size(), QSize(64, 36));
    EXPECT_EQ(image.pixel(5, 5), qRgb(0, 0, 0));
    expectError(h.call("debugDumpFrame", QVariantMap{{"path", path("no/such/folder/frame.png")}}), "dump_failed", "PNG write failed");
    EXPECT_EQ(h.log.matching("^dump failed: ").size(), 1);
}

// Peak signal-to-noise ratio in decibels over the three colour channels; higher is more alike. If
// every channel were off by 8, the mean square would be 64 and the result 10 * log10(65025 / 64),
// about 30.07, so the threshold of 30 used below allows errors of roughly that size. Identical
// images give 99 in place of infinity.
double psnr(const QImage& a, const QImage& b) {
    // Both images become 32 bits per pixel, which the QRgb pointers below rely on.
    const QImage x = a.convertToFormat(QImage::Format_RGB32), y = b.convertToFormat(QImage::Format_RGB32);
    // Covers a dump that could not be loaded: its size differs from the reference, and 0 keeps the
    // caller trying.
    if (x.size() != y.size()) return 0;
    double sum = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            const double dr = qRed(p[col]) - qRed(q[col]), dg = qGreen(p[col]) - qGreen(q[col]),
                         db = qBlue(p[col]) - qBlue(q[col]);
            sum += dr * dr + dg * dg + db * db;
        }
    }
    const double mse = sum / (3.0 * x.width() * x.height());
    return mse == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

TEST_F(BridgeMedia, TheRealClientPlaysATimelineAndSeesTheSourceFrame) {
    const QString a = path("a.mp4"), b = path("b.mp4");
    for (const auto& [file, source] : {std::pair{a, "testsrc2=size=1280x720:rate=30:duration=3"},
                                       std::pair{b, "testsrc=size=1280x720:rate=30:duration=3"}}) {
        ASSERT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i", source, "-f", "lavfi", "-i", "sine=frequency=330:duration=3", "-c:v",
                                              "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-shortest", file}));
    }
    CompositionPreviewBridge::Options options;
    options.session.forceHostTimeClock = true;  // a machine without a sound server
    BridgeHarness h(std::move(options));
    // Shares the engine's messenger with the harness, so the bridge answers this client. Its
    // positions are read from the client's own handler and not from the harness.
    MethodChannelPreviewCompositionBackend client(h.engine.messenger());
    QList<CompositionPositionUpdate> positions;
    client.setPositionHandler([&](const CompositionPositionUpdate& update) { positions << update; });

    Timeline timeline;
    // Two clips of three seconds, B following A at 3000 ms. The seek to 2,500,000 us below
    // therefore lands in A, the file the reference frame is taken from.
    timeline.videoClips = {testkit::videoClip("A", 0, 0, 3000, 0, "a"), testkit::videoClip("B", 3000, 0, 3000, 0, "b")};
    QHash<QString, MediaAsset> assets;
    for (const auto& [id, file] : {std::pair{QString("a"), a}, std::pair{QString("b"), b}}) {
        MediaAsset asset = testkit::mediaAsset(id, 1280, 720, 3000);
        asset.filePath = file;
        assets.insert(id, asset);
    }
    const CompositionPlan plan = buildCompositionPlan(assets, ProjectCanvas{}, TimelineResolver(timeline), 1, {});
    const CompositionPreviewSession session = testkit::waitForTask(client.open(plan, 720));
    EXPECT_EQ(session.sessionId, 1);

    testkit::waitForTask(client.play(0));
    // Waits for a report of real playback past 300 ms, so that the pause and seek that follow act
    // on a running session.
    ASSERT_TRUE(testkit::waitUntil([&] { return !positions.isEmpty() && positions.back().playing && positions.back().timelineUs > 300'000; },
                                   10'000));
    EXPECT_EQ(positions.back().sessionId, 1);
    testkit::waitForTask(client.pause());
    testkit::waitForTask(client.seek(2'500'000));

    const QString reference = path("reference.png"), dumped = path("dumped.png");
    // Takes the frame at 2.5 s, the same moment as the seek, at the preview's size, since psnr
    // gives 0 for differing sizes.
    ASSERT_TRUE(testkit::runSystemFfmpeg({"-ss", "2.5", "-i", a, "-frames:v", "1", "-vf", "scale=1280:720", reference}));
    // The seek's frame appears once the source has been read there.
    double best = 0;
    // Each round dumps the latest published frame again, because an early dump can still show the
    // picture from before the seek. The result of the wait is not needed: the check on the best
    // value below decides.
    testkit::waitUntil([&] {
        const QString written = testkit::waitForTask(client.debugDumpFrame(dumped));
        best = psnr(QImage(written), QImage(reference));
        return best >= 30;
    }, 10'000);
    EXPECT_GE(best, 30);
    const QVariantMap stats = testkit::waitForTask(client.debugStats());
    // The exact value shows that the clock has stood still since the seek.
    EXPECT_EQ(stats["timelineUs"].toLongLong(), 2'500'000);
    EXPECT_FALSE(stats["playing"].toBool());
    testkit::waitForTask(client.dispose(session.sessionId));
}

}  // namespace
}  // namespace kestrovan
