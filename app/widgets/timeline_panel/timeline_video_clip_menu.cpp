/*
 * Builds and runs the context menu of a timeline clip. The layer remembers the clip hit by a
 * secondary press and, at the release, starts a coroutine that selects the clip, reads its facts,
 * shows the entries and waits for a choice. The facts are a snapshot from before the menu opened:
 * they decide the entries and also supply the neighbours and transition ids used afterwards.
 * Entries and actions are joined only by their id strings, so a renamed id must change in both
 * places. After the menu closes, the panel and the project are checked again before anything is
 * changed.
 */
#include "app/widgets/timeline_panel/timeline_video_clip_menu.h"

#include "app/util/background_task.h"
#include "app/models/project_assets.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/widgets/dialogs/gps_match_dialog.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include <QPointer>
#include <QWidget>

namespace kestrovan {

namespace {

// The panel is still on screen with the state the menu was opened from.
struct PanelGuard {
    QPointer<QWidget> panel;
    QPointer<TimelinePanelState> state;
    TimelinePanelContext* context = nullptr;  // lives as long as the panel widget
    // The widget is tested first because context may only be dereferenced while it lives.
    // Comparing the states also rejects a panel that has since been given another state.
    bool shown() const { return panel && state && context->state() == state && state->mounted(); }
};

}  // namespace

VideoClipMenuFacts videoClipMenuFacts(const ProjectState& project, const TimelinePanelState& panel, const VideoClip& clip) {
    VideoClipMenuFacts f;
    f.clip = clip;
    f.hasGps = !clip.externalTelemetryBindings.empty();
    const MediaAsset* asset = project.assetById(clip.assetId);
    // An asset that is not found leaves this false, so unlinking then depends on the clip's linked
    // audio alone.
    f.noAudio = asset && asset->hasAudioStream == false;
    f.canUnlink = clip.linkedAudioEnabled && !f.noAudio;
    f.before = project.touchingClipBefore(clip);
    f.after = project.touchingClipAfter(clip);
    const Timeline& t = project.timeline();
    // The later clip goes first and the earlier one second, here as in addTransition below. At the
    // start of the clip it is therefore the clip itself that comes first, at the end it is the
    // clip after it.
    if (f.before) f.startTransition = t.transitionBetween(clip.clipId, f.before->clipId);
    if (f.after) f.endTransition = t.transitionBetween(f.after->clipId, clip.clipId);
    f.fadeIn = panel.clipFade(clip, true);
    f.fadeOut = panel.clipFade(clip, false);
    return f;
}

std::vector<TimelineMenuEntry> videoClipMenuEntries(const VideoClipMenuFacts& f) {
    using E = TimelineMenuEntry;
    const QString fadeIcon = QStringLiteral("signal_cellular_alt");
    const QString gradient = QStringLiteral("gradient");
    // Each transition and fade pair fills one slot with either its add or its remove entry, so the
    // menu keeps its length and order. The transition entries are disabled when no clip touches
    // that side; the fades and the removal have no condition.
    return {
        E::item(QStringLiteral("show_gps"), QStringLiteral("Show GPS Source"), QStringLiteral("info"), f.hasGps),
        E::item(QStringLiteral("unlink"),
                f.noAudio ? QStringLiteral("Unlink Audio (no audio found)") : QStringLiteral("Unlink Audio"),
                QStringLiteral("link_off"), f.canUnlink),
        E::item(QStringLiteral("detach_gps"), QStringLiteral("Detach GPS"), QStringLiteral("route"), f.hasGps),
        f.startTransition ? E::item(QStringLiteral("transition_start_remove"), QStringLiteral("Remove transition at start"),
                                    gradient, f.before.has_value())
                          : E::item(QStringLiteral("transition_start_add"), QStringLiteral("Add cross dissolve at start"),
                                    gradient, f.before.has_value()),
        f.endTransition ? E::item(QStringLiteral("transition_end_remove"), QStringLiteral("Remove transition at end"),
                                  gradient, f.after.has_value())
                        : E::item(QStringLiteral("transition_end_add"), QStringLiteral("Add cross dissolve at end"),
                                  gradient, f.after.has_value()),
        f.fadeIn ? E::item(QStringLiteral("fade_in_remove"), QStringLiteral("Remove fade in"), fadeIcon)
                 : E::item(QStringLiteral("fade_in_add"), QStringLiteral("Fade in from black"), fadeIcon),
        f.fadeOut ? E::item(QStringLiteral("fade_out_remove"), QStringLiteral("Remove fade out"), fadeIcon)
                  : E::item(QStringLiteral("fade_out_add"), QStringLiteral("Fade out to black"), fadeIcon),
        E::item(QStringLiteral("remove"), QStringLiteral("Remove video"), QStringLiteral("delete")),
    };
}

// The clip is taken by value so that the copy stays valid in the coroutine while the menu is open,
// whatever happens to the project's own clips.
QCoro::Task<void> showVideoClipMenu(TimelinePanelContext& panel, VideoClip clip, QPoint globalPosition) {
    const PanelGuard guard{&panel.widget(), panel.state(), &panel};
    QPointer<ProjectState> project = panel.project();
    if (!guard.state || !project) co_return;
    project->selectVideoClip(clip.clipId);
    // Facts are read from the project's current clip; the passed copy serves only when the id is
    // no longer found.
    if (const VideoClip* current = project->videoClipById(clip.clipId)) clip = *current;
    const VideoClipMenuFacts facts = videoClipMenuFacts(*project, *guard.state, clip);
    TimelineMenuOptions options;
    options.context = &panel.widget();
    auto shown = showTimelineMenu(videoClipMenuEntries(facts), globalPosition, options);
    const std::optional<QString> chosen = co_await shown;
    // The menu may have been open for any length of time, so a dismissed menu, a replaced or
    // closed panel, or a destroyed project ends here without a change.
    if (!chosen || !guard.shown() || !project) co_return;
    const QString& value = *chosen;
    const QString id = clip.clipId;
    ProjectState& p = *project;

    if (value == QLatin1String("fade_in_add") || value == QLatin1String("fade_out_add")) {
        // The first argument is true for a fade in and false for a fade out. The new fade is
        // selected only when one was actually added.
        if (const auto added = p.addEdgeFade(value == QLatin1String("fade_in_add"), id)) p.selectTransition(*added);
    } else if (value == QLatin1String("fade_in_remove")) {
        if (facts.fadeIn) p.removeTransition(facts.fadeIn->transitionId);
    } else if (value == QLatin1String("fade_out_remove")) {
        if (facts.fadeOut) p.removeTransition(facts.fadeOut->transitionId);
    } else if (value == QLatin1String("unlink")) {
        auto detaching = p.detachAudioFromVideo(id);
        const bool detached = co_await detaching;
        // Detaching suspends the coroutine a second time, so the earlier check no longer holds and
        // the panel is tested again before its studio or window is used.
        if (!guard.shown()) co_return;
        if (detached) {
            if (StudioState* studio = guard.state->studio()) studio->showAudioRightPanel();
        } else {
            MessageBar::showOn(guard.panel, kNoAudioStreamMessage);
        }
    } else if (value == QLatin1String("show_gps")) {
        // Looked up again because the clip may have changed while the menu was open; the copy from
        // before stands in if it is gone.
        const VideoClip* current = p.videoClipById(id);
        auto dialog = showGpsSourceDialog(current ? *current : clip, guard.panel, p);
        co_await dialog;
    } else if (value == QLatin1String("detach_gps")) {
        const int staged = p.detachGpsToStaging(id);
        // The detach itself does not depend on the panel; only the notice does, and it is left out
        // when nothing was staged.
        if (guard.shown() && staged > 0) MessageBar::showOn(guard.panel, kGpsDetachedMessage);
    } else if (value == QLatin1String("transition_start_add")) {
        // An empty result from addTransition is reported as clips that are too short.
        if (facts.before && !p.addTransition(id, facts.before->clipId))
            MessageBar::showOn(guard.panel, kTransitionTooShortMessage);
    } else if (value == QLatin1String("transition_start_remove")) {
        if (facts.startTransition) p.removeTransition(facts.startTransition->transitionId);
    } else if (value == QLatin1String("transition_end_add")) {
        if (facts.after && !p.addTransition(facts.after->clipId, id))
            MessageBar::showOn(guard.panel, kTransitionTooShortMessage);
    } else if (value == QLatin1String("transition_end_remove")) {
        if (facts.endTransition) p.removeTransition(facts.endTransition->transitionId);
    } else if (value == QLatin1String("remove")) {
        guard.state->removeVideoClip(id);
    }
}

bool TimelineVideoClipMenuLayer::press(const TimelinePointer& pointer) {
    // Cleared before any test, so a press that misses cannot leave an earlier clip for the next
    // release.
    pressedClipId_.reset();
    TimelinePanelState* state = panel().state();
    if (!pointer.secondary() || pointer.inRuler || pointer.inHeaders || !state) return false;
    const auto& clips = state->layout().videoClips;
    // Walks the layout backwards, so where rectangles overlap the clip listed last is chosen.
    for (auto it = clips.rbegin(); it != clips.rend(); ++it) {
        if (!it->rect.contains(pointer.track)) continue;
        pressedClipId_ = it->clipId;
        return true;
    }
    return false;
}

void TimelineVideoClipMenuLayer::release(const TimelinePointer& pointer) {
    // Takes the id and clears it in one step, so a further release without a new press does
    // nothing.
    const auto id = std::exchange(pressedClipId_, std::nullopt);
    ProjectState* project = panel().project();
    if (!id || !project) return;
    // Only the id is kept between press and release, so a clip removed in the meantime is simply
    // not found and no menu opens.
    const VideoClip* clip = project->videoClipById(*id);
    if (!clip) return;
    runInBackground(showVideoClipMenu(panel(), *clip, pointer.global.toPoint()), "Showing the clip menu");
}

}  // namespace kestrovan
