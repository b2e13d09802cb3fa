#pragma once

// One overlay drawn on the preview stage: select, move, resize, remove and, for a text title, edit in
// place. The card never writes to the project; it calls the callbacks the stage gives it, moves and
// resizes 180 ms after the gesture (or at once when another gesture starts).

#include "app/models/overlay_placement.h"
#include "app/util/delay_timers.h"
#include "app/widgets/common/overlay_visual.h"
#include "app/widgets/stage/stage_overlays.h"

#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <functional>
#include <optional>

class QTextEdit;

namespace kestrovan {

class BinaryMessenger;

// The host draws its own mouse cursor on request over the channel "kestrovan/cursor"; one value for
// the whole program remembers the name last sent so the same name is never sent twice in a row.
class MacCursorBridge {
public:
    static MacCursorBridge& instance();
    // The messenger the calls go through; none sends nothing (names are still remembered).
    void bind(BinaryMessenger* messenger);
    void set(const QString& cursorName);
    void reset();
    const std::optional<QString>& lastName() const { return lastName_; }

private:
    QPointer<BinaryMessenger> messenger_;
    std::optional<QString> lastName_;
};

// The cursor channel's name for a handle, or for none ("grabbing" while dragging, else "move").
QString overlayCursorName(std::optional<OverlayResizeHandle> handle, bool dragging);

// The word around `offset` in `text` as [start, end); empty text gives (0, 0).
std::pair<int, int> wordSelectionAt(const QString& text, int offset);

// What the stage gives a card on every rebuild.
struct VideoOverlayCardConfig {
    OverlayDefinition definition;
    QPointF offset;
    QSizeF size;
    double frameWidth = 0, frameHeight = 0;
    bool timelineClip = false;
    // The drawing inputs: settings, snapshot, series, text, stopwatch (definition, live flag and
    // reference height are set by the card).
    OverlayVisual visual;
    std::function<void()> onBeginTextEdit;
    std::function<void(const QString& text)> onPreviewTextEdit;
    std::function<void(const QString& text)> onCommitTextEdit;
    bool selected = false;
    bool someCardSelected = false;
    std::function<void()> onSelect;
    std::function<void()> onRemove;
    std::function<bool(QPointF globalPos)> onDragOverTray;
    std::function<void(QPointF offset)> onMove;
    std::function<void()> onMoveEnd;
    std::function<void(QPointF offset, QSizeF size)> onResize;
    std::function<void()> onResizeEnd;
};

class VideoOverlayCard : public QWidget {
    Q_OBJECT
public:
    static constexpr int moveDeliveryDelayMs = 180;
    static constexpr double clickSlopPx = 18;
    // Room around the card's box for the close button, which sits 8 pixels outside its corner.
    static constexpr int controlMargin = 8;
    static constexpr double handleSize = 20;
    static constexpr double handleInset = 2;
    static constexpr double closeButtonSize = 24;

    VideoOverlayCard(DelayTimers& timers, QWidget* parent = nullptr);
    ~VideoOverlayCard() override;

    // New values from the stage; the card's own state (hover, previews, editor) survives.
    void setConfig(VideoOverlayCardConfig config);
    const VideoOverlayCardConfig& config() const { return config_; }

    // The card's box on the stage (without the drag translation).
    OverlayCardLayout layout() const;
    QRectF boxInWidget() const;
    bool controlsShown() const;
    QRectF closeButtonRect() const;
    QRectF handleRect(OverlayResizeHandle handle) const;

    // Gestures, as the pointer handlers run them (tests call them too).
    void handleResizeUpdate(QPointF pixelDelta, OverlayResizeHandle handle);
    void commitResize();
    void resetResizePreview();
    // Delivers a pending move and resize at once (another gesture starts, or the card leaves).
    bool deliverPendingNow();
    // The card leaves the layer or the window closes: pending gestures and an open edit reach its own
    // callbacks. Answers whether anything was delivered.
    bool flushPending();

    // Text editing.
    bool editing() const { return editor_ != nullptr; }
    QTextEdit* editor() const { return editor_; }
    void beginEditAt(QPointF boxPoint, bool extendSelection = false);
    void finishEdit();
    int caretOffsetAt(QPointF boxPoint) const;

    std::optional<OverlayPlacementGeometry> previewGeometry() const { return preview_; }
    bool dragging() const { return dragging_; }
    bool hovered() const { return hovered_; }
    bool movePending() const { return pendingMove_.has_value(); }
    // Pixel positions inside the card's box, mapped to the widget.
    QPoint boxToWidget(QPointF boxPoint) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where the painter draws around the box (the box's coordinates), and the room the widget keeps
    // around the box for it and for the close button.
    QRectF paintedArea(const OverlayCardLayout& l) const;
    QMarginsF spillMargins(const OverlayCardLayout& l) const;
    QPointF currentOffset() const;
    QSizeF currentSize() const;
    void relayout();
    void rebuildContent();
    void updateMask();
    std::optional<OverlayResizeHandle> handleAt(QPointF boxPoint) const;
    void setOverlayCursor(std::optional<OverlayResizeHandle> handle);
    void panStart();
    void panUpdate(QPointF delta, QPointF globalPos);
    void panEnd();
    void cancelDragVisual();
    void scheduleMove(QPointF offset);
    void scheduleResize(OverlayPlacementGeometry geometry);
    void applyEditorStyle();
    void onEditorTextChanged();

    DelayTimers& timers_;
    VideoOverlayCardConfig config_;
    bool hasConfig_ = false;
    QWidget* clip_ = nullptr;
    QWidget* content_ = nullptr;
    QTextEdit* editor_ = nullptr;
    bool hovered_ = false;
    bool resizing_ = false;
    std::optional<OverlayResizeHandle> hoveredHandle_;
    std::optional<OverlayPlacementGeometry> preview_;
    QPointF dragOffset_;
    bool dragging_ = false;
    DelayTimers::Handle moveTimer_;
    std::optional<QPointF> pendingMove_;
    int moveGeneration_ = 0;
    DelayTimers::Handle resizeTimer_;
    std::optional<OverlayPlacementGeometry> pendingResize_;
    int resizeGeneration_ = 0;
    bool hadFocus_ = false;
    std::optional<bool> controlsDrawnShown_;
    QRegion spillRegion_;  // the drawing past the box, in widget coordinates
    QString editorText_;
    // Pointer bookkeeping.
    std::optional<QPointF> pointerDown_;       // screen coordinates, for the click test
    std::optional<QPointF> pressPos_;           // screen coordinates, for the pan
    QPointF lastPanPos_;
    bool panActive_ = false;
    std::optional<OverlayResizeHandle> resizeHandle_;
    bool removePressed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrovan
