#include "app/widgets/timeline_panel/timeline_shortcuts.h"

#include "app/state/project_state.h"
#include "app/timeline/timeline_geometry.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "app/widgets/timeline_panel/timeline_split_tool.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QWidget>

#include <algorithm>

namespace kestrovan {
namespace {

constexpr double kFallbackFrameRate = 30;

}  // namespace

bool TimelineShortcuts::otherNodeHasFocus() const {
    const QWidget* focused = QApplication::focusWidget();
    return focused && focused != &panel().widget();
}

PreviewService* TimelineShortcuts::preview() const {
    const TimelinePanelState* state = panel().state();
    return state ? state->preview() : nullptr;
}

bool TimelineShortcuts::handleTimelineKey(const QKeyEvent& event) {
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;
    if (otherNodeHasFocus()) return false;
    ProjectState* project = panel().project();
    if (!project) return false;
    const Qt::KeyboardModifiers mods = event.modifiers();
    const bool command = mods & (Qt::ControlModifier | Qt::MetaModifier);
    const bool shift = mods & Qt::ShiftModifier;
    switch (event.key()) {
    case Qt::Key_Z:
        if (!command) return false;
        // Consumed even with nothing to undo or redo.
        if (shift) {
            if (project->canRedo()) project->redo();
        } else if (project->canUndo()) {
            project->undo();
        }
        return true;
    case Qt::Key_Y:
        if (!command) return false;
        if (project->canRedo()) project->redo();
        return true;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        return deleteTimelineSelection();
    case Qt::Key_Escape: {
        auto* tool = panel().findLayer<TimelineSplitTool>();
        if (!tool || !tool->active()) return false;
        tool->exitSplitTool();
        return true;
    }
    case Qt::Key_Space:
        if (PreviewService* preview = this->preview()) preview->togglePlayPause();
        return true;
    case Qt::Key_Left:
        return stepPlayheadByFrame(-1);
    case Qt::Key_Right:
        return stepPlayheadByFrame(+1);
    default:
        return false;
    }
}

bool TimelineShortcuts::deleteTimelineSelection() {
    ProjectState* project = panel().project();
    if (!project) return false;
    if (const auto id = project->selectedTransitionId()) {
        project->removeTransition(*id);
        return true;
    }
    if (const auto id = project->selectedAudioClipId()) {
        project->removeAudioClip(*id);
        return true;
    }
    if (const auto id = project->selectedOverlayClipId()) {
        // The overlay lane's removal also ends a drag of that clip.
        if (TimelinePanelState* state = panel().state()) state->overlayLanes().removeOverlayClipFromTimeline(*id);
        else project->removeOverlayClip(*id);
        return true;
    }
    if (const auto id = project->selectedGpsClipId()) {
        project->deleteGpsClip(*id);
        return true;
    }
    if (const auto id = project->selectedClipId()) {
        // Through the video workspace when one is bound, else the ripple delete.
        if (TimelinePanelState* state = panel().state()) state->removeVideoClip(*id);
        else project->removeVideoClip(*id);
        return true;
    }
    return false;
}

bool TimelineShortcuts::stepPlayheadByFrame(int direction) {
    ProjectState* project = panel().project();
    if (!project || project->isPlaying()) return false;
    const Timeline& timeline = project->timeline();
    if (timeline.videoClips.empty()) return false;
    const double playhead = project->playheadMs();
    const ActiveSample sample = project->activeSampleAt(playhead);
    const VideoClip reference = sample.clip ? *sample.clip : timeline.sortedVideoClips().front();
    const MediaAsset* asset = project->assetById(reference.assetId);
    const double fps = std::max(1.0, asset ? asset->frameRate : kFallbackFrameRate);
    const double t = clampTimelineMs(playhead + direction * 1000.0 / fps, timeline.endMs());
    project->setPlayheadMs(t);
    if (PreviewService* preview = this->preview()) preview->seekTimelineMs(t);
    return true;
}

}  // namespace kestrovan
