/*
 * Chooses the size of the first window from the display that holds the pointer, or from the
 * primary display when none does. The screen facts come through ScreenInformation, so the choice
 * itself does not depend on Qt's live screens. An exception on the way leads to a fixed set of
 * options instead of reaching the caller.
 */
#include "app/util/launch_window_options.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>

#include <algorithm>
#include <stdexcept>

namespace kestrovan {

QRect LaunchDisplay::visibleRect() const {
    // Position and size fall back separately, so a display without a visible position is placed at
    // the origin.
    return QRect(visiblePosition.value_or(QPoint(0, 0)), visibleSize.value_or(size));
}

bool LaunchDisplay::containsPoint(const QPoint& point) const {
    const QRect rect = visibleRect();
    // Right and bottom edges are outside, so neighbouring displays never both claim a point.
    return point.x() >= rect.x() && point.x() < rect.x() + rect.width() && point.y() >= rect.y() &&
           point.y() < rect.y() + rect.height();
}

namespace {

LaunchDisplay displayOf(const QScreen* screen) {
    // Qt gives a null primary screen when there are none; the throw leads to the fallback in
    // resolveLaunchWindowOptions.
    if (!screen) throw std::runtime_error("no display");
    const QRect available = screen->availableGeometry();
    return {screen->size(), available.topLeft(), available.size()};
}

class QtScreenInformation final : public ScreenInformation {
public:
    LaunchDisplay primaryDisplay() override { return displayOf(QGuiApplication::primaryScreen()); }
    QList<LaunchDisplay> allDisplays() override {
        QList<LaunchDisplay> displays;
        for (const QScreen* screen : QGuiApplication::screens()) displays.append(displayOf(screen));
        return displays;
    }
    QPoint pointerPosition() override { return QCursor::pos(); }
};

}  // namespace

std::unique_ptr<ScreenInformation> makeQtScreenInformation() { return std::make_unique<QtScreenInformation>(); }

LaunchDisplay resolveLaunchDisplay(ScreenInformation& screens) {
    const LaunchDisplay primary = screens.primaryDisplay();
    const QList<LaunchDisplay> displays = screens.allDisplays();
    const QPoint pointer = screens.pointerPosition();
    for (const LaunchDisplay& display : displays) {
        // The test uses the visible area, so a pointer resting on a reserved panel matches no
        // display and the primary one is used.
        if (display.containsPoint(pointer)) return display;
    }
    return primary;
}

WindowOptions resolveLaunchWindowOptions(ScreenInformation& screens) {
    try {
        const LaunchDisplay display = resolveLaunchDisplay(screens);
        return windowOptionsForDisplay(display.visibleSize.value_or(display.size));
    } catch (...) {
        return fallbackLaunchWindowOptions();
    }
}

WindowOptions windowOptionsForDisplay(const QSize& displaySize) {
    // A 1920x1080 area gives 1440x920, and 800x600 gives 768x568. The lower bound wins on tiny
    // displays: a width of 500 still gives 640.
    const int width = std::min(1440, std::max(640, displaySize.width() - 32));
    const int height = std::min(920, std::max(480, displaySize.height() - 32));
    // The second size is capped by the first, so for 768x568 it is 768x568 and not 1024x640.
    return {QSize(width, height), true, QSize(std::min(1024, width), std::min(640, height))};
}

WindowOptions fallbackLaunchWindowOptions() { return {QSize(1280, 760), true, QSize(1024, 640)}; }

}  // namespace kestrovan
