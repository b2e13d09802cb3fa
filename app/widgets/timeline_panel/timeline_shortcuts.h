#pragma once

// The timeline panel's keys: undo and redo, deleting the selected timeline item, leaving the split
// tool, play and pause, and stepping the playhead one video frame.

#include "app/widgets/timeline_panel/timeline_panel_layer.h"

namespace kestrovan {

class PreviewService;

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
