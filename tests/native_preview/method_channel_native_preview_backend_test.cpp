/*
 * Checks how the native preview backend turns its calls into messages on a host channel and how it
 * reads the replies. Each test sets an answer on the fake host where it needs one, runs a backend
 * task to its end with waitForTask, then looks at the result and at the arguments the fake
 * recorded. Engine, fake host and backend share one messenger, which is what connects the two
 * sides. Broadly, opening calls throw when the reply is unusable, while queries such as
 * capabilities and frame statistics fall back to an empty or default value.
 */
#include "app/native_preview/method_channel_native_preview_backend.h"

#include "app/native_preview/host_channel_call.h"
#include "engine/engine.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/wait_for_task.h"

#include <QVariantList>

#include <gtest/gtest.h>

#include <functional>

namespace kestrovan {
namespace {

using testkit::FakeHostChannel;
using testkit::waitForTask;

// The engine is declared first because the other two members are built from its messenger and,
// being destroyed in reverse order, must go before it. GoogleTest makes a new fixture for each
// test, so answers and recorded calls don't carry over from one to the next.
class NativePreviewBackendTest : public ::testing::Test {
protected:
    Engine engine;
    FakeHostChannel host{engine.messenger(), QStringLiteral("kestrovan/native_preview")};
    MethodChannelNativePreviewBackend backend{engine.messenger()};

    // Gives the arguments of the latest call of that method, so repeated calls can be checked one
    // after another. The result is an empty map if the method wasn't called or its arguments
    // weren't a map.
    QVariantMap lastArguments(const QString& method) const {
        const QList<MethodCall> calls = host.callsOf(method);
        return calls.isEmpty() ? QVariantMap() : calls.last().arguments.toMap();
    }
};

// Leaves lrvPath and pairedLensPath unset, so tests can add them and see the keys appear. The in
// point has a fraction to show that milliseconds aren't rounded on the way.
NativeSphericalPreviewOpenRequest openRequest() {
    NativeSphericalPreviewOpenRequest request;
    request.assetId = QStringLiteral("asset-1");
    request.sourcePath = QStringLiteral("/media/VID_20240101_120000_00_001.insv");
    request.sourceInMs = 1500.5;
    request.sourceOutMs = 9000;
    request.sourceKind = NativeSphericalPreviewSourceKind::goproMaxRaw;
    return request;
}

TEST_F(NativePreviewBackendTest, OpenRequestsCarryTheirKeysAndLeaveOutEmptyPaths) {
    // All four opening calls need a map as their reply, otherwise they throw before the sent
    // arguments can be checked.
    for (const char* method : {"open", "openHover", "openFlatHoverVideo", "openFlatVideo"})
        host.answer(method, MethodResult::success(QVariantMap{{"textureId", 3}, {"backend", "nativeGpu"}}));
    NativeSphericalPreviewOpenRequest request = openRequest();
    request.lrvPath = QString();  // empty counts as none
    EXPECT_EQ(waitForTask(backend.open(request)).textureId, 3);
    QVariantMap sent = lastArguments("open");
    // QVariantMap keeps its keys sorted, so this list is alphabetical and complete: an extra key
    // such as an empty lrvPath would fail it.
    EXPECT_EQ(sent.keys(), (QStringList{"assetId", "sourceInMs", "sourceKind", "sourceOutMs", "sourcePath"}));
    EXPECT_EQ(sent.value("sourceKind").toString(), QStringLiteral("goproMaxRaw"));
    EXPECT_EQ(sent.value("sourceInMs").toDouble(), 1500.5);
    EXPECT_EQ(sent.value("assetId").toString(), QStringLiteral("asset-1"));

    request.lrvPath = QStringLiteral("/media/LRV.lrv");
    request.pairedLensPath = QStringLiteral("/media/VID_20240101_120000_10_001.insv");
    waitForTask(backend.openHover(request));
    sent = lastArguments("openHover");
    EXPECT_EQ(sent.keys(), (QStringList{"assetId", "lrvPath", "pairedLensPath", "sourceInMs", "sourceKind", "sourceOutMs",
                                        "sourcePath"}));
    EXPECT_EQ(sent.value("pairedLensPath").toString(), QStringLiteral("/media/VID_20240101_120000_10_001.insv"));

    // The hover call passes on the size it is given and asks for a GPU surface by itself. The
    // plain flat call below works the other way round: the caller chooses the surface, and the
    // size sent is 960 by 840.
    waitForTask(backend.openFlatHoverVideo(QStringLiteral("/media/flat.mp4"), 320, 180));
    EXPECT_EQ(lastArguments("openFlatHoverVideo"),
              (QVariantMap{{"sourcePath", "/media/flat.mp4"}, {"width", 320}, {"height", 180}, {"useGpuSurface", true}}));
    waitForTask(backend.openFlatVideo(QStringLiteral("/media/flat.mp4"), false));
    EXPECT_EQ(lastArguments("openFlatVideo"),
              (QVariantMap{{"sourcePath", "/media/flat.mp4"}, {"width", 960}, {"height", 840}, {"useGpuSurface", false}}));
}

TEST_F(NativePreviewBackendTest, StillsRequestsCarryFramesViewportsAndCalibration) {
    NativeSphericalStillsRequest request;
    request.assetId = QStringLiteral("a");
    request.sourcePath = QStringLiteral("/media/a.insv");
    request.pairedLensPath = QStringLiteral("/media/b.insv");
    request.width = 640;
    request.height = 360;
    SphericalViewport wide;
    wide.yawDeg = 30;
    wide.fovPresetId = QStringLiteral("ultrawide");
    // Two frames with different times and viewports show that each frame carries its own. The
    // 250.5 must arrive with its fraction.
    request.frames = {{100, QStringLiteral("/tmp/s0.jpg"), SphericalViewport::neutral()},
                      {250.5, QStringLiteral("/tmp/s1.jpg"), wide}};
    host.answer("snapshotStills", MethodResult::success(QVariantList{true, true}));
    EXPECT_EQ(waitForTask(backend.snapshotStills(request)), (std::vector<bool>{true, true}));

    const QVariantMap sent = lastArguments("snapshotStills");
    EXPECT_EQ(sent.keys(), (QStringList{"assetId", "calibration", "frames", "height", "pairedLensPath", "sourceKind",
                                        "sourcePath", "width"}));
    // The request above sets neither a source kind nor a calibration, yet both are sent, as
    // "originalInsv" and the default calibration map.
    EXPECT_EQ(sent.value("sourceKind").toString(), QStringLiteral("originalInsv"));
    EXPECT_EQ(sent.value("calibration").toMap(), NativeSphericalPreviewCalibration::defaults().toMap());
    const QVariantList frames = sent.value("frames").toList();
    ASSERT_EQ(frames.size(), 2);
    EXPECT_EQ(frames[0].toMap().keys(), (QStringList{"outputPath", "sourceTimeMs", "viewport"}));
    EXPECT_EQ(frames[0].toMap().value("viewport").toMap(), sphericalViewportMap(SphericalViewport::neutral()));
    EXPECT_EQ(frames[1].toMap().value("sourceTimeMs").toDouble(), 250.5);
    EXPECT_EQ(frames[1].toMap().value("viewport").toMap().value("fovPresetId").toString(), QStringLiteral("ultrawide"));
}

TEST_F(NativePreviewBackendTest, TextureIdsAreWholeNumbersAndOpensWithoutAMapFailWithTheirMessage) {
    struct Reply {
        QVariant value;
        int64_t textureId;
    };
    // Fractions are cut off, not rounded, so 7.9 gives 7. An id of 1 << 40 needs more than 32 bits
    // and must come through whole. A map without an id, or with the text "7", gives 0 and doesn't
    // throw.
    const Reply replies[] = {{QVariantMap{{"textureId", 7}}, 7},
                             {QVariantMap{{"textureId", 7.9}}, 7},
                             {QVariantMap{{"textureId", qint64(1) << 40}}, qint64(1) << 40},
                             {QVariantMap{{"backend", "nativeGpu"}}, 0},
                             {QVariantMap{{"textureId", "7"}}, 0}};
    for (const Reply& r : replies) {
        host.answer("open", MethodResult::success(r.value));
        EXPECT_EQ(waitForTask(backend.open(openRequest())).textureId, r.textureId);
    }

    using Open = std::function<QCoro::Task<NativePreviewFrame>()>;
    // The calls are wrapped in functions because each is made three times, once per bad reply, and
    // every run needs a new task started after its answer is set.
    const std::pair<QString, Open> opens[] = {
        {"open", [&] { return backend.open(openRequest()); }},
        {"openHover", [&] { return backend.openHover(openRequest()); }},
        {"openFlatHoverVideo", [&] { return backend.openFlatHoverVideo("/m.mp4", 10, 10); }},
        {"openFlatVideo", [&] { return backend.openFlatVideo("/m.mp4", true); }},
    };
    // Runs parallel to opens: message i belongs to call i, so both lists must keep the same order.
    const QStringList messages{"Native spherical preview did not return a texture.",
                               "Native spherical hover preview did not return a texture.",
                               "Native flat hover preview did not return a texture.",
                               "Native flat preview did not return a texture."};
    for (int i = 0; i < 4; ++i) {
        // None of the three is a map: a null, a list that holds 7 and a bare 7. A number alone
        // isn't taken as a texture id.
        for (const QVariant& notAMap : {QVariant(), QVariant(QVariantList{7}), QVariant(7)}) {
            host.answer(opens[i].first, MethodResult::success(notAMap));
            // Uses try and catch instead of EXPECT_THROW because the text of the exception is
            // compared too. ADD_FAILURE reports a call that returns normally.
            try {
                waitForTask(opens[i].second());
                ADD_FAILURE() << opens[i].first.toStdString() << " should fail";
            } catch (const std::runtime_error& e) {
                EXPECT_EQ(QString::fromUtf8(e.what()), messages[i]);
            }
        }
    }
}

TEST_F(NativePreviewBackendTest, HostErrorsAndAMissingHostReachTheCaller) {
    host.answer("open", MethodResult::error("missing_back_lens", "Back lens file is missing", QVariantMap{{"path", "/x"}}));
    try {
        waitForTask(backend.open(openRequest()));
        ADD_FAILURE() << "open should fail";
    } catch (const NativeCallError& e) {
        EXPECT_EQ(e.code(), QStringLiteral("missing_back_lens"));
        EXPECT_EQ(e.message(), QStringLiteral("Back lens file is missing"));
        EXPECT_EQ(e.details().toMap().value("path").toString(), QStringLiteral("/x"));
    }
    // An error that has only a code, with no message or details, must still throw the same
    // exception type.
    host.answer("seek", MethodResult::error("hover_open_superseded"));
    EXPECT_THROW(waitForTask(backend.seek(10, "a")), NativeCallError);

    // Without a host handler on the channel every call fails, but the capability query.
    Engine bare;
    MethodChannelNativePreviewBackend alone(bare.messenger());
    EXPECT_THROW(waitForTask(alone.play()), MissingHostHandlerError);
    EXPECT_THROW(waitForTask(alone.openHover(openRequest())), MissingHostHandlerError);
    // The same missing handler that makes play and openHover throw is reported here as an ordinary
    // value, so a caller can ask what is available without catching anything.
    EXPECT_EQ(waitForTask(alone.capabilities()), NativePreviewCapabilities::unavailable());
}

TEST_F(NativePreviewBackendTest, CapabilitiesReadTheBackendByNameAndNeverFailForTheHost) {
    struct Case {
        const char* name;
        MethodResult reply;
        NativePreviewCapabilities expected;
    };
    // The backend and prototype keys are read separately: with no backend named, prototype can
    // still be true. Only a real boolean counts, so the text "true" reads as false. Unknown names,
    // replies that aren't maps, errors and a missing handler all give the default value, written
    // {}.
    const Case cases[] = {
        {"lrv proxy", MethodResult::success(QVariantMap{{"backend", "lrvProxy"}, {"supportsLrv", true}}),
         {NativePreviewBackendKind::lrvProxy, false}},
        {"prototype gpu", MethodResult::success(QVariantMap{{"backend", "nativeGpu"}, {"prototype", true}}),
         {NativePreviewBackendKind::nativeGpu, true}},
        {"prototype as text", MethodResult::success(QVariantMap{{"backend", "nativeGpu"}, {"prototype", "true"}}),
         {NativePreviewBackendKind::nativeGpu, false}},
        {"unknown backend", MethodResult::success(QVariantMap{{"backend", "metal"}}), {}},
        {"no backend", MethodResult::success(QVariantMap{{"prototype", true}}), {NativePreviewBackendKind::unavailable, true}},
        {"not a map", MethodResult::success(QVariantList{"nativeGpu"}), {}},
        {"null", MethodResult::success(), {}},
        {"platform error", MethodResult::error("decoder_unavailable", "No decoder"), {}},
        {"missing handler", MethodResult::notImplemented(), {}},
    };
    for (const Case& c : cases) {
        host.answer("capabilities", c.reply);
        EXPECT_EQ(waitForTask(backend.capabilities()), c.expected) << c.name;
    }
    EXPECT_TRUE(lastArguments("capabilities").isEmpty());
}

TEST_F(NativePreviewBackendTest, StillResultsCountOnlyTheBooleanTruePerFrame) {
    struct Case {
        QVariant reply;
        std::vector<bool> results;
    };
    // The result has one entry per requested frame, here three, whatever the length of the reply.
    // One result is filled up with false, and a fourth is dropped. The list may come bare or under
    // "results"; the number 1 and the text "true" don't count as true, nor does a single true
    // outside a list.
    const Case cases[] = {
        {QVariantMap{{"results", QVariantList{true}}}, {true, false, false}},
        {QVariantList{true, 1, "true"}, {true, false, false}},
        {QVariantList{false, true, true, true}, {false, true, true}},
        {QVariant(), {false, false, false}},
        {QVariantMap{{"results", "ok"}}, {false, false, false}},
        {QVariant(true), {false, false, false}},
    };
    NativeSphericalStillsRequest request;
    request.frames.resize(3);
    for (const Case& c : cases) {
        host.answer("snapshotStills", MethodResult::success(c.reply));
        EXPECT_EQ(waitForTask(backend.snapshotStills(request)), c.results) << c.reply.toString().toStdString();
    }
}

TEST_F(NativePreviewBackendTest, SmallCallsSendTheirArgumentsAndReadTheirReplies) {
    waitForTask(backend.seek(1234.5, QStringLiteral("asset-9")));
    EXPECT_EQ(lastArguments("seek"), (QVariantMap{{"sourceTimeMs", 1234.5}, {"assetId", "asset-9"}}));

    EXPECT_TRUE(waitForTask(backend.seekHover(500)));  // a null reply counts as done
    EXPECT_EQ(lastArguments("seekHover"), (QVariantMap{{"sourceTimeMs", 500.0}}));
    // A tolerance of 0 is left out of the message, just as if none had been given, whereas the
    // 40.0 further down is sent as toleranceMs.
    waitForTask(backend.seekHover(500, 0.0));
    EXPECT_EQ(lastArguments("seekHover").keys(), QStringList{"sourceTimeMs"});
    host.answer("seekHover", MethodResult::success(false));
    EXPECT_FALSE(waitForTask(backend.seekHover(600, 40.0)));
    EXPECT_EQ(lastArguments("seekHover"), (QVariantMap{{"sourceTimeMs", 600.0}, {"toleranceMs", 40.0}}));
    host.answer("seekHover", MethodResult::success(true));
    EXPECT_TRUE(waitForTask(backend.seekHover(700)));

    SphericalViewport view;
    view.yawDeg = -20;
    view.distortion = 0.3;
    waitForTask(backend.setViewport(view));
    waitForTask(backend.setHoverViewport(SphericalViewport::neutral()));
    EXPECT_EQ(lastArguments("setViewport"), sphericalViewportMap(view));
    // A neutral viewport sends only its four angles. Optional values such as fovPresetId appear
    // when they are set, as the stills test shows.
    EXPECT_EQ(lastArguments("setHoverViewport").keys(), (QStringList{"fovDeg", "pitchDeg", "rollDeg", "yawDeg"}));

    NativeSphericalPreviewCalibration calibration;
    calibration.radiusScale = 0.6;
    waitForTask(backend.setCalibration(calibration));
    waitForTask(backend.setHoverCalibration(NativeSphericalPreviewCalibration::defaults()));
    EXPECT_EQ(lastArguments("setCalibration").value("radiusScale").toDouble(), 0.6);
    EXPECT_EQ(lastArguments("setHoverCalibration"), NativeSphericalPreviewCalibration::defaults().toMap());

    waitForTask(backend.play());
    waitForTask(backend.pause());
    waitForTask(backend.dispose());
    waitForTask(backend.disposeHover());

    // A reply that isn't a map gives empty statistics here and doesn't throw, unlike the opening
    // calls.
    host.answer("debugFrameStats", MethodResult::success(QVariantList{1, 2}));
    EXPECT_TRUE(waitForTask(backend.debugFrameStats()).isEmpty());
    host.answer("debugFrameStats", MethodResult::success(QVariantMap{{"framesRendered", 12}}));
    EXPECT_EQ(waitForTask(backend.debugFrameStats()).value("framesRendered").toInt(), 12);

    // Lists every call of this test in order, including the four seekHover and two debugFrameStats
    // calls, so an additional or missing message to the host fails it.
    EXPECT_EQ(host.methods(), (QStringList{"seek", "seekHover", "seekHover", "seekHover", "seekHover", "setViewport",
                                           "setHoverViewport", "setCalibration", "setHoverCalibration", "play", "pause",
                                           "dispose", "disposeHover", "debugFrameStats", "debugFrameStats"}));
    // Call 9, counting from 0, is play, which must carry no arguments; an invalid and a null
    // QVariant both count as none. A call added earlier in this test shifts the index.
    EXPECT_FALSE(host.calls[9].arguments.isValid() && !host.calls[9].arguments.isNull());
}

}  // namespace
}  // namespace kestrovan
