#pragma once

// GPS staging clips on the timeline's GPS row: how each clip looks (attached or unmatched, its name,
// point count and length), and its gestures: a move whose both edges snap, and trims at either edge.
// Every pointer update writes the project at once, inside one edit transaction per gesture, so a
// whole gesture is one undo step.

#include "app/timeline/timeline_snapping.h"
#include "app/widgets/timeline_panel/overlay_trim_handle.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"

#include <QColor>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

class ProjectState;
class TimelineHoverTooltip;

// Whole minutes ":" two-digit seconds of the length rounded to whole seconds (90 500 ms is "1:31").
QString formatClipDuration(double ms);

// Some video clip holds an enabled binding to this GPS asset.
bool isGpsAssetAttached(const Timeline& timeline, const QString& gpsAssetId);

// False once either edge of a clip moved from s0 to s (length len) has crossed the playhead.
bool includePlayheadForMove(double s0, double s, double lengthMs, double playheadMs);

// Both-edge snapping of a moved clip: the nearer edge wins; equal distances go to the later candidate
// and, for one candidate, to the end edge.
SnapResult snapClipMove(const Timeline& timeline, const SnapPlayhead& playhead, const GpsStagingClip& clip,
                        double proposedStartMs, double pxPerMs, double startAtBeginMs);

// What one GPS staging clip shows, derived on each build.
struct GpsStagingClipView {
    QString key;  // "gps-clip-<id>"
    QString clipId;
    QRectF rect;  // track-area coordinates
    bool attached = false;
    bool selected = false;
    QString name, detail, tooltip;
    bool showIcon = false;    // inner width >= 44 px
    bool showDetail = false;  // inner width >= 150 px
    QString iconKey;          // "gps-clip-attached-<id>" when attached
    bool handles = false;     // selected and at least 32 px of time
    QRectF leftHandleRect, rightHandleRect;
    QColor gradientStart, gradientEnd, border, glow;
    double borderWidth = 1;
    double glowAlpha = 0.16, glowSpread = 1, glowBlur = 8;
};

inline constexpr double gpsClipHandleWidth = 18;

GpsStagingClipView buildGpsStagingClip(const ProjectState& project, const GpsStagingClip& clip, double pxPerMs,
                                       const QRectF& box);

class TimelineGpsLaneLayer final : public TimelinePanelLayer {
public:
    explicit TimelineGpsLaneLayer(TimelinePanelContext& panel);
    ~TimelineGpsLaneLayer() override;

    const std::vector<GpsStagingClipView>& clips() const { return views_; }
    const GpsStagingClipView* clip(const QString& clipId) const;
    TimelineHoverTooltip& tooltip() const { return *tooltip_; }

    // --- Gestures (the pointer handlers below call these; tests may too). ---
    void beginMove(const QString& clipId);
    void updateMove(double dx);
    // Starts a gesture on the clip (a trim, or the first step of a move); false when it is gone.
    bool beginTrim(const QString& clipId);
    void updateTrimEnd(double dx);
    void updateTrimStart(double dx);
    // Ends a move or trim: a changed project becomes one undo step.
    void endLaneDrag();
    // The clip's context menu: selects it and offers "Remove GPS clip".
    void showGpsClipMenu(const QString& clipId, QPoint globalPosition);

    void paintTrackArea(QPainter& painter) override;
    bool press(const TimelinePointer& pointer) override;
    void move(const TimelinePointer& pointer) override;
    void release(const TimelinePointer& pointer) override;
    void cancel() override;
    bool hover(const TimelinePointer& pointer) override;
    void leave() override;
    void rebuilt() override;

private:
    enum class Grip { none, body, left, right };
    const GpsStagingClipView* viewAt(QPointF track) const;
    std::optional<GpsStagingClip> liveClip(const QString& clipId) const;
    std::optional<GpsStagingClip> gestureClip() const;
    double pxPerMs() const;

    std::vector<GpsStagingClipView> views_;
    TimelineHoverTooltip* tooltip_;
    // The running gesture.
    Grip grip_ = Grip::none;
    QString clipId_;
    std::optional<GpsStagingClip> gpsDragClipAtStart_;
    double dragDx_ = 0;
    double lastGlobalX_ = 0;
    OverlayTrimHandle handle_;
};

}  // namespace kestrovan
