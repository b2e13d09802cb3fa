/*
 * Puts one overlay on the stage as a widget that can be selected, moved, resized, removed and,
 * when it holds text, edited in place. setConfig brings in the project's state; a gesture then
 * changes only dragOffset_ or preview_, and relayout turns these into widget geometry, clip,
 * editor place and mask. A finished gesture waits in pendingMove_ or pendingResize_ until a timer
 * or deliverPendingNow hands it to the config's callbacks. Drawing is done by content_ inside
 * clip_, with the corner marks and close button in a sibling above, while the card itself handles
 * the pointer. Cursor changes go to Qt and, through one shared bridge, to the platform.
 */
#include "app/widgets/stage/video_overlay_card.h"

#include "app/models/text_overlay_fonts.h"
#include "app/overlays/kinds/overlay_kind_registry.h"
#include "app/overlays/text_ai_layout.h"
#include "app/widgets/common/paint_surface.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/common/widget_stacking.h"
#include "engine/method_channel.h"

#include <QAbstractTextDocumentLayout>
#include <QDebug>
#include <QKeyEvent>
#include <QLineF>
#include <QSignalBlocker>

#include <algorithm>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <cmath>

namespace kestrovan {

// ---- Cursor bridge

MacCursorBridge& MacCursorBridge::instance() {
    static MacCursorBridge bridge;
    return bridge;
}

void MacCursorBridge::bind(BinaryMessenger* messenger) { messenger_ = messenger; }

// Every plain mouse move over a card ends up here, so a name equal to the last one is dropped
// before a message is built. The name is recorded before the messenger check, so one set while
// nothing is bound counts as already set.
void MacCursorBridge::set(const QString& cursorName) {
    if (lastName_ == cursorName) return;
    lastName_ = cursorName;
    if (!messenger_) return;
    MethodChannel(messenger_, QStringLiteral("kestrovan/cursor"), ChannelSide::ui)
        .invokeMethod(QStringLiteral("set"), QVariantMap{{QStringLiteral("cursor"), cursorName}}, [](MethodResult result) {
            if (!result.isSuccess())
                qDebug().noquote() << "macOS cursor bridge set failed: " + (result.errorMessage.isEmpty() ? result.errorCode : result.errorMessage);
        });
}

// Sends a message only if a name was set since the last reset, so repeated calls cost nothing.
void MacCursorBridge::reset() {
    if (!lastName_) return;
    lastName_.reset();
    if (!messenger_) return;
    MethodChannel(messenger_, QStringLiteral("kestrovan/cursor"), ChannelSide::ui)
        .invokeMethod(QStringLiteral("reset"), QVariant(), [](MethodResult result) {
            if (!result.isSuccess())
                qDebug().noquote() << "macOS cursor bridge reset failed: " + (result.errorMessage.isEmpty() ? result.errorCode : result.errorMessage);
        });
}

// A handle takes precedence over dragging. The diagonals must stay in step with qtCursorFor, since
// setOverlayCursor applies both for the same state.
QString overlayCursorName(std::optional<OverlayResizeHandle> handle, bool dragging) {
    if (!handle) return dragging ? QStringLiteral("grabbing") : QStringLiteral("move");
    switch (*handle) {
    case OverlayResizeHandle::topLeft:
    case OverlayResizeHandle::bottomRight:
        return QStringLiteral("resizeUpLeftDownRight");
    default:
        return QStringLiteral("resizeUpRightDownLeft");
    }
}

// Returns start and exclusive end of the run of non-space characters around the offset. The offset
// is clamped to the last character, so a caret behind the text still finds a word: in "one two",
// offset 7 becomes 6 and the result is {4, 7}.
std::pair<int, int> wordSelectionAt(const QString& text, int offset) {
    if (text.isEmpty()) return {0, 0};
    static const QRegularExpression space(QStringLiteral("\\s"));
    const auto isSpace = [&](int i) { return space.match(text.mid(i, 1)).hasMatch(); };
    int start = std::clamp(offset, 0, int(text.size()) - 1);
    int end = start + 1;
    while (start > 0 && !isSpace(start - 1)) --start;
    while (end < text.size() && !isSpace(end)) ++end;
    return {start, end};
}

namespace {

// The top right corner is left out because the close button sits there. Drawing and hit testing
// both walk this list, so a handle added here is shown and can be grabbed at once.
constexpr OverlayResizeHandle offeredHandles[] = {OverlayResizeHandle::topLeft, OverlayResizeHandle::bottomLeft,
                                                  OverlayResizeHandle::bottomRight};

Qt::CursorShape qtCursorFor(std::optional<OverlayResizeHandle> handle, bool dragging) {
    if (!handle) return dragging ? Qt::ClosedHandCursor : Qt::SizeAllCursor;
    return (*handle == OverlayResizeHandle::topLeft || *handle == OverlayResizeHandle::bottomRight) ? Qt::SizeFDiagCursor
                                                                                                     : Qt::SizeBDiagCursor;
}

// The close button and the corner marks, above the drawing.
class CardControls final : public QWidget {
public:
    explicit CardControls(VideoOverlayCard* card) : QWidget(card), card_(card) {
        // Presses fall through to the card, which tests them against the same closeButtonRect and
        // handleRect that are drawn here.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        if (!card_->controlsShown()) return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(QColor(255, 255, 255, 191), 2));
        for (OverlayResizeHandle handle : offeredHandles) {
            // The pen is 2 wide and centred on its line, so pulling the rectangle in by 1 keeps
            // the stroke inside the handle.
            const QRectF r = card_->handleRect(handle).adjusted(1, 1, -1, -1);
            const bool top = handle == OverlayResizeHandle::topLeft || handle == OverlayResizeHandle::topRight;
            const bool left = handle == OverlayResizeHandle::topLeft || handle == OverlayResizeHandle::bottomLeft;
            // Each mark is an L whose two strokes meet at the handle's outer corner: for the
            // bottom left handle, the bottom and the left edge.
            const double y = top ? r.top() : r.bottom();
            const double x = left ? r.left() : r.right();
            p.drawLine(QPointF(r.left(), y), QPointF(r.right(), y));
            p.drawLine(QPointF(x, r.top()), QPointF(x, r.bottom()));
        }
        const QRectF close = card_->closeButtonRect();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 179));
        p.drawEllipse(close);
        // The close icon: a cross of 16 logical pixels.
        p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = close.center();
        // Half the length of an arm's side: 4.8, so the cross spans 9.6 of the icon's 16 pixels.
        const double h = 16 * 0.3;
        p.drawLine(c + QPointF(-h, -h), c + QPointF(h, h));
        p.drawLine(c + QPointF(-h, h), c + QPointF(h, -h));
    }

private:
    VideoOverlayCard* card_;
};

// The inline editor, vertically centred in the card by its top margin.
class InlineTextEditor final : public QTextEdit {
public:
    using QTextEdit::QTextEdit;
    // setViewportMargins is protected in Qt's scroll area, which is why the editor needs a
    // subclass at all.
    void setTopMargin(int top) { setViewportMargins(0, top, 0, 0); }
};

// Text without a commit callback counts as not editable: a click then only selects, and a drag
// starts after the shorter distance.
bool editableText(const VideoOverlayCardConfig& c) { return c.visual.textData && c.onCommitTextEdit; }

}  // namespace

VideoOverlayCard::VideoOverlayCard(DelayTimers& timers, QWidget* parent) : QWidget(parent), timers_(timers) {
    // Without tracking, move events would arrive only while a button is down, and the cursor could
    // not change over a handle.
    setMouseTracking(true);
    setAttribute(Qt::WA_Hover);
    // Created before the controls, so it lies below them. As the parent of content_ it cuts the
    // drawing to what the frame lets show.
    clip_ = new QWidget(this);
    clip_->setAttribute(Qt::WA_TransparentForMouseEvents);
    // Owned by the card as its child. No pointer is kept; relayout finds it again among the
    // children.
    new CardControls(this);
}

VideoOverlayCard::~VideoOverlayCard() {
    *alive_ = false;
    // Timers are dropped with the card; anything still pending was flushed by the stage first.
    if (hovered_) MacCursorBridge::instance().reset();
}

// The old place, size and text are taken before config_ is overwritten, because the decisions
// below compare old with new. The first call has nothing to compare with and takes over the text
// as it is.
void VideoOverlayCard::setConfig(VideoOverlayCardConfig config) {
    const bool wasSelected = config_.selected;
    const QPointF oldOffset = config_.offset;
    const QSizeF oldSize = config_.size;
    const std::optional<QString> oldText = config_.visual.textData ? std::optional(config_.visual.textData->content) : std::nullopt;
    const bool first = !hasConfig_;
    config_ = std::move(config);
    hasConfig_ = true;
    if (editing() && wasSelected && !config_.selected) {
        // Ending the edit calls onCommitTextEdit, so it waits for the next turn of the event loop
        // rather than calling back from inside setConfig. The edit may have ended by then, hence
        // the second check.
        QTimer::singleShot(0, this, [this] {
            if (editing()) finishEdit();
        });
    }
    // Once a gesture is delivered the project holds the place: the card shows the project's, also when
    // it did not change (an undo taking the gesture back before the stage rebuilt).
    if (!resizing_ && !first && (oldOffset != config_.offset || oldSize != config_.size || (!pendingMove_ && !pendingResize_)))
        preview_.reset();
    const std::optional<QString> newText = config_.visual.textData ? std::optional(config_.visual.textData->content) : std::nullopt;
    // During an edit the editor's text leads; taking the config's here would overwrite what is
    // being typed.
    if (!editing() && (first || newText != oldText)) editorText_ = newText.value_or(QString());
    rebuildContent();
    relayout();
}

// Offset and size are fractions of the frame, and a preview hides the config's values. A running
// drag is not included: dragOffset_ is in pixels and relayout adds it.
QPointF VideoOverlayCard::currentOffset() const { return preview_ ? preview_->offset : config_.offset; }
QSizeF VideoOverlayCard::currentSize() const { return preview_ ? preview_->size : config_.size; }

OverlayCardLayout VideoOverlayCard::layout() const {
    return overlayCardLayout(currentOffset(), currentSize(), config_.definition.id, config_.frameWidth, config_.frameHeight);
}

// In the box's coordinates, so left and top are negative where the drawing reaches past the box.
QRectF VideoOverlayCard::paintedArea(const OverlayCardLayout& l) const {
    return overlayPaintedArea(config_.definition.id, QSizeF(l.width, l.height), config_.visual.settings);
}

QMarginsF VideoOverlayCard::spillMargins(const OverlayCardLayout& l) const {
    // Room for the close button, or for what the painter draws past its box, whichever is more.
    const QRectF painted = paintedArea(l);
    // A drawing that starts at -30 asks for a margin of 30 on that side, which counts only if it
    // exceeds controlMargin. Each side is worked out alone, so the box need not be centred in the
    // widget.
    return QMarginsF(std::max<double>(controlMargin, -painted.left()), std::max<double>(controlMargin, -painted.top()),
                     std::max<double>(controlMargin, painted.right() - l.width),
                     std::max<double>(controlMargin, painted.bottom() - l.height));
}

// The box in the widget's own coordinates. Handles, close button, mask and pointer tests all start
// from it, so they shift together when the spill margins change.
QRectF VideoOverlayCard::boxInWidget() const {
    const OverlayCardLayout l = layout();
    const QMarginsF spill = spillMargins(l);
    return QRectF(spill.left(), spill.top(), l.width, l.height);
}

QPoint VideoOverlayCard::boxToWidget(QPointF boxPoint) const { return (boxPoint + boxInWidget().topLeft()).toPoint(); }

bool VideoOverlayCard::controlsShown() const {
    // Hovering shows the controls only while no card is selected. The same answer gates the hit
    // tests and the mask, so a hidden button or handle cannot be pressed.
    return config_.selected || resizing_ || (hovered_ && !config_.someCardSelected);
}

QRectF VideoOverlayCard::closeButtonRect() const {
    const QRectF box = boxInWidget();
    // Reaches 8 pixels past the box at the top and the right, so the mask and the press test have
    // to treat it apart from the box.
    return QRectF(box.right() + 8 - closeButtonSize, box.top() - 8, closeButtonSize, closeButtonSize);
}

QRectF VideoOverlayCard::handleRect(OverlayResizeHandle handle) const {
    const QRectF box = boxInWidget();
    const bool top = handle == OverlayResizeHandle::topLeft || handle == OverlayResizeHandle::topRight;
    const bool left = handle == OverlayResizeHandle::topLeft || handle == OverlayResizeHandle::bottomLeft;
    const double x = left ? box.left() + handleInset : box.right() - handleInset - handleSize;
    const double y = top ? box.top() + handleInset : box.bottom() - handleInset - handleSize;
    return QRectF(x, y, handleSize, handleSize);
}

std::optional<OverlayResizeHandle> VideoOverlayCard::handleAt(QPointF p) const {
    for (OverlayResizeHandle handle : offeredHandles)
        if (handleRect(handle).contains(p)) return handle;
    return std::nullopt;
}

// The one place that turns state into geometry. Call it after any change to config_, preview_,
// dragOffset_, hovered_ or resizing_; otherwise the mask, the controls and the editor keep the
// former state.
void VideoOverlayCard::relayout() {
    const OverlayCardLayout l = layout();
    const QMarginsF spill = spillMargins(l);
    setGeometry(QRectF(l.left - spill.left() + dragOffset_.x(), l.top - spill.top() + dragOffset_.y(),
                       l.width + spill.left() + spill.right(), l.height + spill.top() + spill.bottom())
                    .toAlignedRect());
    // What the painter draws, as far as it reaches and the frame lets it (as the export draws it), in
    // the box's coordinates.
    const QRectF painted = paintedArea(l);
    // With a frame 400 wide and a box 100 wide starting 350 into it, the frame spans -350 to 50 in
    // box coordinates, and only the box's left half stays visible.
    const QRectF frameInBox(kStageFrameMargin - l.left, kStageFrameMargin - l.top, config_.frameWidth, config_.frameHeight);
    QRectF visible = painted & frameInBox;
    // Nothing of the drawing lies inside the frame; the layout's own clip insets then decide what
    // remains.
    if (visible.isEmpty()) visible = insetClipRect(QSizeF(l.width, l.height), l.clipInsets);
    // The spill margin is the box's place in the widget, so adding it turns box coordinates into
    // widget coordinates.
    clip_->setGeometry(visible.translated(spill.left(), spill.top()).toAlignedRect());
    if (content_) {
        // The content is placed relative to the clip. If the clip starts 20 pixels into the
        // drawing, the content goes to -20, and the picture stands still while the clip cuts it.
        content_->setGeometry(painted.translated(-visible.topLeft()).toAlignedRect());
        // A surface larger than the box has to be told where the box lies in it; no box is given
        // when the two are equal.
        if (auto* surface = qobject_cast<PaintSurface*>(content_))
            surface->setPaintBox(painted == QRectF(0, 0, l.width, l.height)
                                     ? std::nullopt
                                     : std::optional<QRectF>(QRectF(-painted.topLeft(), QSizeF(l.width, l.height))));
    }
    // In widget coordinates, for updateMask. Left empty when the drawing fills exactly the box,
    // which the mask holds already.
    spillRegion_ = painted == QRectF(0, 0, l.width, l.height) ? QRegion()
                                                               : QRegion(visible.translated(spill.left(), spill.top()).toAlignedRect());
    if (editor_) {
        // The geometry has to come first: applyEditorStyle wraps the text to the viewport's width
        // and centres it in the editor's height.
        editor_->setGeometry(boxInWidget().toAlignedRect());
        applyEditorStyle();
    }
    // The controls follow the card's geometry on their own; they draw again when they show or hide.
    const bool shown = controlsShown();
    for (QObject* child : children())
        if (auto* controls = dynamic_cast<CardControls*>(child)) {
            controls->setGeometry(rect());
            // The inline editor is created later than the controls and would otherwise lie above
            // them as the newer sibling.
            stackOnTop({controls});
            if (controlsDrawnShown_ != shown) controls->update();
        }
    controlsDrawnShown_ = shown;
    updateMask();
}

void VideoOverlayCard::updateMask() {
    // The margin around the box is there for the close button only; elsewhere presses reach what lies
    // below the card.
    QRegion region(boxInWidget().toAlignedRect());
    if (controlsShown()) region += QRegion(closeButtonRect().toAlignedRect(), QRegion::Ellipse);
    // What the painter draws past its box shows too (the mask clips the drawing); a press there is
    // not the card's (see mousePressEvent).
    region += spillRegion_;
    setMask(region);
}

void VideoOverlayCard::rebuildContent() {
    // Works on a copy, so the animations in config_ survive an edit and return when finishEdit
    // calls this again.
    OverlayVisual visual = config_.visual;
    visual.definition = config_.definition;
    visual.live = true;
    visual.referenceHeight = config_.frameHeight;
    if (editing() && visual.textData) {
        // The text stands still while it is typed.
        TextOverlayData text = *visual.textData;
        text.content = editorText_;
        text.animations = TextOverlayAnimations{};
        text.animations.inAnim.kind = TextAnimKind::none;
        text.animations.outAnim.kind = TextAnimKind::none;
        text.animations.loopAnim.kind = TextLoopKind::none;
        text.aiAnim.reset();
        visual.textData = text;
    }
    // The map keeps its view, and with it its basemap lease, pending build and back-off.
    if (content_ && visual.updateInPlace(content_)) return;
    // Reached when there is no content yet or it could not take the new state in place. A child
    // added to a visible parent stays hidden until show is called.
    QWidget* next = visual.build(clip_);
    next->setAttribute(Qt::WA_TransparentForMouseEvents);
    delete content_;
    content_ = next;
    content_->show();
}

void VideoOverlayCard::paintEvent(QPaintEvent*) {}

// ---- Cursor and hover

void VideoOverlayCard::setOverlayCursor(std::optional<OverlayResizeHandle> handle) {
    // Both calls read dragging_, so a caller that starts or ends a drag has to change it before
    // coming here.
    setCursor(qtCursorFor(handle, dragging_));
    MacCursorBridge::instance().set(overlayCursorName(handle, dragging_));
}

void VideoOverlayCard::enterEvent(QEnterEvent*) {
    if (!hovered_) {
        hovered_ = true;
        // The controls may appear now, and the mask has to grow with them before the close button
        // can be reached.
        relayout();
    }
    setOverlayCursor(hoveredHandle_);
}

void VideoOverlayCard::leaveEvent(QEvent*) {
    // A resize can carry the pointer off the card; cursor, hover state and controls are kept for
    // the length of the gesture.
    if (resizing_) return;
    MacCursorBridge::instance().reset();
    hovered_ = false;
    hoveredHandle_.reset();
    relayout();
}

// ---- Pointer

void VideoOverlayCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return event->ignore();
    const QPointF p = event->position();
    // Tested before the box, because part of the button lies outside it and would be turned away
    // below. The press is only noted; removal happens on release.
    if (controlsShown() && closeButtonRect().contains(p)) {
        removePressed_ = true;
        return;
    }
    // The spilled drawing belongs to the widget but not to the box, so a press there is passed on.
    if (!boxInWidget().contains(p)) return event->ignore();
    const QPointF boxPoint = p - boxInWidget().topLeft();
    if (controlsShown()) {
        if (const auto handle = handleAt(p)) {
            // An earlier gesture still waiting is delivered before resizing_ is set: setConfig, if
            // it is called in response, can then still replace the old preview with the project's
            // place.
            deliverPendingNow();
            if (config_.onSelect) config_.onSelect();
            resizeHandle_ = handle;
            lastPanPos_ = event->globalPosition();
            setOverlayCursor(handle);
            if (!resizing_) {
                resizing_ = true;
                relayout();
            }
            return;
        }
    }
    Q_UNUSED(boxPoint);
    // Tap-down selects.
    if (config_.onSelect) config_.onSelect();
    hovered_ = true;
    // pointerDown_ marks a possible click and is cleared once a drag starts; pressPos_ is the
    // point the drag distance is measured from. Both are global, because the card moves under the
    // pointer.
    pointerDown_ = event->globalPosition();
    pressPos_ = event->globalPosition();
    lastPanPos_ = event->globalPosition();
    panActive_ = false;
}

void VideoOverlayCard::mouseMoveEvent(QMouseEvent* event) {
    const QPointF global = event->globalPosition();
    if (resizeHandle_) {
        // Measured in global coordinates; local ones would shift with the card as it changes size.
        const QPointF delta = global - lastPanPos_;
        lastPanPos_ = global;
        handleResizeUpdate(delta, *resizeHandle_);
        return;
    }
    if (pressPos_ && (event->buttons() & Qt::LeftButton)) {
        // Editable text uses the same distance that the release takes as the limit of a click, so
        // one press is either a click or a drag. Other overlays have no click to protect and
        // follow after 2 pixels.
        const double slop = editableText(config_) ? clickSlopPx : 2.0;
        if (!panActive_) {
            if (QLineF(*pressPos_, global).length() <= slop) return;
            panActive_ = true;
            panStart();
            // Starts the drag at the press point, so the distance already travelled is not lost:
            // pressed at x 100 and first past the limit at 105, the card moves by 5 at once.
            lastPanPos_ = *pressPos_;
        }
        const QPointF delta = global - lastPanPos_;
        lastPanPos_ = global;
        panUpdate(delta, global);
        return;
    }
    const auto handle = controlsShown() ? handleAt(event->position()) : std::nullopt;
    if (handle != hoveredHandle_) {
        hoveredHandle_ = handle;
        update();
    }
    setOverlayCursor(hoveredHandle_);
}

void VideoOverlayCard::mouseReleaseEvent(QMouseEvent* event) {
    if (removePressed_) {
        removePressed_ = false;
        // Sliding off the button before letting go cancels the removal.
        if (closeButtonRect().contains(event->position()) && config_.onRemove) config_.onRemove();
        return;
    }
    if (resizeHandle_) {
        resizeHandle_.reset();
        commitResize();
        setOverlayCursor(hoveredHandle_);
        return;
    }
    const std::optional<QPointF> down = pointerDown_;
    pointerDown_.reset();
    pressPos_.reset();
    if (panActive_) {
        panActive_ = false;
        panEnd();
        return;
    }
    // Opens the editor or, when it is open already, just moves the caret; Shift extends the
    // selection.
    if (down && editableText(config_) && QLineF(*down, event->globalPosition()).length() <= clickSlopPx)
        beginEditAt(event->position() - boxInWidget().topLeft(), event->modifiers() & Qt::ShiftModifier);
}

void VideoOverlayCard::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!editableText(config_) || !boxInWidget().contains(event->position())) return event->ignore();
    const QPointF boxPoint = event->position() - boxInWidget().topLeft();
    // The first click's release has usually opened the editor already. Qt sends this event in
    // place of the second press, so pointerDown_ stays empty and the release that follows leaves
    // the selected word alone.
    if (!editing()) beginEditAt(boxPoint);
    if (!editor_) return;
    const auto [start, end] = wordSelectionAt(editorText_, caretOffsetAt(boxPoint));
    QTextCursor cursor = editor_->textCursor();
    cursor.setPosition(start);
    cursor.setPosition(end, QTextCursor::KeepAnchor);
    editor_->setTextCursor(cursor);
}

// ---- Move

void VideoOverlayCard::panStart() {
    pointerDown_.reset();
    // The open edit and an undelivered gesture are settled before the drag, so callbacks arrive in
    // the order the changes were made.
    if (editing()) finishEdit();
    deliverPendingNow();
    if (config_.onSelect) config_.onSelect();
    hovered_ = true;
    dragging_ = true;
    setOverlayCursor(std::nullopt);
}

void VideoOverlayCard::panUpdate(QPointF delta, QPointF globalPos) {
    // As long as the callback answers true, the card is back where the drag began. A release then
    // finds dragOffset_ null, and panEnd schedules no move.
    if (config_.onDragOverTray && config_.onDragOverTray(globalPos)) {
        cancelDragVisual();
        return;
    }
    dragOffset_ += delta;
    relayout();
}

void VideoOverlayCard::cancelDragVisual() {
    dragOffset_ = QPointF();
    dragging_ = false;
    relayout();
}

void VideoOverlayCard::panEnd() {
    const double W = config_.frameWidth, H = config_.frameHeight;
    // Written as !(W > 0) so that zero, negative and NaN all end here, before the division below.
    if (dragOffset_.isNull() || !(W > 0) || !(H > 0)) {
        moveTimer_.reset();
        pendingMove_.reset();
        dragOffset_ = QPointF();
    } else {
        const QSizeF size = currentSize();
        // Pixels become fractions of the frame: 96 pixels to the right in a frame 1920 wide add
        // 0.05. The clamp comes after the sum, so it judges the final place.
        const QPointF next = clampOverlayOffset(currentOffset() + QPointF(dragOffset_.x() / W, dragOffset_.y() / H), size);
        // The preview holds the card at its new place until the project has it. dragOffset_ is
        // cleared with it, or relayout would add the same movement twice.
        preview_ = OverlayPlacementGeometry{next, size};
        dragOffset_ = QPointF();
        scheduleMove(next);
    }
    dragging_ = false;
    relayout();
    setOverlayCursor(hoveredHandle_);
}

void VideoOverlayCard::scheduleMove(QPointF offset) {
    moveTimer_.reset();
    pendingMove_ = offset;
    // Each new schedule or early delivery raises the number, so a callback belonging to an older
    // move recognises itself and does nothing.
    const int generation = ++moveGeneration_;
    moveTimer_ = timers_.start(moveDeliveryDelayMs, [this, alive = alive_, generation] {
        // alive comes first because the other two are members, which may be gone by the time the
        // timer fires. The lambda holds its own copy for this reason.
        if (!*alive || generation != moveGeneration_ || !pendingMove_) return;
        const QPointF offset = *pendingMove_;
        // Cleared before the callbacks: a setConfig during delivery then sees nothing pending and
        // lets go of the preview even if the place did not change.
        pendingMove_.reset();
        moveTimer_.reset();
        // Copied, because onMove can lead to a new config_ while the second callback is still to
        // be called.
        const auto onMove = config_.onMove;
        const auto onMoveEnd = config_.onMoveEnd;
        if (onMove) onMove(offset);
        if (onMoveEnd) onMoveEnd();
    });
}

// Works like scheduleMove but with its own timer and number, so a waiting move and a waiting
// resize do not cancel each other.
void VideoOverlayCard::scheduleResize(OverlayPlacementGeometry geometry) {
    resizeTimer_.reset();
    pendingResize_ = geometry;
    const int generation = ++resizeGeneration_;
    resizeTimer_ = timers_.start(moveDeliveryDelayMs, [this, alive = alive_, generation] {
        if (!*alive || generation != resizeGeneration_ || !pendingResize_) return;
        const OverlayPlacementGeometry g = *pendingResize_;
        pendingResize_.reset();
        resizeTimer_.reset();
        const auto onResize = config_.onResize;
        const auto onResizeEnd = config_.onResizeEnd;
        if (onResize) onResize(g.offset, g.size);
        if (onResizeEnd) onResizeEnd();
    });
}

bool VideoOverlayCard::deliverPendingNow() {
    bool delivered = false;
    // Callbacks are copied first: a delivery can make the stage rebuild this card.
    const VideoOverlayCardConfig callbacks = config_;
    if (pendingMove_) {
        moveTimer_.reset();
        // Makes the timer's callback stale. The pending value is also cleared before the calls, so
        // a nested delivery cannot send it twice.
        ++moveGeneration_;
        const QPointF offset = *pendingMove_;
        pendingMove_.reset();
        if (callbacks.onMove) callbacks.onMove(offset);
        if (callbacks.onMoveEnd) callbacks.onMoveEnd();
        delivered = true;
    }
    if (pendingResize_) {
        resizeTimer_.reset();
        ++resizeGeneration_;
        const OverlayPlacementGeometry g = *pendingResize_;
        pendingResize_.reset();
        if (callbacks.onResize) callbacks.onResize(g.offset, g.size);
        if (callbacks.onResizeEnd) callbacks.onResizeEnd();
        delivered = true;
    }
    return delivered;
}

// Sends waiting geometry first, then commits an open edit. The result tells the caller whether
// anything was handed on.
bool VideoOverlayCard::flushPending() {
    bool delivered = deliverPendingNow();
    if (editing()) {
        finishEdit();
        delivered = true;
    }
    return delivered;
}

// ---- Resize

void VideoOverlayCard::handleResizeUpdate(QPointF pixelDelta, OverlayResizeHandle handle) {
    const double W = config_.frameWidth, H = config_.frameHeight;
    if (!(W > 0) || !(H > 0)) return;
    const QString& id = config_.definition.id;
    const QSizeF minimum = config_.timelineClip ? minOverlaySizeSecondary(id) : minOverlaySizeOnVideo(id);
    // Each step starts from the current preview, so the small deltas add up: 19.2 pixels in a
    // frame 1920 wide change the fraction by 0.01 per step, with the overlay's minimum size passed
    // along.
    const OverlayPlacementGeometry next =
        resizeOverlayPlacement(QPointF(pixelDelta.x() / W, pixelDelta.y() / H), handle, minimum, currentOffset(), currentSize(), id);
    // An unchanged result, for instance when the size cannot shrink further, needs no new layout.
    if (preview_ == next) return;
    preview_ = next;
    relayout();
}

void VideoOverlayCard::commitResize() {
    // The preview is kept after scheduling, so the card does not jump back while delivery is
    // pending. Without a preview there is nothing to send.
    if (preview_) scheduleResize(*preview_);
    resizing_ = false;
    relayout();
}

// Returns to the config's geometry without calling back.
void VideoOverlayCard::resetResizePreview() {
    preview_.reset();
    resizing_ = false;
    relayout();
}

// ---- Inline text editing

void VideoOverlayCard::beginEditAt(QPointF boxPoint, bool extendSelection) {
    if (!editableText(config_)) return;
    // An open editor is reused; then only the caret part below runs.
    if (!editor_) {
        // Called before the text is read, so the edit starts from whatever config_ holds
        // afterwards.
        if (config_.onBeginTextEdit) config_.onBeginTextEdit();
        editorText_ = config_.visual.textData->content;
        hadFocus_ = false;
        editor_ = new InlineTextEditor(this);
        editor_->setObjectName(QStringLiteral("inline-video-text-editor"));
        // The card keeps receiving the pointer over the editor: clicks come back through
        // beginEditAt to place the caret, and drags still move the card.
        editor_->setAttribute(Qt::WA_TransparentForMouseEvents);
        editor_->setFrameShape(QFrame::NoFrame);
        editor_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        editor_->setAcceptRichText(false);
        editor_->setCursorWidth(2);
        editor_->viewport()->setAutoFillBackground(false);
        editor_->setStyleSheet(QStringLiteral("QTextEdit { background: transparent; color: %1; }").arg(themeCss(kThemeWhiteRgb)));
        // Qt's default document margin would push the caret and the selection away from the drawn
        // glyphs.
        editor_->document()->setDocumentMargin(0);
        editor_->installEventFilter(this);
        // Filled before textChanged is connected, so opening the editor is not reported as an
        // edit.
        editor_->setPlainText(editorText_);
        applyEditorStyle();
        connect(editor_, &QTextEdit::textChanged, this, &VideoOverlayCard::onEditorTextChanged);
        editor_->show();
        // Gives the editor its final place, which caretOffsetAt below depends on. rebuildContent
        // then swaps in the still version of the text.
        relayout();
        rebuildContent();
    }
    const int offset = caretOffsetAt(boxPoint);
    QTextCursor cursor = editor_->textCursor();
    // Shift extends from the selection's base (a bare caret is a collapsed selection).
    if (extendSelection) cursor.setPosition(offset, QTextCursor::KeepAnchor);
    else cursor.setPosition(offset);
    editor_->setTextCursor(cursor);
    // Focus is taken once the current mouse event is done. The edit may have ended meanwhile,
    // hence the check.
    QTimer::singleShot(0, this, [this] {
        if (editor_) editor_->setFocus(Qt::MouseFocusReason);
    });
}

void VideoOverlayCard::applyEditorStyle() {
    if (!editor_ || !config_.visual.textData) return;
    const TextOverlayStyle& style = config_.visual.textData->style;
    const double H = config_.frameHeight;
    // The size is a fraction of the frame's height: 0.05 at 1080 gives 54 pixels. The floor of 1
    // keeps the font valid for tiny frames.
    const double px = std::max(1.0, style.fontSizeFrac * H);
    // Rounds to full hundreds between 100 and 900: 650 becomes step 7 and so 700, while 0 becomes
    // 100.
    const int weightStep = std::clamp(int(std::lround(double(style.fontWeightIndex) / 100.0)), 1, 9);
    TextOverlayTextStyle textStyle = textOverlayFontStyle(style.fontFamily, 0x00FFFFFF, weightStep * 100, style.italic, px,
                                                          style.lineHeight, style.letterSpacingEm * style.fontSizeFrac * H);
    QFont font = textStyle.font(editor_->logicalDpiY());
    // Only the caret and the selection show; the drawing below carries the glyphs.
    QPalette palette = editor_->palette();
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Highlight, QColor::fromRgba(themeWithAlpha(kThemeAccentRgb, 110)));
    palette.setColor(QPalette::HighlightedText, Qt::transparent);
    editor_->setPalette(palette);
    // Formatting counts as a change to the document. Unblocked, it would run onEditorTextChanged,
    // whose relayout calls this method again without end.
    const QSignalBlocker block(editor_);
    QTextCursor all(editor_->document());
    all.select(QTextCursor::Document);
    QTextCharFormat format;
    format.setFont(font);
    format.setForeground(QColor(0, 0, 0, 0));
    all.mergeCharFormat(format);
    // Characters typed next take this format; otherwise they would show on top of the drawing.
    editor_->setCurrentCharFormat(format);
    editor_->document()->setDefaultFont(font);
    QTextBlockFormat block_;
    block_.setAlignment(style.align == TextOverlayAlign::left    ? Qt::AlignLeft
                        : style.align == TextOverlayAlign::right ? Qt::AlignRight
                                                                 : Qt::AlignHCenter);
    // Qt expects a percentage here, so a line height of 1.2 is passed as 120.
    block_.setLineHeight(style.lineHeight * 100, QTextBlockFormat::ProportionalHeight);
    all.mergeBlockFormat(block_);
    // Vertically centred in the card.
    editor_->document()->setTextWidth(editor_->viewport()->width());
    const double docHeight = editor_->document()->size().height();
    // The height is valid only after the width above has wrapped the text. A text 80 high in an
    // editor 200 high gets 60; a text taller than the editor starts at 0.
    const int top = std::max(0, int((editor_->height() - docHeight) / 2));
    static_cast<InlineTextEditor*>(editor_)->setTopMargin(top);
}

void VideoOverlayCard::onEditorTextChanged() {
    if (!editor_) return;
    // Updated first, because rebuildContent draws editorText_. The relayout at the end centres the
    // editor again when the number of lines has changed.
    editorText_ = editor_->toPlainText();
    if (config_.onPreviewTextEdit) config_.onPreviewTextEdit(editorText_);
    rebuildContent();
    relayout();
}

int VideoOverlayCard::caretOffsetAt(QPointF boxPoint) const {
    const OverlayCardLayout l = layout();
    // Empty text has one caret place, and a card or frame without size gives nothing to measure
    // against.
    if (editorText_.isEmpty() || !(l.width > 0) || !(l.height > 0) || !(config_.frameHeight > 0)) return 0;
    if (config_.visual.textData && config_.visual.textData->aiAnim) {
        // An AI title is drawn glyph by glyph wherever its animation puts them, not as the editor lays it out.
        TextOverlayData title = *config_.visual.textData;
        title.content = editorText_;
        return aiTextCaretOffset(title, QSizeF(l.width, l.height), config_.frameHeight, config_.visual.textTiming, boxPoint);
    }
    if (!editor_) return 0;
    // The editor lays the text out in the title's own font and alignment, over the drawing.
    const QPoint inViewport = (boxPoint - QPointF(editor_->viewport()->geometry().topLeft())).toPoint();
    // The position is counted from the viewport's corner, which the centring margin moves down:
    // with a margin of 60, a click at 75 in the box asks for 15.
    const int offset = editor_->cursorForPosition(inViewport).position();
    return std::clamp(offset, 0, int(editorText_.size()));
}

void VideoOverlayCard::finishEdit() {
    if (!editor_) return;
    const QString text = editor_->toPlainText();
    QTextEdit* editor = editor_;
    // Cleared before the widget loses focus and hides, so whatever these steps set off finds no
    // editor and cannot end the edit twice.
    editor_ = nullptr;
    editor->removeEventFilter(this);
    disconnect(editor, nullptr, this, nullptr);
    editor->clearFocus();
    editor->hide();
    // Escape leads here from the editor's own event filter, so the editor must outlive this call.
    editor->deleteLater();
    hadFocus_ = false;
    editorText_ = text;
    rebuildContent();
    relayout();
    // Last, when the card has left edit mode, so a setConfig made in response works on settled
    // state.
    if (config_.onCommitTextEdit) config_.onCommitTextEdit(text);
}

bool VideoOverlayCard::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_) {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            // Escape commits as well; it does not discard the text. Enter alone passes on to the
            // editor and makes a new line.
            if (key->key() == Qt::Key_Escape ||
                (enter && (key->modifiers() & (Qt::ControlModifier | Qt::MetaModifier)))) {
                finishEdit();
                return true;
            }
        } else if (event->type() == QEvent::FocusIn) {
            // Focus arrives a moment after the editor opens; only from then on may losing it end
            // the edit.
            hadFocus_ = true;
        } else if (event->type() == QEvent::FocusOut) {
            // Checked one turn later, because the focus may come straight back, as when a click on
            // the card places the caret again.
            if (hadFocus_) QTimer::singleShot(0, this, [this] {
                if (editor_ && hadFocus_ && !editor_->hasFocus()) finishEdit();
            });
        }
    }
    return QWidget::eventFilter(watched, event);
}

}  // namespace kestrovan
