/*
 * Builds the panel from which transitions are dragged onto the timeline. The panel holds a hint
 * and a grid; the grid makes one tile per catalogue entry and sets the tiles out in two columns.
 * Hovering a tile lights it up and plays its preview, and a left press followed by enough movement
 * starts a drag that carries the entry's kind as mime data, with a painted chip as its pixmap.
 * Tiles share one drag runner for the whole process, and an empty runner means that QDrag::exec
 * runs.
 */
#include "app/widgets/common/drag_dimming.h"
#include "app/widgets/inspector/transitions_library_panel.h"
#include "app/widgets/common/theme.h"

#include "app/state/studio_state.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/util/design_font.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/inspector/transition_preview.h"

#include <QApplication>
#include <QDrag>
#include <QFontMetrics>
#include <QFile>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QVBoxLayout>

#include <cmath>

namespace kestrovan {
namespace {


constexpr int kTilePadding = 8;
constexpr int kLabelHeight = 18;
constexpr int kTileLabelGap = 6;

// The catalogue names an icon the shell's set may lack; a missing one shows as the cross dissolve's,
// and is reported once.
QString chipIconName(const QString& name) {
    if (QFile::exists(QStringLiteral(":/kestrovan/icons/%1.svg").arg(name))) return name;
    // The set lives as long as the process, so repainting a chip doesn't log the same name again.
    static QSet<QString> reported;
    if (!reported.contains(name)) {
        reported.insert(name);
        qWarning("transition icon \"%s\" is missing; the gradient icon stands in", qPrintable(name));
    }
    return QStringLiteral("gradient");
}

// A function-local static is built on first use, so the setter and startDrag reach the same runner
// without depending on the order in which statics are initialised.
std::function<void(QDrag&)>& transitionTileDragRunner() {
    static std::function<void(QDrag&)> runner;
    return runner;
}

}  // namespace

void setTransitionDragRunner(std::function<void(QDrag&)> runner) { transitionTileDragRunner() = std::move(runner); }

// ---- Drag chip

TransitionDragFeedback::TransitionDragFeedback(const TransitionCatalogEntry& entry, QWidget* parent)
    : QWidget(parent), entry_(entry) {
    setObjectName(QStringLiteral("TransitionDragFeedback"));
    setAttribute(Qt::WA_TranslucentBackground);
    setFont(designFont(kThemeFontBody, QFont::Medium));
}

// Padding 10, icon 16, gap 6, the label's advance and padding 10 again: a label 60 pixels wide
// gives 102 by 30. paintEvent repeats these numbers, so change both together.
QSize TransitionDragFeedback::sizeHint() const {
    const int text = QFontMetrics(font()).horizontalAdvance(entry_.label);
    return {10 + 16 + 6 + text + 10, 30};
}

void TransitionDragFeedback::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(kThemeAccent, 1));
    painter.setBrush(kThemeDarkFill);
    // Moving in by half a pixel puts the one-pixel pen on pixel centres, so the border is sharp
    // and isn't cut at the widget's edge.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    painter.drawPixmap(10, (height() - 16) / 2, shellIcon(chipIconName(entry_.icon), 16, kThemeAccent));
    painter.setPen(kThemeText);
    painter.drawText(QRect(10 + 16 + 6, 0, width() - 10 - 16 - 6 - 10, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     entry_.label);
}

// ---- Tile

TransitionTile::TransitionTile(const TransitionCatalogEntry& entry, QWidget* parent)
    : QWidget(parent), entry_(entry), preview_(new TransitionPreview(entry.kind, false, this)) {
    setObjectName(QStringLiteral("transition-tile-") + entry.label);
    setCursor(Qt::OpenHandCursor);
    setFont(designFont(kThemeFontBody, QFont::Medium));
    setAccessibleName(entry.label);
}

bool TransitionTile::event(QEvent* event) {
    if (event->type() == QEvent::Enter) setHovered(true);
    else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) setHovered(false);
    return QWidget::event(event);
}

void TransitionTile::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    preview_->setPlaying(hovered);
    update();
}

void TransitionTile::setDragging(bool dragging) {
    if (dragging == dragging_) return;
    dragging_ = dragging;
    setDragDimmed(this, dragging, draggedOpacity);
}

// resizeEvent and paintEvent both use this strip, so the preview and the text keep clear of each
// other. In a tile of 138 by 102 it starts at x 8, y 76 and is 122 wide.
QRect TransitionTile::labelRect() const {
    return {kTilePadding, height() - kTilePadding - kLabelHeight, std::max(0, width() - 2 * kTilePadding), kLabelHeight};
}

void TransitionTile::resizeEvent(QResizeEvent*) {
    const QRect label = labelRect();
    // The preview gets the room above the label: in that same tile 76 - 6 - 8 = 62 pixels of
    // height. The clamp keeps a tiny tile from asking for a negative height.
    preview_->setGeometry(kTilePadding, kTilePadding, label.width(), std::max(0, label.top() - kTileLabelGap - kTilePadding));
}

void TransitionTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(hovered_ ? kThemeAccent : kThemeBorder, 1));
    painter.setBrush(hovered_ ? kThemeHoveredTile : kThemeDivider);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    const QRect label = labelRect();
    painter.setPen(kThemeText);
    painter.drawText(label, Qt::AlignCenter, painter.fontMetrics().elidedText(entry_.label, Qt::ElideRight, label.width()));
}

void TransitionTile::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
    // QWidget's handler would ignore the press, so it isn't called for the left button and the
    // press stays accepted by this tile.
    pressPos_ = event->position().toPoint();
}

void TransitionTile::mouseMoveEvent(QMouseEvent* event) {
    if (!pressPos_ || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - *pressPos_).manhattanLength() < QApplication::startDragDistance()) return;
    // Cleared before the drag starts: QDrag::exec runs its own event loop and the release may
    // never reach this tile, so an old press could otherwise start a second drag.
    pressPos_.reset();
    startDrag();
}

void TransitionTile::mouseReleaseEvent(QMouseEvent*) { pressPos_.reset(); }

void TransitionTile::startDrag() {
    auto* mime = new QMimeData;
    TransitionTimelineDragPayload{.kind = entry_.kind}.writeTo(*mime);
    // The tile is the drag's parent, so the drag goes if the tile is deleted while it runs; the
    // guarded pointer notices that.
    QPointer<QDrag> drag = new QDrag(this);
    drag->setMimeData(mime);
    // The chip is never shown, only rendered by grab, so it can live on the stack. No layout sizes
    // it, hence the explicit resize.
    TransitionDragFeedback chip(entry_);
    chip.resize(chip.sizeHint());
    drag->setPixmap(chip.grab());
    // The chip's top-left corner rides at the pointer.
    drag->setHotSpot(QPoint(0, 0));

    QPointer<TransitionTile> self(this);
    setDragging(true);
    if (const auto& runner = transitionTileDragRunner()) {
        runner(*drag);
        // With a runner in place QDrag::exec may not have run, so the drag is disposed of here,
        // unless it already went with the tile.
        if (drag) drag->deleteLater();
    } else {
        drag->exec(Qt::CopyAction, Qt::CopyAction);  // Qt disposes of the drag object
    }
    // The panel may have closed during the drag.
    if (self) setDragging(false);
}

// ---- Grid

TransitionTileGrid::TransitionTileGrid(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("transition-tile-grid"));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    for (const TransitionCatalogEntry& entry : transitionCatalog()) tiles_.push_back(new TransitionTile(entry, this));
}

int TransitionTileGrid::heightForWidth(int width) const {
    // Rounds up, so five tiles need three rows, just as six do.
    const int rows = int(tiles_.size() + 1) / 2;
    if (rows == 0) return 0;
    const double tileHeight = std::max(0, width - gap) / 2.0 / aspect;
    // At width 286 with six tiles, a tile is 138 wide and about 102.2 high; three rows and two
    // gaps make 326.7, rounded up to 327 so that the last row fits.
    return int(std::ceil(rows * tileHeight + (rows - 1) * gap));
}

QSize TransitionTileGrid::sizeHint() const { return {286, heightForWidth(286)}; }

void TransitionTileGrid::resizeEvent(QResizeEvent*) {
    const double tileWidth = std::max(0, width() - gap) / 2.0;
    const double tileHeight = tileWidth / aspect;
    for (size_t i = 0; i < tiles_.size(); ++i) {
        const int column = int(i % 2);
        const int row = int(i / 2);
        // Positions stay fractional until each box is rounded, so rounding errors don't add up
        // from row to row. At width 286, index 3 lands in column 1, row 1, at x 148 and y about
        // 112.2.
        const QRectF box(column * (tileWidth + gap), row * (tileHeight + gap), tileWidth, tileHeight);
        tiles_[i]->setGeometry(box.toRect());
    }
}

// ---- Panel

TransitionsPanel::TransitionsPanel(StudioState& studio, QWidget* parent)
    : InspectorPanelFrame(QStringLiteral("Transitions"), 320,
                          [state = QPointer<StudioState>(&studio)] {
                              // The guarded pointer turns closing into a no-op once the studio
                              // state is gone.
                              if (state) state->closePanel();
                          },
                          {}, parent) {
    setObjectName(QStringLiteral("TransitionsPanel"));
    hint_ = themeLabel(hintText(), kThemeFontBody, QFont::Normal, kThemeMuted, this);
    body()->addWidget(hint_);
    grid_ = new TransitionTileGrid(this);
    body()->addWidget(grid_);
}

}  // namespace kestrovan
