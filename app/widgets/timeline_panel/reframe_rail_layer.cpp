/*
 * Places keyframe rails over the video clips that call for one and ties their gestures to the
 * project. syncRails derives the placements from the panel's layout and matches them by key with
 * the rails already there, while refreshRails only hands the present rails new inputs. Pointer
 * events arrive in track coordinates, are shifted into the rail's own and go to its view, which
 * answers through the callbacks set in inputsFor. pressed_ and transactionOpen_ carry a drag from
 * press to release, so a rail dropped in between has to settle both.
 */
#include "app/widgets/timeline_panel/reframe_rail_layer.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/overlay_telemetry_source.h"
#include "app/timeline/reframe_keyframe_layout.h"
#include "app/timeline/timeline_geometry.h"
#include "app/util/background_task.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/common/reduced_motion.h"
#include "app/widgets/timeline_panel/timeline_menu.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include <QPainter>
#include <QPointer>
#include <QToolTip>
#include <QWidget>

#include <algorithm>
#include <utility>

namespace kestrovan {
namespace {

constexpr double kRailMinWidth = 28;
const QString kInsta360Panel = QStringLiteral("insta360");

bool insta360ReframeOn(const VideoClip& clip) { return clip.insta360 && clip.insta360->enabled; }
bool flatReframeOn(const VideoClip& clip) { return clip.flatReframe && clip.flatReframe->enabled; }

}  // namespace

// A clip with keyframes gets a rail whichever panel is open. One without gets it only while the
// 360 panel is open and one of its two reframe kinds is enabled; a null studio counts as a closed
// panel.
std::optional<ReframeRailPlacement> buildReframeRail(const StudioState* studio, const VideoClipVisualLayout& layout,
                                                     const TimelineLaneStack& lanes, const std::vector<int>& videoTracks,
                                                     double pxPerMs) {
    const VideoClip& clip = layout.clip;
    auto keyframes = sourceTimeKeyframesOf(clip);
    const bool panelOpen = studio && studio->rightPanel() == kInsta360Panel;
    if (keyframes.empty() && !(panelOpen && (insta360ReframeOn(clip) || flatReframeOn(clip)))) return std::nullopt;
    ReframeRailPlacement p;
    p.clipId = clip.clipId;
    // Built from the clip id alone, so a clip that is moved or trimmed keeps its key, and with it
    // its view in syncRails.
    p.key = QStringLiteral("insta360-reframe-overlay-") + clip.clipId;
    // At 0.05 px per ms a 2000 ms clip gives 100 - 2 = 98 px. A 400 ms clip would give 18 and is
    // held at 28, so a rail can be wider than its clip.
    p.rect = QRectF(xForMs(layout.startMs, pxPerMs), videoRowTop(lanes, videoTracks, clip.trackIndex),
                    std::max(layout.durationMs * pxPerMs - 2, kRailMinWidth), videoTrackHeight);
    p.clip = clip;
    p.keyframes = std::move(keyframes);
    return p;
}

// ---------------------------------------------------------------------------------------------
// The node menu

QCoro::Task<> showReframeKeyframeMenu(TimelinePanelContext& context, ProjectState* projectPtr, VideoClip clip,
                                      ReframeKeyframe keyframe, QPoint globalPosition) {
    // The context lives as long as the panel widget.
    QPointer<QWidget> panel(&context.widget());
    // Panel and project can both go away while the menu is open, so they are held by guarded
    // pointers. The clip and the keyframe are taken by value and live in the coroutine itself.
    QPointer<ProjectState> project(projectPtr);
    if (!panel || !project || !panel->isVisible() || !panel->window()) co_return;
    // Read once, before the menu opens: the label shown and the value written later then agree, so
    // "Unlock position" writes false.
    const bool locked = keyframe.lockAfter;
    std::vector<TimelineMenuEntry> entries{
        TimelineMenuEntry::item(QStringLiteral("lock"), locked ? QStringLiteral("Unlock position") : QStringLiteral("Lock position"),
                                locked ? QStringLiteral("lock_open") : QStringLiteral("lock")),
        TimelineMenuEntry::item(QStringLiteral("delete"), QStringLiteral("Delete keyframe"), QStringLiteral("delete")),
    };
    TimelineMenuOptions options;
    options.compactRows = true;
    options.context = panel;
    auto shown = showTimelineMenu(std::move(entries), globalPosition, options);
    const std::optional<QString> choice = co_await shown;
    // What held before the wait may not hold after it, hence the second check. A menu closed
    // without a choice changes nothing.
    if (!choice || !panel || !project || !panel->isVisible()) co_return;
    const QString& id = clip.clipId;
    if (*choice == QLatin1String("lock")) {
        project->setReframeKeyframeLock(id, !locked, keyframe.sourceTimeMs);
        project->selectReframeKeyframe(id, keyframe.sourceTimeMs, false);
        // The project calls above can run listeners, so the panel is checked again before context,
        // which lives no longer than it, is used.
        if (panel)
            if (StudioState* studio = context.studio()) studio->openInsta360Panel();
    } else if (*choice == QLatin1String("delete")) {
        // The delete call is given the clip but no keyframe time; the node's time reaches the
        // project only through this selection.
        project->selectReframeKeyframe(id, keyframe.sourceTimeMs, false);
        project->deleteReframeKeyframeAtPlayhead(id);
    }
}

// ---------------------------------------------------------------------------------------------
// The layer

ReframeRailLayer::ReframeRailLayer(TimelinePanelContext& panel) : TimelinePanelLayer(panel) {
    // These two change what a rail shows, such as its selection or flow, but not which clips have
    // one, so a refresh is enough.
    if (ProjectState* project = panel.project()) {
        connect(&project->playheadNotifier, &ValueNotifierBase::changed, this, &ReframeRailLayer::refreshRails);
        connect(&project->viewportDragActive, &ValueNotifierBase::changed, this, &ReframeRailLayer::refreshRails);
    }
    // Opening or closing the 360 panel decides which clips carry a rail.
    if (StudioState* studio = panel.studio()) connect(studio, &StudioState::changed, this, &ReframeRailLayer::syncRails);
}

ReframeRailLayer::~ReframeRailLayer() {
    // The panel's state closes a transaction a drag left open when it unmounts; the rails go with us.
    if (QToolTip::isVisible() && tooltipShown_) QToolTip::hideText();
}

// Null when the clip has no rail. The result points into rails_ and is invalid after the next
// syncRails.
const ReframeRailLayer::Rail* ReframeRailLayer::railFor(const QString& clipId) const {
    for (const auto& rail : rails_)
        if (rail.placement.clipId == clipId) return &rail;
    return nullptr;
}

const ReframeRailLayer::Rail* ReframeRailLayer::railOf(const ReframeRail* view) const {
    for (const auto& rail : rails_)
        if (rail.view == view) return &rail;
    return nullptr;
}

void ReframeRailLayer::rebuilt() { syncRails(); }

// Views still wanted are moved out of rails_ into the new list; whatever view is left behind is
// dropped. An empty layout therefore drops them all, while a missing state or project leaves the
// rails as they were.
void ReframeRailLayer::syncRails() {
    TimelinePanelState* state = panel().state();
    if (!state || !panel().project()) return;
    const TimelinePanelLayout& l = state->layout();
    std::vector<Rail> next;
    if (!l.empty) {
        for (const auto& box : l.videoClips) {
            auto placement = buildReframeRail(panel().studio(), box.layout, l.lanes, l.videoTracks, l.pxPerMs);
            if (!placement) continue;
            // A rail keeps its view (and a running gesture) while its key stays.
            ReframeRail* view = nullptr;
            for (auto& old : rails_)
                if (old.view && old.placement.key == placement->key) {
                    // The null left in the old entry marks the view as taken, which keeps the
                    // sweep below from deleting it.
                    view = std::exchange(old.view, nullptr);
                    break;
                }
            Rail rail{std::move(*placement), view};
            if (rail.view) {
                rail.view->setInputs(inputsFor(rail.placement));
            } else {
                rail.view = new ReframeRail(inputsFor(rail.placement), this);
                connect(rail.view, &ReframeRail::repaintNeeded, this, [this] { panel().repaintFront(); });
            }
            next.push_back(std::move(rail));
        }
    }
    // Has to be read before the new list replaces the old one, while both can still be seen.
    const bool drawn = !rails_.empty() || !next.empty();
    for (auto& old : rails_)
        if (old.view) dropRail(old.view);
    rails_ = std::move(next);
    // Without a rail before or after, the build changed nothing this layer draws.
    if (drawn) panel().repaintFront();
}

void ReframeRailLayer::dropRail(ReframeRail* view) {
    if (view == pressed_) {
        // The clip lost its rail mid-drag: what the gesture opened is closed, not thrown away.
        if (transactionOpen_)
            if (TimelinePanelState* state = panel().state()) state->endGestureTransaction();
        transactionOpen_ = false;
        pressed_ = nullptr;
    }
    // The view lives on until the event loop deletes it; cut off here, it can no longer ask this
    // layer for a repaint.
    view->disconnect(this);
    // Handlers of this rail may still be on the stack.
    view->deleteLater();
}

// Reuses the placements of the last syncRails, so a changed clip or keyframe list shows up only
// after another sync.
void ReframeRailLayer::refreshRails() {
    if (!panel().state() || !panel().project()) return;
    ++refreshes_;
    for (auto& rail : rails_) rail.view->setInputs(inputsFor(rail.placement));
}

// Uses the project and the panel's state unchecked, so callers must make sure both exist; the
// studio may be null.
ReframeRailInputs ReframeRailLayer::inputsFor(const ReframeRailPlacement& placement) {
    ProjectState* project = panel().project();
    StudioState* studio = panel().studio();
    const VideoClip& clip = placement.clip;
    const QString id = clip.clipId;
    const double playhead = project->playheadMs();
    const bool active = studio && studio->rightPanel() == kInsta360Panel && clipCoversTimelineMs(clip, playhead);
    const auto current = project->currentReframeKeyframe(clip);
    const std::optional<double> currentMs = current ? std::optional<double>(current->sourceTimeMs) : std::nullopt;

    ReframeRailInputs in;
    in.clip = clip;
    in.keyframes = placement.keyframes;
    in.nodeLabel = insta360ReframeOn(clip) ? QStringLiteral("360 keyframe") : QStringLiteral("Reframe keyframe");
    in.pxPerMs = panel().state()->layout().pxPerMs;
    // The last argument is the playhead in source time: with the playhead at 12000, a clip
    // starting at 10000 and a source in point of 3000, it is 5000.
    in.affordance = reframeAffordanceFor(id, placement.keyframes, currentMs, clip.sourceInMs, clip.sourceOutMs,
                                         playhead - clip.timelineStartMs + clip.sourceInMs);
    in.active = active;
    in.flowing = active && project->viewportDragActive.value();
    in.reduceMotion = reducedMotionRequested();
    // On an active rail the selected node follows the project's current keyframe, even when there
    // is none. Elsewhere the project's stored selection counts, if it belongs to this clip.
    if (active) in.selectedSourceMs = currentMs;
    else if (project->selectedKeyframeClipId() == id) in.selectedSourceMs = project->selectedKeyframeSourceMs();

    QPointer<ProjectState> p(project);
    QPointer<StudioState> s(studio);
    in.onNodeTap = [p, s, id](const ReframeKeyframe& k) {
        if (!p) return;
        p->selectReframeKeyframe(id, k.sourceTimeMs);
        if (s) s->openInsta360Panel();
    };
    in.onNodeDragStart = [this, p, s, id](const ReframeKeyframe& k) {
        if (!p) return;
        if (TimelinePanelState* state = panel().state()) {
            state->beginGestureTransaction();
            transactionOpen_ = true;
        }
        p->selectReframeKeyframe(id, k.sourceTimeMs, false);
        if (s) s->openInsta360Panel();
    };
    // The move happens inside the transaction opened at drag start, the final selection after it.
    // Clearing the flag while reading it keeps a rebuild set off by the closing from ending the
    // transaction twice.
    in.onNodeDragCommit = [this, p, id](const ReframeKeyframe& k, double targetMs) {
        if (!p) return;
        p->moveReframeKeyframe(id, k.sourceTimeMs, targetMs);
        if (std::exchange(transactionOpen_, false))
            if (TimelinePanelState* state = panel().state()) state->endGestureTransaction();
        // The time is read back from the project, not taken from targetMs. A node dragged from
        // 2000 to 2600 whose selection reads 2580 is selected at 2580, or at 2000 if this clip
        // holds no selection.
        const double t = p->selectedKeyframeClipId() == id && p->selectedKeyframeSourceMs()
                             ? *p->selectedKeyframeSourceMs()
                             : k.sourceTimeMs;
        p->selectReframeKeyframe(id, t);
    };
    // Cancels the transaction, where dropRail ends it. Without an open one this does nothing.
    in.onNodeDragCancel = [this](const ReframeKeyframe&) {
        if (std::exchange(transactionOpen_, false))
            if (TimelinePanelState* state = panel().state()) state->cancelGestureTransaction();
    };
    // The clip is captured by value because the menu can outlast these inputs, which the next
    // refresh replaces.
    in.onNodeSecondaryTapDown = [this, p, clip](const ReframeKeyframe& k, const ReframeRailTapDetails& details) {
        runInBackground(showReframeKeyframeMenu(panel(), p, clip, k, details.global.toPoint()), "The keyframe menu");
    };
    return in;
}

// ---------------------------------------------------------------------------------------------
// Painting and input

void ReframeRailLayer::paintChrome(QPainter& painter) {
    // Later rails are painted over earlier ones; press and hover walk the list backwards so that
    // the topmost node wins.
    for (const auto& rail : rails_) {
        painter.save();
        painter.translate(rail.placement.rect.topLeft());
        rail.view->paint(painter, rail.placement.rect.size());
        painter.restore();
    }
}

ReframeRailPointerEvent ReframeRailLayer::eventFor(const Rail& rail, const TimelinePointer& pointer,
                                                   Qt::MouseButtons buttons) const {
    ReframeRailPointerEvent e;
    e.pointer = mousePointer;
    e.buttons = buttons;
    e.global = pointer.global;
    // The same shift as in paintChrome, so hits match what is drawn: track (340, 90) on a rail at
    // (300, 60) becomes (40, 30).
    e.local = pointer.track - rail.placement.rect.topLeft();
    return e;
}

// Takes the press only when a node is hit; between nodes it returns false.
bool ReframeRailLayer::press(const TimelinePointer& pointer) {
    if (pointer.inRuler || pointer.inHeaders) return false;
    if (pointer.button != Qt::LeftButton && pointer.button != Qt::RightButton) return false;
    for (auto it = rails_.rbegin(); it != rails_.rend(); ++it) {
        const ReframeRailNode* node = it->view->nodeAt(pointer.track - it->placement.rect.topLeft());
        if (!node) continue;
        // Keyframe and view are copied out first, since the handler can lead to a rebuild that
        // replaces both the node and the rails_ entry.
        const ReframeKeyframe keyframe = node->keyframe;
        ReframeRail* view = it->view;
        const ReframeRailPointerEvent event = eventFor(*it, pointer, pointer.button);
        // Set before the handler runs, so a rail dropped during it is recognised as the pressed
        // one. A right press starts no drag and leaves this alone.
        if (pointer.button == Qt::LeftButton) pressed_ = view;
        view->handleNodePointerDown(keyframe, event);
        return true;
    }
    return false;
}

void ReframeRailLayer::move(const TimelinePointer& pointer) {
    if (!pressed_) return;
    // The placement is looked up at every move because a sync during the drag may have shifted the
    // rail.
    if (const Rail* rail = railOf(pressed_)) pressed_->handleNodePointerMove(eventFor(*rail, pointer, Qt::NoButton));
}

void ReframeRailLayer::release(const TimelinePointer& pointer) {
    ReframeRail* view = pressed_;
    // Cleared before the handler, so a rebuild caused by the commit finds no running gesture and
    // leaves the transaction to the commit callback.
    pressed_ = nullptr;
    if (!view) return;
    if (const Rail* rail = railOf(view)) view->handleNodePointerUp(eventFor(*rail, pointer, Qt::NoButton));
}

void ReframeRailLayer::cancel() {
    ReframeRail* view = pressed_;
    pressed_ = nullptr;
    if (!view) return;
    // Only the pointer id is filled in; the positions stay at zero and say nothing about where the
    // pointer was.
    ReframeRailPointerEvent e;
    e.pointer = mousePointer;
    view->handleNodePointerCancel(e);
}

// Returns false on every path, even over a node; its effect is the tooltip alone.
bool ReframeRailLayer::hover(const TimelinePointer& pointer) {
    if (!pointer.inRuler && !pointer.inHeaders)
        for (auto it = rails_.rbegin(); it != rails_.rend(); ++it)
            if (const ReframeRailNode* node = it->view->nodeAt(pointer.track - it->placement.rect.topLeft())) {
                QToolTip::showText(pointer.global.toPoint(), node->tooltip, &panel().widget());
                tooltipShown_ = true;
                return false;
            }
    leave();
    return false;
}

// Called on each hover off a node, so the flag is needed to leave tooltips shown by other widgets
// alone.
void ReframeRailLayer::leave() {
    if (!tooltipShown_) return;
    tooltipShown_ = false;
    QToolTip::hideText();
}

}  // namespace kestrovan
