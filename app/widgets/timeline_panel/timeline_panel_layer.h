#pragma once

// A lane or tool of the timeline panel: it paints its part of the panel in one of the panel's passes
// and may take pointer, key and drop input before the panel's own handling. Layers are owned by the
// panel and live as long as its state object.

#include <QPointF>
#include <QRegion>
#include <Qt>

#include <optional>
#include <vector>

class QDragMoveEvent;
class QDropEvent;
class QKeyEvent;
class QPainter;
class QWidget;

namespace kestrovan {

class ProjectState;
class StudioState;
class TimelinePanelLayer;
class TimelinePanelState;

// One pointer event in the panel's coordinate spaces.
struct TimelinePointer {
    QPointF panel;    // widget coordinates
    QPointF content;  // content x (scroll offset included), y below the toolbar
    QPointF track;    // track-area coordinates: content x, y from the top of the track rows (scroll included)
    QPointF global;
    Qt::MouseButton button = Qt::NoButton;
    Qt::KeyboardModifiers modifiers;
    bool inRuler = false;    // over the ruler strip
    bool inHeaders = false;  // over the pinned header column
    bool secondary() const { return button == Qt::RightButton; }
};

// What a lane or tool reaches of the panel: its state object and the shared states, its coordinate
// spaces, repainting, the other layers, and the panel as a widget (the parent of menus and tooltips, the
// owner of the cursor). The panel makes one and hands it to every layer it installs.
class TimelinePanelContext {
public:
    virtual ~TimelinePanelContext() = default;

    virtual TimelinePanelState* state() const = 0;
    virtual ProjectState* project() const = 0;
    virtual StudioState* studio() const = 0;
    virtual QWidget& widget() const = 0;

    // Panel coordinates of a content point (content x, track-area y), and back.
    virtual QPointF panelPointForTrackArea(QPointF trackAreaPoint) const = 0;
    virtual QPointF contentPointForPanel(QPointF panelPoint) const = 0;
    // The pointer record of a widget position.
    virtual TimelinePointer pointerAt(QPointF panelPoint, QPointF globalPoint, Qt::MouseButton button = Qt::NoButton,
                                      Qt::KeyboardModifiers modifiers = {}) const = 0;
    // Repaints the layer above the filmstrips (chrome, headers, playhead) without a build.
    virtual void repaintFront() = 0;

    template <class T>
    T* findLayer() const {
        for (TimelinePanelLayer* layer : layers())
            if (auto* found = dynamic_cast<T*>(layer)) return found;
        return nullptr;
    }

protected:
    virtual std::vector<TimelinePanelLayer*> layers() const = 0;
};

class TimelinePanelLayer {
public:
    explicit TimelinePanelLayer(TimelinePanelContext& panel) : panel_(panel) {}
    virtual ~TimelinePanelLayer() = default;
    TimelinePanelLayer(const TimelinePanelLayer&) = delete;
    TimelinePanelLayer& operator=(const TimelinePanelLayer&) = delete;

    // Painting passes, each after the panel's own drawing of that pass.
    // Track-area coordinates, under the filmstrips (row backgrounds and clip bodies).
    virtual void paintTrackArea(QPainter&) {}
    // Track-area coordinates, over the filmstrips and clip chrome, clipped right of the header column.
    virtual void paintChrome(QPainter&) {}
    // Track-area coordinates with x already shifted so the header column stays pinned at the left.
    virtual void paintHeaders(QPainter&) {}
    // Widget coordinates, over everything (playhead included).
    virtual void paintTop(QPainter&) {}

    // A layer that returns true from press owns the gesture until release or cancel.
    virtual bool press(const TimelinePointer&) { return false; }
    virtual void move(const TimelinePointer&) {}
    virtual void release(const TimelinePointer&) {}
    virtual void cancel() {}
    // Pointer motion with no button held; true when the layer consumed it (the hover marker stays).
    virtual bool hover(const TimelinePointer&) { return false; }
    virtual void leave() {}
    // Key presses (auto-repeat included; the layer decides); true when handled.
    virtual bool key(QKeyEvent&) { return false; }
    // External drags over and onto the panel; true when the layer took the event.
    virtual bool dragMove(QDragMoveEvent&) { return false; }
    virtual void dragLeave() {}
    virtual bool drop(QDropEvent&) { return false; }
    // A build ran (the layout changed).
    virtual void rebuilt() {}
    // Asked after `rebuilt`: the part of the panel (panel coordinates) the build changed, when this
    // layer's own gesture changed only that; none repaints the whole panel.
    virtual std::optional<QRegion> rebuiltRegion() const { return std::nullopt; }

protected:
    TimelinePanelContext& panel() const { return panel_; }

private:
    TimelinePanelContext& panel_;
};

}  // namespace kestrovan
