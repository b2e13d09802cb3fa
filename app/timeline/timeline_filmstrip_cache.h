#pragma once

// The one cache of the timeline's filmstrip tiles: which tiles the views want, which are in memory
// or on disk, and the background extraction of the missing ones (ffmpeg for flat sources, the
// host's stills for 360-degree ones).

#include "app/native_preview/native_preview_requests.h"
#include "app/models/clip_framing.h"

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTimer;

namespace kestrovan {

class BinaryMessenger;

// How a 360-degree clip's tiles are rendered; tiles of one viewport key are never used for another.
struct FilmstripSphericalTileSpec {
    NativeSphericalPreviewSourceKind sourceKind = NativeSphericalPreviewSourceKind::originalInsv;
    NativeSphericalPreviewCalibration calibration;
    QString viewportKey;
    std::optional<QString> lrvPath;
    std::optional<QString> pairedLensPath;
};

// The source of a clip's tiles, as the timeline panel hands it over.
struct FilmstripAssetIdentity {
    QString path;
    int64_t fileSizeBytes = 0;
    int64_t fileMtimeMs = 0;
    double durationMs = 0;  // 0 or less: unknown
    std::optional<QString> posterPath;
    std::optional<FilmstripSphericalTileSpec> spherical;

    // "path|size|mtime"
    QString cacheKey() const;
    // The spec's viewport key, or empty for a flat source.
    QString viewportKey() const;
    bool operator==(const FilmstripAssetIdentity& other) const {
        return cacheKey() == other.cacheKey() && viewportKey() == other.viewportKey();
    }
};

// One wanted tile.
struct TileWant {
    FilmstripAssetIdentity identity;
    int tileHeight = 0;
    int64_t tileTimeMs = 0;
    std::optional<SphericalViewport> viewport;  // 360-degree tiles only
};

enum class TileStatus { queued, working, failed };

// Announces that tiles or the poster of one asset became available. When its last listener goes
// and no view refers to the asset any more, the cache drops it.
class FilmstripAssetNotifier {
public:
    explicit FilmstripAssetNotifier(std::function<void()> onIdle = {}) : onIdle_(std::move(onIdle)) {}
    int addListener(std::function<void()> listener);
    void removeListener(int id);
    int listenerCount() const { return int(listeners_.size()); }
    void notify();

private:
    friend class TimelineFilmstripCache;
    std::function<void()> onIdle_;
    std::map<int, std::function<void()>> listeners_;
    int nextId_ = 1;
};

struct FilmstripFrameRequest {
    double seekMs = 0;
    QString outputPath;
};

struct FilmstripSphericalFrameRequest {
    double seekMs = 0;
    QString outputPath;
    SphericalViewport viewport;
};

using FilmstripCancelled = std::function<bool()>;

// Writes the JPEG tiles of flat sources; one flag per request, true when that file was written.
class FilmstripFrameExtractor {
public:
    virtual ~FilmstripFrameExtractor() = default;
    virtual QCoro::Task<std::vector<bool>> extractFrames(std::vector<FilmstripFrameRequest> requests, int tileHeight,
                                                         FilmstripCancelled cancelled, QString sourcePath) = 0;
};

// Writes the JPEG tiles of 360-degree sources; one flag per request.
class FilmstripSphericalStillExtractor {
public:
    virtual ~FilmstripSphericalStillExtractor() = default;
    virtual QCoro::Task<std::vector<bool>> extractStills(FilmstripAssetIdentity identity,
                                                         std::vector<FilmstripSphericalFrameRequest> requests,
                                                         int tileHeight, FilmstripCancelled cancelled) = 0;
};

// One low-priority ffmpeg child per batch, each tile its own input with a fast input seek. The
// child is sent SIGTERM (to its process group) within about 200 ms of `cancelled` turning true.
class FfmpegFilmstripFrameExtractor : public FilmstripFrameExtractor {
public:
    static QStringList arguments(const std::vector<FilmstripFrameRequest>& requests, int tileHeight,
                                 const QString& sourcePath);
    QCoro::Task<std::vector<bool>> extractFrames(std::vector<FilmstripFrameRequest> requests, int tileHeight,
                                                 FilmstripCancelled cancelled, QString sourcePath) override;
};

// One "snapshotStills" call to the host per batch; there is no cancelling a sent request.
class NativeFilmstripSphericalStillExtractor : public FilmstripSphericalStillExtractor {
public:
    explicit NativeFilmstripSphericalStillExtractor(BinaryMessenger* messenger)
        : messenger_([messenger] { return messenger; }) {}
    // The messenger is asked for at each batch, so one given after the extractor was made still serves.
    explicit NativeFilmstripSphericalStillExtractor(std::function<BinaryMessenger*()> messenger)
        : messenger_(std::move(messenger)) {}
    static int tileWidthFor(int tileHeight);  // max(2, round(h × 16 / 9))
    QCoro::Task<std::vector<bool>> extractStills(FilmstripAssetIdentity identity,
                                                 std::vector<FilmstripSphericalFrameRequest> requests, int tileHeight,
                                                 FilmstripCancelled cancelled) override;

private:
    std::function<BinaryMessenger*()> messenger_;
};

class TimelineFilmstripCache {
public:
    static constexpr int64_t memoryBudgetBytes = 48 * 1024 * 1024;
    static constexpr int64_t diskBudgetBytes = 250 * 1024 * 1024;
    static constexpr int pumpDelayMs = 100;
    static constexpr int batchSize = 8;
    static constexpr int flatWorkers = 2;
    static constexpr int posterHeight = 128;

    TimelineFilmstripCache(std::unique_ptr<FilmstripFrameExtractor> frames,
                           std::unique_ptr<FilmstripSphericalStillExtractor> stills);
    ~TimelineFilmstripCache();
    TimelineFilmstripCache(const TimelineFilmstripCache&) = delete;
    TimelineFilmstripCache& operator=(const TimelineFilmstripCache&) = delete;

    // A cache whose flat tiles ffmpeg extracts and whose 360-degree stills the host renders over
    // `messenger` (without one they fail quietly). The editor makes one at start-up and hands it to
    // its timeline; a timeline given none makes its own.
    static std::unique_ptr<TimelineFilmstripCache> withSystemExtractors(BinaryMessenger* messenger);

    static QString directory();
    static QString tileKey(const QString& assetKey, const QString& viewportKey, int tileHeight, int64_t tileTimeMs);
    static QString tileFilePath(const TileWant& want);
    // With a known duration the time is held inside [0, max(0, duration - 100)].
    static double seekMsFor(const FilmstripAssetIdentity& identity, int64_t tileTimeMs);
    // Nothing for a missing, empty or undecodable file; scaled down (never up) to `targetHeight`.
    static std::optional<QImage> decodeImageFile(const QString& path, std::optional<int> targetHeight = std::nullopt);

    void registerView(const void* view, const FilmstripAssetIdentity& identity, int tileHeight,
                      const std::vector<int64_t>& tileTimesMs,
                      const std::map<int64_t, SphericalViewport>& viewports = {});
    void releaseView(const void* view);
    void setPaused(bool paused);
    bool isPaused() const { return paused_; }

    std::shared_ptr<FilmstripAssetNotifier> assetNotifier(const QString& assetKey);
    std::optional<QImage> imageForTile(const QString& assetKey, const QString& viewportKey, int tileHeight,
                                       int64_t tileTimeMs);
    std::optional<QImage> nearestFrame(const QString& assetKey, int tileHeight, int64_t tileTimeMs) const;

    // For tests and diagnostics.
    std::optional<TileStatus> statusOf(const QString& key) const;
    int wantCountOf(const QString& key) const { return wantCounts_.value(key); }
    int64_t memoryBytes() const { return memoryBytes_; }
    int memoryTileCount() const { return int(memoryTiles_.size()); }
    bool hasMemoryTile(const QString& key) const { return memoryTiles_.contains(key); }
    bool hasPoster(const QString& assetKey) const { return posters_.contains(assetKey); }
    bool hasNotifier(const QString& assetKey) const { return notifiers_.contains(assetKey); }
    QStringList queuedKeys() const { return queue_; }
    bool isPumping() const { return pumping_; }
    // Puts a decoded tile straight into memory (as a finished extraction would).
    void storeTileForTesting(const TileWant& want, const QImage& image);

private:
    using WantPtr = std::shared_ptr<const TileWant>;
    struct MemoryTile {
        QImage image;
        QString assetKey;
        int tileHeight = 0;
        int64_t tileTimeMs = 0;
    };
    struct MemoryEntry {
        MemoryTile tile;
        std::list<QString>::iterator order;
    };

    static QString indexKey(const QString& assetKey, int tileHeight);
    void releaseWant(const QString& key);
    void releaseViewAsset(const void* view);
    void schedulePump();
    QCoro::Task<void> pump();
    QCoro::Task<void> runPump();
    QList<QString> takeQueue();
    bool loadFromDisk(const QString& key, QSet<QString>& announced);
    QCoro::Task<void> worker(std::shared_ptr<QList<QStringList>> groups);
    QCoro::Task<void> processGroup(QStringList keys);
    QCoro::Task<void> processBatch(QStringList keys);
    void requeueRemaining(const QStringList& keys);
    void requeueGroups(QList<QStringList>& groups);
    void enqueue(const QString& key);
    void dequeue(const QString& key);
    bool isWanted(const QString& key) const { return wantCounts_.value(key) > 0; }
    void storeTile(const QString& key, const WantPtr& want, QImage image);
    void removeMemoryTile(const QString& key);
    void evict();
    void startPosterLoad(const FilmstripAssetIdentity& identity);
    void announce(const QSet<QString>& assetKeys);
    void dropIdleNotifier(const QString& assetKey, const FilmstripAssetNotifier* notifier);

    std::unique_ptr<FilmstripFrameExtractor> frames_;
    std::unique_ptr<FilmstripSphericalStillExtractor> stills_;

    QHash<QString, MemoryEntry> memoryTiles_;
    std::list<QString> memoryOrder_;  // oldest first
    int64_t memoryBytes_ = 0;
    QHash<QString, std::map<int64_t, QImage>> nearestIndex_;
    QHash<QString, QImage> posters_;
    QHash<QString, std::shared_ptr<int>> posterTokens_;

    QHash<const void*, QString> viewAssets_;
    QHash<QString, int> viewCounts_;
    QHash<const void*, QHash<QString, WantPtr>> viewWants_;

    QHash<QString, int> wantCounts_;
    QHash<QString, TileStatus> statuses_;
    QHash<QString, WantPtr> pendingWants_;
    QStringList queue_;
    QSet<QString> queued_;

    QHash<QString, std::shared_ptr<FilmstripAssetNotifier>> notifiers_;

    bool pumping_ = false;
    bool paused_ = false;
    bool directoryCreated_ = false;
    bool diskTrimStarted_ = false;
    QTimer* pumpTimer_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrovan
