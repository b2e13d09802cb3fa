/*
 * Lays out, paints and handles the pointer for a clip's row of reframe keyframe nodes. rebuild()
 * turns the inputs and any drag in progress into layout_, which painting and hit testing then
 * read, so a change to either must be followed by a rebuild. A drag only previews the moved
 * keyframe in that layout; the keyframes in the inputs stay as they are, and the result is
 * reported through callbacks. Two animations run beside this: one eases nodes between their plain
 * and selected look, the other moves the phase of the band behind them. Both ask for a redraw
 * through repaintNeeded.
 */
#include "app/widgets/timeline_panel/reframe_rail.h"

#include <QPainter>
#include <QRadialGradient>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// Two times this close count as the same keyframe when the selected or dragged node is looked up.
constexpr double kKeyframeWindowMs = 40;
constexpr double kRailHeight = 72;
constexpr double kNodeColumn = 18;
constexpr double kGhostColumn = 20;
constexpr double kHitInset = 10;
constexpr double kHitWidth = 44;
constexpr double kSameTargetMs = 0.01;
constexpr int kSpriteSide = 34;  // the selected node with its shadow
constexpr int kSpriteSteps = 16;

QColor mixed(QColor a, QColor b, double t) {
    const auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    QColor c;
    c.setRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
              lerp(a.alphaF(), b.alphaF()));
    return c;
}

QColor railWithAlpha(QColor c, double alpha) {
    c.setAlphaF(float(alpha));
    return c;
}

// A soft shadow around a circle: the colour at the circle's edge fading out over `blur` px.
void paintShadow(QPainter& painter, QPointF centre, double radius, const QColor& color, double blur) {
    // Written as a negation so that a NaN blur is turned away together with zero and negative
    // ones.
    if (!(blur > 0)) return;
    QRadialGradient gradient(centre, radius + blur);
    gradient.setColorAt(0, color);
    // The colour holds up to the circle's edge and fades from there: radius 9 with blur 7 puts
    // this stop at 9 / 16 = 0.5625.
    gradient.setColorAt(radius / (radius + blur), color);
    gradient.setColorAt(1, railWithAlpha(color, 0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(gradient);
    painter.drawEllipse(centre, radius + blur, radius + blur);
}

}  // namespace

ReframeRail::ReframeRail(ReframeRailInputs inputs, QObject* parent) : QObject(parent), inputs_(std::move(inputs)) {
    rebuild();
    syncFlow();
}

ReframeRail::~ReframeRail() = default;

void ReframeRail::setInputs(ReframeRailInputs inputs) {
    // Compared before inputs_ is overwritten. The flow is synced only on a change, because a drag
    // may have started it while flowing is false, and a plain refresh of the inputs must not stop
    // it.
    const bool flowChanged = inputs.flowing != inputs_.flowing || inputs.reduceMotion != inputs_.reduceMotion;
    inputs_ = std::move(inputs);
    rebuild();
    if (flowChanged) syncFlow();
}

// ---------------------------------------------------------------------------------------------
// Build

void ReframeRail::rebuild() {
    ReframeRailLayout l;
    const VideoClip& clip = inputs_.clip;
    const double px = inputs_.pxPerMs;
    // A zero, negative or NaN scale leaves a default layout and forgets the selection amounts, so
    // nodes that come back later appear without easing.
    if (!(px > 0)) {
        layout_ = std::move(l);
        nodeSelection_.clear();
        emit repaintNeeded();
        return;
    }
    l.empty = false;
    l.height = kRailHeight;
    const double duration = std::max(0.0, clip.sourceOutMs - clip.sourceInMs);
    const double b = std::max(duration * px, 0.0);
    l.width = b;
    const auto xOf = [&](double t) { return std::clamp((t - clip.sourceInMs) * px, 0.0, b); };

    std::vector<ReframeKeyframe> shown = inputs_.keyframes;
    // Moves the dragged keyframe in the copy only. The match is against the time where the drag
    // began, since the inputs still hold that one.
    if (dragFromMs_ && dragToMs_)
        for (auto& k : shown)
            if (std::abs(k.sourceTimeMs - *dragFromMs_) <= kKeyframeWindowMs) k = k.copyWith({.sourceTimeMs = *dragToMs_, .viewport = {}, .lockAfter = {}});
    std::stable_sort(shown.begin(), shown.end(),
                     [](const ReframeKeyframe& a, const ReframeKeyframe& c) { return a.sourceTimeMs < c.sourceTimeMs; });

    l.previewing = dragToMs_.has_value();
    // While a drag previews, the spans are worked out again from the moved keyframes; the
    // affordance in the inputs describes the positions before the drag.
    l.affordance = l.previewing ? reframeAffordanceFor(clip.clipId, shown, dragToMs_, clip.sourceInMs, clip.sourceOutMs,
                                                       *dragToMs_)
                                : inputs_.affordance;
    l.spans = std::make_shared<const std::vector<ReframeSpanState>>(l.affordance.spans);
    l.selectedMs = l.previewing ? dragToMs_ : inputs_.selectedSourceMs;

    if (inputs_.active && l.affordance.pending) {
        const double left = std::clamp(xOf(l.affordance.activeSourceMs) - kGhostColumn / 2, 0.0,
                                       std::max(b - kGhostColumn, 0.0));
        l.ghostRect = QRectF(left, 0, kGhostColumn, kRailHeight);
    }

    // Hit areas stay 10 px clear of both rail ends. On a 200 px rail they lie within 10 to 190, so
    // a node at x = 5 gets 10 to 54. A 30 px rail leaves 10 px for them, and at 20 px or less hw
    // is 0 and nodes get no hit area.
    const double lo = std::min(b, kHitInset);
    const double hi = std::max(b - kHitInset, lo);
    const double hw = std::min(hi - lo, kHitWidth);
    l.nodes.reserve(shown.size());
    for (const auto& k : shown) {
        ReframeRailNode node;
        node.keyframe = k;
        node.x = xOf(k.sourceTimeMs);
        node.selected = l.selectedMs && std::abs(k.sourceTimeMs - *l.selectedMs) <= kKeyframeWindowMs;
        node.locked = k.lockAfter;
        // Clamped so the whole column stays on the rail: a node at x = 0 is drawn centred at 9,
        // not at its exact time.
        node.visualRect = QRectF(std::clamp(node.x - kNodeColumn / 2, 0.0, std::max(b - kNodeColumn, 0.0)), 0,
                                 kNodeColumn, kRailHeight);
        if (hw > 0) node.hitRect = QRectF(std::clamp(node.x - hw / 2, lo, hi - hw), 0, hw, kRailHeight);
        // The dragged node keeps its key while it moves, so its press survives the rebuilds.
        const bool dragged = dragFromMs_ && dragToMs_ && std::abs(k.sourceTimeMs - *dragToMs_) <= kKeyframeWindowMs;
        // For a drag from 1000 to 1500 ms the key keeps ending in 1000, which also lets the node
        // keep its entry in nodeSelection_.
        const double keyTime = dragged ? *dragFromMs_ : k.sourceTimeMs;
        node.key = QStringLiteral("reframe-keyframe-node-") + clip.clipId + QLatin1Char('-') +
                   QString::number(std::llround(keyTime));
        node.tooltip = inputs_.nodeLabel + (k.lockAfter ? QStringLiteral(" · locked") : QString());
        l.nodes.push_back(std::move(node));
    }

    // Nodes whose selection changed ease to their new look; new nodes appear as they are.
    std::map<QString, std::pair<double, double>> next;
    bool restart = false;
    for (const auto& node : l.nodes) {
        const double target = node.selected ? 1.0 : 0.0;
        const auto it = nodeSelection_.find(node.key);
        if (it == nodeSelection_.end()) {
            next[node.key] = {target, target};
        } else if (it->second.second != target) {
            // Starts from the amount on screen now, so a node reversed halfway turns back from
            // there instead of jumping.
            next[node.key] = {nodeAmount(node.key), target};
            restart = true;
        } else {
            next[node.key] = it->second;
        }
    }
    if (restart) {
        // One animation drives all nodes, so restarting it for one would replay the others. Each
        // known node therefore gets its present amount as its start: one that is at 0.6 on the way
        // to 1 goes on from 0.6. This has to happen before the stop and the swap below, because
        // nodeAmount() reads the old map and the running clock.
        for (auto& [key, ease] : next) ease.first = nodeSelection_.count(key) ? nodeAmount(key) : ease.first;
        if (!nodeEase_) {
            nodeEase_ = new QVariantAnimation(this);
            nodeEase_->setStartValue(0.0);
            nodeEase_->setEndValue(1.0);
            nodeEase_->setDuration(int(nodeEaseMs));
            nodeEase_->setEasingCurve(QEasingCurve::OutCubic);
            connect(nodeEase_, &QVariantAnimation::valueChanged, this, [this] { emit repaintNeeded(); });
        }
        nodeEase_->stop();
        nodeSelection_ = std::move(next);
        nodeEase_->start();
    } else {
        nodeSelection_ = std::move(next);
    }
    layout_ = std::move(l);
    emit repaintNeeded();
}

double ReframeRail::nodeAmount(const QString& key) const {
    const auto it = nodeSelection_.find(key);
    if (it == nodeSelection_.end()) return 0;
    const auto [from, to] = it->second;
    // Without a running ease the node stands at its target. Halfway by value, an ease from 0 to 1
    // gives 0.5.
    const double t = nodeEase_ && nodeEase_->state() == QAbstractAnimation::Running ? nodeEase_->currentValue().toDouble() : 1.0;
    return from + (to - from) * t;
}

// Runs from 14 px plain to 18 px selected, and must match the radius used in nodeSprite().
double ReframeRail::nodeDiameter(const ReframeRailNode& node) const { return 14 + 4 * nodeAmount(node.key); }

// ---------------------------------------------------------------------------------------------
// Painting

ReframeRailPainter ReframeRail::bandPainter() const {
    ReframeRailPainter p;
    p.spans = layout_.spans;
    p.sourceInMs = inputs_.clip.sourceInMs;
    p.pxPerMs = inputs_.pxPerMs;
    p.active = inputs_.active;
    p.animating = inputs_.flowing || layout_.previewing;
    p.phase = flowValue();
    return p;
}

void ReframeRail::paint(QPainter& painter, QSizeF size) const {
    if (layout_.empty) return;
    bandPainter().paint(painter, size);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double mid = size.height() / 2;
    const QColor cyan = QColor::fromRgba(ReframeRailPainter::cyan);
    if (layout_.ghostRect) {
        painter.setPen(QPen(cyan, 1.4));
        painter.setBrush(QColor::fromRgba(0x226EE7FF));
        // Half of the 1.4 px pen lies outside the path, so taking 0.7 off puts the ring's outer
        // edge at a radius of 7.
        painter.drawEllipse(QPointF(layout_.ghostRect->center().x(), mid), 7 - 0.7, 7 - 0.7);
    }
    painter.restore();
    // Nodes are drawn from cached pictures: a rail can hold hundreds, and it is painted on every frame
    // of playback.
    const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
    for (const auto& node : layout_.nodes) {
        const QImage& sprite = nodeSprite(node.locked, nodeAmount(node.key), ratio);
        const QPointF centre(node.visualRect.center().x(), mid);
        painter.drawImage(QPointF(centre.x() - kSpriteSide / 2.0, centre.y() - kSpriteSide / 2.0), sprite);
    }
}

const QImage& ReframeRail::nodeSprite(bool locked, double amount, qreal ratio) const {
    // Cached pictures have the pixel size of one device ratio, so another ratio empties the cache.
    // A reference returned earlier must not be used after that.
    if (spriteRatio_ != ratio) {
        nodeSprites_.clear();
        spriteRatio_ = ratio;
    }
    // Rounding the amount to sixteenths bounds the cache to 17 pictures per lock state. An amount
    // of 0.52 becomes step 8, drawn as 0.5; the locked picture of it has key 1008.
    const int step = int(std::lround(std::clamp(amount, 0.0, 1.0) * kSpriteSteps));
    const int key = (locked ? 1000 : 0) + step;
    if (const auto it = nodeSprites_.find(key); it != nodeSprites_.end()) return it->second;
    const double s = double(step) / kSpriteSteps;
    QImage image(QSize(kSpriteSide, kSpriteSide) * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor k = QColor::fromRgba(locked ? ReframeRailPainter::amber : ReframeRailPainter::cyan);
    const QPointF centre(kSpriteSide / 2.0, kSpriteSide / 2.0);
    const double radius = (14 + 4 * s) / 2;
    const double border = 2 + 0.5 * s;
    // Fully selected, the radius of 9 and the blur of 7 reach 16 px from the centre, just within
    // the 17 px half side of the sprite. Larger values here need a larger kSpriteSide or the
    // shadow is cut off.
    paintShadow(p, centre, radius, mixed(railWithAlpha(Qt::black, 0.4), railWithAlpha(k, 0.5), s), 2 + 5 * s);
    p.setPen(QPen(k, border));
    p.setBrush(mixed(QColor::fromRgba(ReframeRailPainter::badgeGround), Qt::white, s));
    p.drawEllipse(centre, radius - border / 2, radius - border / 2);
    p.setPen(Qt::NoPen);
    p.setBrush(k);
    p.drawEllipse(centre, 1.5, 1.5);
    p.end();
    return nodeSprites_.emplace(key, std::move(image)).first->second;
}

const ReframeRailNode* ReframeRail::nodeAt(QPointF local) const {
    // Searched from the back because later nodes are painted over earlier ones, so the topmost
    // wins where hit areas overlap. The pointer leads into layout_ and is valid only until the
    // next rebuild.
    for (auto it = layout_.nodes.rbegin(); it != layout_.nodes.rend(); ++it)
        if (it->hitRect && it->hitRect->contains(local)) return &*it;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Gestures
//
// Callbacks are copied before they run: what they change rebuilds the rail with new inputs, which
// would otherwise destroy the very function being called.

void ReframeRail::handleNodePointerDown(const ReframeKeyframe& keyframe, const ReframeRailPointerEvent& event) {
    // The button set is compared as a whole, so a press with two buttons held starts nothing. A
    // right press leaves the gesture state untouched.
    if (event.buttons == Qt::RightButton) {
        if (const auto callback = inputs_.onNodeSecondaryTapDown)
            callback(keyframe, ReframeRailTapDetails{event.global, event.local, event.deviceKind});
        return;
    }
    if (event.buttons != Qt::LeftButton) return;
    activePointer_ = event.pointer;
    pressedKeyframe_ = keyframe;
    pressPosition_ = event.global;
    dragging_ = false;
}

void ReframeRail::handleNodePointerMove(const ReframeRailPointerEvent& event) {
    if (activePointer_ != event.pointer || !(inputs_.pxPerMs > 0) || !pressedKeyframe_ || !pressPosition_) return;
    const double dx = event.global.x() - pressPosition_->x();
    if (!dragging_) {
        if (std::abs(dx) < tapSlopPx) return;
        dragging_ = true;
        // The band flows during a drag even when the inputs do not ask for it; endNodeGesture()
        // stops it again.
        if (!inputs_.reduceMotion && !flowRunning()) startFlow();
        const ReframeKeyframe pressed = *pressedKeyframe_;
        if (const auto callback = inputs_.onNodeDragStart) callback(pressed);
        if (!pressedKeyframe_) return;  // the start ended the gesture
    }
    const VideoClip& clip = inputs_.clip;
    // Measured from the press each time, so rounding does not add up over the moves. At 0.1 px per
    // ms, 50 px to the right takes a keyframe from 1000 to 1500 ms, limited to the clip's source
    // range.
    const double target = std::clamp(pressedKeyframe_->sourceTimeMs + dx / inputs_.pxPerMs, clip.sourceInMs,
                                     std::max(clip.sourceInMs, clip.sourceOutMs));
    // Saves a rebuild when the pointer moves vertically or pushes on past the end of the range.
    if (dragToMs_ && std::abs(target - *dragToMs_) <= kSameTargetMs) return;
    dragFromMs_ = pressedKeyframe_->sourceTimeMs;
    dragToMs_ = target;
    rebuild();
}

void ReframeRail::handleNodePointerUp(const ReframeRailPointerEvent& event) {
    if (activePointer_ != event.pointer) return;
    if (!pressedKeyframe_) {
        endNodeGesture();
        return;
    }
    const ReframeKeyframe pressed = *pressedKeyframe_;
    if (dragging_) {
        // Read before endNodeGesture() clears it. The preview is gone by the time the commit
        // callback runs, so the node is back at its old time until new inputs bring the new one.
        const double value = dragToMs_.value_or(pressed.sourceTimeMs);
        endNodeGesture();
        if (const auto callback = inputs_.onNodeDragCommit) callback(pressed, value);
        return;
    }
    endNodeGesture();
    if (const auto callback = inputs_.onNodeTap) callback(pressed);
}

void ReframeRail::handleNodePointerCancel(const ReframeRailPointerEvent& event) {
    if (activePointer_ != event.pointer) return;
    const std::optional<ReframeKeyframe> pressed = pressedKeyframe_;
    const bool wasDragging = dragging_;
    endNodeGesture();
    // A cancelled press that never became a drag stays silent, matching the drag start that was
    // not reported either.
    if (const auto callback = inputs_.onNodeDragCancel; pressed && wasDragging && callback) callback(*pressed);
}

void ReframeRail::endNodeGesture() {
    activePointer_.reset();
    pressedKeyframe_.reset();
    pressPosition_.reset();
    dragFromMs_.reset();
    dragToMs_.reset();
    dragging_ = false;
    // Rebuilt after the drag times are cleared, which returns the layout to the keyframes in the
    // inputs.
    rebuild();
    if (!inputs_.flowing && flowRunning()) stopFlow();
}

// ---------------------------------------------------------------------------------------------
// Flow

void ReframeRail::ensureFlow() {
    if (flow_) return;
    flow_ = new QVariantAnimation(this);
    flow_->setStartValue(0.0);
    flow_->setEndValue(1.0);
    flow_->setDuration(int(flowCycleMs));
    flow_->setLoopCount(-1);
    connect(flow_, &QVariantAnimation::valueChanged, this, [this] { emit repaintNeeded(); });
}

bool ReframeRail::flowRunning() const { return flow_ && flow_->state() == QAbstractAnimation::Running; }

double ReframeRail::flowValue() const { return flow_ ? flow_->currentValue().toDouble() : 0.0; }

void ReframeRail::startFlow() {
    ensureFlow();
    // Has to be read before start(), which rewinds the animation to 0. The easing is linear, so a
    // value of 0.25 corresponds to a quarter of the cycle time.
    const double from = flowValue();
    flow_->start();
    // Resume where the band stands rather than jumping back to the start of a cycle.
    flow_->setCurrentTime(int(std::lround(std::clamp(from, 0.0, 1.0) * flowCycleMs)));
}

void ReframeRail::stopFlow() {
    if (!flow_) return;
    flow_->stop();
    // Rewinds the phase to 0, so a stopped band rests in the same position each time and the next
    // start begins a fresh cycle.
    flow_->setCurrentTime(0);
    emit repaintNeeded();
}

void ReframeRail::syncFlow() {
    const bool run = inputs_.flowing && !inputs_.reduceMotion;
    // A flow that is already running is left alone, which keeps its phase steady.
    if (run && !flowRunning()) startFlow();
    else if (!run && flowRunning()) stopFlow();
}

}  // namespace kestrovan
