#pragma once

// Transitions and edge fades on the timeline: the cuts that can take a transition, the decoration
// layer over the video rows (badges with their length, live readouts, the "+" affordance of every
// free cut, fade ramps with their handles, the highlight under a dragged transition tile), and the
// gestures and menus that edit them in place. The project only changes through the ProjectState.

#include "app/timeline/timeline_clips.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"

#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

class QTimer;
class QVariantAnimation;
class QWidget;

namespace kestrovan {

class ProjectState;
class TimelinePanelState;
struct Timeline;
struct TransitionTimelineDragPayload;

// Two clips of one track whose outgoing end lies within this of the incoming start form a cut.
inline constexpr double transitionCutSlackMs = 0.5;
// A dragged tile lands on the nearest cut at most this far from the pointer.
inline constexpr double transitionDropReachPx = 60;
// A badge dragged vertically further than this is removed.
inline constexpr double transitionRemovalDragPx = 26;
inline constexpr double transitionShortestDurationMs = 100;
inline constexpr double transitionLongestDurationMs = 5000;

// One cut where a transition may go: the earlier clip and the later one on the same track.
struct EligibleCut {
    VideoClip outgoing;
    VideoClip incoming;

    double timeMs() const { return outgoing.timelineEndMs(); }
    QString key() const;  // outgoing clip id + ">" + incoming clip id
    bool sameClips(const EligibleCut& other) const;
};

// The cuts of a timeline, track by track (ascending index) and in time order within a track; cuts that
// already carry a transition are included.
std::vector<EligibleCut> eligibleCutsOf(const Timeline& timeline);
// The cut nearest to the pointer within 60 px (ties to the earlier cut in list order), or none.
std::optional<EligibleCut> nearestEligibleCut(const std::vector<EligibleCut>& cuts, double pointerMs, double pxPerMs);
// How much of a transition of that length the media around the cut can fill; 0 when nothing.
double playableTransitionMs(const EligibleCut& cut, double durationMs);
// A badge's length text: "1 s", "1.5 s", "500 ms".
QString transitionLengthText(double durationMs);
// The readout of a length being changed: "0.80 s".
QString transitionReadoutText(double durationMs);

enum class TransitionDecorationKind { badge, readout, affordance, fadeRamp, fadeHandle, dropHighlight };

// One positioned view of the decoration layer, in track-area coordinates, in drawing order.
struct TransitionDecoration {
    TransitionDecorationKind kind = TransitionDecorationKind::badge;
    QString key;
    QRectF rect;
    QString transitionId;  // badges, readouts, fade ramps and handles
    TimelineTransitionKind transitionKind = TimelineTransitionKind::crossDissolve;
    QString outgoingClipId, incomingClipId;  // the cut of badges, affordances and the highlight
    double cutMs = 0;
    double displayedMs = 0;  // badges, readouts and fades: the length shown
    double playableMs = 0;   // badges
    bool selected = false;
    bool tooShort = false;  // badges: the media cannot fill the shown length
    double opacity = 1;
    QString text;     // badges: the length text when the badge is wide enough; readouts: the readout
    QString tooltip;  // badges
    QString icon;     // badges: the kind's catalogue icon, or "warning" when too short

    bool operator==(const TransitionDecoration&) const = default;

    bool takesPointer() const {
        return kind == TransitionDecorationKind::badge || kind == TransitionDecorationKind::affordance ||
               kind == TransitionDecorationKind::fadeHandle;
    }
};

// The panel's transition state: the cut under a dragged tile, the running length and removal drags,
// the decorations of the last build, and the menus of badges, fades and cut affordances.
class TimelineTransitionsState : public QObject {
    Q_OBJECT
public:
    explicit TimelineTransitionsState(TimelinePanelState& panel, QObject* parent = nullptr);
    ~TimelineTransitionsState() override;

    // The widget that shows the panel: notices show in its window, it takes the focus after a
    // transition is placed, and menu choices apply only while it is still shown.
    void setView(QWidget* view);
    // Content x of a global pointer position; none while the content is not laid out.
    void setContentXForGlobal(std::function<std::optional<double>(QPointF)> contentX);

    TimelinePanelState& panel() const { return panel_; }

    // --- Placement on cuts. ---
    std::vector<EligibleCut> eligibleCuts() const;
    const std::optional<EligibleCut>& transitionDropCut() const { return transitionDropCut_; }
    void updateTransitionDropCut(double pointerMs, double pxPerMs);
    void clearTransitionDropCut();
    // Adds the tile's transition on the cut under it (the highlighted one, else the nearest).
    void dropTransition(const TransitionTimelineDragPayload& payload, double pointerMs, double pxPerMs);
    // The kind menu of a cut's "+" affordance; the chosen kind is added on the cut.
    QCoro::Task<> showCutMenu(EligibleCut cut, QPoint globalPosition);
    void showTransitionTooShort();
    static QString tooShortMessage() { return QStringLiteral("These clips are too short for a transition."); }

    // --- Decorations. ---
    // Lays the decorations out again from the project and the panel's last build.
    void rebuild();
    const std::vector<TransitionDecoration>& decorations() const { return decorations_; }
    // Whether the last rebuild drew anything different (a lane drag elsewhere rebuilds the same ones).
    bool decorationsChangedByLastRebuild() const { return decorationsChanged_; }
    const TransitionDecoration* decoration(const QString& key) const;
    double displayedTransitionDurationMs(const TimelineTransition& transition) const;

    // --- Length drags (badges and fade handles) and the badge removal drag. ---
    const std::optional<QString>& draggedTransitionId() const { return draggedTransitionId_; }
    std::optional<double> liveTransitionDurationMs() const { return liveTransitionDurationMs_; }
    double transitionDragStartMs() const { return transitionDragStartMs_; }
    const std::optional<QString>& removalDragTransitionId() const { return removalDragTransitionId_; }
    double removalDragDy() const { return removalDragDy_; }

    void beginTransitionDurationDrag(const QString& transitionId);
    // A badge edge at the pointer: the length is twice its distance from the cut.
    void updateBadgeDurationDrag(QPointF globalPosition, double cutMs);
    // A fade handle moved by dx px since the drag began: dragging into the clip lengthens the fade.
    void updateFadeDurationDrag(double dxSinceStart, bool fadeIn);
    void commitTransitionDurationDrag(const QString& transitionId);
    void cancelTransitionDurationDrag();
    void beginRemovalDrag(const QString& transitionId);
    void updateRemovalDrag(double dy);
    void endRemovalDrag();
    void cancelRemovalDrag();
    // Timeline time under a global pointer position; none while the content is not laid out.
    std::optional<double> pointerTimeAt(QPointF globalPosition) const;

    // --- Taps and menus. ---
    // Selects the transition or fade, opens the transition panel and focuses the timeline.
    void selectAndOpenTransition(const QString& transitionId);
    QCoro::Task<> showTransitionMenu(TimelineTransition transition, QPoint globalPosition);
    QCoro::Task<> showFadeMenu(TimelineTransition fade, QPoint globalPosition);

signals:
    // The decorations were laid out again.
    void changed();

private:
    ProjectState* project() const;
    bool onScreen() const;
    void afterPlacement(const std::optional<QString>& transitionId);

    TimelinePanelState& panel_;
    QPointer<QWidget> view_;
    bool viewBound_ = false;
    std::function<std::optional<double>(QPointF)> contentXForGlobal_;
    std::optional<EligibleCut> transitionDropCut_;
    std::optional<QString> draggedTransitionId_;
    std::optional<double> liveTransitionDurationMs_;
    double transitionDragStartMs_ = 0;
    std::optional<QString> removalDragTransitionId_;
    double removalDragDy_ = 0;
    std::vector<TransitionDecoration> decorations_;
    bool decorationsChanged_ = true;
};

// The decoration layer on the panel: paints the decorations over the clips and runs their gestures
// (taps, length drags, removal drags, menus), the "+" hover fade and the transition tile drops.
class TimelineTransitionsLayer final : public TimelinePanelLayer {
public:
    static constexpr int order = 40;
    explicit TimelineTransitionsLayer(TimelinePanelContext& panel);
    ~TimelineTransitionsLayer() override;

    TimelineTransitionsState& transitions() { return *state_; }
    // The opacity of a cut affordance now (it fades in over 120 ms while hovered).
    double affordanceOpacity(const QString& key) const;

    void paintChrome(QPainter& painter) override;
    bool press(const TimelinePointer& pointer) override;
    void move(const TimelinePointer& pointer) override;
    void release(const TimelinePointer& pointer) override;
    void cancel() override;
    bool hover(const TimelinePointer& pointer) override;
    void leave() override;
    bool dragMove(QDragMoveEvent& event) override;
    void dragLeave() override;
    bool drop(QDropEvent& event) override;

private:
    enum class Target { none, badge, badgeLeftEdge, badgeRightEdge, fadeHandle, affordance };
    enum class Axis { undecided, horizontal, vertical };
    struct Hit {
        Target target = Target::none;
        const TransitionDecoration* decoration = nullptr;
    };
    struct Gesture {
        Target target = Target::none;
        QString transitionId;
        double cutMs = 0;
        bool fadeIn = false;
        QPointF down;
        QPointF last;
        Axis axis = Axis::undecided;
    };
    struct Fade {
        bool hovered = false;
        double opacity = 0;
        std::unique_ptr<QVariantAnimation> animation;
    };

    Hit hitAt(const TimelinePointer& pointer) const;
    void setHoveredAffordance(const QString& key);
    void syncAffordances();
    void setCursorFor(Target target);
    void paintDecoration(QPainter& painter, const TransitionDecoration& d) const;

    std::unique_ptr<TimelineTransitionsState> state_;
    Gesture gesture_;
    QString hoveredAffordance_;
    std::map<QString, Fade> fades_;
    bool cursorSet_ = false;
    QString tooltipKey_;
    QPoint tooltipGlobal_;
    std::unique_ptr<QTimer> tooltipTimer_;
};

}  // namespace kestrovan
