/*
 * Widget that keeps a clip's filmstrip tiles in step with its inputs, its size and the current
 * cache. Each change of inputs or size runs relayout, which recomputes the placements, registers
 * the needed times with the cache and subscribes to the asset's notifier. A notification only
 * schedules a repaint, and paintEvent draws from the state the last layout left. Registration and
 * subscription are tracked separately, since a view may listen without being registered; both have
 * to end before the widget goes away.
 */
#include "app/timeline/timeline_filmstrip_view.h"

#include "app/timeline/timeline_filmstrip_painter.h"

#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace kestrovan {

// An empty source is replaced by one that returns null, because calling an empty std::function
// throws. No layout happens here; the first one comes with setInputs or a resize.
TimelineFilmstripView::TimelineFilmstripView(TimelineFilmstripViewInputs inputs, QWidget* parent, CacheSource currentCache)
    : QWidget(parent),
      inputs_(std::move(inputs)),
      currentCache_(currentCache ? std::move(currentCache) : CacheSource([]() -> TimelineFilmstripCache* { return nullptr; })) {
    setObjectName(QStringLiteral("video-filmstrip-") + inputs_.clipId);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

// The cache was handed this pointer and the listener captures it, so both ties are cut before the
// members are destroyed.
TimelineFilmstripView::~TimelineFilmstripView() {
    releaseFromCache();
    listenTo(nullptr, std::nullopt);
}

namespace {

// Whether two inputs draw the same strip; a 360-degree clip's viewports cannot be compared, so its
// inputs always differ.
bool sameStrip(const TimelineFilmstripViewInputs& a, const TimelineFilmstripViewInputs& b) {
    // std::function objects cannot be compared for equality, so a viewport callback on either side
    // counts as a change.
    return !a.viewportAt && !b.viewportAt && a.clipId == b.clipId && a.identity == b.identity &&
           a.requestFrames == b.requestFrames && a.placeholderLabel == b.placeholderLabel &&
           a.tileWidthFactor == b.tileWidthFactor && a.quarterTurns == b.quarterTurns &&
           a.sourceInMs == b.sourceInMs && a.sourceOutMs == b.sourceOutMs &&
           a.timelineScalePxPerMs == b.timelineScalePxPerMs && a.visibleLeftPx == b.visibleLeftPx &&
           a.visibleRightPx == b.visibleRightPx && a.coarseSteps == b.coarseSteps;
}

}  // namespace

void TimelineFilmstripView::setInputs(TimelineFilmstripViewInputs inputs) {
    // A build that leaves the strip as it was (an edit elsewhere on the timeline) repaints nothing.
    const bool same = sameStrip(inputs, inputs_);
    inputs_ = std::move(inputs);
    setObjectName(QStringLiteral("video-filmstrip-") + inputs_.clipId);
    // Runs even for equal inputs, because the current cache may have changed since the last
    // layout.
    relayout();
    if (!same) update();
}

void TimelineFilmstripView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    relayout();
}

// Can be called repeatedly: once the pointer is cleared, further calls do nothing.
void TimelineFilmstripView::releaseFromCache() {
    if (registeredCache_) registeredCache_->releaseView(this);
    registeredCache_ = nullptr;
}

void TimelineFilmstripView::listenTo(TimelineFilmstripCache* cache, const std::optional<QString>& assetKey) {
    // Repeated layouts with the same cache and asset keep the existing subscription instead of
    // removing and adding it each time.
    if (cache == listenedCache_ && assetKey == listenedAsset_) return;
    if (notifier_) notifier_->removeListener(listenerId_);
    notifier_.reset();
    // Remembered even when there is no asset to subscribe to, since paintEvent prefers this cache
    // over asking the source again.
    listenedCache_ = cache;
    listenedAsset_ = assetKey;
    if (!cache || !assetKey) return;
    notifier_ = cache->assetNotifier(*assetKey);
    listenerId_ = notifier_->addListener([this] {
        ++repaintRequests_;
        update();
    });
}

void TimelineFilmstripView::relayout() {
    const double width = this->width();
    // A height of zero counts as 64, so only heights of 1 or 2 fail the size test below.
    const double height = this->height() > 0 ? double(this->height()) : 64.0;
    if (width <= 2 || height <= 2) {
        releaseFromCache();
        listenTo(nullptr, std::nullopt);
        placements_.clear();
        emptyBox_ = true;
        return;
    }
    emptyBox_ = false;
    // At a height of 64 and the default factor this is about 113.8 px, which at 0.1 px/ms leads to
    // a step of 1200 ms, or 2000 ms with coarse steps.
    const double tileWidth = inputs_.tileWidthFactor * height;
    stepMs_ = inputs_.coarseSteps ? coarseFilmstripTileStepMs(inputs_.timelineScalePxPerMs, tileWidth)
                                  : filmstripTileStepMs(inputs_.timelineScalePxPerMs, tileWidth);
    // The right edge is capped at the widget's width, so an infinite edge does not bring in tiles
    // far past the end of the box.
    placements_ = filmstripTilePlacements(stepMs_, inputs_.timelineScalePxPerMs, inputs_.sourceInMs, inputs_.sourceOutMs,
                                          inputs_.visibleLeftPx, std::min(inputs_.visibleRightPx, width));
    const double ratio = devicePixelRatioF() > 0 ? devicePixelRatioF() : 1.0;
    // The cache height is chosen in device pixels: a 64 px strip on a display with ratio 2 uses
    // 128 px tiles.
    tileHeightPx_ = filmstripTileHeightPx(height * ratio);

    TimelineFilmstripCache* cache = currentCache_();
    // A replaced cache must be left before the new one is joined, because registeredCache_ can
    // remember only one.
    if (registeredCache_ && registeredCache_ != cache) releaseFromCache();
    if (!cache || !inputs_.identity || placements_.empty()) {
        releaseFromCache();
        // Without placements the view gives up its registration but still listens to the asset if
        // it has a cache and an identity.
        listenTo(cache, inputs_.identity ? std::optional<QString>(inputs_.identity->cacheKey()) : std::nullopt);
        return;
    }
    std::vector<int64_t> times;
    std::map<int64_t, SphericalViewport> viewports;
    // With requestFrames off, both collections stay empty and the registration below carries only
    // the asset.
    if (inputs_.requestFrames) {
        for (const auto& placement : placements_) {
            const int64_t time = placement.index * placement.stepMs;
            times.push_back(time);
            if (inputs_.identity->spherical && inputs_.viewportAt) viewports.emplace(time, inputs_.viewportAt(double(time)));
        }
    }
    registeredCache_ = cache;
    cache->registerView(this, *inputs_.identity, tileHeightPx_, times, viewports);
    listenTo(cache, inputs_.identity->cacheKey());
}

void TimelineFilmstripView::paintEvent(QPaintEvent*) {
    if (emptyBox_) return;
    QPainter painter(this);
    QPainterPath rounded;
    rounded.addRoundedRect(QRectF(rect()), 4, 4);
    painter.setClipPath(rounded);
    const std::optional<QString> assetKey =
        inputs_.identity ? std::optional<QString>(inputs_.identity->cacheKey()) : std::nullopt;
    TimelineFilmstripPainter(listenedCache_ ? listenedCache_ : currentCache_(), assetKey,
                             inputs_.identity ? inputs_.identity->viewportKey() : QString(), tileHeightPx_, placements_,
                             inputs_.quarterTurns, inputs_.placeholderLabel)
        .paint(painter, QSizeF(size()));
}

}  // namespace kestrovan
