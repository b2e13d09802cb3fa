// The cursor channel, seen through the application's override cursor.

#include "host/native/kestrovan_cursor_channel.h"

#include "engine/engine.h"
#include "tests/support/fake_host_channel.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::settleEvents;

// Each case has an engine and a channel of its own, as each host window has.
struct CursorHost {
    // Members are built in this order and destroyed in reverse. The channel takes the engine's
    // messenger, so the engine must come first and go last.
    Engine engine;
    KestrovanCursorChannel channel{engine.messenger()};
};

// Plays the UI side of the channel: it sends the call, runs the event loop so that the reply can
// arrive, and returns it. A call nobody answers comes back as the error "no reply", so callers
// need no separate check for silence.
MethodResult callOn(Engine& engine, const QString& method, const QVariant& arguments = {}) {
    MethodChannel channel(engine.messenger(), KestrovanCursorChannel::channelName(), ChannelSide::ui);
    std::optional<MethodResult> result;
    channel.invokeMethod(method, arguments, [&](MethodResult r) { result = std::move(r); });
    settleEvents();
    return result.value_or(MethodResult::error("no reply"));
}

// The optional lets SetUp and TearDown decide when the engine and channel live and die, while the
// free helpers below can still reach them. It must hold a value before call() or set() is used.
std::optional<CursorHost>& host() {
    static std::optional<CursorHost> current;
    return current;
}

MethodResult call(const QString& method, const QVariant& arguments = {}) { return callOn(host()->engine, method, arguments); }

MethodResult set(const QString& name) { return call("set", QVariantMap{{"cursor", name}}); }

// How many cursors sit on the override stack (restoring them all to count, then putting them back).
int stackDepth() {
    std::vector<QCursor> cursors;
    // overrideCursor() points at the top entry and is null once the stack is empty. The cursor is
    // copied before restoring, because restoring removes the entry pointed at.
    while (QGuiApplication::overrideCursor()) {
        cursors.push_back(*QGuiApplication::overrideCursor());
        QGuiApplication::restoreOverrideCursor();
    }
    // Cursors were collected from the top down, so they go back in reverse. With A below B the
    // vector holds B, A, and pushing A and then B gives the old order.
    for (auto it = cursors.rbegin(); it != cursors.rend(); ++it) QGuiApplication::setOverrideCursor(*it);
    return int(cursors.size());
}

class CursorChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The override stack belongs to the whole application, so a cursor left by an earlier test
        // would spoil the depths counted here.
        ASSERT_EQ(stackDepth(), 0);
        host().emplace();
    }
    void TearDown() override {
        host().reset();
        // Running the loop after the channel is gone gives changes still queued the chance to show
        // up before the stack is counted.
        settleEvents();
        EXPECT_EQ(stackDepth(), 0) << "the channel took its cursor with it";
    }

    static Qt::CursorShape shape() {
        const QCursor* cursor = QGuiApplication::overrideCursor();
        // CustomCursor stands for an empty stack. No test expects that shape, so a missing cursor
        // fails the comparison.
        return cursor ? cursor->shape() : Qt::CustomCursor;
    }
};

TEST_F(CursorChannelTest, OneHostCursorAtATime) {
    EXPECT_TRUE(set("move").isSuccess());
    // The repeated name still succeeds but must not push a second entry, which the depth of 1
    // below checks.
    EXPECT_TRUE(set("move").isSuccess());
    EXPECT_EQ(shape(), Qt::OpenHandCursor);
    EXPECT_EQ(stackDepth(), 1);

    set("grabbing");
    EXPECT_EQ(shape(), Qt::ClosedHandCursor);
    EXPECT_EQ(stackDepth(), 1);
    EXPECT_EQ(KestrovanCursor::pushedCursorName(), QStringLiteral("grabbing"));

    // Unknown names show the arrow and are remembered by name.
    set("text");
    EXPECT_EQ(shape(), Qt::ArrowCursor);
    // Between taking this pointer and comparing it, stackDepth() must not run: it pops and pushes
    // the entries, and the comparison would mean nothing.
    const QCursor* before = QGuiApplication::overrideCursor();
    set("text");
    EXPECT_EQ(QGuiApplication::overrideCursor(), before);
    EXPECT_EQ(stackDepth(), 1);

    EXPECT_TRUE(call("reset").isSuccess());
    EXPECT_EQ(stackDepth(), 0);
    // A reset with no cursor shown still succeeds, and takes nothing off the stack.
    EXPECT_TRUE(call("reset").isSuccess());
    EXPECT_EQ(stackDepth(), 0);
    EXPECT_FALSE(KestrovanCursor::pushedCursorName());
}

TEST_F(CursorChannelTest, ChangesApplyOnTheMainLoopInRequestOrder) {
    KestrovanCursor::set("move");
    KestrovanCursor::set("grabbing");
    KestrovanCursor::reset();
    KestrovanCursor::set("resizeUpLeftDownRight");
    EXPECT_EQ(stackDepth(), 0);  // nothing yet: the changes wait for the loop
    settleEvents();
    // Four changes leave one cursor. Had the reset run last the depth would be 0, and the name
    // below shows that the final set won.
    EXPECT_EQ(stackDepth(), 1);
    EXPECT_EQ(shape(), Qt::BitmapCursor);
    EXPECT_EQ(KestrovanCursor::pushedCursorName(), QStringLiteral("resizeUpLeftDownRight"));
}

TEST_F(CursorChannelTest, IllFormedSetsAndOtherMethodsChangeNothing) {
    set("move");
    // In turn: a number in place of the name, no arguments, a list in place of a map, and a map
    // without the "cursor" key.
    for (const QVariant& arguments : {QVariant(QVariantMap{{"cursor", 3}}), QVariant(), QVariant(QVariantList{"move"}),
                                      QVariant(QVariantMap{{"name", "grabbing"}})}) {
        const MethodResult result = call("set", arguments);
        ASSERT_TRUE(result.isError());
        EXPECT_EQ(result.errorCode, "invalid_args");
        EXPECT_EQ(result.errorMessage, "Expected a cursor name");
        EXPECT_FALSE(result.errorDetails.isValid());
        EXPECT_EQ(shape(), Qt::OpenHandCursor);
    }
    // An unknown method is answered as not implemented, which is a different reply from the
    // invalid_args error above.
    EXPECT_TRUE(call("hide").isNotImplemented());
    EXPECT_EQ(shape(), Qt::OpenHandCursor);
}

TEST_F(CursorChannelTest, DiagonalResizeCursorsAreDrawnOnceAsBlackArrowsWithAWhiteOutline) {
    struct Case {
        const char* name;
        const QCursor& cursor;
        QPoint firstEnd, secondEnd;  // the diagonal's ends, y down
        const char* file;
    };
    const Case cases[] = {
        {"resizeUpLeftDownRight", KestrovanCursor::diagonalResizeNorthWestSouthEast(), {4, 4}, {14, 14}, "cursor_resize_nwse.png"},
        {"resizeUpRightDownLeft", KestrovanCursor::diagonalResizeNorthEastSouthWest(), {4, 14}, {14, 4}, "cursor_resize_nesw.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        set(c.name);
        const QCursor* shown = QGuiApplication::overrideCursor();
        ASSERT_TRUE(shown);
        // Pixel (9, 9) is the midpoint of both diagonals, since (4 + 14) / 2 = 9, so the arrow is
        // centred on the pointer position.
        EXPECT_EQ(shown->hotSpot(), QPoint(9, 9));
        const QPixmap pixmap = shown->pixmap();
        EXPECT_EQ(pixmap.cacheKey(), c.cursor.pixmap().cacheKey());  // the same drawing every time
        const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
        ASSERT_EQ(image.size(), QSize(18, 18));
        // The picture is written for people to look at. The result of save() is not checked, so a
        // failed write does not fail the test.
        image.save(QDir(KESTROVAN_BINARY_DIR).filePath(c.file));

        // The alpha test matters because a fully transparent pixel can also have a lightness of 0
        // and would otherwise count as black.
        const auto isBlack = [&](QPoint p) {
            const QColor color = image.pixelColor(p);
            return color.alpha() > 200 && color.lightness() < 60;
        };
        const auto isWhite = [&](QPoint p) {
            const QColor color = image.pixelColor(p);
            return color.alpha() > 200 && color.lightness() > 200;
        };
        EXPECT_TRUE(isBlack({9, 9}));
        EXPECT_TRUE(isBlack(c.firstEnd));
        EXPECT_TRUE(isBlack(c.secondEnd));
        // The other diagonal's ends are empty; a white outline runs around the black stroke.
        EXPECT_EQ(image.pixelColor(QPoint(c.firstEnd.x(), c.secondEnd.y())).alpha(), 0);
        EXPECT_EQ(image.pixelColor(QPoint(c.secondEnd.x(), c.firstEnd.y())).alpha(), 0);
        int white = 0;
        for (int y = 0; y < 18; ++y)
            for (int x = 0; x < 18; ++x) white += isWhite({x, y});
        EXPECT_GE(white, 12);
        // The reset empties the stack, so the next set has to push anew, and the equal cache key
        // shows it reuses the drawing.
        call("reset");
        set(c.name);
        EXPECT_EQ(QGuiApplication::overrideCursor()->pixmap().cacheKey(), pixmap.cacheKey());
        call("reset");
    }
}

// A host window made again has a channel of its own on its own engine; the one before took its
// cursor and its handler with it, and what was still queued for it does not apply afterwards.
TEST(CursorChannelLifetime, EachEngineGetsItsOwnChannelAndAGoneChannelLeavesNoCursor) {
    ASSERT_EQ(stackDepth(), 0);
    Engine engine;
    {
        KestrovanCursorChannel first(engine.messenger());
        EXPECT_TRUE(callOn(engine, "set", QVariantMap{{"cursor", "move"}}).isSuccess());
        EXPECT_EQ(stackDepth(), 1);
        KestrovanCursor::set("grabbing");  // still queued when the channel goes
    }
    // Counted before the loop runs again, so it is the channel's destruction itself that took the
    // cursor off, not a queued change. The loop then runs, and the waiting "grabbing" must not
    // appear.
    EXPECT_EQ(stackDepth(), 0);
    EXPECT_FALSE(KestrovanCursor::pushedCursorName());
    settleEvents();
    EXPECT_EQ(stackDepth(), 0);
    EXPECT_FALSE(engine.messenger()->hasHandler(KestrovanCursorChannel::channelName(), ChannelSide::host));

    CursorHost second;
    EXPECT_TRUE(callOn(second.engine, "set", QVariantMap{{"cursor", "grabbing"}}).isSuccess());
    ASSERT_TRUE(QGuiApplication::overrideCursor());
    EXPECT_EQ(QGuiApplication::overrideCursor()->shape(), Qt::ClosedHandCursor);
    EXPECT_TRUE(second.engine.messenger()->hasHandler(KestrovanCursorChannel::channelName(), ChannelSide::host));
}

}  // namespace
}  // namespace kestrovan
