/*
 * Declares the request a timeline view sends, the frame it gets back, and the controller between
 * them. A caller sends request() as the pointer moves, listens to frameNotifier() and reads
 * frame(), which is empty when there is nothing to show. cancel() ends one hover and allows
 * another, while dispose() is final. The controller holds one waiting request, one published frame
 * and one native texture at a time.
 */
#pragma once

// The small live frame shown next to the pointer while it moves over a video clip: native textures
// from the host, or a muted fallback player for flat video.

#include "app/native_preview/method_channel_native_preview_backend.h"
#include "app/native_preview/native_preview_requests.h"
#include "app/models/clip_framing.h"
#include "app/timeline/hover_fallback_player.h"
#include "app/util/value_notifier.h"

#include <QElapsedTimer>
#include <QObject>
#include <QRectF>
#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kestrovan {

// What the timeline panel asks to see under the pointer.
struct TimelineHoverFrameRequest {
    QString clipId;
    QString assetId;
    QString sourcePath;
    // A position in the source media, not on the timeline. The fallback player receives it rounded
    // to whole milliseconds.
    double sourceTimeMs = 0;
    int outputWidth = 1920;
    int outputHeight = 1080;
    // Odd values swap width and height when the flat texture size is chosen.
    int quarterTurns = 0;
    double aspectRatio = 16.0 / 9.0;
    bool spherical = false;
    double sphericalSeekToleranceMs = 0;
    // Part of the tile's identity. When set, this frame is shown before the one at sourceTimeMs.
    std::optional<double> sphericalTileStartSourceMs;
    // Used for the tile's start frame alone; viewport takes its place when this is empty, and for
    // the later seek.
    std::optional<SphericalViewport> tileViewport;
    NativeSphericalPreviewSourceKind sourceKind = NativeSphericalPreviewSourceKind::originalInsv;
    // The in and out points take part in sameAs() but are not sent when the source is opened.
    double sourceInMs = 0;
    double sourceOutMs = 0;
    std::optional<QString> lrvPath;
    std::optional<QString> pairedLensPath;
    // Required for a spherical request: without it the controller cancels the hover.
    std::optional<SphericalViewport> viewport;
    NativeSphericalPreviewCalibration calibration;
    std::optional<QRectF> previewRect;
    std::optional<QRectF> previewTileRect;

    // Equal fields, with source times within 0.5 ms and aspect ratios within 0.0001.
    bool sameAs(const TimelineHoverFrameRequest& other) const;
};

// A published frame carries one picture source, the surface or the texture, plus the geometry
// copied from its request.
class TimelineHoverRealtimeFrame {
public:
    std::shared_ptr<HoverVideoSurface> videoSurface;  // a fallback player's picture
    std::optional<int64_t> textureId;                 // or a native texture
    int width = 0;
    int height = 0;
    // Set for flat native textures only; spherical and fallback frames leave both sizes empty.
    std::optional<int> textureWidth;
    std::optional<int> textureHeight;
    std::optional<QRectF> previewRect;
    std::optional<QRectF> previewTileRect;
    int quarterTurns = 0;
    double aspectRatio = 16.0 / 9.0;

    // Width and height are not compared.
    bool sameAs(const TimelineHoverRealtimeFrame& other) const;
};

// The largest flat hover texture side.
inline constexpr int kHoverTileLongSide = 192;
QSize hoverTileSize(int outputWidth, int outputHeight, int quarterTurns);

class TimelineHoverRealtimePreviewController : public QObject {
    Q_OBJECT
public:
    // The shortest time from the last dispatch to a newly started drain. Requests that arrive
    // during a drain are not held back by it.
    static constexpr int64_t dispatchIntervalUs = 16'000;

    // `waitForTilePresentation` completes once the view showing the hover frame has painted again.
    TimelineHoverRealtimePreviewController(BinaryMessenger* messenger, HoverFallbackPlayerFactory makeFallbackPlayer,
                                           std::function<QCoro::Task<void>()> waitForTilePresentation = {},
                                           QObject* parent = nullptr);
    // Does not release the native hover player or await the fallback's shutdown; dispose() does
    // that and should finish first.
    ~TimelineHoverRealtimePreviewController() override;

    void request(const TimelineHoverFrameRequest& request);
    // Safe to repeat: without a visible frame no signal is sent.
    void cancel();
    QCoro::Task<void> dispose();

    ValueNotifierBase& frameNotifier() { return frameNotifier_; }
    const std::optional<TimelineHoverRealtimeFrame>& frame() const { return frame_; }

    // Where failures are written; the debug log unless replaced.
    void setDebugLog(std::function<void(const QString&)> log) { debugLog_ = std::move(log); }

    // For tests and diagnostics.
    bool nativeFlatDisabled() const { return nativeFlatDisabled_; }
    // Counts requests taken for handling, including those that end without a picture.
    int dispatchCount() const { return dispatchCount_; }
    bool isDraining() const { return draining_; }
    HoverFallbackPlayer* fallbackPlayer() const { return fallback_.get(); }

private:
    struct TileIdentity {
        QString clipId, assetId;
        std::optional<QRectF> previewTileRect;
        std::optional<double> tileStartMs;
        bool operator==(const TileIdentity&) const = default;
    };
    static TileIdentity requestKey(const TimelineHoverFrameRequest& request);

    void scheduleDispatch();
    QCoro::Task<void> drain();
    QCoro::Task<void> runSpherical(TimelineHoverFrameRequest request, int generation);
    QCoro::Task<bool> runNativeFlat(TimelineHoverFrameRequest request, int generation);
    QCoro::Task<void> runFallback(TimelineHoverFrameRequest request, int generation);
    // Reads members, so after a wait the alive flag must be tested first.
    bool stale(int generation) const { return disposed_ || generation != generation_; }
    void publish(TimelineHoverRealtimeFrame frame);
    void clearFrame();
    TimelineHoverRealtimeFrame frameFor(const TimelineHoverFrameRequest& request) const;

    MethodChannelNativePreviewBackend backend_;
    HoverFallbackPlayerFactory makeFallbackPlayer_;
    std::function<QCoro::Task<void>()> waitForTilePresentation_;
    std::function<void(const QString&)> debugLog_;
    // Created on the first request that needs it, then kept and reused across sources.
    std::unique_ptr<HoverFallbackPlayer> fallback_;
    QString fallbackPath_;

    ValueNotifierBase frameNotifier_;
    std::optional<TimelineHoverRealtimeFrame> frame_;
    // The newest request not yet taken; a later one overwrites it.
    std::optional<TimelineHoverFrameRequest> pending_;
    // The last request fully shown. It lets a resting pointer repeat its request without another
    // seek.
    std::optional<TimelineHoverFrameRequest> presented_;
    QTimer* dispatchTimer_;
    QElapsedTimer sinceDispatch_;
    bool dispatched_ = false;
    bool draining_ = false;
    bool disposed_ = false;
    // Raised by cancel() alone. A path compares it with the value read when its request was taken.
    int generation_ = 0;
    int dispatchCount_ = 0;

    // Describes what textureId_ was opened for. The two are replaced together, and only after an
    // open succeeds.
    QStringList openKey_;
    std::optional<int64_t> textureId_;
    std::optional<QSize> textureSize_;
    std::optional<TileIdentity> presentedTile_;
    // Neither disabled flag is ever cleared, so a failure lasts for the controller's lifetime.
    bool nativeFlatDisabled_ = false;
    bool nativeSphericalDisabled_ = false;
    // Shared with running coroutines so that it outlives the controller.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrovan
