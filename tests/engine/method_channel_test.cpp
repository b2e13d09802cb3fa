/*
 * Exercises two parts of the engine: named channels that carry method calls between the host and
 * the UI side, and the registry of external textures. Two channels with the same name on one
 * messenger form a pair, and a call made on one side goes to the handler set on the other. Replies
 * come back through the event loop, so the channel tests have to process events before they can
 * look at a result.
 */
#include "engine/engine.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointF>
#include <QTimer>

#include <gtest/gtest.h>
#include <qcoro/qcorotask.h>

using namespace kestrovan;

namespace {

// Turns the asynchronous call into a blocking one by processing events until the reply comes or 2
// s have passed. On a timeout the check fails and the caller gets a default MethodResult.
MethodResult callAndWait(const MethodChannel& channel, const QString& method, const QVariant& args = {}) {
    MethodResult result;
    bool done = false;
    channel.invokeMethod(method, args, [&](MethodResult r) {
        result = std::move(r);
        done = true;
    });
    EXPECT_FALSE(done) << "replies must not arrive inside the call";
    QElapsedTimer clock;
    clock.start();
    while (!done && clock.elapsed() < 2000) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(done);
    return result;
}

}  // namespace

TEST(MethodChannel, CarriesCallsBetweenSidesWithValuesErrorsAndNotImplemented) {
    Engine engine;
    MethodChannel host(engine.messenger(), "kestrovan/menu", ChannelSide::host);
    MethodChannel ui(engine.messenger(), "kestrovan/menu", ChannelSide::ui);
    host.setMethodCallHandler([](const MethodCall& call, MethodReply reply) {
        if (call.method == "echo") reply(MethodResult::success(call.arguments));
        else if (call.method == "fail") reply(MethodResult::error("invalid_args", "Expected a map", QVariantMap{{"n", 1}}));
        else reply(MethodResult::notImplemented("Unhandled: " + call.method));
    });

    // Mixes a nested list, an int, a double, text and bytes, so the comparison below shows that
    // values and nesting survive the trip both ways.
    const QVariantMap args{{"title", "T"}, {"list", QVariantList{1, 2.5, "x", QByteArray("b")}}};
    const MethodResult echoed = callAndWait(ui, "echo", args);
    ASSERT_TRUE(echoed.isSuccess());
    EXPECT_EQ(echoed.value.toMap(), args);

    const MethodResult failed = callAndWait(ui, "fail");
    ASSERT_TRUE(failed.isError());
    EXPECT_EQ(failed.errorCode, "invalid_args");
    EXPECT_EQ(failed.errorMessage, "Expected a map");
    EXPECT_EQ(failed.errorDetails.toMap().value("n").toInt(), 1);

    const MethodResult missing = callAndWait(ui, "other");
    EXPECT_TRUE(missing.isNotImplemented());
    EXPECT_EQ(missing.errorMessage, "Unhandled: other");
}

TEST(MethodChannel, EachSideAnswersOnlyCallsFromTheOtherAndRepliesOnce) {
    Engine engine;
    MethodChannel host(engine.messenger(), "c", ChannelSide::host);
    MethodChannel ui(engine.messenger(), "c", ChannelSide::ui);
    int uiHandled = 0;
    ui.setMethodCallHandler([&](const MethodCall&, MethodReply reply) {
        ++uiHandled;
        reply(MethodResult::success(1));
        reply(MethodResult::success(2));  // ignored
    });
    // A call from the UI side reaches no UI handler: the host side has none.
    EXPECT_TRUE(callAndWait(ui, "x").isNotImplemented());
    EXPECT_EQ(uiHandled, 0);
    int replies = 0;
    host.invokeMethod("x", {}, [&](MethodResult r) {
        ++replies;
        EXPECT_EQ(r.value.toInt(), 1);
    });
    // Runs a fixed number of rounds rather than stopping at the first reply, so a second one would
    // have the chance to show up in the count.
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();
    EXPECT_EQ(uiHandled, 1);
    EXPECT_EQ(replies, 1);
}

TEST(MethodChannel, RefusesValuesTheCodecCannotCarry) {
    Engine engine;
    MethodChannel host(engine.messenger(), "c", ChannelSide::host);
    MethodChannel ui(engine.messenger(), "c", ChannelSide::ui);
    bool called = false;
    host.setMethodCallHandler([&](const MethodCall&, MethodReply reply) {
        called = true;
        reply(MethodResult::success());
    });
    // A QVariant can hold a QPointF, but the codec has no form for it. The error comes back like
    // any other reply, through the event loop, and the host handler is not reached.
    const MethodResult r = callAndWait(ui, "x", QVariant::fromValue(QPointF(1, 2)));
    EXPECT_TRUE(r.isError());
    EXPECT_EQ(r.errorCode, "codec_error");
    EXPECT_FALSE(called);
}

TEST(MethodChannel, AwaitableInvokeCompletesWithTheReply) {
    Engine engine;
    MethodChannel host(engine.messenger(), "c", ChannelSide::host);
    MethodChannel ui(engine.messenger(), "c", ChannelSide::ui);
    host.setMethodCallHandler([](const MethodCall& call, MethodReply reply) {
        // Answer later, as a dialog does once dismissed.
        QTimer::singleShot(10, [reply, m = call.method] { reply(MethodResult::success(m + "!")); });
    });
    // The reply is still to come here: waitFor runs an event loop, in which the 10 ms timer fires
    // and the handler's answer arrives.
    auto task = ui.invokeMethod("hello");
    const MethodResult r = QCoro::waitFor(std::move(task));
    EXPECT_EQ(r.value.toString(), "hello!");
}

namespace {
// Gives a new 4 × 2 image at each call, so the pixel (1, 1) read below lies inside it.
class SolidTexture : public ExternalTexture {
public:
    QImage copyPixelBuffer() override {
        QImage image(4, 2, QImage::Format_RGBA8888);
        image.fill(Qt::red);
        return image;
    }
};
}  // namespace

TEST(TextureRegistry, RegistersAnnouncesAndUnregisters) {
    Engine engine;
    TextureRegistry* registry = engine.textureRegistry();
    QList<qint64> announced;
    QObject::connect(registry, &TextureRegistry::frameAvailable, [&](qint64 id) { announced.append(id); });
    const int64_t a = registry->registerTexture(std::make_shared<SolidTexture>());
    const int64_t b = registry->registerTexture(std::make_shared<SolidTexture>());
    EXPECT_NE(a, b);
    // The id 999 belongs to no texture, so only b is announced. The calls come from the test's own
    // thread, and the signal is seen without processing events.
    registry->markTextureFrameAvailable(b);
    registry->markTextureFrameAvailable(999);
    EXPECT_EQ(announced, QList<qint64>{b});
    EXPECT_EQ(registry->copyPixelBuffer(a).pixelColor(1, 1), QColor(Qt::red));
    registry->unregisterTexture(a);
    EXPECT_FALSE(registry->isRegistered(a));
    // A removed id gives a null image rather than the last frame.
    EXPECT_TRUE(registry->copyPixelBuffer(a).isNull());
}
