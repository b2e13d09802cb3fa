/*
 * Draws a stopwatch at one clip time in one of three designs. paint scales a fixed design box into
 * the given size and centres it, so the design methods work in constant design units. The hands,
 * the texts and the stopped mark derive from reading(), which is worked out anew from the data and
 * the time on each call. The shared helpers leave their pen or brush set on the canvas, so a
 * drawing step has to set what it needs itself.
 */
#include "app/overlays/stopwatch_overlay_painter.h"

#include "app/overlays/module_text.h"

#include <QLinearGradient>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

namespace {

constexpr uint32_t kInk = 0xFFFFF8ED;
constexpr uint32_t kCaption = 0xFFB6C6CD;
constexpr double kTwoPi = 2 * std::numbers::pi;

// With y pointing down, growing angles turn clockwise and -π/2 is straight up. A negative radius
// lands on the opposite side of the centre.
QPointF polar(QPointF c, double r, double angle) { return c + QPointF(r * std::cos(angle), r * std::sin(angle)); }

void line(QPainter& canvas, QPointF from, QPointF to, const QColor& colour, double width) {
    canvas.setPen(QPen(colour, width, Qt::SolidLine, Qt::FlatCap));
    canvas.drawLine(from, to);
}

// The fine dial has 60 marks with every fifth one major, the coarse dial 12 with every third one
// major. Marks grow inwards from r, so r is the outer edge.
void ticks(QPainter& canvas, QPointF c, double r, bool fine) {
    const int count = fine ? 60 : 12;
    const int majorEvery = fine ? 5 : 3;
    for (int i = 0; i < count; ++i) {
        const bool major = i % majorEvery == 0;
        // Starts at 12 o'clock: mark 15 of 60 comes out at angle 0, which is 3 o'clock.
        const double a = kTwoPi * i / count - std::numbers::pi / 2;
        line(canvas, polar(c, major ? r - 14 : r - 8, a), polar(c, r, a),
             QColor::fromRgba(major ? 0xFFD1DCDF : 0xFF6B818D), major ? 2.8 : 1.6);
    }
}

}  // namespace

StopwatchOverlayPainter::StopwatchOverlayPainter(StopwatchOverlayData data, double timeMs)
    : data_(std::move(data)), timeMs_(timeMs) {}

// The coordinates in the paint methods are written for these boxes, so a change here means moving
// the drawing too.
QSizeF StopwatchOverlayPainter::designSize(StopwatchDesign design) {
    return design == StopwatchDesign::strip ? QSizeF(260, 100) : QSizeF(240, 240);
}

// The smaller ratio keeps the whole box visible, and the spare room is split evenly. A strip in
// 520 × 300 gets scale 2 and offset (0, 50). An empty or NaN size returns scale 0, which paint
// takes as nothing to draw.
StopwatchOverlayPainter::Fit StopwatchOverlayPainter::fit(QSizeF size) const {
    if (!(size.width() > 0 && size.height() > 0)) return {};
    const QSizeF box = designSize(data_.design);
    const double s = std::min(size.width() / box.width(), size.height() / box.height());
    return {s, {(size.width() - box.width() * s) / 2, (size.height() - box.height() * s) / 2}};
}

// Adding a full minute and taking the remainder again brings negative times into range: -15000
// becomes 45000, three quarters of a turn, which is 9 o'clock. 15000 gives angle 0, 3 o'clock.
// Non-finite times count as 0.
double StopwatchOverlayPainter::secondHandAngle() const {
    const double elapsed = std::isfinite(reading().elapsedMs) ? reading().elapsedMs : 0.0;
    return std::fmod(std::fmod(elapsed, 60000) + 60000, 60000) / 60000 * kTwoPi - std::numbers::pi / 2;
}

// Same wrapping over 3600000 ms, so the hand creeps continuously; a quarter of an hour points to 3
// o'clock.
double StopwatchOverlayPainter::minuteHandAngle() const {
    const double elapsed = std::isfinite(reading().elapsedMs) ? reading().elapsedMs : 0.0;
    return std::fmod(std::fmod(elapsed, 3600000) + 3600000, 3600000) / 3600000 * kTwoPi - std::numbers::pi / 2;
}

QString StopwatchOverlayPainter::wholeText() const {
    return formatStopwatchTime(StopwatchPrecision::seconds, reading().elapsedMs);
}

// Cuts the length of the whole-second text off the front of the full text, which relies on both
// formats having equally long leading parts. If the whole part has 5 characters and the full text
// 8, the last 3 remain. At seconds precision there is no fraction.
QString StopwatchOverlayPainter::fractionText() const {
    if (data_.precision == StopwatchPrecision::seconds) return {};
    return formatStopwatchTime(data_.precision, reading().elapsedMs).mid(wholeText().size());
}

// Being stopped is not enough for STOPPED: a halted watch with an elapsed time of 0 or less reads
// READY.
QString StopwatchOverlayPainter::statusText() const {
    const StopwatchReading r = reading();
    if (r.running) return QStringLiteral("TIME");
    return r.elapsedMs > 0 ? QStringLiteral("STOPPED") : QStringLiteral("READY");
}

// The compact design moves the digits up by 12 units when a fraction is drawn below them. The
// detailed value matches the literal position used in paintDetailed.
QPointF StopwatchOverlayPainter::wholeTextCentre() const {
    switch (data_.design) {
    case StopwatchDesign::strip: return {165, 38};
    case StopwatchDesign::detailed: return {120, 163};
    case StopwatchDesign::compact: break;
    }
    return {120, data_.precision == StopwatchPrecision::seconds ? 120.0 : 108.0};
}

void StopwatchOverlayPainter::paint(QPainter& canvas, QSizeF size) const {
    const Fit f = fit(size);
    if (!(f.scale > 0)) return;
    canvas.save();
    canvas.setRenderHint(QPainter::Antialiasing);
    // The offset is in units of the paint box, so it has to be applied before the scale.
    canvas.translate(f.offset);
    canvas.scale(f.scale, f.scale);
    switch (data_.design) {
    case StopwatchDesign::compact: paintCompact(canvas); break;
    case StopwatchDesign::strip: paintStrip(canvas); break;
    case StopwatchDesign::detailed: paintDetailed(canvas); break;
    }
    canvas.restore();
}

namespace {

QColor backdrop(uint32_t argb, double opacity) { return argbWithAlpha(argb, opacity); }

// The rim is a diagonal gradient disc, and a face 5 units smaller is laid over it, leaving a ring.
// With partial opacity the rim shows through the face.
void bezel(QPainter& canvas, QPointF c, double r, double opacity) {
    QLinearGradient gradient(c - QPointF(r, r), c + QPointF(r, r));
    gradient.setColorAt(0, backdrop(0xFF647580, opacity));
    gradient.setColorAt(1.0 / 3, backdrop(0xFF17212B, opacity));
    gradient.setColorAt(2.0 / 3, backdrop(0xFF060B10, opacity));
    gradient.setColorAt(1, backdrop(0xFF52636E, opacity));
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(gradient);
    canvas.drawEllipse(c, r, r);
    canvas.setBrush(backdrop(0xFF0E1922, opacity));
    canvas.drawEllipse(c, r - 5, r - 5);
    canvas.setBrush(Qt::NoBrush);
    canvas.setPen(QPen(backdrop(0xFF73848D, opacity), 0.8));
    canvas.drawEllipse(c, r - 5, r - 5);
}

}  // namespace

void StopwatchOverlayPainter::paintCompact(QPainter& canvas) const {
    const QPointF c(120, 120);
    const double opacity = std::clamp(data_.backgroundOpacity, 0.0, 1.0);
    const QColor accent = QColor::fromRgba(data_.accentColor);
    const double a = secondHandAngle();
    bezel(canvas, c, 118, opacity);
    ticks(canvas, c, 105, false);
    canvas.setPen(QPen(accent, 4, Qt::SolidLine, Qt::RoundCap));
    canvas.setBrush(Qt::NoBrush);
    const double degrees = 180 / std::numbers::pi;
    // drawArc counts sixteenths of a degree counterclockwise, while the hand's angle is in radians
    // clockwise, hence the minus signs. The arc starts 0.38 rad (about 22 degrees) behind the hand
    // and sweeps clockwise up to it. The rectangle's radius of 108 is also the dot's, so the dot
    // sits on the arc's end.
    canvas.drawArc(QRectF(12, 12, 216, 216), static_cast<int>(std::lround(-(a - 0.38) * degrees * 16)),
                   static_cast<int>(std::lround(-0.38 * degrees * 16)));
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(accent);
    canvas.drawEllipse(polar(c, 108, a), 3.8, 3.8);
    drawFittedMonoText(canvas, wholeText(), wholeTextCentre(), 50, 187, QColor::fromRgba(kInk));
    if (data_.precision != StopwatchPrecision::seconds)
        drawFittedMonoText(canvas, fractionText(), {120, 155}, 31, 100, accent);
    const StopwatchReading r = reading();
    // The bar marks a watch that was stopped with time on it; a running or unstarted one has none.
    if (!r.running && r.elapsedMs > 0) line(canvas, {102, 187}, {138, 187}, accent, 3);
}

void StopwatchOverlayPainter::paintStrip(QPainter& canvas) const {
    const double opacity = std::clamp(data_.backgroundOpacity, 0.0, 1.0);
    const QColor accent = QColor::fromRgba(data_.accentColor);
    QLinearGradient card(0, 1, 0, 99);
    card.setColorAt(0, backdrop(0xFF30424F, opacity));
    card.setColorAt(1, backdrop(0xFF0C151D, opacity));
    canvas.setBrush(card);
    canvas.setPen(QPen(backdrop(0xFF7A8D97, opacity), 1.5));
    // The 1-unit inset keeps the outer half of the 1.5-unit border inside the design box.
    canvas.drawRoundedRect(QRectF(1, 1, 258, 98), 17, 17);
    const QPointF d(40, 50);
    bezel(canvas, d, 29, opacity);
    ticks(canvas, d, 22, false);
    line(canvas, d, polar(d, 19, secondHandAngle()), accent, 2);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(QColor::fromRgba(kInk));
    canvas.drawEllipse(d, 3, 3);
    drawFittedMonoText(canvas, wholeText(), wholeTextCentre(), 43, 170, QColor::fromRgba(kInk));
    drawFittedMonoText(canvas, statusText(), {119, 74}, 13, 80, QColor::fromRgba(kCaption));
    drawFittedMonoText(canvas, fractionText(), {216, 73}, 23, 60, accent);
}

void StopwatchOverlayPainter::paintDetailed(QPainter& canvas) const {
    const QPointF c(120, 120);
    const double opacity = std::clamp(data_.backgroundOpacity, 0.0, 1.0);
    const QColor accent = QColor::fromRgba(data_.accentColor);
    const QColor ink = QColor::fromRgba(kInk);
    bezel(canvas, c, 118, opacity);
    ticks(canvas, c, 107, true);
    // Numerals 00, 05 up to 55 run clockwise from the top, padded to two digits; i = 3 puts 15 at
    // 3 o'clock.
    for (int i = 0; i < 12; ++i)
        drawFittedMonoText(canvas, QStringLiteral("%1").arg(i * 5, 2, 10, QLatin1Char('0')),
                           polar(c, 86, i * std::numbers::pi / 6 - std::numbers::pi / 2), 12, 25, ink);
    drawFittedMonoText(canvas, QStringLiteral("CHRONOGRAPH"), {120, 66}, 10, 100, QColor::fromRgba(kCaption));
    // The minute sub-dial is drawn before the second hand, so the hand passes over it.
    const QPointF m(120, 97);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(backdrop(0xFF182630, opacity));
    canvas.drawEllipse(m, 18, 18);
    ticks(canvas, m, 17, false);
    line(canvas, m, polar(m, 12, minuteHandAngle()), ink, 1.2);
    const double a = secondHandAngle();
    // Starting at radius -16 gives the hand a short tail beyond the centre. The hub discs follow
    // and cover the crossing.
    line(canvas, polar(c, -16, a), polar(c, 96, a), accent, 2);
    canvas.setPen(Qt::NoPen);
    canvas.setBrush(QColor::fromRgba(0xFF798C97));
    canvas.drawEllipse(c, 5, 5);
    canvas.setBrush(accent);
    canvas.drawEllipse(c, 2, 2);
    // The window is painted after the hand, so at full background opacity the hand does not show
    // behind the digits.
    canvas.setBrush(backdrop(0xFF050B10, opacity));
    canvas.drawRoundedRect(QRectF(QPointF(58, 146), QPointF(182, 179)), 4, 4);
    drawFittedMonoText(canvas, formatStopwatchTime(data_.precision, reading().elapsedMs), {120, 163}, 24, 116, ink);
}

// The design, colours and precision are part of the data, so its comparison covers them; the clip
// time is compared separately.
bool StopwatchOverlayPainter::shouldRepaint(const CanvasPainter& old) const {
    const auto* p = dynamic_cast<const StopwatchOverlayPainter*>(&old);
    return !p || !(p->data_ == data_) || paintedValueChanged(p->timeMs_, timeMs_);
}

}  // namespace kestrovan
