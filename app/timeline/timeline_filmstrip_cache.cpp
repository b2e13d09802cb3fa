/*
 * Keeps filmstrip tiles for timeline views, in memory and as JPEG files on disk, and produces the
 * ones neither place holds. Registering a view counts its wants and queues unknown tiles; a
 * delayed pump then tries the disk and sends the misses in batches to ffmpeg or, for 360-degree
 * sources, to the host. Finished tiles enter a byte-limited memory store, and listeners of the
 * asset are told to ask again. Coroutines and callbacks share the cache's state on one event loop,
 * so after each wait they must check that the cache still exists and that the tile is still
 * wanted.
 */
#include "app/timeline/timeline_filmstrip_cache.h"

#include "app/util/background_task.h"
#include "app/util/process_event_wait.h"
#include "app/native_preview/method_channel_native_preview_backend.h"
#include "app/util/app_support_paths.h"
#include "app/util/cache_maintenance.h"
#include "app/util/durable_files.h"
#include "app/util/low_priority_ffmpeg.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QProcess>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <utility>

namespace kestrovan {
namespace {

// Stays null until setInstanceMessenger is called. Flat tiles do not need it; without it
// extractStills returns false for each requested 360-degree frame.
BinaryMessenger* instanceMessenger = nullptr;

QString decimalText(int64_t value) { return QString::number(value); }

}  // namespace

// --- identity and notifier ---

QString FilmstripAssetIdentity::cacheKey() const {
    // Size and modification time are part of the key, so a source rewritten under the same path
    // gets new keys and does not pick up tiles made from its earlier content.
    return path + QLatin1Char('|') + decimalText(fileSizeBytes) + QLatin1Char('|') + decimalText(fileMtimeMs);
}

QString FilmstripAssetIdentity::viewportKey() const { return spherical ? spherical->viewportKey : QString(); }

int FilmstripAssetNotifier::addListener(std::function<void()> listener) {
    // Ids count up from 1 and are not reused, so an old id cannot remove a listener added later.
    const int id = nextId_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void FilmstripAssetNotifier::removeListener(int id) {
    // An unknown or already removed id stops here, so removing twice does not run the idle
    // callback a second time.
    if (listeners_.erase(id) == 0) return;
    if (listeners_.empty() && onIdle_) {
        const auto idle = onIdle_;  // may drop this notifier
        idle();
    }
}

void FilmstripAssetNotifier::notify() {
    // The copy also fixes who is called: a listener added during this round waits for the next
    // one, and a listener removed by an earlier one is still called this time.
    const auto listeners = listeners_;  // a listener may remove itself
    for (const auto& [id, listener] : listeners)
        if (listener) listener();
}

// --- ffmpeg extractor ---

QStringList FfmpegFilmstripFrameExtractor::arguments(const std::vector<FilmstripFrameRequest>& requests, int tileHeight,
                                                     const QString& sourcePath) {
    QStringList args{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                     QStringLiteral("-nostdin"), QStringLiteral("-y")};
    // Each request adds the same source again as an input of its own, with the seek placed before
    // it so that it applies to that input alone. A seekMs of 1500 becomes "1.500000" seconds.
    for (const auto& request : requests)
        args << QStringLiteral("-ss") << QString::number(request.seekMs / 1000.0, 'f', 6) << ffmpegLocalInputArguments(sourcePath);
    for (size_t i = 0; i < requests.size(); ++i) {
        // Output i maps the first video stream of input i, so both loops must run over the
        // requests in the same order. The width of -2 keeps the aspect ratio and rounds to an even
        // number.
        args << QStringLiteral("-map") << QStringLiteral("%1:v:0").arg(i) << QStringLiteral("-frames:v") << QStringLiteral("1")
             << QStringLiteral("-an") << QStringLiteral("-sn") << QStringLiteral("-dn") << QStringLiteral("-vf")
             << QStringLiteral("scale=-2:%1").arg(tileHeight) << QStringLiteral("-q:v") << QStringLiteral("4")
             << requests[i].outputPath;
    }
    return args;
}

// Runs one child for the whole batch and then judges each tile by its file: present and not empty
// counts as made. The exit code is not consulted, so one result does not depend on the others.
QCoro::Task<std::vector<bool>> FfmpegFilmstripFrameExtractor::extractFrames(std::vector<FilmstripFrameRequest> requests,
                                                                          int tileHeight, FilmstripCancelled cancelled,
                                                                          QString sourcePath) {
    std::vector<bool> results(requests.size(), false);
    if (requests.empty() || !QFileInfo(sourcePath).isFile()) co_return results;
    std::unique_ptr<QProcess> process;
    try {
        // A failed start throws and is reported as a batch of false flags, which the caller
        // handles like any other missing result.
        process = startLowPriorityFfmpeg(arguments(requests, tileHeight, sourcePath));
    } catch (...) {
        co_return results;
    }
    // The child's group holds "nice" and ffmpeg; a reaped child is never signalled again.
    while (process->state() != QProcess::NotRunning) {
        if (cancelled && cancelled() && process->state() != QProcess::NotRunning) {
            const qint64 pid = process->processId();
            // The minus sign addresses the whole process group. The check on pid matters because
            // processId() gives 0 when there is no process, and kill with 0 would signal the
            // application's own group.
            if (pid > 0) ::kill(-pid_t(pid), SIGTERM);
        }
        // The wait is capped at 200 ms so that the cancel check above runs again even when the
        // child stays silent.
        co_await nextProcessEvent(process.get(), false, std::chrono::milliseconds(200));
        // Both streams are read and thrown away, which keeps QProcess from gathering the output in
        // memory while the child runs.
        process->readAllStandardOutput();
        process->readAllStandardError();
    }
    for (size_t i = 0; i < requests.size(); ++i) {
        try {
            const QFileInfo file(requests[i].outputPath);
            if (!file.exists()) continue;
            // An empty file is removed, because loadFromDisk would otherwise find it on a later
            // pass and have to discard it there.
            if (file.size() == 0) {
                QFile::remove(requests[i].outputPath);
                continue;
            }
            results[i] = true;
        } catch (...) {
            results[i] = false;
        }
    }
    co_return results;
}

// --- 360-degree stills ---

int NativeFilmstripSphericalStillExtractor::tileWidthFor(int tileHeight) {
    // A height of 48 gives 85.33, so 85; the floor of 2 covers tiny or zero heights.
    return std::max(2, int(std::lround(double(tileHeight) * 16.0 / 9.0)));
}

// Cancellation is looked at just once, before the request is sent. Each precondition that fails
// gives a full-length list of false flags and not an exception.
QCoro::Task<std::vector<bool>> NativeFilmstripSphericalStillExtractor::extractStills(
    FilmstripAssetIdentity identity, std::vector<FilmstripSphericalFrameRequest> requests, int tileHeight,
    FilmstripCancelled cancelled) {
    std::vector<bool> results(requests.size(), false);
    BinaryMessenger* messenger = messenger_ ? messenger_() : nullptr;
    if (requests.empty() || !identity.spherical || (cancelled && cancelled()) || !messenger ||
        !QFileInfo(identity.path).isFile())
        co_return results;
    NativeSphericalStillsRequest request;
    request.assetId = identity.cacheKey();
    request.sourcePath = identity.path;
    request.sourceKind = identity.spherical->sourceKind;
    request.lrvPath = identity.spherical->lrvPath;
    request.pairedLensPath = identity.spherical->pairedLensPath;
    request.width = tileWidthFor(tileHeight);
    request.height = tileHeight;
    request.calibration = identity.spherical->calibration;
    for (const auto& frame : requests) request.frames.push_back({frame.seekMs, frame.outputPath, frame.viewport});
    try {
        MethodChannelNativePreviewBackend backend(messenger);
        const auto written = co_await backend.snapshotStills(request);
        // The bound on both sizes lets the host answer with fewer flags than frames; the frames
        // without an answer stay false.
        for (size_t i = 0; i < results.size() && i < written.size(); ++i) results[i] = written[i];
    } catch (...) {
        std::fill(results.begin(), results.end(), false);
    }
    co_return results;
}

// --- the cache ---

TimelineFilmstripCache::TimelineFilmstripCache(std::unique_ptr<FilmstripFrameExtractor> frames,
                                               std::unique_ptr<FilmstripSphericalStillExtractor> stills)
    : frames_(std::move(frames)), stills_(std::move(stills)), pumpTimer_(new QTimer) {
    // The timer has no parent and belongs to this object. It is also the context of the poster
    // callbacks, so deleting it cancels those along with the pump.
    pumpTimer_->setSingleShot(true);
    QObject::connect(pumpTimer_, &QTimer::timeout, pumpTimer_, [this] { runInBackground(pump(), "Making filmstrip tiles"); });
}

// Running coroutines hold their own reference to the alive flag and read it after each wait. It
// must turn false here, since they may resume once the members are gone.
TimelineFilmstripCache::~TimelineFilmstripCache() {
    *alive_ = false;
    delete pumpTimer_;
}

TimelineFilmstripCache& TimelineFilmstripCache::instance() {
    // The pointer is never deleted, so this cache lives until the process ends. The lambda reads
    // instanceMessenger at each batch, which lets a messenger set after the first call still take
    // effect.
    static TimelineFilmstripCache* cache =
        new TimelineFilmstripCache(std::make_unique<FfmpegFilmstripFrameExtractor>(),
                                   std::make_unique<NativeFilmstripSphericalStillExtractor>([] { return instanceMessenger; }));
    return *cache;
}

void TimelineFilmstripCache::setInstanceMessenger(BinaryMessenger* messenger) { instanceMessenger = messenger; }

QString TimelineFilmstripCache::directory() { return appSupportSubdirectory(QStringLiteral("timeline_filmstrips")); }

// Names a tile in memory. A flat source leaves the viewport part empty, so an asset key
// "a.mp4|10|20" with height 48 and time 1000 gives "a.mp4|10|20||48|1000".
QString TimelineFilmstripCache::tileKey(const QString& assetKey, const QString& viewportKey, int tileHeight,
                                        int64_t tileTimeMs) {
    return assetKey + QLatin1Char('|') + viewportKey + QLatin1Char('|') + decimalText(tileHeight) + QLatin1Char('|') +
           decimalText(tileTimeMs);
}

QString TimelineFilmstripCache::indexKey(const QString& assetKey, int tileHeight) {
    return assetKey + QLatin1Char('|') + decimalText(tileHeight);
}

// The name depends on the source, time, height and viewport alone, so a later run finds the same
// file. Changing the order or form of these parts would orphan the tiles already on disk.
QString TimelineFilmstripCache::tileFilePath(const TileWant& want) {
    QString text = want.identity.cacheKey() + QLatin1Char('|') + decimalText(want.tileTimeMs) + QLatin1Char('|') +
                   decimalText(want.tileHeight);
    const QString viewportKey = want.identity.viewportKey();
    if (!viewportKey.isEmpty()) text += QLatin1Char('|') + viewportKey;
    // SHA-1 in hex gives 40 lower-case characters, which is the form of name that the prune
    // pattern in runPump looks for; the two must change together.
    const QByteArray digest = QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha1).toHex();
    return directory() + QLatin1Char('/') + QString::fromLatin1(digest) + QStringLiteral(".jpg");
}

double TimelineFilmstripCache::seekMsFor(const FilmstripAssetIdentity& identity, int64_t tileTimeMs) {
    // Written as a negated comparison so that NaN also counts as an unknown duration and the time
    // passes through unchanged.
    if (!(identity.durationMs > 0)) return double(tileTimeMs);
    // Keeps the seek 100 ms short of the end, where there may be no frame left to decode. With a
    // duration of 5000 a tile at 5000 seeks to 4900; with a duration of 60 the limit is 0.
    const double limit = std::max(0.0, identity.durationMs - 100.0);
    return std::clamp(double(tileTimeMs), 0.0, limit);
}

std::optional<QImage> TimelineFilmstripCache::decodeImageFile(const QString& path, std::optional<int> targetHeight) {
    std::function<void()> unpin;
    std::optional<QImage> result;
    try {
        // The pin is held for the whole read and decode, and is released after the try block so
        // that a throw does not leave it behind.
        unpin = CacheMaintenance::instance().pin(path);
        QFile file(path);
        if (file.open(QIODevice::ReadOnly)) {
            QByteArray bytes = file.readAll();
            if (!bytes.isEmpty()) {
                QBuffer buffer(&bytes);
                buffer.open(QIODevice::ReadOnly);
                QImageReader reader(&buffer);
                if (targetHeight && *targetHeight > 0) {
                    const QSize size = reader.size();
                    // Only larger images are scaled; a header without a valid size is read as it
                    // is. A 1920 by 1080 image with target 128 becomes 228 by 128.
                    if (size.isValid() && size.height() > *targetHeight) {
                        const int width = std::max(1, int(std::lround(double(size.width()) * *targetHeight / size.height())));
                        reader.setScaledSize(QSize(width, *targetHeight));
                    }
                }
                QImage image = reader.read();
                if (!image.isNull()) result = std::move(image);
            }
        }
    } catch (...) {
        result.reset();
    }
    if (unpin) unpin();
    return result;
}

// Replaces whatever the view wanted before with the given tiles. Calling it again with the same
// arguments leaves the counts unchanged, so a view may call it freely while scrolling or zooming.
void TimelineFilmstripCache::registerView(const void* view, const FilmstripAssetIdentity& identity, int tileHeight,
                                          const std::vector<int64_t>& tileTimesMs,
                                          const std::map<int64_t, SphericalViewport>& viewports) {
    const QString assetKey = identity.cacheKey();
    const auto previousAsset = viewAssets_.constFind(view);
    // The asset is counted once per view. A view that keeps its asset but changes height or
    // viewport skips this, so its poster and notifier survive.
    if (previousAsset == viewAssets_.cend() || previousAsset.value() != assetKey) {
        releaseViewAsset(view);
        viewAssets_.insert(view, assetKey);
        viewCounts_[assetKey] += 1;
    }

    QHash<QString, WantPtr> wants;
    QStringList orderedKeys;  // the queue follows the view's tile order
    const QString viewportKey = identity.viewportKey();
    for (const int64_t time : tileTimesMs) {
        std::optional<SphericalViewport> viewport;
        if (const auto it = viewports.find(time); it != viewports.end()) viewport = it->second;
        // A 360-degree tile cannot be rendered without a viewport, so such a time is left out and
        // gets no want count.
        if (identity.spherical && !viewport) continue;
        const QString key = tileKey(assetKey, viewportKey, tileHeight, time);
        if (wants.contains(key)) continue;
        wants.insert(key, std::make_shared<const TileWant>(TileWant{identity, tileHeight, time, viewport}));
        orderedKeys.append(key);
    }

    const QHash<QString, WantPtr> previous = viewWants_.value(view);
    // Runs before new work is queued, so tiles that scrolled out of view leave the queue and do
    // not delay the new ones.
    for (auto it = previous.cbegin(); it != previous.cend(); ++it)
        if (!wants.contains(it.key())) releaseWant(it.key());

    bool workAdded = false;
    for (const QString& key : orderedKeys) {
        // Counts go up just for keys new to this view. Two views showing the same tile give 2, and
        // the tile's work is dropped only after both let go.
        if (!previous.contains(key)) wantCounts_[key] += 1;
        if (memoryTiles_.contains(key)) continue;
        // A key with a status is queued, in work or failed, and none of these is queued again. A
        // failed tile therefore stays failed until its last want is released, while one evicted
        // from memory has no status and is fetched again here.
        if (!statuses_.contains(key)) {
            statuses_.insert(key, TileStatus::queued);
            pendingWants_.insert(key, wants.value(key));
            enqueue(key);
            workAdded = true;
        }
    }
    viewWants_.insert(view, wants);

    // A poster load starts only if none is held or under way. A poster that failed to decode
    // leaves neither a poster nor a token, so the next registration tries again.
    const bool posterStarted = identity.posterPath && !identity.posterPath->isEmpty() && !posters_.contains(assetKey) &&
                               !posterTokens_.contains(assetKey);
    if (posterStarted) startPosterLoad(identity);
    if (posterStarted || workAdded) schedulePump();
}

void TimelineFilmstripCache::releaseWant(const QString& key) {
    const int count = wantCounts_.value(key) - 1;
    if (count > 0) {
        wantCounts_.insert(key, count);
        return;
    }
    wantCounts_.remove(key);
    // A tile in work keeps its status and want until processBatch finishes and clears them. If a
    // view wants it again before then, registerView starts no second extraction and the running
    // one still delivers.
    if (statuses_.value(key) == TileStatus::working && statuses_.contains(key)) return;
    statuses_.remove(key);
    dequeue(key);
    pendingWants_.remove(key);
}

// Drops the view's hold on its asset. The last view to leave takes the poster and the unheard
// notifier with it, while tiles already in memory stay until they are evicted.
void TimelineFilmstripCache::releaseViewAsset(const void* view) {
    const auto it = viewAssets_.find(view);
    if (it == viewAssets_.end()) return;
    const QString assetKey = it.value();
    viewAssets_.erase(it);
    const int count = viewCounts_.value(assetKey) - 1;
    if (count > 0) {
        viewCounts_.insert(assetKey, count);
        return;
    }
    viewCounts_.remove(assetKey);
    // Removing the token makes a poster decode that has not yet reported discard its result.
    posterTokens_.remove(assetKey);
    if (const auto poster = posters_.find(assetKey); poster != posters_.end()) {
        // Must subtract exactly what startPosterLoad added, or the memory total drifts from what
        // is held.
        memoryBytes_ -= int64_t(poster->width()) * poster->height() * 4;
        posters_.erase(poster);
    }
    // With listeners still attached the notifier stays; its idle callback removes it when the last
    // of them goes.
    if (const auto notifier = notifiers_.value(assetKey); notifier && notifier->listenerCount() == 0)
        notifiers_.remove(assetKey);
}

void TimelineFilmstripCache::releaseView(const void* view) {
    releaseViewAsset(view);
    const QHash<QString, WantPtr> wants = viewWants_.take(view);
    for (auto it = wants.cbegin(); it != wants.cend(); ++it) releaseWant(it.key());
    if (viewAssets_.isEmpty() && !pumping_) pumpTimer_->stop();
}

// Pausing keeps the queue, and running batches see it through their cancel check. Resuming starts
// the pump only if keys are waiting and some view is registered.
void TimelineFilmstripCache::setPaused(bool paused) {
    if (paused == paused_) return;
    paused_ = paused;
    if (paused_) pumpTimer_->stop();
    else if (!queue_.isEmpty() && !viewAssets_.isEmpty()) schedulePump();
}

void TimelineFilmstripCache::schedulePump() {
    // An active timer is not restarted, so a steady stream of registrations cannot push the pump
    // back for ever. Keys added while pumping are taken by a later round of runPump or by the
    // check at the end of pump.
    if (paused_ || pumping_ || pumpTimer_->isActive()) return;
    pumpTimer_->start(pumpDelayMs);
}

std::shared_ptr<FilmstripAssetNotifier> TimelineFilmstripCache::assetNotifier(const QString& assetKey) {
    if (const auto existing = notifiers_.value(assetKey)) return existing;
    auto notifier = std::make_shared<FilmstripAssetNotifier>();
    FilmstripAssetNotifier* raw = notifier.get();
    // The callback holds a plain pointer to the notifier, since a shared one would make it keep
    // itself alive. The weak flag covers a notifier that outlives the cache.
    notifier->onIdle_ = [this, alive = std::weak_ptr<bool>(alive_), assetKey, raw] {
        const auto living = alive.lock();
        if (living && *living) dropIdleNotifier(assetKey, raw);
    };
    notifiers_.insert(assetKey, notifier);
    return notifier;
}

void TimelineFilmstripCache::dropIdleNotifier(const QString& assetKey, const FilmstripAssetNotifier* notifier) {
    if (viewCounts_.value(assetKey) > 0) return;
    const auto held = notifiers_.value(assetKey);
    // Compares the pointer because a caller may still hold an older notifier for this asset after
    // a new one took its place; the old one must not remove the new one.
    if (held.get() == notifier) notifiers_.remove(assetKey);
}

// The local shared pointer keeps each notifier alive through its round, even if a listener removes
// itself and the cache then drops the notifier.
void TimelineFilmstripCache::announce(const QSet<QString>& assetKeys) {
    for (const QString& assetKey : assetKeys)
        if (const auto notifier = notifiers_.value(assetKey)) notifier->notify();
}

// Falls back from the exact tile to the nearest frame in time and then to the poster, so a view
// has something to paint while its tile is made. It starts no work itself.
std::optional<QImage> TimelineFilmstripCache::imageForTile(const QString& assetKey, const QString& viewportKey,
                                                           int tileHeight, int64_t tileTimeMs) {
    const QString key = tileKey(assetKey, viewportKey, tileHeight, tileTimeMs);
    if (const auto it = memoryTiles_.find(key); it != memoryTiles_.end()) {
        // Moves the key to the newest end so that tiles being painted are evicted last. splice
        // keeps the stored list iterator valid.
        memoryOrder_.splice(memoryOrder_.end(), memoryOrder_, it->order);
        return it->tile.image;
    }
    if (auto nearest = nearestFrame(assetKey, tileHeight, tileTimeMs)) return nearest;
    if (const auto poster = posters_.constFind(assetKey); poster != posters_.cend()) return poster.value();
    return std::nullopt;
}

std::optional<QImage> TimelineFilmstripCache::nearestFrame(const QString& assetKey, int tileHeight,
                                                           int64_t tileTimeMs) const {
    const auto entry = nearestIndex_.constFind(indexKey(assetKey, tileHeight));
    if (entry == nearestIndex_.cend() || entry->empty()) return std::nullopt;
    const auto& frames = entry.value();
    const auto later = frames.lower_bound(tileTimeMs);
    if (later != frames.end() && later->first == tileTimeMs) return later->second;
    const bool hasLater = later != frames.end();
    const bool hasEarlier = later != frames.begin();
    if (hasEarlier && hasLater) {
        const auto earlier = std::prev(later);
        // A tie goes to the earlier frame. With frames at 1000 and 3000, a request for 2000 gets
        // the first and one for 2100 the second.
        return (tileTimeMs - earlier->first) <= (later->first - tileTimeMs) ? earlier->second : later->second;
    }
    if (hasEarlier) return std::prev(later)->second;
    return later->second;
}

std::optional<TileStatus> TimelineFilmstripCache::statusOf(const QString& key) const {
    const auto it = statuses_.constFind(key);
    // A tile that is in memory also gives nothing here, because storeTile removes its status.
    if (it == statuses_.cend()) return std::nullopt;
    return it.value();
}

void TimelineFilmstripCache::enqueue(const QString& key) {
    // The set mirrors the list so that this check stays quick; the two must change together, as
    // they do in dequeue and takeQueue.
    if (queued_.contains(key)) return;
    queued_.insert(key);
    queue_.append(key);
}

void TimelineFilmstripCache::dequeue(const QString& key) {
    if (queued_.remove(key)) queue_.removeOne(key);
}

void TimelineFilmstripCache::storeTileForTesting(const TileWant& want, const QImage& image) {
    const QString key = tileKey(want.identity.cacheKey(), want.identity.viewportKey(), want.tileHeight, want.tileTimeMs);
    auto pointer = std::make_shared<const TileWant>(want);
    // storeTile accepts only the want that is pending under the key, so it is entered first. The
    // tile must still be wanted by a registered view to be kept.
    pendingWants_.insert(key, pointer);
    storeTile(key, pointer, image);
}

void TimelineFilmstripCache::storeTile(const QString& key, const WantPtr& want, QImage image) {
    // Compares the pointer and not the contents: if the want was dropped or replaced during the
    // extraction, the result belongs to nobody and the newer state is left alone.
    if (pendingWants_.value(key) != want) return;
    statuses_.remove(key);
    pendingWants_.remove(key);
    if (!isWanted(key)) return;
    // An older tile under the same key goes first, or its bytes would be counted twice and its
    // entry in the order list left behind.
    removeMemoryTile(key);
    memoryOrder_.push_back(key);
    const MemoryTile tile{image, want->identity.cacheKey(), want->tileHeight, want->tileTimeMs};
    memoryTiles_.insert(key, MemoryEntry{tile, std::prev(memoryOrder_.end())});
    // Counts four bytes per pixel whatever the image format. An 85 by 48 tile counts as 16320
    // bytes, so about 3084 of them fit the 48 MiB budget.
    memoryBytes_ += int64_t(image.width()) * image.height() * 4;
    // QImage shares its pixels between copies, so the index adds no second set of them to the
    // budget.
    nearestIndex_[indexKey(tile.assetKey, tile.tileHeight)][tile.tileTimeMs] = image;
    evict();
}

void TimelineFilmstripCache::removeMemoryTile(const QString& key) {
    const auto it = memoryTiles_.find(key);
    if (it == memoryTiles_.end()) return;
    // Copied before the erase, because the size, key and image identity are needed after the entry
    // is gone.
    const MemoryTile tile = it->tile;
    memoryOrder_.erase(it->order);
    memoryTiles_.erase(it);
    memoryBytes_ -= int64_t(tile.image.width()) * tile.image.height() * 4;
    const QString index = indexKey(tile.assetKey, tile.tileHeight);
    if (const auto entry = nearestIndex_.find(index); entry != nearestIndex_.end()) {
        const auto frame = entry->find(tile.tileTimeMs);
        // Only this very image leaves the index; a newer tile at the same time stays.
        if (frame != entry->end() && frame->second.cacheKey() == tile.image.cacheKey()) entry->erase(frame);
        if (entry->empty()) nearestIndex_.erase(entry);
    }
}

void TimelineFilmstripCache::evict() {
    // Posters count towards the total but are not in the order list, so they are not evicted here.
    // The check for an empty list ends the loop when posters alone exceed the budget.
    while (memoryBytes_ > memoryBudgetBytes && !memoryOrder_.empty()) {
        const QString oldest = memoryOrder_.front();
        removeMemoryTile(oldest);
        statuses_.remove(oldest);
    }
}

void TimelineFilmstripCache::startPosterLoad(const FilmstripAssetIdentity& identity) {
    const QString assetKey = identity.cacheKey();
    // Each load gets its own token. If the asset is released and registered again before the
    // decode reports, the stored token differs and the older result is dropped.
    auto token = std::make_shared<int>(0);
    posterTokens_.insert(assetKey, token);
    const QString path = *identity.posterPath;
    // Decoded on the next turn of the event loop, so that a view released meanwhile discards it.
    QTimer::singleShot(0, pumpTimer_, [this, assetKey, token, path] {
        auto image = decodeImageFile(path, posterHeight);
        if (posterTokens_.value(assetKey) != token) return;
        posterTokens_.remove(assetKey);
        if (!image) return;
        posters_.insert(assetKey, *image);
        memoryBytes_ += int64_t(image->width()) * image->height() * 4;
        evict();
        announce({assetKey});
    });
}

QList<QString> TimelineFilmstripCache::takeQueue() {
    QList<QString> list;
    // The queue is emptied before the pass begins, so keys added while it runs collect in a fresh
    // queue for the next round.
    const QStringList keys = std::exchange(queue_, {});
    queued_.clear();
    for (const QString& key : keys) {
        if (!isWanted(key)) {
            statuses_.remove(key);
            pendingWants_.remove(key);
            continue;
        }
        list.append(key);
    }
    return list;
}

// Returns true only when the tile still has to be extracted. False means it was loaded, dropped or
// failed, and needs nothing more in this pass.
bool TimelineFilmstripCache::loadFromDisk(const QString& key, QSet<QString>& announced) {
    const WantPtr want = pendingWants_.value(key);
    if (!want) {
        statuses_.remove(key);
        return false;
    }
    try {
        statuses_.insert(key, TileStatus::working);
        const QString path = tileFilePath(*want);
        if (!QFileInfo::exists(path)) {
            // The status returns to queued although the key is no longer in the queue; runPump
            // carries it in its list of misses until processBatch takes it.
            statuses_.insert(key, TileStatus::queued);
            return true;
        }
        auto image = decodeImageFile(path);
        if (pendingWants_.value(key) != want) return false;
        if (!image) {
            // An undecodable file is deleted and treated as a miss, so that extraction writes it
            // anew.
            QFile::remove(path);
            statuses_.insert(key, TileStatus::queued);
            return true;
        }
        storeTile(key, want, *image);
        announced.insert(want->identity.cacheKey());
    } catch (...) {
        statuses_.insert(key, TileStatus::failed);
        pendingWants_.remove(key);
    }
    return false;
}

void TimelineFilmstripCache::requeueRemaining(const QStringList& keys) {
    // The contains check is needed because value() gives queued, the enum's zero value, for a key
    // without a status.
    for (const QString& key : keys)
        if (statuses_.value(key) == TileStatus::queued && statuses_.contains(key) && isWanted(key)) enqueue(key);
}

void TimelineFilmstripCache::requeueGroups(QList<QStringList>& groups) {
    for (const QStringList& group : groups) requeueRemaining(group);
    groups.clear();
}

// Lets one pass run at a time and schedules another if keys were queued meanwhile.
QCoro::Task<void> TimelineFilmstripCache::pump() {
    if (pumping_ || paused_) co_return;
    pumping_ = true;
    const auto alive = alive_;
    try {
        co_await runPump();
    } catch (...) {
        // a failed pass is retried at the next pump
    }
    // Comes before the members are touched, since the cache may have been destroyed during the
    // wait.
    if (!*alive) co_return;
    pumping_ = false;
    if (!queue_.isEmpty() && !viewAssets_.isEmpty()) schedulePump();
}

QCoro::Task<void> TimelineFilmstripCache::runPump() {
    const auto alive = alive_;
    if (!diskTrimStarted_) {
        // Set before the trim starts, so it runs once per cache object. It goes on in the
        // background and the pass does not wait for it.
        diskTrimStarted_ = true;
        runInBackground(CacheMaintenance::instance().prune(directory(), diskBudgetBytes, QStringLiteral("^[a-f0-9]{40}\\.jpg$")), "Trimming the filmstrip cache");
    }
    while (!paused_) {
        const QList<QString> list = takeQueue();
        if (list.isEmpty()) break;

        QStringList misses;
        // Decoding happens on the event loop, so it is done in chunks: 20 keys are read as 8, 8
        // and 4, with a pause after each.
        for (qsizetype at = 0; at < list.size(); at += batchSize) {
            QSet<QString> announced;
            for (qsizetype i = at; i < std::min(list.size(), at + batchSize); ++i)
                if (loadFromDisk(list[i], announced)) misses.append(list[i]);
            announce(announced);
            co_await QCoro::sleepFor(std::chrono::milliseconds(0));  // lets painting run between chunks
            if (!*alive) co_return;
        }

        QList<QStringList> sphericalGroups;
        auto flatGroups = std::make_shared<QList<QStringList>>();
        QHash<QString, std::pair<bool, qsizetype>> groupIndex;  // group key -> (spherical, index)
        for (const QString& key : misses) {
            const WantPtr want = pendingWants_.value(key);
            if (!want) continue;
            // A group shares source, viewport and height. processBatch relies on this, as it takes
            // the identity and height of its first tile for the whole batch.
            const QString groupKey = want->identity.cacheKey() + QLatin1Char('|') + want->identity.viewportKey() +
                                     QLatin1Char('|') + decimalText(want->tileHeight);
            const bool spherical = want->identity.spherical.has_value();
            auto found = groupIndex.constFind(groupKey);
            if (found == groupIndex.cend()) {
                auto& groups = spherical ? sphericalGroups : *flatGroups;
                groups.append(QStringList{});
                found = groupIndex.insert(groupKey, {spherical, groups.size() - 1});
            }
            (found->first ? sphericalGroups : *flatGroups)[found->second].append(key);
        }

        // 360-degree groups run one after another and before the flat ones, so the host has one
        // stills request from this cache at a time.
        for (const QStringList& group : sphericalGroups) {
            co_await processGroup(group);
            if (!*alive) co_return;
        }
        std::vector<QCoro::Task<void>> workers;
        // A QCoro task starts as soon as it is called, so both workers are already under way
        // before the first is awaited below. They share one list and each takes the next group
        // when free.
        for (int i = 0; i < flatWorkers; ++i) workers.push_back(worker(flatGroups));
        for (auto& task : workers) co_await std::move(task);
        if (!*alive) co_return;

        // processGroup skips unwanted keys without changing their state. Any leftover status is
        // cleared here, as it would keep registerView from queuing the tile again.
        for (const QString& key : misses) {
            if (statuses_.value(key) == TileStatus::queued && statuses_.contains(key) && !isWanted(key)) {
                statuses_.remove(key);
                pendingWants_.remove(key);
            }
        }
    }
}

QCoro::Task<void> TimelineFilmstripCache::worker(std::shared_ptr<QList<QStringList>> groups) {
    const auto alive = alive_;
    while (!groups->isEmpty()) {
        if (paused_) {
            // This empties the shared list, so the other worker also finds nothing more to take.
            requeueGroups(*groups);
            co_return;
        }
        const QStringList group = groups->takeFirst();
        co_await processGroup(group);
        if (!*alive) co_return;
    }
}

QCoro::Task<void> TimelineFilmstripCache::processGroup(QStringList keys) {
    const auto alive = alive_;
    for (qsizetype at = 0; at < keys.size(); at += batchSize) {
        if (paused_) {
            // Hands back everything not yet started: if the pause comes after the first batch of
            // 20 keys, the last 12 return to the queue.
            requeueRemaining(keys.mid(at));
            co_return;
        }
        QStringList batch;
        // Wants are checked again for each batch, because views may have scrolled on while the
        // previous one was extracted.
        for (const QString& key : keys.mid(at, batchSize))
            if (isWanted(key)) batch.append(key);
        if (!batch.isEmpty()) co_await processBatch(batch);
        if (!*alive) co_return;
    }
}

QCoro::Task<void> TimelineFilmstripCache::processBatch(QStringList keys) {
    const auto alive = alive_;
    // Keeps each key with the want it had at the start, so that a change during the extraction can
    // be recognised afterwards.
    std::vector<std::pair<QString, WantPtr>> batch;
    for (const QString& key : keys)
        if (const WantPtr want = pendingWants_.value(key)) batch.emplace_back(key, want);
    if (batch.empty()) co_return;
    const FilmstripAssetIdentity identity = batch.front().second->identity;
    const int tileHeight = batch.front().second->tileHeight;

    if (!directoryCreated_) {
        try {
            createFolders(directory());
            directoryCreated_ = true;
        } catch (...) {
            // The whole batch fails when the folder cannot be made. The flag stays false, so the
            // next batch tries to create it again.
            for (const auto& [key, want] : batch) {
                statuses_.insert(key, TileStatus::failed);
                pendingWants_.remove(key);
            }
            co_return;
        }
    }

    for (const auto& entry : batch) statuses_.insert(entry.first, TileStatus::working);
    QStringList batchKeys;
    for (const auto& entry : batch) batchKeys.append(entry.first);
    const std::weak_ptr<bool> weakAlive = alive_;
    // The alive flag is tested before any member, because an extractor may call this after the
    // cache is gone. The batch stops when paused or when none of its tiles is wanted; a single
    // wanted tile keeps it going.
    FilmstripCancelled cancelled = [this, weakAlive, batchKeys] {
        const auto living = weakAlive.lock();
        if (!living || !*living) return true;
        return paused_ || std::none_of(batchKeys.begin(), batchKeys.end(), [this](const QString& k) { return isWanted(k); });
    };

    std::vector<bool> results(batch.size(), false);
    try {
        if (identity.spherical) {
            std::vector<FilmstripSphericalFrameRequest> requests;
            for (const auto& [key, want] : batch)
                requests.push_back({seekMsFor(identity, want->tileTimeMs), tileFilePath(*want), want->viewport.value_or(SphericalViewport{})});
            results = co_await stills_->extractStills(identity, std::move(requests), tileHeight, cancelled);
        } else {
            std::vector<FilmstripFrameRequest> requests;
            for (const auto& [key, want] : batch) requests.push_back({seekMsFor(identity, want->tileTimeMs), tileFilePath(*want)});
            results = co_await frames_->extractFrames(std::move(requests), tileHeight, cancelled, identity.path);
        }
    } catch (...) {
        results.assign(batch.size(), false);
    }
    if (!*alive) co_return;
    // An extractor may return too few flags; the missing ones count as not written, which keeps
    // the loop below within bounds.
    results.resize(batch.size(), false);

    QSet<QString> announced;
    for (size_t i = 0; i < batch.size(); ++i) {
        const auto& [key, want] = batch[i];
        if (pendingWants_.value(key) != want) continue;
        // Completes what releaseWant left open for tiles in work. The file stays on disk, so a
        // later want can still load it from there.
        if (!isWanted(key)) {
            statuses_.remove(key);
            pendingWants_.remove(key);
            continue;
        }
        if (results[i]) {
            try {
                // Reads the tile back from the file the extractor wrote, so fresh tiles and those
                // from disk pass through the same decoding.
                auto image = decodeImageFile(tileFilePath(*want));
                if (!image) {
                    statuses_.insert(key, TileStatus::failed);
                    pendingWants_.remove(key);
                    continue;
                }
                storeTile(key, want, *image);
                announced.insert(want->identity.cacheKey());
            } catch (...) {
                statuses_.insert(key, TileStatus::failed);
                pendingWants_.remove(key);
            }
        } else if (paused_) {
            // Work cut short by a pause is not held against the tile. Its want stays pending, so
            // the next pass can take it up again.
            statuses_.insert(key, TileStatus::queued);
            enqueue(key);
        } else {
            // The failed status stays while any view wants the tile, which keeps a source that
            // cannot be read from being tried on every registration.
            statuses_.insert(key, TileStatus::failed);
            pendingWants_.remove(key);
        }
    }
    // Announced once per batch, after all its tiles are stored, so listeners repaint once and find
    // them all in place.
    announce(announced);
}

}  // namespace kestrovan
