#pragma once

// The timeline panel's keys: undo and redo, deleting the selected timeline item, leaving the split
// tool, play and pause, and stepping the playhead one video frame.

#include "app/widgets/timeline_panel/timeline_panel_layer.h"

#include <QKeySequence>
#include <QList>

#include <functional>

class QWidget;

namespace kestrovan {

class PreviewService;
class ProjectState;

// The project's undo and redo keys: Ctrl+Z undoes, Ctrl+Shift+Z and Ctrl+Y redo. The sequences in
// that order, the last two redoing.
QList<QKeySequence> undoRedoKeySequences();
// Undoes (or redoes) when there is a step; true for an undo or redo key even with nothing to do.
bool applyUndoRedoKey(ProjectState& project, int key, Qt::KeyboardModifiers modifiers);
// Makes the undo and redo keys work anywhere in `window`'s window, whatever has the focus, except in
// a text field, which keeps them for its own text.
void installWindowUndoRedoKeys(QWidget* window, std::function<ProjectState*()> project);
// Whether `widget` edits text of its own (a line or text field, a spin box, an editable list).
bool editsOwnText(const QWidget* widget);

class TimelineShortcuts : public TimelinePanelLayer {
public:
    using TimelinePanelLayer::TimelinePanelLayer;

    // True when the key was handled; an ignored key goes on to the handlers above the panel.
    bool handleTimelineKey(const QKeyEvent& event);
    // Deletes the first selection in the order transition, audio clip, overlay, GPS clip, video clip.
    bool deleteTimelineSelection();
    // Moves the playhead one frame of the clip under it (-1 or +1); false while playing or without video.
    bool stepPlayheadByFrame(int direction);
    // Another widget (a track name field) has the keyboard.
    bool otherNodeHasFocus() const;

    bool key(QKeyEvent& event) override { return handleTimelineKey(event); }

private:
    // The workspace's preview, none while the panel runs without a workspace.
    PreviewService* preview() const;
};

}  // namespace kestrovan
