#include "host/native/native_preview_bridge.h"
#include "host/native/native_spherical_still_snapshotter.h"
#include "engine/engine.h"
#include "engine/texture_view.h"

#include "tests/support/spherical_preview_fixtures.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for_task.h"

#include <QMutex>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// A texture whose frame the test replaces, as a host texture publishes its newest frame.
class SwappableTexture : public ExternalTexture {
public:
    void publish(QImage frame) {
        QMutexLocker lock(&mutex_);
        frame_ = std::move(frame);
    }
    QImage copyPixelBuffer() override {
        QMutexLocker lock(&mutex_);
        return frame_;
    }

private:
    QMutex mutex_;
    QImage frame_;
};

QImage solidFrame(int width, int height, QColor colour) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// A view of `size` showing one swappable texture of the engine's registry.
struct ViewedTexture {
    explicit ViewedTexture(QSize size) : id(engine.textureRegistry()->registerTexture(texture)) {
        view.setTextureId(id);
        view.resize(size);
    }
    Engine engine;
    std::shared_ptr<SwappableTexture> texture = std::make_shared<SwappableTexture>();
    int64_t id = 0;
    TextureView view{engine.textureRegistry()};
};

TEST(TextureView, ShowsTheNewestFrameScaledToTheView) {
    ViewedTexture viewed(QSize(200, 100));
    Engine& engine = viewed.engine;
    SwappableTexture* texture = viewed.texture.get();
    const int64_t id = viewed.id;
    TextureView& view = viewed.view;

    texture->publish(solidFrame(64, 32, Qt::red));
    engine.textureRegistry()->markTextureFrameAvailable(id);
    EXPECT_EQ(view.grab().toImage().pixelColor(100, 50), QColor(Qt::red));

    // A second frame of another size and colour, announced from another thread; the view grows.
    texture->publish(solidFrame(32, 32, Qt::blue));
    QSignalSpy announced(engine.textureRegistry(), &TextureRegistry::frameAvailable);
    QThread* announcer = QThread::create([&] { engine.textureRegistry()->markTextureFrameAvailable(id); });
    announcer->start();
    announcer->wait();
    delete announcer;
    ASSERT_TRUE(announced.wait(2000));
    view.resize(300, 150);
    QTest::qWait(10);

    const QImage shown = view.grab().toImage();
    ASSERT_EQ(shown.size(), QSize(300, 150));
    // A square frame fits as 150 × 150 in the middle, black on either side.
    EXPECT_EQ(shown.pixelColor(150, 75), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(76, 2), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(223, 147), QColor(Qt::blue));
    EXPECT_EQ(shown.pixelColor(70, 75), QColor(Qt::black));
    EXPECT_EQ(shown.pixelColor(230, 75), QColor(Qt::black));

    // Unregistered: the last frame stays until it is let go, and nothing is read from the texture.
    engine.textureRegistry()->unregisterTexture(id);
    EXPECT_EQ(view.grab().toImage().pixelColor(150, 75), QColor(Qt::blue));
    view.dropHeldFrame();
    EXPECT_EQ(view.grab().toImage().pixelColor(150, 75), QColor(Qt::black));
}

// A preview that reopens (another clip of the same file, the next texture while it opens) keeps its
// last picture until the new texture has a frame: no black frame in between.
TEST(TextureView, KeepsTheLastFrameUntilTheNextTextureHasOne) {
    Engine engine;
    TextureRegistry* registry = engine.textureRegistry();
    auto first = std::make_shared<SwappableTexture>();
    const int64_t a = registry->registerTexture(first);
    first->publish(solidFrame(64, 36, Qt::red));
    TextureView view(registry);
    view.resize(160, 90);
    view.setTextureId(a);
    EXPECT_EQ(view.grab().toImage().pixelColor(80, 45), QColor(Qt::red));
    EXPECT_TRUE(view.holdsFrame());

    view.setTextureId(0);  // the next texture is opening
    EXPECT_EQ(view.grab().toImage().pixelColor(80, 45), QColor(Qt::red));
    registry->unregisterTexture(a);
    auto second = std::make_shared<SwappableTexture>();
    const int64_t b = registry->registerTexture(second);
    view.setTextureId(b);  // registered, no frame yet
    EXPECT_EQ(view.grab().toImage().pixelColor(80, 45), QColor(Qt::red));
    second->publish(solidFrame(64, 36, Qt::green));
    registry->markTextureFrameAvailable(b);
    EXPECT_EQ(view.grab().toImage().pixelColor(80, 45), QColor(Qt::green));

    // Let go (another project): black until a frame comes.
    view.dropHeldFrame();
    view.setTextureId(0);
    EXPECT_FALSE(view.holdsFrame());
    EXPECT_EQ(view.grab().toImage().pixelColor(80, 45), QColor(Qt::black));
}

// The view's count of presented frames is what the playback figures are made of: a repaint of the
// frame already shown, or an announcement of it again, shows nothing new.
TEST(TextureView, CountsEachNewPictureOnceHoweverOftenItIsPainted) {
    ViewedTexture viewed(QSize(64, 32));
    SwappableTexture* texture = viewed.texture.get();
    TextureView& view = viewed.view;
    EXPECT_EQ(view.presentedFrames(), 0);
    view.grab();
    EXPECT_EQ(view.presentedFrames(), 0) << "no frame yet";

    const QImage first = solidFrame(64, 32, Qt::red);
    texture->publish(first);
    view.grab();
    view.grab();
    viewed.engine.textureRegistry()->markTextureFrameAvailable(viewed.id);
    view.grab();
    EXPECT_EQ(view.presentedFrames(), 1);

    texture->publish(solidFrame(64, 32, Qt::red));  // the same colour, but a frame of its own
    view.grab();
    EXPECT_EQ(view.presentedFrames(), 2);
    texture->publish(first);
    view.grab();
    view.grab();
    EXPECT_EQ(view.presentedFrames(), 3);
}

TEST(TextureRegistry, CountsIdsWithoutReuseAndEndsAnnouncementsAtUnregister) {
    Engine engine;
    TextureRegistry* registry = engine.textureRegistry();
    auto first = std::make_shared<SwappableTexture>();
    const int64_t a = registry->registerTexture(first);
    registry->unregisterTexture(a);
    const int64_t b = registry->registerTexture(std::make_shared<SwappableTexture>());
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(registry->texture(a), nullptr);
    EXPECT_NE(registry->texture(b), nullptr);

    // An announcement queued from another thread is dropped when the texture goes first.
    QSignalSpy announced(registry, &TextureRegistry::frameAvailable);
    QThread* announcer = QThread::create([&] { registry->markTextureFrameAvailable(b); });
    announcer->start();
    announcer->wait();
    delete announcer;
    registry->unregisterTexture(b);
    QTest::qWait(20);
    EXPECT_EQ(announced.count(), 0);

    // A reader's frame keeps its pixels after the texture publishes another one.
    auto texture = std::make_shared<SwappableTexture>();
    const int64_t c = registry->registerTexture(texture);
    texture->publish(solidFrame(4, 4, Qt::green));
    const QImage held = registry->copyPixelBuffer(c);
    texture->publish(solidFrame(4, 4, Qt::red));
    EXPECT_EQ(held.pixelColor(1, 1), QColor(Qt::green));
    EXPECT_EQ(registry->copyPixelBuffer(c).pixelColor(1, 1), QColor(Qt::red));
}

TEST(TextureView, ShowsTheNativePreviewOfAnEquirectangularFile) {
    testkit::ScopedSupportDir dir;
    const testkit::SphericalPreviewFixtures fixtures(dir.path());
    ASSERT_TRUE(fixtures.makeEquirectangular("equirect.mp4", 1));
    Engine engine;
    NativePreviewBridge bridge(engine.messenger(), engine.textureRegistry());
    const MethodChannel channel(engine.messenger(), NativePreviewBridge::channelName(), ChannelSide::ui);

    QSignalSpy announced(engine.textureRegistry(), &TextureRegistry::frameAvailable);
    const MethodResult opened = testkit::waitForTask(channel.invokeMethod(
        "open", QVariantMap{{"sourcePath", fixtures.path("equirect.mp4")}, {"sourceKind", "stitchedEquirectangular"}}));
    ASSERT_TRUE(opened.isSuccess());
    TextureView view(engine.textureRegistry());
    view.resize(480, 270);
    view.setTextureId(opened.value.toMap().value("textureId").toLongLong());
    ASSERT_TRUE(announced.wait(5000));

    const QImage shown = view.grab().toImage();
    ASSERT_TRUE(shown.save(QStringLiteral(KESTROVAN_BINARY_DIR "/native_preview.png")));
    // Looking straight ahead shows the middle of the stitched picture.
    const uint32_t middle = NativeSphericalStillSnapshotter::decodeStill(fixtures.path("equirect.mp4"), 0, 0).pixel(256, 128);
    const QColor centre = shown.pixelColor(240, 135);
    EXPECT_NEAR(centre.red(), int(middle >> 16 & 0xff), 10);
    EXPECT_NEAR(centre.green(), int(middle >> 8 & 0xff), 10);
    EXPECT_NEAR(centre.blue(), int(middle & 0xff), 10);
}

TEST(TextureView, FitsFramesKeepingTheirShape) {
    EXPECT_EQ(TextureView::fittedRect(QSize(960, 540), QSize(480, 270)), QRect(0, 0, 480, 270));
    EXPECT_EQ(TextureView::fittedRect(QSize(960, 540), QSize(480, 400)), QRect(0, 65, 480, 270));
    EXPECT_EQ(TextureView::fittedRect(QSize(100, 100), QSize(300, 150)), QRect(75, 0, 150, 150));
    EXPECT_TRUE(TextureView::fittedRect(QSize(), QSize(10, 10)).isNull());
}

}  // namespace
}  // namespace kestrovan
