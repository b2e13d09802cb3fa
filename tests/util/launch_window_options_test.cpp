/*
 * Checks how the first window gets its size: a display is chosen by the pointer position, and the
 * window is fitted to that display within fixed limits. A scripted screen source drives the
 * choice, and its fields are changed between calls to move the pointer or swap displays. A last
 * test runs the same path on Qt's real screens.
 */
#include "app/util/launch_window_options.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace kestrovan;

namespace {

// Each call returns the fields as they are at that moment, so one object serves a whole sequence
// of situations.
class ScriptedScreens final : public ScreenInformation {
public:
    LaunchDisplay primary;
    QList<LaunchDisplay> displays;
    QPoint pointer;
    bool failPointer = false;

    LaunchDisplay primaryDisplay() override { return primary; }
    QList<LaunchDisplay> allDisplays() override { return displays; }
    QPoint pointerPosition() override {
        if (failPointer) throw std::runtime_error("no pointer");
        return pointer;
    }
};

}  // namespace

TEST(LaunchWindowOptions, WindowFollowsTheDisplaySizeWithinItsLimits) {
    struct Case {
        QSize display, window, minimum;
    };
    // The window is 32 smaller than the display each way, at most 1440x920 and at least 640x480.
    // So 1280x800 gives 1248x768, and 600x400 gives 640x480, larger than the display. The minimum
    // is 1024x640, lowered to the window's size where that is smaller: 768x568 on 800x600.
    const Case cases[] = {
        {{1280, 800}, {1248, 768}, {1024, 640}},
        {{800, 600}, {768, 568}, {768, 568}},
        {{2560, 1440}, {1440, 920}, {1024, 640}},
        {{600, 400}, {640, 480}, {640, 480}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(windowOptionsForDisplay(c.display), (WindowOptions{c.window, true, c.minimum}))
            << c.display.width() << "x" << c.display.height();
    }
}

TEST(LaunchWindowOptions, TheDisplayUnderThePointerDecidesElseThePrimary) {
    ScriptedScreens screens;
    const LaunchDisplay left{{1920, 1080}, QPoint(0, 0), QSize(1920, 1050)};
    const LaunchDisplay right{{2560, 1440}, QPoint(1920, 0), std::nullopt};
    const LaunchDisplay bare{{800, 600}, std::nullopt, std::nullopt};  // reports no visible area
    screens.primary = left;
    screens.displays = {left, right, bare};

    screens.pointer = QPoint(1920, 10);  // the left display's right edge belongs to the right one
    EXPECT_EQ(resolveLaunchWindowOptions(screens).size, QSize(1440, 920));
    // Without a visible position the display counts from (0, 0): the left display comes first.
    screens.pointer = QPoint(10, 10);
    EXPECT_EQ(resolveLaunchWindowOptions(screens).size, QSize(1440, 920));
    screens.pointer = QPoint(10, 1060);  // below the left visible area and outside the others: the primary
    EXPECT_EQ(resolveLaunchWindowOptions(screens).size, QSize(1440, 920));
    screens.displays = {right, bare};
    // Only bare, counted from (0, 0) to 800x600, holds this point, as right starts at x = 1920.
    screens.pointer = QPoint(10, 590);
    EXPECT_EQ(resolveLaunchWindowOptions(screens).size, QSize(768, 568));
    screens.pointer = QPoint(-5000, -5000);  // outside every display → the primary one
    EXPECT_EQ(resolveLaunchWindowOptions(screens).size, QSize(1440, 920));
    screens.primary = bare;
    EXPECT_EQ(resolveLaunchWindowOptions(screens).size, QSize(768, 568));

    // The fallback is a fixed size: the primary is still bare, which would have given 768x568.
    screens.failPointer = true;
    EXPECT_EQ(resolveLaunchWindowOptions(screens), (WindowOptions{QSize(1280, 760), true, QSize(1024, 640)}));
}

TEST(LaunchWindowOptions, QtScreensGiveAWindowOnTheOffscreenDisplay) {
    const WindowOptions options = resolveLaunchWindowOptions(*makeQtScreenInformation());
    EXPECT_TRUE(options.centered);
    // The real screen's size is not known here, so only the limits are checked.
    EXPECT_GE(options.size.width(), 640);
    EXPECT_LE(options.size.width(), 1440);
    EXPECT_LE(options.minimumSize.width(), options.size.width());
}
