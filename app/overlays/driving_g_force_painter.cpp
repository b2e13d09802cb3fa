/*
 * Draws a g-force card in fixed 240 by 280 units and scales it to fit the given box. magnitude()
 * feeds the other answers: highG() picks the colours, dotCentre() places the dot and valueText()
 * prints the number. With no g-force the dial is still painted, but without a dot. shouldRepaint()
 * compares the held value with the previous painter's.
 */
#include "app/overlays/driving_g_force_painter.h"

#include "app/overlays/aviation_gauge_painting.h"
#include "app/overlays/module_text.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

namespace {

// The dial spans x 45 to 195 and y 37 to 187; the cross lines in paint() repeat these numbers, so
// change them together.
const QPointF kPlot(120, 112);
constexpr double kPlotRadius = 75;
constexpr uint32_t kGrey = 0xFF91A7B8;

}  // namespace

std::optional<double> DrivingGForcePainter::magnitude() const {
    if (!gForce_) return std::nullopt;
    return std::hypot(gForce_->lateralG, gForce_->longitudinalG);
}

// Exactly 1.0 does not count as high, and neither does a missing or NaN magnitude.
bool DrivingGForcePainter::highG() const {
    const auto g = magnitude();
    return g && *g > 1.0;
}

std::optional<QPointF> DrivingGForcePainter::dotCentre() const {
    const auto g = magnitude();
    if (!g) return std::nullopt;
    // Up to 1 g the scale is 75 units per g, so 0.5 lateral alone gives (82.5, 112), left of the
    // centre. Above that it shrinks with the magnitude: 2 longitudinal alone gives 2 * 75 / 2 =
    // 75, the bottom of the rim. A large g therefore keeps its direction but never leaves the
    // dial.
    const double m = std::max(finiteOr0(*g), 1.0);
    return kPlot + QPointF(-finiteOr0(gForce_->lateralG), finiteOr0(gForce_->longitudinalG)) * (kPlotRadius / m);
}

QString DrivingGForcePainter::valueText() const {
    const auto g = magnitude();
    if (!g) return QStringLiteral("— G");
    if (!std::isfinite(*g)) return QStringLiteral("-- G");
    return QStringLiteral("%1 G").arg(*g, 0, 'f', 2);
}

QString DrivingGForcePainter::statusText() const {
    return gForce_ ? QStringLiteral("HORIZONTAL G · GPS EST.") : QStringLiteral("GPS NEEDED");
}

double DrivingGForcePainter::cardScale(QSizeF size) { return std::min(size.width() / 240.0, size.height() / 280.0); }

void DrivingGForcePainter::paint(QPainter& canvas, QSizeF size) const {
    // Written as a negated test so that a NaN size is turned away too.
    if (!(size.width() > 0 && size.height() > 0)) return;
    const double k = cardScale(size);
    const QColor accent = argbWithAlpha(highG() ? 0xFFFFBC74 : 0xFF7DE8ED, -1);
    const QColor grey = QColor::fromRgba(kGrey);
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    // Centres the card along the looser side: a 480 by 280 box has scale 1 and a left margin of
    // 120.
    canvas.translate((size.width() - 240 * k) / 2, (size.height() - 280 * k) / 2);
    canvas.scale(k, k);

    QLinearGradient card(0, 0, 240, 280);
    card.setColorAt(0, QColor::fromRgba(0xF020303F));
    card.setColorAt(1, QColor::fromRgba(0xEE09131E));
    canvas.setBrush(card);
    canvas.setPen(QPen(QColor::fromRgba(0xFF405463), 1.0));
    canvas.drawRoundedRect(QRectF(1, 1, 238, 278), 26, 26);

    canvas.setPen(Qt::NoPen);
    canvas.setBrush(QColor::fromRgba(0x55050D15));
    canvas.drawEllipse(kPlot, kPlotRadius, kPlotRadius);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(QColor::fromRgba(0xFF415461), 1.0));
    // Half the dial's radius, which is 0.5 g as long as the magnitude is at most 1.
    canvas.drawEllipse(kPlot, 37.5, 37.5);
    canvas.setPen(QPen(highG() ? QColor::fromRgba(0xFFFFBC74) : QColor::fromRgba(0xFF415461), 1.4));
    canvas.drawEllipse(kPlot, kPlotRadius, kPlotRadius);
    canvas.setPen(QPen(QColor::fromRgba(0xFF30424F), 1.0, Qt::SolidLine, Qt::FlatCap));
    canvas.drawLine(QPointF(45, 112), QPointF(195, 112));
    canvas.drawLine(QPointF(120, 37), QPointF(120, 187));
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(grey);
    canvas.drawEllipse(kPlot, 2, 2);
    canvas.setPen(QPen(argbWithAlpha(kGrey, 0.65), 1.3));
    for (int i = 0; i < 12; ++i) {
        const double a = i * 30.0 * std::numbers::pi / 180.0;
        const QPointF dir(std::cos(a), std::sin(a));
        canvas.drawLine(kPlot + dir * 73, kPlot + dir * 69);
    }
    drawFittedMonoText(canvas, QStringLiteral("BRAKE"), {120, 22}, 11, 214, grey);
    drawFittedMonoText(canvas, QStringLiteral("ACCEL"), {120, 201}, 11, 214, grey);
    drawFittedMonoText(canvas, QStringLiteral("L"), {25, 112}, 13, 214, grey);
    drawFittedMonoText(canvas, QStringLiteral("R"), {215, 112}, 13, 214, grey);
    drawFittedMonoText(canvas, QStringLiteral(".5"), {139, 89}, 9, 214, grey);
    drawFittedMonoText(canvas, QStringLiteral("1 G"), {159, 59}, 9, 214, grey);

    if (const auto dot = dotCentre()) {
        canvas.setPen(Qt::NoPen);
        // Largest and faintest first, so the opaque core ends up on top of its glow.
        for (const auto& [radius, alpha] : {std::pair{13.0, 0.1}, {8.0, 0.24}, {4.8, 1.0}}) {
            QColor c = accent;
            c.setAlphaF(static_cast<float>(alpha));
            canvas.setBrush(c);
            canvas.drawEllipse(*dot, radius, radius);
        }
        canvas.setBrush(QColor::fromRgba(0xFFF5FAFF));
        canvas.drawEllipse(*dot, 2, 2);
    }
    drawFittedMonoText(canvas, valueText(), {120, 237}, 34, 214, gForce_ ? QColor::fromRgba(0xFFF5FAFF) : grey);
    drawFittedMonoText(canvas, statusText(), {120, 264}, 10, 214, highG() ? QColor::fromRgba(0xFFFFBC74) : grey);
    canvas.restore();
}

bool DrivingGForcePainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* p = dynamic_cast<const DrivingGForcePainter*>(&old);
    if (!p) return true;
    if (!gForce_ || !p->gForce_) return gForce_.has_value() != p->gForce_.has_value();
    // Both components are compared, not the magnitude: (1, 0) and (0, 1) print the same number but
    // put the dot elsewhere.
    return paintedValueChanged(gForce_->lateralG, p->gForce_->lateralG) ||
           paintedValueChanged(gForce_->longitudinalG, p->gForce_->longitudinalG);
}

}  // namespace kestrovan
