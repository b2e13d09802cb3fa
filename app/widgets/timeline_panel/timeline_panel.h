#pragma once

// The timeline below the workspace: toolbar row, ruler, track rows with their clips, playhead, hover
// marker, snap guide and the ghost of a moved clip. It paints the layout its state object builds and
// hands pointer input to that object's gestures.

#include "app/widgets/timeline_panel/overlay_trim_handle.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include <QPointer>
#include <QWidget>

#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QScrollBar;

namespace kestrovan {

class AiAudioState;
class ProjectState;
class StudioState;
class TimelineFilmstripView;

class TimelinePanel : public QWidget {
    Q_OBJECT
public:
    explicit TimelinePanel(QWidget* parent = nullptr);
    TimelinePanel(ProjectState& project, StudioState* studio, TimelinePanelState::Environment environment = {},
                  QWidget* parent = nullptr);
    ~TimelinePanel() override;

    // The panel is laid out at the height the shell gives it.
    void setPanelHeight(double height);

    // Binds the shared state objects (again when they change); without them the panel is an empty frame.
    void bindStates(ProjectState* project, StudioState* studio, TimelinePanelState::Environment environment = {});
    TimelinePanelState* state() const { return state_.get(); }
    // The AI music state that AI tracks dropped on the timeline are fetched through; it stays across
    // bindings (each binding remakes the layers).
    void setAiAudioState(AiAudioState* state);

    // Panel coordinates of a content point (content x, track-area y), and back.
    QPointF panelPointForTrackArea(QPointF trackAreaPoint) const;
    QPointF contentPointForPanel(QPointF panelPoint) const;
    TimelineFilmstripView* filmstripFor(const QString& clipId) const;
    QScrollBar* horizontalScrollBar() const { return horizontalBar_; }
    QScrollBar* verticalScrollBar() const { return verticalBar_; }
    ProjectState* project() const;
    StudioState* studio() const;

    // What the lanes and tools reach of the panel (they are made with it in installLayers).
    TimelinePanelContext& layerContext() const;
    // Lanes and tools register here (see installLayers); input goes to the highest order first,
    // painting runs lowest first. Layers go away with the state object they were made for.
    void addLayer(std::unique_ptr<TimelinePanelLayer> layer, int order);
    template <class T>
    T* findLayer() const {
        return layerContext().findLayer<T>();
    }
    // Repaints the layer above the filmstrips (chrome, headers, playhead) without a build.
    void repaintFront();
    // The pointer record of a widget position.
    TimelinePointer pointerAt(QPointF panelPoint, QPointF globalPoint, Qt::MouseButton button = Qt::NoButton,
                              Qt::KeyboardModifiers modifiers = {}) const;

    static QString emptyMessage() { return QStringLiteral("Drag video files here to add them to the timeline."); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool event(QEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    class FrontLayer;
    class LayerContext;
    enum class Press { none, ruler, band, empty, clipBody, clipClose, trimLeft, trimRight, inert };
    struct ActivePress {
        Press kind = Press::none;
        QPointF downPanel;
        QPointF lastGlobal;
        QString clipId;
        bool dragging = false;
        OverlayTrimHandle handle;
    };

    void installLayers();
    void onRebuilt();
    void syncScrollBars();
    void syncFilmstrips();
    void paintFront(QPainter& painter, const QRectF& exposed);
    // The drag ghost, hover marker, playhead and snap guide, in panel coordinates, as the state
    // places them now; a change repaints the union of where each was drawn and where it goes.
    struct FrontMarks {
        std::optional<QRect> ghost, hover, playhead, guide;
    };
    FrontMarks frontMarks() const;
    void repaintFrontMarks();
    void cancelActivePress();
    std::optional<VideoClip> clipById(const QString& clipId) const;
    QRectF trackAreaViewport() const;  // panel coordinates of the visible track area

    std::unique_ptr<LayerContext> context_;
    std::unique_ptr<TimelinePanelState> state_;
    QPointer<ProjectState> project_;
    QPointer<QObject> aiAudio_;  // the AiAudioState
    FrontLayer* front_ = nullptr;
    FrontMarks paintedMarks_;
    QScrollBar* horizontalBar_ = nullptr;
    QScrollBar* verticalBar_ = nullptr;
    std::map<QString, TimelineFilmstripView*> filmstrips_;
    ActivePress press_;
    std::vector<std::pair<int, std::unique_ptr<TimelinePanelLayer>>> layers_;  // sorted by order
    TimelinePanelLayer* pressOwner_ = nullptr;
    bool dropHover_ = false;
    double pinchScale_ = 1;
};

}  // namespace kestrovan
