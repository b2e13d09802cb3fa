#pragma once

// The left "Transitions" panel: the six kinds that go on a cut, as tiles with an animated preview
// that plays while hovered. A tile is dragged onto a cut of the timeline, carrying its kind.

#include "app/timeline/transition_catalog.h"
#include "app/widgets/inspector/inspector_controls.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QDrag;
class QLabel;

namespace kestrovan {

class StudioState;
class TransitionPreview;

// The chip under the pointer while a tile is dragged: the kind's icon and label in an accent border.
class TransitionDragFeedback : public QWidget {
    Q_OBJECT
public:
    explicit TransitionDragFeedback(const TransitionCatalogEntry& entry, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    TransitionCatalogEntry entry_;
};

// One library tile: a box that lights up while hovered, the kind's preview (playing only while
// hovered) and its label. It is the drag source of its kind.
class TransitionTile : public QWidget {
    Q_OBJECT
public:
    static constexpr double draggedOpacity = 0.45;
    explicit TransitionTile(const TransitionCatalogEntry& entry, QWidget* parent = nullptr);

    const TransitionCatalogEntry& entry() const { return entry_; }
    bool hovered() const { return hovered_; }
    bool dragging() const { return dragging_; }
    TransitionPreview* preview() const { return preview_; }
    // Runs the drag of this tile's kind now (a pointer drag past the start distance calls it).
    void startDrag();

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void setHovered(bool hovered);
    void setDragging(bool dragging);
    QRect labelRect() const;

    TransitionCatalogEntry entry_;
    TransitionPreview* preview_;
    bool hovered_ = false;
    bool dragging_ = false;
    std::optional<QPoint> pressPos_;
};

// Two columns of tiles 1.35 times as wide as high, in catalogue order.
class TransitionTileGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr double aspect = 1.35;
    static constexpr int gap = 10;
    explicit TransitionTileGrid(QWidget* parent = nullptr);

    const std::vector<TransitionTile*>& tiles() const { return tiles_; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<TransitionTile*> tiles_;
};

// The left panel "transitions" of the studio shell.
class TransitionsPanel : public InspectorPanelFrame {
    Q_OBJECT
public:
    explicit TransitionsPanel(StudioState& studio, QWidget* parent = nullptr);

    static QString hintText() {
        return QStringLiteral("Drag a transition onto the cut between two clips, or hover a cut and use the + button.");
    }
    QLabel* hint() const { return hint_; }
    TransitionTileGrid* grid() const { return grid_; }

private:
    QLabel* hint_;
    TransitionTileGrid* grid_;
};

// How a tile's drag runs; by default QDrag::exec. Tests replace it (an empty function restores it).
void setTransitionDragRunner(std::function<void(QDrag&)> runner);

}  // namespace kestrovan
