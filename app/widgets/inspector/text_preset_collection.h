#pragma once

// The tiles of the left "Text" panel that put a title on the timeline: the ready-made presets and the
// grid both collections of the panel lay their tiles in.

#include "app/models/text_creation_presets.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/widgets/common/pointer_drag_start.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QDrag;
class QLabel;
class QScrollArea;
class QStackedLayout;
class QVBoxLayout;

namespace kestrovan {

class AnimatedAiTextPreview;

// The clip time a preset's still shows: after its entrance, before its exit.
inline constexpr double kPresetStillClipMs = 2400;
inline constexpr double kPresetStillClipDurationMs = 4000;

// A two-column grid of tiles, each 0.92 times as wide as it is high, 8 px apart both ways. It takes
// the width it is given and is as high as its rows.
class TextTileGrid : public QWidget {
    Q_OBJECT
public:
    static constexpr int gap = 8;
    static constexpr double cellRatio = 0.92;

    explicit TextTileGrid(QWidget* parent = nullptr);
    // The tiles in grid order; the grid takes them as children. Tiles left out are not deleted.
    void setTiles(std::vector<QWidget*> tiles);
    const std::vector<QWidget*>& tiles() const { return tiles_; }
    QSize cellSize() const { return cellSizeFor(width()); }
    static QSize cellSizeFor(int width);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    std::vector<QWidget*> tiles_;
};

// A tile that carries a title onto the timeline or the preview: a preview of the title above its
// one-line caption, in a rounded card. While its drag lasts the tile stays in place at 45 %, and the
// pointer carries a 140 × 152 picture of it, held where it was grabbed.
class TextTitleTile : public QWidget {
    Q_OBJECT
public:
    // Runs a drag that was started; the default runs QDrag::exec. Tests put their own in place.
    using DragRunner = std::function<void(QDrag& drag)>;
    static void setDragRunner(DragRunner runner);
    static constexpr QSize dragPictureSize{140, 152};
    static constexpr double draggedOpacity = 0.45;

    static constexpr int padding = 6;

    explicit TextTitleTile(QString caption, QWidget* parent = nullptr);
    virtual OverlayTimelineDragPayload payload() const = 0;
    bool isDragging() const { return dragging_; }
    // Starts the drag as a pointer drag grabbed at `pointer` (tile coordinates) would.
    void startDrag(QPoint pointer);
    // The caption, cut with an ellipsis to the tile's width.
    QLabel* captionLabel() const { return caption_; }

protected:
    // Puts the title's preview above the caption, taking the room left.
    void setPreview(QLayout* preview);
    void setPreview(QWidget* preview);
    void setCaption(QString caption);
    // The card's edge.
    virtual QColor edgeColor() const;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void elideCaption();
    QString captionText_;
    QVBoxLayout* column_;
    QLabel* caption_;
    PointerDragStart dragStart_;
    bool dragging_ = false;
};

// A preset's title frozen at its sample time, fitted into the box it is given over a dark gradient.
// It keeps one picture per size, so the panel around it repaints without it.
class StaticAiTextPreview : public QWidget {
    Q_OBJECT
public:
    StaticAiTextPreview(QString presetId, TextOverlayData data, QWidget* parent = nullptr);
    // The title as fitted for the current size, and the reference height it is painted at.
    const TextOverlayData& shownData() const { return shown_; }
    double referenceHeight() const { return referenceHeight_; }
    static constexpr double cornerRadius = 7;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void fit();
    TextOverlayData data_;
    TextOverlayData shown_;
    double referenceHeight_ = 0;
    QImage picture_;
};

// One preset of the collection: its still while idle, its looping preview while the pointer is over
// it or it has the keyboard focus, and its label below.
class PresetTile : public TextTitleTile {
    Q_OBJECT
public:
    explicit PresetTile(TextCreationPreset preset, QWidget* parent = nullptr);
    const TextCreationPreset& preset() const { return preset_; }
    OverlayTimelineDragPayload payload() const override;
    // Whether the tile shows its looping preview.
    bool isActive() const { return active_; }
    StaticAiTextPreview* still() const { return still_; }
    // None until the tile first became active.
    AnimatedAiTextPreview* animated() const { return animated_; }
    QLabel* label() const { return captionLabel(); }

protected:
    QColor edgeColor() const override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    void setActive(bool active);
    TextCreationPreset preset_;
    QStackedLayout* previews_;
    StaticAiTextPreview* still_;
    AnimatedAiTextPreview* animated_ = nullptr;
    bool hovered_ = false;
    bool focused_ = false;
    bool active_ = false;
};

// Fills `owner` with the vertical scroller of either collection, over the panel's own surface, and
// gives the column of its content (margins 12, 10, 12 and 18).
QVBoxLayout* textCollectionColumn(QWidget* owner, QScrollArea** scroll);

// The "Presets" collection: the caption over the fifteen preset tiles in their fixed order.
class TextPresetCollection : public QWidget {
    Q_OBJECT
public:
    explicit TextPresetCollection(QWidget* parent = nullptr);
    const std::vector<PresetTile*>& tiles() const { return tiles_; }
    TextTileGrid* grid() const { return grid_; }
    QScrollArea* scrollArea() const { return scroll_; }

private:
    QScrollArea* scroll_;
    TextTileGrid* grid_;
    std::vector<PresetTile*> tiles_;
};

}  // namespace kestrovan
