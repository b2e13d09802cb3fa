/*
 * Paints the gradient look of the AI controls. The mask, sparkle and text widgets work in two
 * steps: they draw in white on a transparent canvas at the screen's pixel ratio, then
 * aiGradientMasked replaces the white with the gradient and the result is copied to the widget.
 * The border and the button need no canvas and use aiGradient directly as a brush. The button
 * derives its enabled state from its action and its busy flag, and a timer turns its spinner while
 * it is busy.
 */
#include "app/widgets/inspector/ai_identity.h"

#include "app/util/design_font.h"
#include "app/widgets/common/dialog_presenter.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/common/theme.h"

#include <QDialog>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrovan {

QLinearGradient aiGradient(const QRectF& box) {
    QLinearGradient gradient(box.topLeft(), box.bottomRight());
    gradient.setColorAt(0.0, kThemeAccent);
    gradient.setColorAt(0.52, QColor::fromRgba(0xFF818CF8));
    gradient.setColorAt(1.0, QColor::fromRgba(0xFFE879F9));
    gradient.setSpread(QGradient::PadSpread);
    return gradient;
}

QImage aiGradientMasked(const QImage& white) {
    QImage out = white.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QPainter p(&out);
    // SourceIn keeps the alpha already in the image and takes the colour from the fill, so
    // antialiased edges stay soft and transparent areas stay empty.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // The painter works in logical units while width() counts device pixels: a 28-pixel image at
    // ratio 2 needs a box 14 wide. Without the division the gradient would be stretched and only
    // its first part would show.
    const QRectF box(0, 0, out.width() / out.devicePixelRatio(), out.height() / out.devicePixelRatio());
    p.fillRect(box, aiGradient(box));
    return out;
}

namespace {

// Each side is a curve from tip to tip whose control point lies almost at the centre, which pulls
// the side inwards. With radius 10 the waist is 2.8 and the control points sit 0.84 from the
// centre on both axes, so a side passes about 2.9 from it on each axis.
QPainterPath aiFourPointStar(QPointF centre, double radius) {
    const double waist = radius * 0.28;
    QPainterPath path;
    path.moveTo(centre.x(), centre.y() - radius);
    path.quadTo(centre.x() + waist * 0.3, centre.y() - waist * 0.3, centre.x() + radius, centre.y());
    path.quadTo(centre.x() + waist * 0.3, centre.y() + waist * 0.3, centre.x(), centre.y() + radius);
    path.quadTo(centre.x() - waist * 0.3, centre.y() + waist * 0.3, centre.x() - radius, centre.y());
    path.quadTo(centre.x() - waist * 0.3, centre.y() - waist * 0.3, centre.x(), centre.y() - radius);
    path.closeSubpath();
    return path;
}

QImage aiWhiteCanvas(QSize size, qreal dpr) {
    QImage image(size * dpr, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(dpr);
    // A new QImage holds uninitialised memory, and leftover alpha would show up as gradient after
    // masking.
    image.fill(Qt::transparent);
    return image;
}

}  // namespace

void paintAiSparkle(QPainter& painter, const QRectF& box, const QBrush& brush) {
    // The stars are placed in a square on the shorter side, anchored at the top-left corner, so a
    // box that is not square leaves its rest empty. For a side of 14 the large star has its centre
    // at (5.88, 8.12) and radius 5.6.
    const double s = std::min(box.width(), box.height());
    const QPointF o = box.topLeft();
    QPainterPath path = aiFourPointStar(o + QPointF(s * 0.42, s * 0.58), s * 0.40);
    path.addPath(aiFourPointStar(o + QPointF(s * 0.80, s * 0.22), s * 0.20));
    path.addPath(aiFourPointStar(o + QPointF(s * 0.84, s * 0.80), s * 0.13));
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(brush);
    painter.drawPath(path);
    painter.restore();
}

// ---- AiGradientMask

AiGradientMask::AiGradientMask(QWidget* child, QWidget* parent) : QWidget(parent), child_(child) {
    child_->setParent(this);
    // The child is drawn here, through the gradient, never on its own.
    child_->setAttribute(Qt::WA_DontShowOnScreen);
    // setParent hides a widget, so the child has to be shown again; the attribute above keeps it
    // off the screen.
    child_->show();
}

QSize AiGradientMask::sizeHint() const { return child_->sizeHint(); }

void AiGradientMask::resizeEvent(QResizeEvent*) { child_->resize(size()); }

void AiGradientMask::paintEvent(QPaintEvent*) {
    QImage white = aiWhiteCanvas(size(), devicePixelRatioF());
    // DrawChildren alone leaves out the window background, which would otherwise make the whole
    // rectangle opaque and turn it into a solid block of gradient.
    child_->render(&white, QPoint(), QRegion(), QWidget::DrawChildren);
    QPainter p(this);
    p.drawImage(QPointF(0, 0), aiGradientMasked(white));
}

// ---- AiSparkle

AiSparkle::AiSparkle(int size, QWidget* parent) : QWidget(parent) {
    setFixedSize(size, size);
    // Mouse events go to the widget underneath, so the icon does not block clicks on the control
    // that holds it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void AiSparkle::paintEvent(QPaintEvent*) {
    QImage white = aiWhiteCanvas(size(), devicePixelRatioF());
    {
        // The inner block ends this painter before the canvas is read as a mask.
        QPainter w(&white);
        paintAiSparkle(w, QRectF(QPointF(0, 0), QSizeF(size())), Qt::white);
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), aiGradientMasked(white));
}

// ---- AiGradientText

AiGradientText::AiGradientText(const QString& text, double fontPixels, QWidget* parent)
    : QWidget(parent), text_(text), font_(designFont(fontPixels, QFont::Bold)) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

void AiGradientText::setText(const QString& text) {
    if (text == text_) return;
    text_ = text;
    // The size hint depends on the text, so the layout has to ask for it again; update() covers
    // the case where the size stays the same.
    updateGeometry();
    update();
}

QSize AiGradientText::sizeHint() const {
    const QFontMetricsF m(font_);
    // Rounded up with one pixel to spare, so that text given its full hint is not elided: an
    // advance of 41.2 gives 43.
    return QSize(int(std::ceil(m.horizontalAdvance(text_))) + 1, int(std::ceil(m.height())));
}

// A width of 0 lets a layout squeeze the text below its hint; paintEvent then shortens it with an
// ellipsis.
QSize AiGradientText::minimumSizeHint() const { return QSize(0, sizeHint().height()); }

void AiGradientText::paintEvent(QPaintEvent*) {
    QImage white = aiWhiteCanvas(size(), devicePixelRatioF());
    {
        QPainter w(&white);
        w.setFont(font_);
        w.setPen(Qt::white);
        const QString shown = QFontMetricsF(font_).elidedText(text_, Qt::ElideRight, width());
        w.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
    }
    QPainter p(this);
    p.drawImage(QPointF(0, 0), aiGradientMasked(white));
}

// ---- AiGradientBorder

AiGradientBorder::AiGradientBorder(double radius, QColor fillColor, int padding, double borderWidth, QWidget* parent)
    : QWidget(parent), radius_(radius), fill_(fillColor), borderWidth_(borderWidth) {
    auto* layout = new QHBoxLayout(this);
    // A fractional ring takes a whole pixel here so children never touch it: padding 4 with a ring
    // of 1.5 gives 6.
    const int inset = padding + int(std::ceil(borderWidth));
    layout->setContentsMargins(inset, inset, inset, inset);
    layout->setSpacing(0);
}

// Less than the outer radius by the ring's width, so the ring is equally thick around the corners:
// 8 with a ring of 1 gives 7. A ring wider than the radius gives square inner corners. The radius
// must not be negative, as it is the upper bound of the clamp.
double AiGradientBorder::innerRadius() const { return std::clamp(radius_ - borderWidth_, 0.0, radius_); }

// The ring is what remains of a full gradient box after the fill is painted over its middle, so a
// translucent fill lets the gradient show through.
void AiGradientBorder::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QRectF outer(rect());
    p.setBrush(aiGradient(outer));
    p.drawRoundedRect(outer, radius_, radius_);
    const QRectF inner = outer.adjusted(borderWidth_, borderWidth_, -borderWidth_, -borderWidth_);
    p.setBrush(fill_);
    const double r = innerRadius();
    if (r <= 0) {
        p.setRenderHint(QPainter::Antialiasing, false);
        p.drawRect(inner);
    } else {
        p.drawRoundedRect(inner, r, r);
    }
}

// ---- AiGradientButton

AiGradientButton::AiGradientButton(const QString& label, std::function<void()> onPressed, QWidget* parent)
    : QAbstractButton(parent), spin_(new QTimer(this)) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFont(designFont(12.5, QFont::Bold));
    spin_->setInterval(16);
    connect(spin_, &QTimer::timeout, this, [this] {
        // 12 degrees every 16 ms is 30 steps, or about half a second, for a full turn.
        spinAngle_ = (spinAngle_ + 12) % 360;
        update();
    });
    connect(this, &QAbstractButton::clicked, this, [this] {
        if (onPressed_ && !busy_) onPressed_();
    });
    // Set through the setter so that a button made without an action starts out disabled.
    setOnPressed(std::move(onPressed));
}

void AiGradientButton::setOnPressed(std::function<void()> onPressed) {
    onPressed_ = std::move(onPressed);
    syncEnabled();
}

void AiGradientButton::setBusy(bool busy) {
    if (busy == busy_) return;
    busy_ = busy;
    if (busy_) spin_->start();
    else spin_->stop();
    syncEnabled();
    update();
}

// The one place that decides the enabled state; a setEnabled call from outside lasts only until
// the next change of action or busy flag.
void AiGradientButton::syncEnabled() { setEnabled(onPressed_ != nullptr && !busy_); }

QSize AiGradientButton::sizeHint() const {
    const QFontMetricsF m(font());
    // Margins of 16, the icon, a gap of 7 and the label: a label 60 wide gives 113. paintEvent
    // subtracts the same amounts, so both must change together.
    return QSize(int(std::ceil(16 + iconSide + 7 + m.horizontalAdvance(text()) + 16)), int(std::ceil(std::max<double>(iconSide, m.height()) + 20)));
}

void AiGradientButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(drawnOpacity());
    const QRectF box(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(aiGradient(box));
    p.drawRoundedRect(box, 8, 8);
    if (isDown()) p.fillRect(box, QColor(255, 255, 255, 40));

    const QColor ink = kThemeAiOnAccent;
    const QFontMetricsF m(font());
    const double available = std::max(0.0, box.width() - 32 - iconSide - 7);
    const QString label = m.elidedText(text(), Qt::ElideRight, available);
    const double contentWidth = iconSide + 7 + m.horizontalAdvance(label);
    const double x = box.center().x() - contentWidth / 2;
    const QRectF icon(x, box.center().y() - iconSide / 2.0, iconSide, iconSide);
    if (busy_) {
        QPen pen(ink, 2);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // Qt counts arcs in sixteenths of a degree, anticlockwise, so the negative start angle
        // turns the three-quarter arc clockwise. The inset of 1 keeps the 2-pixel pen inside the
        // icon box.
        p.drawArc(icon.adjusted(1, 1, -1, -1), -spinAngle_ * 16, 270 * 16);
    } else {
        paintAiSparkle(p, icon, ink);
    }
    p.setPen(ink);
    p.setFont(font());
    p.drawText(QRectF(icon.right() + 7, box.top(), m.horizontalAdvance(label) + 1, box.height()),
               Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, label);
}

QVBoxLayout* aiQuestionLayout(QDialog* dialog, const QString& objectName, const QString& title, int width) {
    dialog->setObjectName(objectName);
    QFrame* panel = makeDialogPanel(dialog, QSize(width, 0), kThemeCard, kThemeRadiusDialog);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(20, 18, 20, 16);
    layout->setSpacing(kThemeSpacingLarge);
    layout->addWidget(themeLabel(title, 16, QFont::Bold, kThemeText, panel));
    return layout;
}

}  // namespace kestrovan
