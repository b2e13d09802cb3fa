#pragma once

#include "app/models/clip_framing.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/timeline/timeline_filmstrip_layout.h"

#include <QWidget>

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

// What the timeline panel hands a clip's filmstrip.
struct TimelineFilmstripViewInputs {
    QString clipId;
    std::optional<FilmstripAssetIdentity> identity;
    bool requestFrames = true;  // false: only the asset is registered, for its poster
    QString placeholderLabel;
    double tileWidthFactor = 16.0 / 9.0;  // tile width = factor × strip height
    int quarterTurns = 0;
    double sourceInMs = 0;
    double sourceOutMs = 0;
    double timelineScalePxPerMs = 0.1;
    double visibleLeftPx = -std::numeric_limits<double>::infinity();  // clip-local
    double visibleRightPx = std::numeric_limits<double>::infinity();
    bool coarseSteps = false;  // during a zoom gesture
    std::function<SphericalViewport(double sourceMs)> viewportAt;  // 360-degree clips
};

// The strip of frames inside one video clip. Every layout registers exactly the visible tiles (plus
// one each side) with the filmstrip cache and paints what it holds.
class TimelineFilmstripView : public QWidget {
    Q_OBJECT
public:
    using CacheSource = std::function<TimelineFilmstripCache*()>;

    // `currentCache` is asked at every layout for the cache to register with; without one the strip
    // registers nothing and shows its placeholder.
    explicit TimelineFilmstripView(TimelineFilmstripViewInputs inputs, QWidget* parent = nullptr,
                                   CacheSource currentCache = {});
    ~TimelineFilmstripView() override;

    void setInputs(TimelineFilmstripViewInputs inputs);
    const TimelineFilmstripViewInputs& inputs() const { return inputs_; }

    const std::vector<FilmstripTilePlacement>& placements() const { return placements_; }
    int64_t stepMs() const { return stepMs_; }
    int tileHeightPx() const { return tileHeightPx_; }
    bool showsEmptyBox() const { return emptyBox_; }
    TimelineFilmstripCache* registeredCache() const { return registeredCache_; }
    int repaintRequests() const { return repaintRequests_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void relayout();
    void releaseFromCache();
    void listenTo(TimelineFilmstripCache* cache, const std::optional<QString>& assetKey);

    TimelineFilmstripViewInputs inputs_;
    CacheSource currentCache_;
    TimelineFilmstripCache* registeredCache_ = nullptr;
    std::vector<FilmstripTilePlacement> placements_;
    int64_t stepMs_ = 0;
    int tileHeightPx_ = 64;
    bool emptyBox_ = true;
    std::shared_ptr<FilmstripAssetNotifier> notifier_;
    int listenerId_ = 0;
    std::optional<QString> listenedAsset_;
    TimelineFilmstripCache* listenedCache_ = nullptr;
    int repaintRequests_ = 0;
};

}  // namespace kestrovan
