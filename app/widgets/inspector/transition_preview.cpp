/*
 * Draws the small pictures of the transition kinds and runs their hover and preview animation. A
 * kind and a progress from 0 to 1 go into TransitionPreviewFrame::paint, which composes two scene
 * pictures taken from a per-thread cache. TransitionPreview supplies that progress, from a looping
 * animation while it plays and from a fixed still value at rest. TransitionPreviewRow starts and
 * stops its preview as the pointer enters and leaves. The cache is keyed by pixel size and device
 * ratio, so the frame code and drawScene must ask for a scene with the same size and ratio to
 * share one image.
 */
#include "app/widgets/inspector/transition_preview.h"

#include "app/util/design_font.h"
#include "app/widgets/common/theme.h"

#include <QEvent>
#include <QFontMetrics>
#include <QImage>
#include <QLinearGradient>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {
namespace {

// The rest of the cycle, 1 - 0.18 - 0.64 = 0.18, is the closing hold. With a 1600 ms cycle that
// makes 288 ms held, 1024 ms of transition and 288 ms held.
constexpr double kHoldFraction = 0.18;
constexpr double kRunFraction = 0.64;

// Keeps the alpha byte, which QColor's constructor from a QRgb would drop: 0x33FDE047 becomes a
// yellow at 20 % opacity.
QColor argb(quint32 value) { return QColor::fromRgba(value); }

enum class Scene { hills, beach };

// Each frame only moves, fades and clips the two scenes, so each is drawn once per size and thread.
// A scene drawn through an opacity is composited as one picture, as a layer would be.
const QImage& sceneImage(Scene scene, QSizeF size, qreal devicePixelRatio) {
    struct Entry {
        QSize pixels;
        qreal ratio = 0;
        QImage image;
    };
    // One slot per scene, so a request at another size or ratio replaces the picture. The returned
    // reference therefore shows the requested picture only until the same scene is asked for at a
    // different size on this thread.
    thread_local Entry cache[2];
    Entry& entry = cache[scene == Scene::hills ? 0 : 1];
    // Rounds up so that a fractional ratio leaves no uncovered edge: 84 x 46 at ratio 1.25 is 105
    // x 57.5 and becomes 105 x 58 pixels. The minimum of 1 avoids a null image, which cannot be
    // painted on.
    const QSize pixels(std::max(1, int(std::ceil(size.width() * devicePixelRatio))),
                       std::max(1, int(std::ceil(size.height() * devicePixelRatio))));
    if (entry.pixels != pixels || entry.ratio != devicePixelRatio || entry.image.isNull()) {
        QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(devicePixelRatio);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Converted back from the rounded pixels, so the scene also fills the last partial row or
        // column: 58 pixels at 1.25 give a height of 46.4, not 46.
        const QSizeF logical(pixels.width() / devicePixelRatio, pixels.height() / devicePixelRatio);
        if (scene == Scene::hills) HillsScenePainter{}.paint(painter, logical);
        else BeachScenePainter{}.paint(painter, logical);
        // The painter has to let go of the image before the image is moved into the cache.
        painter.end();
        entry = {pixels, devicePixelRatio, std::move(image)};
    }
    return entry.image;
}

void drawScene(QPainter& painter, Scene scene, QSizeF size, double opacity, double left = 0) {
    // Written as a negation so that NaN is turned away along with zero and negative values.
    if (!(opacity > 0)) return;
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    const QImage& image = sceneImage(scene, size, ratio);
    painter.save();
    // Multiplies into the painter's current opacity instead of replacing it, so a caller's own
    // fading still holds.
    painter.setOpacity(painter.opacity() * std::min(1.0, opacity));
    painter.drawImage(QRectF(QPointF(left, 0), size), image);
    painter.restore();
}

void fill(QPainter& painter, QSizeF size, const QColor& color, double opacity = 1) {
    if (!(opacity > 0)) return;
    painter.save();
    painter.setOpacity(painter.opacity() * std::min(1.0, opacity));
    painter.fillRect(QRectF(QPointF(0, 0), size), color);
    painter.restore();
}

}  // namespace

// ---- Scenes

void HillsScenePainter::paint(QPainter& painter, QSizeF size) const {
    // Positions and sizes are fractions of the given size, so the scene stretches to any shape.
    // The sun takes both radii from the height and stays round, while the clouds follow width and
    // height separately.
    const double w = size.width(), h = size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, argb(0xFF60C5FA));
    sky.setColorAt(1, argb(0xFFBAE6FD));
    painter.fillRect(QRectF(0, 0, w, h), sky);

    const QPointF sun(0.74 * w, 0.28 * h);
    painter.setBrush(argb(0x33FDE047));
    painter.drawEllipse(sun, 0.26 * h, 0.26 * h);
    painter.setBrush(argb(0xFFFDE047));
    painter.drawEllipse(sun, 0.17 * h, 0.17 * h);

    QColor cloud(Qt::white);
    cloud.setAlphaF(0.92);
    painter.setBrush(cloud);
    painter.drawEllipse(QPointF(0.28 * w, 0.28 * h), 0.13 * w, 0.085 * h);
    painter.drawEllipse(QPointF(0.37 * w, 0.22 * h), 0.1 * w, 0.075 * h);

    QPainterPath far;
    far.moveTo(-0.1 * w, h);
    // The control point pulls the curve but is not on it. With both ends at h and the control at
    // 0.38 h, the top of the hill lies at 0.69 h; the nearer hill below peaks at 0.75 h in the
    // same way.
    far.quadTo(0.28 * w, 0.38 * h, 0.68 * w, h);
    far.closeSubpath();
    painter.setBrush(argb(0xFF4ADE80));
    painter.drawPath(far);

    QPainterPath near;
    near.moveTo(0.3 * w, h);
    near.quadTo(0.72 * w, 0.5 * h, 1.1 * w, h);
    near.closeSubpath();
    painter.setBrush(argb(0xFF16A34A));
    painter.drawPath(near);
    painter.restore();
}

void BeachScenePainter::paint(QPainter& painter, QSizeF size) const {
    const double w = size.width(), h = size.height();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    QLinearGradient sky(0, 0, 0, h);
    sky.setColorAt(0, argb(0xFF93C5FD));
    sky.setColorAt(1, argb(0xFFFDE68A));
    painter.fillRect(QRectF(0, 0, w, h), sky);

    const QRectF seaRect(QPointF(0, 0.48 * h), QPointF(w, 0.82 * h));
    // The gradient spans the sea's own rectangle, so its full colour range falls between 0.48 h
    // and 0.82 h.
    QLinearGradient sea(seaRect.topLeft(), seaRect.bottomLeft());
    sea.setColorAt(0, argb(0xFF22D3EE));
    sea.setColorAt(1, argb(0xFF0E7490));
    painter.fillRect(seaRect, sea);

    QPainterPath sand;
    sand.moveTo(0, 0.82 * h);
    sand.quadTo(0.5 * w, 0.72 * h, w, 0.86 * h);
    sand.lineTo(w, h);
    sand.lineTo(0, h);
    sand.closeSubpath();
    painter.setBrush(argb(0xFFFCD34D));
    painter.drawPath(sand);

    const QPointF hull[] = {{0.56 * w, 0.56 * h}, {0.82 * w, 0.56 * h}, {0.76 * w, 0.66 * h}, {0.61 * w, 0.66 * h}};
    painter.setBrush(argb(0xFF9A3412));
    painter.drawPolygon(hull, 4);
    const QPointF mainSail[] = {{0.68 * w, 0.52 * h}, {0.68 * w, 0.14 * h}, {0.5 * w, 0.52 * h}};
    painter.setBrush(Qt::white);
    painter.drawPolygon(mainSail, 3);
    const QPointF foreSail[] = {{0.72 * w, 0.52 * h}, {0.72 * w, 0.2 * h}, {0.84 * w, 0.52 * h}};
    painter.setBrush(argb(0xFFF1F5F9));
    painter.drawPolygon(foreSail, 3);

    // Two wing arcs; Qt's angles run counter-clockwise, so clockwise sweeps are negative.
    QPen bird(argb(0xFF334155), std::max(1.0, 0.02 * h));
    bird.setCapStyle(Qt::FlatCap);
    painter.setPen(bird);
    painter.setBrush(Qt::NoBrush);
    // Each wing is 144 degrees of an oval 0.06 w wide. The first starts at its oval's leftmost
    // point and the second, from 216 to 360 degrees, ends at its rightmost, which makes them
    // mirror images. The centres are 0.06 w apart, so the ovals touch at 0.22 w.
    const auto wing = [&](double centreX, double startDeg) {
        const QRectF oval(centreX - 0.03 * w, 0.2 * h - 0.05 * h, 0.06 * w, 0.1 * h);
        QPainterPath arc;
        // Without this move the path would begin at the origin and arcTo would draw a line from
        // there to the arc.
        arc.arcMoveTo(oval, -startDeg);
        arc.arcTo(oval, -startDeg, -144.0);
        painter.drawPath(arc);
    };
    wing(0.19 * w, 180.0);
    wing(0.25 * w, 216.0);
    painter.restore();
}

// ---- Frames

void TransitionPreviewFrame::paint(QPainter& painter, QSizeF size) const {
    // Paints at the size passed in; the width and height fields serve only the comparison in
    // operator==. An empty or NaN size draws nothing.
    const double w = size.width(), h = size.height();
    if (!(w > 0) || !(h > 0)) return;
    const double t = std::clamp(progress, 0.0, 1.0);
    switch (kind) {
    case TimelineTransitionKind::crossDissolve:
        // The incoming scene stays opaque underneath and only the outgoing one fades. Fading both
        // would let the background show through half way.
        drawScene(painter, Scene::beach, size, 1);
        drawScene(painter, Scene::hills, size, 1 - t);
        break;
    case TimelineTransitionKind::dipToBlack:
    case TimelineTransitionKind::dipToWhite:
        fill(painter, size, kind == TimelineTransitionKind::dipToBlack ? Qt::black : Qt::white);
        // The scenes take turns: at 0.25 the hills are at half opacity, at 0.5 neither is drawn
        // and the plain colour shows, and at 0.75 the beach is at half opacity.
        drawScene(painter, Scene::hills, size, std::clamp(1 - 2 * t, 0.0, 1.0));
        drawScene(painter, Scene::beach, size, std::clamp(2 * t - 1, 0.0, 1.0));
        break;
    case TimelineTransitionKind::additiveDissolve:
        fill(painter, size, Qt::black);
        drawScene(painter, Scene::beach, size, t);
        drawScene(painter, Scene::hills, size, 1 - t);
        // The scenes above are blended normally; the brightening comes from this white veil. It
        // peaks at 0.5 opacity half way and falls to nothing at both ends, so the held pictures
        // keep their own colours.
        fill(painter, size, Qt::white, 0.5 * std::sin(std::numbers::pi * t));
        break;
    case TimelineTransitionKind::wipe: {
        drawScene(painter, Scene::hills, size, 1);
        // The strip grows from the right edge: with w = 56 and t = 0.25 it starts at 42 and is 14
        // wide.
        const double stripLeft = w - w * t;
        if (t > 0) {
            // The strip's part of the beach picture, copied in place: cheaper than clipping a full draw.
            const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
            const QImage& incoming = sceneImage(Scene::beach, size, ratio);
            // The target is in logical units but the source rectangle is in image pixels, hence
            // the ratio. At ratio 2 the strip from 42 to 56 reads the pixels from 84 to 112.
            painter.drawImage(QRectF(stripLeft, 0, w * t, h), incoming,
                              QRectF(stripLeft * ratio, 0, w * t * ratio, incoming.height()));
        }
        // The edge line is left out near both ends, so the held pictures show no stray line at the
        // border.
        if (t > 0.01 && t < 0.99) {
            QColor line(Qt::white);
            line.setAlphaF(0.55);
            painter.fillRect(QRectF(stripLeft - 1, 0, 2, h), line);
        }
        break;
    }
    case TimelineTransitionKind::push:
        // Both scenes shift by the same amount and stay edge to edge: with w = 56 and t = 0.25 the
        // hills start at -14 and the beach at 42.
        drawScene(painter, Scene::hills, size, 1, -w * t);
        drawScene(painter, Scene::beach, size, 1, w * (1 - t));
        break;
    case TimelineTransitionKind::fadeIn:
        fill(painter, size, Qt::black);
        drawScene(painter, Scene::beach, size, t);
        break;
    case TimelineTransitionKind::fadeOut:
        fill(painter, size, Qt::black);
        drawScene(painter, Scene::hills, size, 1 - t);
        break;
    }
}

double transitionStillProgress(TimelineTransitionKind kind) {
    // A dip at 0.5 would be nothing but its colour. At 0.78 the incoming scene is at 2 * 0.78 - 1
    // = 0.56 opacity, so both the picture and the dip can be seen.
    return kind == TimelineTransitionKind::dipToBlack || kind == TimelineTransitionKind::dipToWhite ? 0.78 : 0.5;
}

double transitionCycleProgress(double v) {
    if (v < kHoldFraction) return 0;
    if (v > kHoldFraction + kRunFraction) return 1;
    // Maps the middle stretch linearly onto 0..1: v = 0.34 gives 0.16 / 0.64 = 0.25, and v = 0.5
    // gives 0.5.
    return (v - kHoldFraction) / kRunFraction;
}

// ---- Live preview

TransitionPreview::TransitionPreview(TimelineTransitionKind kind, bool playing, QWidget* parent)
    : QWidget(parent), kind_(kind), playing_(playing), animation_(new QVariantAnimation(this)) {
    // Mouse events pass through to the widget underneath, so the preview does not take clicks from
    // its owner.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    animation_->setStartValue(0.0);
    animation_->setEndValue(1.0);
    animation_->setDuration(cycleMs);
    animation_->setLoopCount(-1);
    connect(animation_, &QVariantAnimation::valueChanged, this, [this] { update(); });
    syncPlayback();
}

void TransitionPreview::setKind(TimelineTransitionKind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    syncPlayback();
    update();
}

void TransitionPreview::setPlaying(bool playing) {
    if (playing == playing_) return;
    playing_ = playing;
    syncPlayback();
    update();
}

// Compares the wanted state with the animation's real one, so calling it again, as setKind does,
// never restarts a running cycle.
void TransitionPreview::syncPlayback() {
    const bool running = animation_->state() == QAbstractAnimation::Running;
    if (playing_ && !running) {
        animation_->start();
    } else if (!playing_ && running) {
        animation_->stop();
        animation_->setCurrentTime(0);
    }
}

double TransitionPreview::previewProgress() const {
    // At rest the animation value is ignored; otherwise the rewound animation would show the plain
    // outgoing picture.
    if (!playing_) return transitionStillProgress(kind_);
    return transitionCycleProgress(animation_->currentValue().toDouble());
}

TransitionPreviewFrame TransitionPreview::frame() const {
    return {.kind = kind_, .progress = previewProgress(), .width = double(width()), .height = double(height())};
}

void TransitionPreview::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath corners;
    corners.addRoundedRect(QRectF(rect()), 4, 4);
    painter.setClipPath(corners);
    frame().paint(painter, size());
}

// ---- Menu row

TransitionPreviewRow::TransitionPreviewRow(TimelineTransitionKind kind, const QString& label, QWidget* parent)
    : QWidget(parent), kind_(kind), label_(label), preview_(new TransitionPreview(kind, false, this)) {
    setObjectName(QStringLiteral("transition-preview-row"));
    setFixedHeight(rowHeight);
    preview_->setFixedSize(56, 30);
    setFont(designFont(kThemeFontBodyLarge));
}

QSize TransitionPreviewRow::sizeHint() const {
    // Left margin, preview, gap, label and right margin. The painted text area is the width less
    // 92, so at this hint the label has 4 pixels to spare and is not cut.
    return {12 + 56 + 12 + QFontMetrics(font()).horizontalAdvance(label_) + 16, rowHeight};
}

bool TransitionPreviewRow::event(QEvent* event) {
    if (event->type() == QEvent::Enter) setHovered(true);
    else if (event->type() == QEvent::Leave || event->type() == QEvent::Hide) setHovered(false);
    return QWidget::event(event);
}

void TransitionPreviewRow::setHovered(bool hovered) {
    if (hovered == hovered_) return;
    hovered_ = hovered;
    preview_->setPlaying(hovered);
}

// Centres the preview vertically: (48 - 30) / 2 puts it 9 pixels down.
void TransitionPreviewRow::resizeEvent(QResizeEvent*) { preview_->move(12, (height() - preview_->height()) / 2); }

void TransitionPreviewRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(argb(kThemeTextRgb));
    // Starts where the preview's 12 + 56 pixels and the gap end, so these numbers must change
    // together with the preview's size and position. The width stops at 0 in a row narrower than
    // 92.
    const QRect text(12 + 56 + 12, 0, std::max(0, width() - 12 - 56 - 12 - 12), height());
    painter.drawText(text, Qt::AlignVCenter | Qt::AlignLeft,
                     painter.fontMetrics().elidedText(label_, Qt::ElideRight, text.width()));
}

QWidget* makeTransitionPreviewRow(TimelineTransitionKind kind, const QString& label, QWidget* parent) {
    return new TransitionPreviewRow(kind, label, parent);
}

}  // namespace kestrovan
