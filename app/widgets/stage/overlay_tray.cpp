/*
 * Draws a band of overlay cards and turns mouse input on them into callbacks that carry an overlay
 * id. The tray owns the content; its cards keep a pointer to it, build painters from it and paint
 * through a cached picture. New content rebuilds the cards only if the sequence of ids changed,
 * then goes to each card, which redraws when its painter asks. A press on a card ends as a
 * selection or, once the pointer has moved far enough, as a drag whose MIME data the tray can read
 * back when it is dropped there.
 */
#include "app/widgets/stage/overlay_tray.h"

#include "app/map/map_overlay_view.h"
#include "app/util/design_font.h"
#include "app/overlays/overlay_painter_factory.h"
#include "app/overlays/overlay_kind_rules.h"
#include "app/widgets/common/theme.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QEnterEvent>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QApplication>

#include <cmath>

namespace kestrovan {

QString trayOverlayMimeType() { return QStringLiteral("application/x-kestrovan-tray-overlay"); }

// ---- Card

TrayOverlayCard::TrayOverlayCard(OverlayDefinition definition, QWidget* parent)
    : QWidget(parent), definition_(std::move(definition)), close_(new QToolButton(this)) {
    setObjectName(QStringLiteral("tray-card-") + definition_.id);
    setFixedSize(cardWidth, cardHeight);
    setCursor(Qt::OpenHandCursor);
    close_->setObjectName(QStringLiteral("tray-card-close"));
    close_->setText(QStringLiteral("✕"));
    close_->setToolTip(QStringLiteral("Disable overlay"));
    close_->setAutoRaise(true);
    close_->setFixedSize(24, 24);
    close_->move(cardWidth - 28, 4);
    close_->hide();
    // The callback is looked up at click time, so the tray can assign it after construction.
    connect(close_, &QToolButton::clicked, this, [this] {
        if (onClose) onClose();
    });
}

// The comparison runs inside the timer callback, so after a quick enter and leave the last one
// decides. With the card as context object, a deleted card gets no late call.
void TrayOverlayCard::setHover(bool hover) {
    // Applied after the frame, and only when it still differs.
    QTimer::singleShot(0, this, [this, hover] {
        if (hover_ == hover) return;
        hover_ = hover;
        close_->setVisible(hover);
        invalidatePicture();
    });
}

void TrayOverlayCard::enterEvent(QEnterEvent*) { setHover(true); }
void TrayOverlayCard::leaveEvent(QEvent*) { setHover(false); }

void TrayOverlayCard::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) pressAt_ = event->position().toPoint();
}

void TrayOverlayCard::mouseMoveEvent(QMouseEvent* event) {
    if (!pressAt_ || !(event->buttons() & Qt::LeftButton)) return;
    if ((event->position().toPoint() - *pressAt_).manhattanLength() < QApplication::startDragDistance()) return;
    // The press point is copied and cleared before the drag starts, so later moves can't start a
    // second drag and a later release doesn't count as a click.
    const QPoint grab = *pressAt_;
    pressAt_.reset();
    runDrag(grab);
}

// A click needs a press that never became a drag and a release inside the card; releasing outside
// cancels it.
void TrayOverlayCard::mouseReleaseEvent(QMouseEvent* event) {
    if (pressAt_ && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()) && onSelect) onSelect();
    pressAt_.reset();
}

QPixmap TrayOverlayCard::dragPixmap() const {
    const QPixmap card = const_cast<TrayOverlayCard*>(this)->grab();
    QPixmap faded(card.size());
    // The pixmap's size is in device pixels. Without the same ratio the card would be drawn at the
    // wrong scale on a high-density screen.
    faded.setDevicePixelRatio(card.devicePixelRatio());
    faded.fill(Qt::transparent);
    QPainter painter(&faded);
    painter.setOpacity(0.95);
    painter.drawPixmap(0, 0, card);
    return faded;
}

void TrayOverlayCard::runDrag(QPoint grabPoint) {
    dragging_ = true;
    invalidatePicture();
    if (startDrag) {
        startDrag(*this, grabPoint);
    } else {
        auto* drag = new QDrag(this);
        auto* mime = new QMimeData();
        // The id travels twice, under the tray's own type and as plain text; dropEvent prefers the
        // first.
        mime->setData(trayOverlayMimeType(), definition_.id.toUtf8());
        mime->setText(definition_.id);
        drag->setMimeData(mime);
        drag->setPixmap(dragPixmap());
        drag->setHotSpot(grabPoint);
        // Blocks in a nested event loop until the drop or cancel, so dragging_ stays set, and the
        // card dimmed, for the whole drag.
        drag->exec(Qt::MoveAction | Qt::CopyAction);
    }
    dragging_ = false;
    invalidatePicture();
}

QRectF TrayOverlayCard::overlayArea() const { return QRectF(10, 42, width() - 20, height() - 52); }

// Fits the preview's aspect ratio into the area, first by width, then by height if that is too
// tall. In the 204 × 120 area, aspect 2 gives 204 × 102; aspect 1 would give 204 × 204 and becomes
// 120 × 120. A ratio of zero or below counts as 1.
QSizeF TrayOverlayCard::overlaySize() const {
    const QRectF area = overlayArea();
    const double aspect = definition_.previewAspectRatio > 0 ? definition_.previewAspectRatio : 1.0;
    QSizeF size(area.width(), area.width() / aspect);
    if (size.height() > area.height()) size = QSizeF(area.height() * aspect, area.height());
    return size;
}

OverlayPainterRequest TrayOverlayCard::requestFor(const OverlayTrayContent& content) const {
    OverlayPainterRequest request;
    request.overlayId = definition_.id;
    request.settings = content.settings;
    request.snapshot = content.snapshot;
    request.trackPoints = content.trackPoints;
    request.altitudeProfile = content.altitudeProfile;
    return request;
}

std::unique_ptr<CanvasPainter> TrayOverlayCard::painterFor(const OverlayTrayContent& content) const {
    OverlayPainterRequest request = requestFor(content);
    // A map card shows a basemap only when the provider already holds one; it never builds.
    if (overlayKindRules(definition_.id).drawsMapBasemap) {
        const std::shared_ptr<MapBasemapLease> basemap = MapOverlayView::cachedLeaseFor(
            overlaySize(), devicePixelRatioF(), request.settings.mapSettings, request.snapshot, request.trackPoints);
        if (basemap) request.mapBasemap = basemap->basemap();
    }
    return createOverlayPainter(request);
}

bool TrayOverlayCard::takePainter(std::unique_ptr<CanvasPainter> next) {
    // The new painter is compared with the held one, so this must come before the move. A missing
    // painter on either side always asks for a repaint.
    const bool repaint = !painterSet_ || !overlay_ || !next || next->shouldRepaint(*overlay_);
    // Replaced even when no repaint is needed, so the next comparison is against the latest
    // content.
    overlay_ = std::move(next);
    painterSet_ = true;
    if (repaint) picture_.invalidate();
    return repaint;
}

void TrayOverlayCard::setContent(const OverlayTrayContent& content) {
    // Only the address is kept: the content must outlive the card's use of it and stay in place.
    // The tray passes its own member.
    content_ = &content;
    if (takePainter(painterFor(content))) update();
}

// For hover and drag changes, which the painter's repaint rule doesn't see.
void TrayOverlayCard::invalidatePicture() {
    picture_.invalidate();
    update();
}

void TrayOverlayCard::paintCard(QPainter& painter) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(dragging_ ? 0.35 : 1.0);
    // Half a pixel inwards, so that a one-pixel border falls on whole pixels.
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(hover_ ? kThemeAccent : QColor(255, 255, 255, 28), hover_ ? 1.5 : 1));
    painter.setBrush(kThemeSurface);
    painter.drawRoundedRect(box, 10, 10);
    painter.setPen(kThemeText);
    painter.setFont(designFont(kThemeFontBody, QFont::Bold));
    // Ends at x = 190, left of the close button, which starts at 196.
    const QRect labelRect(10, 6, width() - 44, 34);
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap,
                     QFontMetrics(painter.font()).elidedText(definition_.label, Qt::ElideRight, labelRect.width() * 2));
    if (!content_ || !overlay_) return;
    const QRectF area = overlayArea();
    const QSizeF size = overlaySize();
    painter.save();
    painter.setClipRect(area);
    // Centres the overlay: a 120 × 120 one in the area around (112, 102) starts at (52, 42).
    painter.translate(area.center() - QPointF(size.width() / 2, size.height() / 2));
    overlay_->paint(painter, size);
    painter.restore();
}

// The result of takePainter can be ignored here, since an invalidated picture is redrawn by the
// draw call below.
void TrayOverlayCard::paintEvent(QPaintEvent*) {
    // The provider may have come to hold a basemap for the map since its content came.
    if (content_ && overlayKindRules(definition_.id).drawsMapBasemap) takePainter(painterFor(*content_));
    // The card draws again only when its painter's repaint rule, the hover or the drag asks.
    QPainter painter(this);
    picture_.draw(painter, size(), devicePixelRatioF(), [this](QPainter& p) { paintCard(p); });
}

// ---- Tray

OverlayTray::OverlayTray(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("overlay-tray"));
    setFixedHeight(bandHeight);
    setAcceptDrops(true);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidgetResizable(true);
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    row_ = new QWidget();
    rowLayout_ = new QHBoxLayout(row_);
    rowLayout_->setContentsMargins(12, 0, 12, 0);
    rowLayout_->setSpacing(10);
    // This stretch stays the last item and keeps the cards to the left; setContent inserts in
    // front of it.
    rowLayout_->addStretch(1);
    scroll_->setWidget(row_);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 16, 0, 16);
    layout->addWidget(scroll_);
}

// The layout is the only record of the cards and their order. The stretch has no widget, so the
// cast skips it.
std::vector<TrayOverlayCard*> OverlayTray::cards() const {
    std::vector<TrayOverlayCard*> out;
    for (int i = 0; i < rowLayout_->count(); ++i)
        if (auto* card = qobject_cast<TrayOverlayCard*>(rowLayout_->itemAt(i)->widget())) out.push_back(card);
    return out;
}

TrayOverlayCard* OverlayTray::card(const QString& overlayId) const {
    for (TrayOverlayCard* card : cards())
        if (card->definition().id == overlayId) return card;
    return nullptr;
}

void OverlayTray::setContent(OverlayTrayContent content) {
    // Assigned in place, so the pointers held by existing cards now lead to the new content.
    content_ = std::move(content);
    std::vector<TrayOverlayCard*> existing = cards();
    bool same = existing.size() == content_.overlays.size();
    // Only ids and their order count: going from a, b to b, a rebuilds, while new settings or
    // telemetry keep the cards with their hover and drag state.
    for (size_t i = 0; same && i < existing.size(); ++i) same = existing[i]->definition().id == content_.overlays[i].id;
    if (!same) {
        for (TrayOverlayCard* card : existing) {
            // A card may be the one whose drag or button led here.
            rowLayout_->removeWidget(card);
            // Removal from the layout doesn't hide a widget, and deletion comes later, so it would
            // otherwise stay visible until then.
            card->hide();
            card->deleteLater();
        }
        for (const OverlayDefinition& definition : content_.overlays) {
            auto* card = new TrayOverlayCard(definition, row_);
            // Copied for the callbacks, because the definition belongs to a list that the next
            // setContent replaces.
            const QString id = definition.id;
            card->onClose = [this, id] {
                if (onClose) onClose(id);
            };
            card->onSelect = [this, id] {
                if (onSelect) onSelect(id);
            };
            rowLayout_->insertWidget(rowLayout_->count() - 1, card);
        }
    }
    for (TrayOverlayCard* card : cards()) card->setContent(content_);
}

void OverlayTray::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x0B, 0x11, 0x1C));
    painter.fillRect(QRect(0, 0, width(), dragHover_ ? 2 : 1), dragHover_ ? kThemeAccent : QColor(255, 255, 255, 24));
}

void OverlayTray::dragEnterEvent(QDragEnterEvent* event) {
    // Ignoring the event refuses the drag. Plain text is enough, since dropEvent can take the id
    // from it.
    if (!event->mimeData()->hasFormat(trayOverlayMimeType()) && !event->mimeData()->hasText()) return;
    event->acceptProposedAction();
    dragHover_ = true;
    update();
}

void OverlayTray::dragLeaveEvent(QDragLeaveEvent*) {
    dragHover_ = false;
    update();
}

void OverlayTray::dropEvent(QDropEvent* event) {
    // A drop is not followed by a leave event, so the highlight has to be cleared here too.
    dragHover_ = false;
    update();
    const QMimeData* mime = event->mimeData();
    const QString id = mime->hasFormat(trayOverlayMimeType()) ? QString::fromUtf8(mime->data(trayOverlayMimeType())) : mime->text();
    if (id.isEmpty()) return;
    event->acceptProposedAction();
    if (onDropToTray) onDropToTray(id);
}

}  // namespace kestrovan
