/*
 * Turns key presses into project edits along two routes. Shortcuts installed on a window serve
 * undo and redo, while the timeline panel's layer gets key events and dispatches them by key code.
 * Both routes end in the same undo and redo mapping and look at the focused widget first: the
 * window route stands back only for a widget that edits text, the panel route for any focused
 * widget but its own. The project and the preview are looked up anew for each key, so a missing
 * project leaves the key without effect and a missing preview skips only the preview's part.
 */
#include "app/widgets/timeline_panel/timeline_shortcuts.h"

#include "app/util/background_task.h"
#include "app/state/project_state.h"
#include "app/timeline/timeline_geometry.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "app/widgets/timeline_panel/timeline_split_tool.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QShortcut>
#include <QTextEdit>
#include <QWidget>

#include <algorithm>
#include <memory>

namespace kestrovan {
namespace {

// Used when the reference clip's asset is not found; one step is then 1000 / 30, about 33.3 ms.
constexpr double kFallbackFrameRate = 30;

}  // namespace

QList<QKeySequence> undoRedoKeySequences() {
    return {QKeySequence(Qt::CTRL | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), QKeySequence(Qt::CTRL | Qt::Key_Y)};
}

bool applyUndoRedoKey(ProjectState& project, int key, Qt::KeyboardModifiers modifiers) {
    // Either Control or Meta is enough. A bare Z or Y is reported as unhandled, so it can go on as
    // an ordinary key.
    if (!(modifiers & (Qt::ControlModifier | Qt::MetaModifier))) return false;
    const bool shift = modifiers & Qt::ShiftModifier;
    // Undo and redo are asked even with an empty history: a gesture still holding its result back
    // commits it first, and that is the step taken back.
    if (key == Qt::Key_Z && !shift) {
        project.undo();
        return true;
    }
    // Z gets here only with Shift held, since the plain one returned above; Y redoes with or
    // without Shift.
    if (key == Qt::Key_Z || key == Qt::Key_Y) {
        project.redo();
        return true;
    }
    return false;
}

// Walks up through the parents because the focus may sit on an inner child of a compound field.
// The first recognised type decides, so a read-only field answers false without a look at its
// parents. Null gives false.
bool editsOwnText(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget()) {
        if (const auto* line = qobject_cast<const QLineEdit*>(w)) return !line->isReadOnly();
        if (const auto* text = qobject_cast<const QTextEdit*>(w)) return !text->isReadOnly();
        if (const auto* plain = qobject_cast<const QPlainTextEdit*>(w)) return !plain->isReadOnly();
        if (const auto* spin = qobject_cast<const QAbstractSpinBox*>(w)) return !spin->isReadOnly();
        if (const auto* box = qobject_cast<const QComboBox*>(w)) return box->isEditable();
        // The window itself has been tested by now. Stopping here keeps a dialog from being judged
        // by the widget that is its parent.
        if (w->isWindow()) break;
    }
    return false;
}

void installWindowUndoRedoKeys(QWidget* window, std::function<ProjectState*()> project) {
    // The handlers of all the sequences share this one callback, which lives as long as a
    // connection holds it.
    auto shared = std::make_shared<std::function<ProjectState*()>>(std::move(project));
    for (const QKeySequence& sequence : undoRedoKeySequences()) {
        // The window is both the shortcut's parent and the connection's context, so both end with
        // it.
        auto* shortcut = new QShortcut(sequence, window);
        shortcut->setContext(Qt::WindowShortcut);
        // A text field that takes the key for its own undo claims it before the shortcut is looked
        // at; one that does not (Ctrl+Y in a line field) gets nothing from it either way.
        QObject::connect(shortcut, &QShortcut::activated, window, [sequence, shared] {
            if (editsOwnText(QApplication::focusWidget())) return;
            // Asked at each key press, so the keys follow whichever project the callback gives
            // then; an empty callback or a null project does nothing.
            ProjectState* state = *shared ? (*shared)() : nullptr;
            if (!state) return;
            const QKeyCombination combination = sequence[0];
            applyUndoRedoKey(*state, combination.key(), combination.keyboardModifiers());
        });
    }
}

// No focused widget at all counts as "not elsewhere", so the panel still takes keys then.
bool TimelineShortcuts::otherNodeHasFocus() const {
    const QWidget* focused = QApplication::focusWidget();
    return focused && focused != &panel().widget();
}

PreviewService* TimelineShortcuts::preview() const {
    const TimelinePanelState* state = panel().state();
    return state ? state->preview() : nullptr;
}

bool TimelineShortcuts::handleTimelineKey(const QKeyEvent& event) {
    // Auto-repeat is refused before the switch, so holding an arrow key moves one frame and
    // holding Space toggles once.
    if (event.type() != QEvent::KeyPress || event.isAutoRepeat()) return false;
    if (otherNodeHasFocus()) return false;
    ProjectState* project = panel().project();
    if (!project) return false;
    switch (event.key()) {
    case Qt::Key_Z:
    case Qt::Key_Y:
        // Consumed even with nothing to undo or redo.
        return applyUndoRedoKey(*project, event.key(), event.modifiers());
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        return deleteTimelineSelection();
    case Qt::Key_Escape: {
        auto* tool = panel().findLayer<TimelineSplitTool>();
        // Escape is consumed only while the split tool is on; otherwise it stays free for other
        // handlers.
        if (!tool || !tool->active()) return false;
        tool->exitSplitTool();
        return true;
    }
    case Qt::Key_Space:
        // Space is consumed even when there is no preview to toggle.
        if (PreviewService* preview = this->preview()) runInBackground(preview->togglePlayPause(), "Play or pause");
        return true;
    case Qt::Key_Left:
        return stepPlayheadByFrame(-1);
    case Qt::Key_Right:
        return stepPlayheadByFrame(+1);
    default:
        return false;
    }
}

// One call deletes at most one item, because the first kind with a selection returns. With an
// audio clip and a video clip both selected, only the audio clip goes.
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
    // Over a gap in the video the first sorted clip sets the frame length. The clip is copied so
    // that it does not depend on the lifetime of the returned list, and front() relies on the
    // check for empty video above.
    const VideoClip reference = sample.clip ? *sample.clip : timeline.sortedVideoClips().front();
    const MediaAsset* asset = project->assetById(reference.assetId);
    // The floor of 1 fps keeps a zero or negative rate from dividing by zero or reversing the
    // step. At 25 fps a step is 1000 / 25 = 40 ms, so from 1000 ms the keys lead to 960 or 1040
    // before clamping.
    const double fps = std::max(1.0, asset ? asset->frameRate : kFallbackFrameRate);
    const double t = clampTimelineMs(playhead + direction * 1000.0 / fps, timeline.endMs());
    project->setPlayheadMs(t);
    if (PreviewService* preview = this->preview()) runInBackground(preview->seekTimelineMs(t), "Seeking the preview");
    return true;
}

}  // namespace kestrovan
