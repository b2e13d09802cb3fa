#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <memory>
#include <optional>

namespace kestrovan {

// What the window manager is told about a window before it is shown.
struct WindowOptions {
    QSize size;
    bool centered = true;
    QSize minimumSize;

    bool operator==(const WindowOptions&) const = default;
};

// One display as the screen information reports it. The visible area (without panels and docks)
// may be missing, in which case the whole display counts.
struct LaunchDisplay {
    QSize size;
    std::optional<QPoint> visiblePosition;
    std::optional<QSize> visibleSize;

    QRect visibleRect() const;
    bool containsPoint(const QPoint& point) const;
};

// The screen facts the launch window is chosen from. Each query may throw.
class ScreenInformation {
public:
    virtual ~ScreenInformation() = default;
    virtual LaunchDisplay primaryDisplay() = 0;
    virtual QList<LaunchDisplay> allDisplays() = 0;
    virtual QPoint pointerPosition() = 0;
};

// Screen information from the running Qt application (the cursor decides the display).
std::unique_ptr<ScreenInformation> makeQtScreenInformation();

// The display under the pointer, else the primary display.
LaunchDisplay resolveLaunchDisplay(ScreenInformation& screens);

// The editor's launch window for the display under the pointer; any failed query gives
// fallbackLaunchWindowOptions().
WindowOptions resolveLaunchWindowOptions(ScreenInformation& screens);

// A window 32 pixels smaller than the display, within 640 x 480 and 1440 x 920.
WindowOptions windowOptionsForDisplay(const QSize& displaySize);

WindowOptions fallbackLaunchWindowOptions();

}  // namespace kestrovan
