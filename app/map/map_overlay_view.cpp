/*
 * Supplies an on-screen map widget with a basemap and paints it. New inputs, a resize or another
 * pixel ratio lead to rebuild(), which turns them into a request, uses a held or cached lease if
 * one fits and otherwise, in a live view, starts a background acquire. The result comes back
 * through onLease() or onError(), which act on it only while the generation it was started with is
 * current. A failure or a picture with holes arms a timer that leads through retryNow() to another
 * attempt. paintEvent() draws with the painter rebuild() left behind, then lets replaced leases
 * go.
 */
#include "app/map/map_overlay_view.h"

#include "app/util/background_task.h"
#include "app/map/map_basemap_slot.h"
#include "app/util/enum_text.h"
#include "app/util/http_client.h"

#include <QDateTime>
#include <QPainter>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// Takes its arguments by value because the coroutine outlives the call that starts it; the shared
// pointer also keeps the provider alive until the answer is in. The view is held weakly, so a
// closed widget is noticed after the wait. `arrive` runs only while the view exists, which is why
// its callback can use the view without checking again.
QCoro::Task<void> acquireForMapView(QPointer<MapOverlayView> view, std::shared_ptr<MapBasemapProvider> provider,
                                    MapBasemapRequest request, QString projectId, const void* consumer,
                                    std::function<void(std::shared_ptr<MapBasemapLease>, bool failed)> arrive) {
    std::shared_ptr<MapBasemapLease> lease;
    bool failed = false;
    try {
        QCoro::Task<std::shared_ptr<MapBasemapLease>> acquiring = provider->acquire(request, projectId, consumer);
        lease = co_await acquiring;
    } catch (...) {
        // An exception becomes a flag, so the view can tell a failed request from one that ended
        // without a picture, which arrives as a null lease with `failed` false.
        failed = true;
    }
    if (!view) {
        // Nobody shows it any more.
        if (lease) lease->release();
        co_return;
    }
    arrive(std::move(lease), failed);
}

// Ratios of 1 or less ask for scale 1, and anything above asks for scale 2, so 1.25 already gives
// 2. rebuild() and cachedLeaseFor() both go through here, so equal ratios lead to equal scales in
// their requests.
int mapTileScaleFor(double ratio) { return ratio > 1 ? 2 : 1; }

}  // namespace

MapOverlayView::MapOverlayView(MapOverlayViewInputs inputs, QWidget* parent) : QWidget(parent), inputs_(std::move(inputs)) {
    // Its repaints stay within its own layer.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    retryTimer_ = new QTimer(this);
    retryTimer_->setSingleShot(true);
    connect(retryTimer_, &QTimer::timeout, this, [this] { retryNow(); });
    rebuild();
}

// Keeps the first wait at 1 ms or more and the longest wait no shorter than the first: (200, 50)
// is stored as 200 and 200. A timer already running keeps its old wait.
void MapOverlayView::setRetryDelays(int firstMs, int maxMs) {
    firstRetryDelayMs_ = std::max(1, firstMs);
    maxRetryDelayMs_ = std::max(firstRetryDelayMs_, maxMs);
}

bool MapOverlayView::retryScheduled() const { return retryTimer_->isActive(); }

// The notice depends on what is on screen: a held picture without holes hides it even if the
// server is away. Without a lease, the provider's own word decides. A repaint is asked for only
// when the answer changes.
void MapOverlayView::noteReachability() {
    const bool holes = lease_ && lease_->basemap() && lease_->basemap()->incomplete;
    const bool unreachable = holes || (!lease_ && provider_ && provider_->serverUnreachable());
    if (unreachable == serverUnreachable_) return;
    serverUnreachable_ = unreachable;
    update();
}

// A basemap that could not be built, or was built with holes for want of the server, is asked for
// again after a wait that grows while the server stays away; it shows as soon as it arrives.
void MapOverlayView::scheduleRetry(const QString& key) {
    // Zero means no wait has been used since the last whole picture. With the default delays the
    // waits run 5000, 10000, 20000, 40000 and then 60000 ms. The wait is shared by all keys, while
    // the deadline is stored per key.
    nextRetryDelayMs_ = nextRetryDelayMs_ == 0 ? firstRetryDelayMs_ : std::min(nextRetryDelayMs_ * 2, maxRetryDelayMs_);
    retryAfter_.insert(key, nowMs() + nextRetryDelayMs_);
    // A little past the back-off, so the clock has moved beyond it when the timer fires.
    retryTimer_->start(nextRetryDelayMs_ + 20);
}

// Works on the request that is current when the timer fires, which may not be the one that armed
// it. The key's deadline is removed first, since rebuild() would otherwise still find it backed
// off and not ask.
void MapOverlayView::retryNow() {
    if (!inputs_.live || !request_ || !provider_) return;
    const QString key = request_->cacheKey();
    retryAfter_.remove(key);
    if (pendingKey_ == key) return;
    if (lease_ && leaseKey_ == key) {
        if (!lease_->basemap() || !lease_->basemap()->incomplete) return;
        // The picture with holes stays on screen until the whole one replaces it.
        provider_->forgetIncomplete(*request_);
        // The provider has to forget the picture with holes before this, because acquire() looks
        // in the cache first and would hand it back. The request is started here directly, as
        // rebuild() does not ask for a key whose lease is already held.
        ++generation_;
        pendingKey_ = key;
        startAcquire(*request_, inputs_.projectId, generation_, key);
        return;
    }
    rebuild();
}

MapOverlayView::~MapOverlayView() {
    cancelBasemapRequest();
    if (lease_) lease_->release();
    lease_.reset();
    releaseRetiring();
}

void MapOverlayView::setInputs(MapOverlayViewInputs inputs) {
    inputs_ = std::move(inputs);
    rebuild();
}

// Changes only the size and scale that requests are built for; paintEvent() still draws at the
// widget's real ratio. An empty value goes back to that real ratio.
void MapOverlayView::setDevicePixelRatioOverride(std::optional<double> ratio) {
    ratioOverride_ = ratio;
    rebuild();
}

// Affects only the back-off deadlines. The retry timer runs on real time, so moving this clock
// does not make it fire.
void MapOverlayView::setClock(std::function<qint64()> nowMs) { clock_ = std::move(nowMs); }

qint64 MapOverlayView::nowMs() const { return clock_ ? clock_() : QDateTime::currentMSecsSinceEpoch(); }

void MapOverlayView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    rebuild();
}

SharedList<TelemetryTrackPoint> MapOverlayView::thinnedTrack() {
    const SharedList<TelemetryTrackPoint>& track = inputs_.trackPoints;
    // Short tracks are passed on as they are. For longer ones the thinned list is kept and handed
    // out again while the count and the two end points stay equal, so later checks for the same
    // list can succeed; 17 significant digits tell any two different doubles apart.
    if (track.size() <= 1500) return track;
    const TelemetryTrackPoint &first = track.front(), &last = track.back();
    const QString signature = QStringLiteral("%1|%2|%3|%4|%5|%6|%7")
                                  .arg(track.size())
                                  .arg(first.ctsMs, 0, 'g', 17)
                                  .arg(last.ctsMs, 0, 'g', 17)
                                  .arg(first.latitude, 0, 'g', 17)
                                  .arg(first.longitude, 0, 'g', 17)
                                  .arg(last.latitude, 0, 'g', 17)
                                  .arg(last.longitude, 0, 'g', 17);
    if (signature != thinSignature_) {
        thinSignature_ = signature;
        thinned_ = decimateTrackPoints(track);
    }
    return thinned_;
}

// Brings request, lease and painter in line with the current inputs. It may run at any time, also
// while a request is pending: the same key is not asked for twice, and a key still backed off is
// left to wait.
void MapOverlayView::rebuild() {
    const QString& projectId = inputs_.projectId;
    double ratio = ratioOverride_.value_or(devicePixelRatioF());
    // Written as a negation so that NaN is replaced by 1 as well as zero and negative ratios.
    if (!(ratio > 0)) ratio = 1;
    const SharedList<TelemetryTrackPoint> thinned = thinnedTrack();
    const QSizeF deviceSize(width() * ratio, height() * ratio);
    const int scale = mapTileScaleFor(ratio);

    std::optional<MapBasemapRequest> request;
    // Until the screen has given it a size, a new widget only knows Qt's default one.
    if (testAttribute(Qt::WA_Resized) && width() > 0 && height() > 0) {
        if (inputs_.settings.mode == MapViewMode::follow) {
            request = buildMapBasemapRequest(deviceSize, scale, inputs_.settings, inputs_.snapshot, thinned);
        } else {
            // The overview does not follow the position, so its request is kept until size, style,
            // scale or track changes. A 400 by 300 widget at ratio 2 signs as its style followed
            // by |800x600|2.
            const QString signature = QStringLiteral("%1|%2x%3|%4")
                                          .arg(enumText(inputs_.settings.style))
                                          .arg(std::lround(deviceSize.width()))
                                          .arg(std::lround(deviceSize.height()))
                                          .arg(scale);
            // The track is compared as the very list, held while cached, never as an address.
            if (!overviewCached_ || signature != overviewSignature_ || !overviewTrack_.sharesItemsWith(thinned)) {
                overviewRequest_ = buildMapBasemapRequest(deviceSize, scale, inputs_.settings, inputs_.snapshot, thinned);
                overviewSignature_ = signature;
                overviewTrack_ = thinned;
                // A separate flag is needed because building may yield no request, and that result
                // is kept too.
                overviewCached_ = true;
            }
            request = overviewRequest_;
        }
    }
    request_ = request;

    std::shared_ptr<MapBasemapProvider> provider = sharedBasemapProvider();
    if (provider != provider_) {
        // Must come before provider_ is replaced, since the cancellation goes to the provider that
        // holds the queued build.
        cancelBasemapRequest();
        provider_ = provider;
    }
    const std::optional<QString> key = request ? std::optional<QString>(request->cacheKey()) : std::nullopt;
    wantedKey_ = key;
    if (!request || !inputs_.live) cancelBasemapRequest();

    std::shared_ptr<const MapBasemap> basemap;
    // In follow mode a picture for a slightly different position may stay while the new one is
    // fetched, so the map does not go blank between the two.
    if (request && lease_ && (leaseKey_ == key || keepForFollow(*request))) basemap = lease_->basemap();

    if (request && provider) {
        if (basemap) provider->registerProjectTiles(*basemap, projectId);
        std::shared_ptr<MapBasemapLease> cached;
        // A hit is a new lease, so the cache is asked only when the wanted key is not the one
        // already held.
        if (leaseKey_ != key) cached = provider->lookupCached(*request);
        if (!cached) {
            if (inputs_.live && leaseKey_ != key && pendingKey_ != key && !isBackedOff(*key)) {
                ++generation_;
                pendingKey_ = key;
                startAcquire(*request, projectId, generation_, *key);
            }
        } else {
            cancelBasemapRequest();
            basemap = cached->basemap();
            provider->registerProjectTiles(*basemap, projectId);
            setLease(std::move(cached), key);
            if (pendingKey_ == key) pendingKey_.reset();
        }
        if (leaseKey_ == key && pendingKey_) cancelBasemapRequest();
    }
    if (!basemap && lease_) setLease(nullptr, std::nullopt);

    // The painter is made anew each time, which is why the drawn route body is cached in the view
    // and not in the painter.
    painter_ = std::make_unique<MapOverlayPainter>(basemap, thinned, inputs_.snapshot, inputs_.settings);
    update();
}

// Style, zoom and scale must match the key, and the two areas must overlap. A held image 1536
// pixels wide at scale 2 covers 768 units, so from origin 1024 it reaches 1792: a request starting
// at 1700 keeps it, one starting at 1792 only touches it and does not.
bool MapOverlayView::keepForFollow(const MapBasemapRequest& request) const {
    if (!lease_ || !leaseKey_ || !lease_->basemap() || inputs_.settings.mode != MapViewMode::follow) return false;
    const QString prefix = QStringLiteral("%1/z%2/s%3/").arg(request.styleId).arg(request.zoom).arg(request.scale);
    if (!leaseKey_->startsWith(prefix)) return false;
    const MapBasemap& held = *lease_->basemap();
    const double left = held.originX, top = held.originY;
    const double right = left + held.image.width() / held.scale, bottom = top + held.image.height() / held.scale;
    return left < request.right && right > request.left && top < request.bottom && bottom > request.top;
}

// Takes over the lease and keeps leaseKey_ empty whenever no lease is held, so callers can compare
// keys without looking at the lease.
void MapOverlayView::setLease(std::shared_ptr<MapBasemapLease> lease, std::optional<QString> key) {
    if (lease_ == lease) return;
    if (lease_) {
        // The frame in flight may still show it; it goes after the next frame.
        retiring_.push_back(std::move(lease_));
        // Covers a widget that is not painted again. Whichever runs first, this or the end of
        // paintEvent(), empties the list, and the other then finds nothing to do.
        QTimer::singleShot(0, this, [this] { releaseRetiring(); });
    }
    lease_ = std::move(lease);
    leaseKey_ = lease_ ? key : std::nullopt;
}

void MapOverlayView::releaseRetiring() {
    // The list is swapped for an empty one before the first release, so no lease in it can be
    // released twice.
    for (auto& lease : std::exchange(retiring_, {}))
        if (lease) lease->release();
}

// Raising the generation makes an answer from a build that can no longer be stopped count as out
// of date; onLease() then releases its lease at once.
void MapOverlayView::cancelBasemapRequest() {
    ++generation_;
    pendingKey_.reset();
    if (provider_) provider_->cancelQueuedBuilds(token_.get());
}

// The deadline itself still counts as backed off. A failure at 100000 with a wait of 5000 is
// refused up to and including 105000, while the timer is set for 105020. Expired entries are
// removed as they are met.
bool MapOverlayView::isBackedOff(const QString& key) {
    const auto found = retryAfter_.find(key);
    if (found == retryAfter_.end()) return false;
    if (nowMs() > *found) {
        retryAfter_.erase(found);
        return false;
    }
    return true;
}

// The caller must have raised generation_ and set pendingKey_ to this key beforehand, or onLease()
// will release the lease instead of showing it.
void MapOverlayView::startAcquire(MapBasemapRequest request, QString projectId, int generation, QString key) {
    std::shared_ptr<MapBasemapProvider> provider = provider_;
    QPointer<MapOverlayView> self(this);
    runInBackground(acquireForMapView(self, provider, std::move(request), std::move(projectId), token_.get(),
                                      [self, generation, key, provider](std::shared_ptr<MapBasemapLease> lease, bool failed) {
                                          if (failed) self->onError(generation, key);
                                          else self->onLease(std::move(lease), generation, key, provider);
                                      }),
                    "Fetching the map");
}

void MapOverlayView::onLease(std::shared_ptr<MapBasemapLease> lease, int generation, const QString& key,
                             const std::shared_ptr<MapBasemapProvider>& usedProvider) {
    // The answer counts only if nothing was cancelled since, the view still wants this key and the
    // shared provider is the one that was asked. On each path the lease is either kept through
    // setLease() or released here.
    if (generation_ == generation && wantedKey_ == key && sharedBasemapProvider() == usedProvider) {
        if (!lease) {
            scheduleRetry(key);
            if (pendingKey_ == key) pendingKey_.reset();
            noteReachability();
        } else if (pendingKey_ == key) {
            pendingKey_.reset();
            // Read now, because the lease is moved away on the next line.
            const bool incomplete = lease->basemap() && lease->basemap()->incomplete;
            setLease(std::move(lease), key);
            if (incomplete) scheduleRetry(key);
            else nextRetryDelayMs_ = 0;
            noteReachability();
            rebuild();
        } else {
            lease->release();
        }
        return;
    }
    if (lease) lease->release();
    // The generation still matches but the key or provider has moved on, so the pending mark is
    // cleared to let a later rebuild() ask again.
    if (generation_ == generation && pendingKey_ == key) pendingKey_.reset();
}

void MapOverlayView::onError(int generation, const QString& key) {
    if (generation_ != generation) return;
    noteReachability();
    scheduleRetry(key);
    if (pendingKey_ == key) pendingKey_.reset();
}

void MapOverlayView::paintEvent(QPaintEvent*) {
    if (painter_) {
        QPainter canvas(this);
        canvas.setRenderHint(QPainter::Antialiasing);
        if (painter_->drawsSchematicRoute()) {
            // Every new time while playing moves only the marker: the route and its ground are drawn
            // once for this box, track and look, and kept.
            const double ratio = devicePixelRatioF();
            // The image is reused only if all four things it was drawn for are unchanged. A 200 by
            // 100 widget at ratio 1.5 gets a 300 by 150 image.
            const bool sameBody = !body_.isNull() && bodySize_ == size() && bodyRatio_ == ratio &&
                                  bodyTrack_ == painter_->trackPoints && bodySettings_ == painter_->settings;
            if (!sameBody) {
                body_ = QImage((QSizeF(size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
                body_.setDevicePixelRatio(ratio);
                body_.fill(Qt::transparent);
                QPainter bodyCanvas(&body_);
                bodyCanvas.setRenderHint(QPainter::Antialiasing);
                painter_->paintBody(bodyCanvas, QSizeF(size()));
                bodySize_ = size();
                bodyRatio_ = ratio;
                bodyTrack_ = painter_->trackPoints;
                bodySettings_ = painter_->settings;
            }
            canvas.drawImage(QPointF(0, 0), body_);
            painter_->paintOverBody(canvas, QSizeF(size()));
        } else {
            // Frees the kept image while no schematic route is shown; the null check above makes
            // the next one start afresh.
            body_ = QImage();
            painter_->paint(canvas, QSizeF(size()));
        }
    }
    if (serverUnreachable_) {
        // Said on the map itself, where the missing tiles are; the export never paints it.
        QPainter canvas(this);
        canvas.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(6, 6, -6, -6);
        QFont font = canvas.font();
        // The text grows with the widget between 9 and 13 pixels: a height of 100 gives 9, 160
        // gives 11 and 280 gives 13.
        font.setPixelSize(std::clamp(height() / 14, 9, 13));
        canvas.setFont(font);
        const int flags = Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap;
        // Measured first, so that the dark backing fits the wrapped text and not the whole box.
        const QRectF needed = canvas.boundingRect(box, flags, serverUnreachableText());
        const QRectF back = needed.adjusted(-6, -4, 6, 4);
        canvas.setPen(Qt::NoPen);
        canvas.setBrush(QColor(0, 0, 0, 170));
        canvas.drawRoundedRect(back, 4, 4);
        canvas.setPen(Qt::white);
        canvas.drawText(box, flags, serverUnreachableText());
    }
    releaseRetiring();
}

// Goes through the same scaling as rebuild(), so 300 by 200 at ratio 1.5 is looked up as 450 by
// 300 with scale 2. Returns null for an empty size, without a provider, without a request or when
// nothing is cached.
std::shared_ptr<MapBasemapLease> MapOverlayView::cachedLeaseFor(QSizeF logicalSize, double devicePixelRatio,
                                                                const MapOverlaySettings& settings,
                                                                const TelemetrySnapshot& snapshot,
                                                                const SharedList<TelemetryTrackPoint>& track) {
    MapBasemapProvider* provider = basemapProvider();
    if (!provider || logicalSize.isEmpty()) return nullptr;
    const double ratio = devicePixelRatio > 0 ? devicePixelRatio : 1;
    const auto request = buildMapBasemapRequest(logicalSize * ratio, mapTileScaleFor(ratio), settings, snapshot,
                                                decimateTrackPoints(track));
    return request ? provider->lookupCached(*request) : nullptr;
}

}  // namespace kestrovan
