/*
 * Picks the colours of audio clip boxes and draws what lies inside media shapes: placeholder bars,
 * real peaks and fade ramps. The paint methods draw from (0, 0) to the given size, so the caller
 * must first move the painter to the shape's corner. They return early on an empty size, and
 * restore the pen they change. Placeholder and peaks share one centre line, so the waveform keeps
 * its position when peaks replace the bars.
 */
#include "app/widgets/timeline_panel/timeline_audio_painters.h"

#include "app/widgets/common/theme.h"
#include "app/widgets/timeline_panel/timeline_paint.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrovan {

namespace {

QPen barPen(const QColor& color, double width) {
    QPen pen(color, width);
    pen.setCapStyle(Qt::RoundCap);
    return pen;
}

}  // namespace

// The flags rank differently per part: muted decides the fill even on a doomed clip, doomed beats
// selected for the border, and the handle colour follows selection alone.
AudioClipDecoration audioClipDecoration(bool selected, bool doomed, bool muted) {
    AudioClipDecoration d;
    d.fill = muted ? rgba(kThemeDividerRgb, 0.7) : rgba(0xFF134E4A, doomed ? 0.5 : 1.0);
    if (doomed) {
        d.border = kThemeErrorText;
        d.borderWidth = 2;
    } else if (selected) {
        d.border = kThemeAccent;
        d.borderWidth = 2;
    } else {
        d.border = QColor::fromRgba(0xFF115E59);
        d.borderWidth = 1;
    }
    d.labelColor = muted ? kThemeMuted : QColor(Qt::white);
    d.handleColor = QColor::fromRgba(selected ? kThemeAccentRgb : 0xFF5EEAD4);
    return d;
}

// Hashes seed plus rounded x into 0.08 up to just under 0.30. Seed 0 at x 0 gives 49297 / 233280,
// about 0.211, so 0.126 of the height.
double AudioWaveformPlaceholderPainter::barHalfFraction(int64_t seed, double x) {
    // 64-bit arithmetic on purpose: a large seed wraps the same way on every repaint.
    const int64_t n = int64_t(uint64_t(seed + int64_t(std::llround(x))) * 9301u + 49297u);
    int64_t m = n % 233280;
    // The remainder takes the sign of n, so a wrapped negative value is shifted back into range.
    if (m < 0) m += 233280;
    const double r = double(m) / 233280.0;
    return 0.08 + 0.22 * r;
}

void AudioWaveformPlaceholderPainter::paint(QPainter& painter, QSizeF size) const {
    const double w = size.width(), h = size.height();
    if (!(w > 0) || !(h > 0)) return;
    if (loading) {
        painter.fillRect(QRectF(0, 0, w, h), rgba(kThemeBorderRgb, 0.35));
        return;
    }
    painter.save();
    painter.setPen(barPen(muted ? rgba(kThemeDisabledTextRgb, 0.35) : rgba(0xFF5EEAD4, 0.55), 1.2));
    const double centre = 0.62 * h;
    // Bars depend on their distance from the left edge, so widening a clip adds bars without
    // altering those already there.
    for (double x = 0; x < w; x += 4) {
        const double half = barHalfFraction(seed, x) * h;
        painter.drawLine(QPointF(x, centre - half), QPointF(x, centre + half));
    }
    painter.restore();
}

void AudioWaveformPeaksPainter::paint(QPainter& painter, QSizeF size) const {
    if (!peaks || peaks->empty()) return;
    const double w = size.width(), h = size.height();
    if (!(w > 0) || !(h > 0)) return;
    painter.save();
    painter.setPen(barPen(muted ? rgba(kThemeDisabledTextRgb, 0.45) : rgba(0xFF5EEAD4, 0.75), 1.4));
    // Each peak gets an equal slot with its bar in the middle: 50 peaks over 200 px make 4 px
    // slots with bars at 2, 6, 10.
    const double slot = w / double(peaks->size());
    const double centre = 0.62 * h;
    for (size_t i = 0; i < peaks->size(); ++i) {
        const double x = double(i) * slot + slot / 2;
        const double half = (*peaks)[i] * h * 0.42;
        painter.drawLine(QPointF(x, centre - half), QPointF(x, centre + half));
    }
    painter.restore();
}

// The shaded triangle's long side is the ramp, stroked afterwards so that the line lies on top of
// the shade.
void FadeRampPainter::paint(QPainter& painter, QSizeF size) const {
    const double w = size.width(), h = size.height();
    if (!(w > 0) || !(h > 0)) return;
    painter.save();
    QPainterPath shade;
    if (atStart) {
        shade.moveTo(0, h);
        shade.lineTo(0, 0);
        shade.lineTo(w, 0);
    } else {
        shade.moveTo(0, 0);
        shade.lineTo(w, 0);
        shade.lineTo(w, h);
    }
    shade.closeSubpath();
    painter.fillPath(shade, rgba(kThemeBlackRgb, 0.45));
    QPen pen = selected ? QPen(kThemeAccent, 1.8) : QPen(rgba(kThemeWhiteRgb, 0.5), 1.2);
    painter.setPen(pen);
    if (atStart) painter.drawLine(QPointF(0, h), QPointF(w, 0));
    else painter.drawLine(QPointF(0, 0), QPointF(w, h));
    painter.restore();
}

}  // namespace kestrovan
