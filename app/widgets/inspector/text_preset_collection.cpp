/*
 * Builds a scrolling two-column grid of title cards and lets each card be dragged out as an
 * overlay payload. Pointer events reach the card base class, which turns a press and a move into a
 * drag; the derived card supplies the payload, the edge colour and the preview. Hover and keyboard
 * focus feed one active state, which switches a card between its cached still picture and an
 * animated preview made on first use. Layout runs from width to height: a resize fixes the grid's
 * height and then places the cards. One replaceable drag runner is shared by every card.
 */
#include "app/widgets/inspector/text_preset_collection.h"

#include "app/widgets/common/drag_dimming.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/inspector/text_anim_previews.h"
#include "app/overlays/text_overlay_painter.h"
#include "app/overlays/kinds/overlay_kind_registry.h"
#include "app/widgets/common/theme.h"

#include <QApplication>
#include <QDrag>
#include <QEnterEvent>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QStackedLayout>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {


// The runner is a function-local static, so replacing it affects the tiles that already exist as
// well as later ones.
TextTitleTile::DragRunner& textTitleDragRunner() {
    static TextTitleTile::DragRunner runner = [](QDrag& drag) { drag.exec(Qt::CopyAction); };
    return runner;
}

}  // namespace

// ---- Grid

TextTileGrid::TextTileGrid(QWidget* parent) : QWidget(parent) {
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

// The integer division drops an odd pixel, and both sides stay at least 1 however narrow the grid
// is. A width of 296 gives cells of (296 - 8) / 2 = 144 by 144 / 0.92, rounded to 157.
QSize TextTileGrid::cellSizeFor(int width) {
    const int cellWidth = std::max(1, (width - gap) / 2);
    return {cellWidth, std::max(1, int(std::lround(cellWidth / cellRatio)))};
}

// An odd last tile still takes a full row. Fifteen tiles at width 296 need 8 rows, so 8 * 157 + 7
// * 8 = 1312; an empty grid returns 0 early, as the gap term would otherwise be negative.
int TextTileGrid::heightForWidth(int width) const {
    const int rows = int((tiles_.size() + 1) / 2);
    if (rows == 0) return 0;
    return rows * cellSizeFor(width).height() + (rows - 1) * gap;
}

QSize TextTileGrid::sizeHint() const {
    // The hint follows the current width but never falls below two 100 px cells and their gap,
    // 208.
    const int width = std::max(this->width(), 2 * 100 + gap);
    return {width, heightForWidth(width)};
}

void TextTileGrid::setTiles(std::vector<QWidget*> tiles) {
    for (QWidget* tile : tiles) {
        if (tile->parentWidget() != this) tile->setParent(this);
        // setParent hides a widget, so a tile that was moved here has to be shown again.
        tile->show();
    }
    // The new list is stored before the height is fixed, because both heightForWidth and the
    // resize this may trigger read tiles_. place() is still called at the end, since an unchanged
    // height brings no resize event.
    tiles_ = std::move(tiles);
    setFixedHeight(heightForWidth(width()));
    updateGeometry();
    place();
}

void TextTileGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int height = heightForWidth(width());
    // Fixing the height inside a resize can cause another resize. The height depends only on the
    // width and the tile count, so the comparison above ends that cycle.
    if (this->height() != height) setFixedHeight(height);
    place();
}

void TextTileGrid::place() {
    const QSize cell = cellSize();
    for (size_t i = 0; i < tiles_.size(); ++i) {
        // Tiles fill row by row: index 3 lands in column 1, row 1.
        const int column = int(i % 2), row = int(i / 2);
        tiles_[i]->setGeometry(column * (cell.width() + gap), row * (cell.height() + gap), cell.width(), cell.height());
    }
}

// ---- Title tile and its drag

void TextTitleTile::setDragRunner(DragRunner runner) {
    // An empty function restores the default runner.
    textTitleDragRunner() = runner ? std::move(runner) : [](QDrag& drag) { drag.exec(Qt::CopyAction); };
}

TextTitleTile::TextTitleTile(QString caption, QWidget* parent) : QWidget(parent), captionText_(std::move(caption)) {
    setCursor(Qt::OpenHandCursor);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(kThemeSpacingSmall);
    caption_ = themeLabel(captionText_, kThemeFontSmall, QFont::DemiBold, kThemeText, this);
    caption_->setWordWrap(false);
    caption_->setMinimumWidth(0);
    // With the Ignored policy a long caption can't widen the tile; elideCaption cuts the text to
    // the tile instead.
    caption_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    // Presses on the caption go to the tile, so a drag can start there too.
    caption_->setAttribute(Qt::WA_TransparentForMouseEvents);
    column_->addWidget(caption_);
}

void TextTitleTile::setPreview(QLayout* preview) { column_->insertLayout(0, preview, 1); }

void TextTitleTile::setPreview(QWidget* preview) { column_->insertWidget(0, preview, 1); }

void TextTitleTile::setCaption(QString caption) {
    captionText_ = std::move(caption);
    elideCaption();
}

void TextTitleTile::elideCaption() {
    const int room = std::max(0, width() - 2 * padding);
    // The cut is always made from the full captionText_, not from the label's text, so a tile that
    // grows gets its words back.
    caption_->setText(caption_->fontMetrics().elidedText(captionText_, Qt::ElideRight, room));
}

void TextTitleTile::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    elideCaption();
}

QColor TextTitleTile::edgeColor() const { return kThemeDivider; }

void TextTitleTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(kThemeTile);
    painter.setPen(QPen(edgeColor(), 1));
    // The half-pixel inset centres the 1 px edge on whole pixels and keeps it inside the tile.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
}

void TextTitleTile::startDrag(QPoint pointer) {
    auto* mime = new QMimeData;
    payload().writeTo(*mime);
    QDrag drag(this);
    // The drag takes ownership of the mime data here.
    drag.setMimeData(mime);
    // The picture is the tile as it stands, brought to the drag's box; the grab point keeps its
    // place under the pointer.
    const qreal ratio = devicePixelRatioF();
    // Scaled in device pixels to stay sharp: at a ratio of 2 the picture is 280 × 304 pixels,
    // shown as 140 × 152. It is grabbed before the tile is dimmed below, so it shows the tile at
    // full strength.
    QPixmap picture = grab().scaled(dragPictureSize * ratio, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    picture.setDevicePixelRatio(ratio);
    drag.setPixmap(picture);
    const double sx = double(dragPictureSize.width()) / std::max(1, width());
    const double sy = double(dragPictureSize.height()) / std::max(1, height());
    // Maps the grab point from tile to picture coordinates. In a 144 × 157 tile, (72, 100) becomes
    // (70, 97). The clamp keeps the hot spot inside the picture for points on or beyond the tile's
    // edge.
    drag.setHotSpot(QPoint(std::clamp(int(std::lround(pointer.x() * sx)), 0, dragPictureSize.width() - 1),
                           std::clamp(int(std::lround(pointer.y() * sy)), 0, dragPictureSize.height() - 1)));
    QPointer<TextTitleTile> self(this);
    dragging_ = true;
    setDragDimmed(this, true, draggedOpacity);
    // The default runner returns only when the drag has ended, so the dragging state and the
    // dimming last exactly that long.
    textTitleDragRunner()(drag);
    if (!self) return;
    dragging_ = false;
    setDragDimmed(this, false, draggedOpacity);
}

void TextTitleTile::mousePressEvent(QMouseEvent* event) {
    dragStart_.press(*event);
    QWidget::mousePressEvent(event);
}

void TextTitleTile::mouseMoveEvent(QMouseEvent* event) {
    if (const std::optional<QPoint> at = dragStart_.move(*event)) {
        startDrag(*at);
        return;
    }
    QWidget::mouseMoveEvent(event);
}

void TextTitleTile::mouseReleaseEvent(QMouseEvent* event) {
    dragStart_.release();
    QWidget::mouseReleaseEvent(event);
}

// ---- Still preview

StaticAiTextPreview::StaticAiTextPreview(QString presetId, TextOverlayData data, QWidget* parent)
    : QWidget(parent), data_(std::move(data)), shown_(data_) {
    // data_ is declared before shown_, so it is already filled when shown_ copies it.
    setObjectName(QStringLiteral("text-creation-preview-") + presetId);
    // paintEvent fills the whole rectangle, so Qt needn't clear the background first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void StaticAiTextPreview::fit() {
    const QSizeF box = size();
    // Starts from the original data_ at each size, so that line splits from earlier sizes don't
    // pile up. The reference height is measured on the result and must come after it.
    shown_ = resplitTextVariant(data_, box);
    referenceHeight_ = textPreviewWidthPerFontSize(shown_, box);
    picture_ = QImage();
}

void StaticAiTextPreview::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fit();
}

void StaticAiTextPreview::paintEvent(QPaintEvent*) {
    const qreal ratio = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * ratio).toSize();
    // The picture is compared in device pixels, so a changed screen ratio rebuilds it even without
    // a resize: a 132 × 110 box needs 198 × 165 pixels at a ratio of 1.5.
    if (picture_.size() != pixels) {
        picture_ = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        picture_.setDevicePixelRatio(ratio);
        picture_.fill(Qt::transparent);
        QPainter still(&picture_);
        still.setRenderHint(QPainter::Antialiasing);
        const QRectF box(QPointF(0, 0), QSizeF(size()));
        QPainterPath rounded;
        rounded.addRoundedRect(box, cornerRadius, cornerRadius);
        // The clip holds for both the gradient and the title painted over it.
        still.setClipPath(rounded);
        QLinearGradient fill(box.topLeft(), box.bottomRight());
        fill.setColorAt(0, kThemeStillTop);
        fill.setColorAt(1, kThemeStillBottom);
        still.fillRect(box, fill);
        TextOverlayPainter(shown_, TextClipTiming{kPresetStillClipMs, kPresetStillClipDurationMs}, referenceHeight_)
            .paint(still, box.size());
    }
    QPainter painter(this);
    // The tile's own fill shows in the rounded corners.
    painter.fillRect(rect(), kThemeTile);
    painter.drawImage(QPointF(0, 0), picture_);
}

// ---- Preset tile

PresetTile::PresetTile(TextCreationPreset preset, QWidget* parent)
    : TextTitleTile(preset.label, parent), preset_(std::move(preset)) {
    setObjectName(QStringLiteral("text-creation-preset-") + preset_.id);
    setAccessibleName(preset_.label + QStringLiteral(" text preset"));
    // Only the Tab key gives focus, so pressing a tile to drag it doesn't leave it active
    // afterwards.
    setFocusPolicy(Qt::TabFocus);
    setAttribute(Qt::WA_Hover);
    // The stack has no parent until setPreview nests it in the tile's column, so the previews are
    // given the tile as their parent directly.
    previews_ = new QStackedLayout();
    still_ = new StaticAiTextPreview(preset_.id, preset_.data, this);
    previews_->addWidget(still_);
    setPreview(previews_);
}

QColor PresetTile::edgeColor() const {
    // Focus outranks hover, so the accent edge stays while the pointer passes over the tile.
    if (focused_) return kThemeAccent;
    return active_ ? kThemeBorder : TextTitleTile::edgeColor();
}

OverlayTimelineDragPayload PresetTile::payload() const {
    return {.overlayId = textOverlayKindId(),
            .text = preset_.data,
            .offset = preset_.placement.offset,
            .size = preset_.placement.size};
}

void PresetTile::setActive(bool active) {
    // Going from hover to focus, or back, while already active changes nothing, so the running
    // preview isn't switched.
    if (active == active_) return;
    active_ = active;
    // The animated preview is made once and kept for later activations. Since it exists from the
    // first activation on, the switch below never gets a null widget when active.
    if (active && !animated_) {
        animated_ = new AnimatedAiTextPreview(preset_.data, this);
        animated_->setObjectName(QStringLiteral("text-creation-animated-") + preset_.id);
        animated_->setAttribute(Qt::WA_TransparentForMouseEvents);
        previews_->addWidget(animated_);
    }
    previews_->setCurrentWidget(active ? static_cast<QWidget*>(animated_) : still_);
    update();
}

void PresetTile::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    setActive(true);
    TextTitleTile::enterEvent(event);
}

void PresetTile::leaveEvent(QEvent* event) {
    hovered_ = false;
    // A focused tile stays active when the pointer leaves; focusOutEvent does the same for a
    // hovered one.
    setActive(focused_);
    TextTitleTile::leaveEvent(event);
}

void PresetTile::focusInEvent(QFocusEvent* event) {
    focused_ = true;
    setActive(true);
    // QWidget's focus handlers repaint the widget. The accent edge therefore appears even when the
    // tile was already hovered and setActive returned early.
    TextTitleTile::focusInEvent(event);
}

void PresetTile::focusOutEvent(QFocusEvent* event) {
    focused_ = false;
    setActive(hovered_);
    TextTitleTile::focusOutEvent(event);
}

// ---- Collection

QVBoxLayout* textCollectionColumn(QWidget* owner, QScrollArea** scroll) {
    // The owner must not have a layout yet, as Qt refuses a second one, and `scroll` must not be
    // null.
    auto* outer = new QVBoxLayout(owner);
    outer->setContentsMargins(0, 0, 0, 0);
    *scroll = new QScrollArea(owner);
    (*scroll)->setFrameShape(QFrame::NoFrame);
    (*scroll)->setWidgetResizable(true);
    (*scroll)->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    (*scroll)->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(*scroll);
    (*scroll)->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turns it on; the panel's surface shows through
    outer->addWidget(*scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 10, 12, 18);
    return column;
}

TextPresetCollection::TextPresetCollection(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("text-preset-collection"));
    QVBoxLayout* column = textCollectionColumn(this, &scroll_);
    // The returned column sits on the scroller's content widget, which becomes the parent of the
    // label and the grid.
    QWidget* content = column->parentWidget();
    column->setSpacing(0);
    column->addWidget(themeLabel(QStringLiteral("Drag an overlay into the timeline"), kThemeFontBody, QFont::DemiBold, kThemeText, content));
    column->addSpacing(10);
    grid_ = new TextTileGrid(content);
    std::vector<QWidget*> tiles;
    for (const TextCreationPreset& preset : textCreationPresets()) {
        // Created as a child of the grid, so setTiles has no need to move it. Both lists keep the
        // presets' order; the second only serves the grid's plain QWidget interface.
        auto* tile = new PresetTile(preset, grid_);
        tiles_.push_back(tile);
        tiles.push_back(tile);
    }
    grid_->setTiles(std::move(tiles));
    column->addWidget(grid_);
    // The stretch takes any spare height, keeping the caption and grid at the top.
    column->addStretch(1);
}

}  // namespace kestrovan
