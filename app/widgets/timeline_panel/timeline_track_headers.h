#pragma once

// The pinned header column's row headers: one per overlay row with its show/hide button, one for the
// GPS row, and one per video track with a thumbnail of its first clip. (Audio track headers are the
// audio lanes' own.) Headers read everything from the project on each build and keep no state.

#include "app/widgets/timeline_panel/timeline_panel_layer.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QString>

#include <map>
#include <optional>
#include <vector>

namespace kestrovan {

class ProjectState;
class TimelineHoverTooltip;
struct OverlayRow;
struct TimelineLayoutBox;
struct TimelinePanelLayout;

struct TimelineTrackHeader {
    enum class Kind { overlayRow, gpsRow, videoTrack };
    Kind kind = Kind::overlayRow;
    QString key;
    QRectF rect;  // track-area coordinates (content x at the pinned column)
    int index = 0;  // the overlay row's or the video track's index
    QString text;
    double textOpacity = 1;
    QColor textColor;
    double textPx = 10;
    double textLeft = 0;  // from the header's left edge
    QColor background;
    QColor rightBorder;
    bool roundedLeft = true;
    QColor border;  // the GPS header's box border

    // Overlay rows: pending (the new row an overlay move would create) and visibility.
    bool pending = false;
    bool visible = true;
    // Video tracks: the new track of hovering files, the main track's badge, the thumbnail.
    bool create = false;
    bool mainBadge = false;
    QString badgeKey;      // "video-row-main-badge"
    QString badgeTooltip;  // "Main video track"
    QRectF thumbnailRect;
    QString thumbnailName;  // the first clip's file name, or "Video"
    std::optional<QString> thumbnailPath;
};

// The show/hide button of an overlay row.
struct TimelineOverlayRowToggle {
    QString key;  // "overlay-row-toggle-<index>"
    int index = 0;
    QRectF rect;
    bool visible = true;
    QString icon;  // "visibility" or "visibility_off"
    QColor iconColor;
    QString tooltip;  // "Hide overlay row" / "Show overlay row"
};

// `headerBox` is where the build placed the header.
TimelineTrackHeader buildOverlayRowHeader(const ProjectState& project, const OverlayRow& row, const QRectF& headerBox);
std::optional<TimelineOverlayRowToggle> buildOverlayRowToggle(const ProjectState& project, const OverlayRow& row,
                                                             const QRectF& headerBox);
TimelineTrackHeader buildGpsRowHeader(const QRectF& headerBox);
TimelineTrackHeader buildVideoTrackHeader(const ProjectState& project, int trackIndex, bool isMediaDropTrack,
                                          const QRectF& headerBox);

// A pending overlay row is the displayed row without clips (a row exists only through its clips).
bool isPendingOverlayRow(const OverlayRow& row);

class TimelineTrackHeadersLayer final : public TimelinePanelLayer {
public:
    explicit TimelineTrackHeadersLayer(TimelinePanelContext& panel);
    ~TimelineTrackHeadersLayer() override;

    const std::vector<TimelineTrackHeader>& headers() const { return headers_; }
    const std::vector<TimelineOverlayRowToggle>& toggles() const { return toggles_; }
    const TimelineTrackHeader* header(const QString& key) const;
    TimelineHoverTooltip& tooltip() const { return *tooltip_; }

    void paintHeaders(QPainter& painter) override;
    bool press(const TimelinePointer& pointer) override;
    void release(const TimelinePointer& pointer) override;
    void cancel() override;
    bool hover(const TimelinePointer& pointer) override;
    void leave() override;
    void rebuilt() override;

private:
    const TimelineOverlayRowToggle* toggleAt(QPointF track) const;
    void paintThumbnail(QPainter& painter, const TimelineTrackHeader& header);

    std::vector<TimelineTrackHeader> headers_;
    std::vector<TimelineOverlayRowToggle> toggles_;
    TimelineHoverTooltip* tooltip_;
    std::optional<int> pressedToggle_;
};

}  // namespace kestrovan
