#pragma once

#include "app/map/map_basemap_provider.h"
#include "app/map/map_overlay_painter.h"
#include "app/models/map_overlay_settings.h"
#include "app/telemetry/telemetry_series.h"
#include "app/telemetry/telemetry_snapshot.h"
#include "app/util/shared_list.h"

#include <QHash>
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kestrovan {

// What a map overlay is shown with.
struct MapOverlayViewInputs {
    SharedList<TelemetryTrackPoint> trackPoints;
    TelemetrySnapshot snapshot;
    MapOverlaySettings settings;
    bool live = false;  // may start basemap builds: the video's overlay card only
    QString projectId;  // the open project, whose tile copies the shown tiles join
};

// The on-screen map overlay: works out which basemap it needs for its size and the current
// position, asks the shared provider for it, holds the lease while it is shown and paints through
// MapOverlayPainter. Kept across rebuilds of the screen around it (new inputs come through
// `setInputs`), so its lease, pending build and back-off survive playback.
class MapOverlayView : public QWidget {
    Q_OBJECT
public:
    static constexpr int retryDelayMs = 5000;
    static constexpr int maxRetryDelayMs = 60000;

    explicit MapOverlayView(MapOverlayViewInputs inputs, QWidget* parent = nullptr);
    ~MapOverlayView() override;

    const MapOverlayViewInputs& inputs() const { return inputs_; }
    bool live() const { return inputs_.live; }
    void setInputs(MapOverlayViewInputs inputs);

    // The device pixel ratio to build requests for instead of the screen's.
    void setDevicePixelRatioOverride(std::optional<double> ratio);
    // The clock of the back-off, in ms (tests move it).
    void setClock(std::function<qint64()> nowMs);

    const MapOverlayPainter* painter() const { return painter_.get(); }
    std::optional<MapBasemapRequest> lastRequest() const { return request_; }
    std::optional<QString> pendingKey() const { return pendingKey_; }
    std::optional<QString> leaseKey() const { return leaseKey_; }
    // Whether the map shows that its server cannot be reached (its tiles are asked for again by
    // themselves meanwhile).
    bool showsServerUnreachable() const { return serverUnreachable_; }
    bool retryScheduled() const;
    // The first wait before tiles are asked for again (tests shorten it); it doubles up to the most.
    void setRetryDelays(int firstMs, int maxMs);
    const void* consumerToken() const { return token_.get(); }

    // A lease on the basemap the shared provider already holds for these inputs, never building one
    // (previews and lists).
    static std::shared_ptr<MapBasemapLease> cachedLeaseFor(QSizeF logicalSize, double devicePixelRatio,
                                                           const MapOverlaySettings& settings,
                                                           const TelemetrySnapshot& snapshot,
                                                           const SharedList<TelemetryTrackPoint>& track);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rebuild();
    SharedList<TelemetryTrackPoint> thinnedTrack();
    bool keepForFollow(const MapBasemapRequest& request) const;
    void setLease(std::shared_ptr<MapBasemapLease> lease, std::optional<QString> key);
    void cancelBasemapRequest();
    bool isBackedOff(const QString& key);
    void startAcquire(MapBasemapRequest request, QString projectId, int generation, QString key);
    void onLease(std::shared_ptr<MapBasemapLease> lease, int generation, const QString& key,
                 const std::shared_ptr<MapBasemapProvider>& usedProvider);
    void onError(int generation, const QString& key);
    void scheduleRetry(const QString& key);
    void retryNow();
    void noteReachability();
    void releaseRetiring();
    qint64 nowMs() const;

    MapOverlayViewInputs inputs_;
    std::unique_ptr<MapOverlayPainter> painter_;
    std::optional<MapBasemapRequest> request_;

    std::shared_ptr<MapBasemapLease> lease_;
    std::optional<QString> leaseKey_, pendingKey_, wantedKey_;
    std::vector<std::shared_ptr<MapBasemapLease>> retiring_;  // released after the next frame
    std::shared_ptr<int> token_ = std::make_shared<int>(0);   // the consumer, by identity
    std::shared_ptr<MapBasemapProvider> provider_;
    int generation_ = 0;

    SharedList<TelemetryTrackPoint> overviewTrack_;
    QString overviewSignature_;
    std::optional<MapBasemapRequest> overviewRequest_;
    bool overviewCached_ = false;
    QString thinSignature_;
    SharedList<TelemetryTrackPoint> thinned_;

    // The schematic route's body as last drawn, and what it was drawn for.
    QImage body_;
    QSize bodySize_;
    double bodyRatio_ = 0;
    SharedList<TelemetryTrackPoint> bodyTrack_;
    MapOverlaySettings bodySettings_;

    QHash<QString, qint64> retryAfter_;
    QTimer* retryTimer_ = nullptr;
    int firstRetryDelayMs_ = retryDelayMs;
    int maxRetryDelayMs_ = maxRetryDelayMs;
    int nextRetryDelayMs_ = 0;
    bool serverUnreachable_ = false;
    std::optional<double> ratioOverride_;
    std::function<qint64()> clock_;
};

}  // namespace kestrovan
