#pragma once

// The context menu of a video clip on the timeline: GPS source and detach, audio unlink, cross
// dissolves at either cut, fades from and to black, and removal. A secondary click on a clip body
// opens it.

#include "app/timeline/timeline_clips.h"
#include "app/widgets/timeline_panel/timeline_menu.h"
#include "app/widgets/timeline_panel/timeline_panel_layer.h"

#include <QPoint>
#include <QString>

#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace kestrovan {

class ProjectState;
class TimelinePanelState;

inline const QString kNoAudioStreamMessage = QStringLiteral("No audio stream found in this clip.");
inline const QString kGpsDetachedMessage = QStringLiteral("GPS detached from video.");
inline const QString kTransitionTooShortMessage = QStringLiteral("These clips are too short for a transition.");

// What the menu's entries depend on, read from the project when the menu opens.
struct VideoClipMenuFacts {
    VideoClip clip;
    bool hasGps = false;
    bool noAudio = false;  // the asset says it has no audio stream (unknown does not count)
    bool canUnlink = false;
    std::optional<VideoClip> before, after;  // touching clips on the same track
    std::optional<TimelineTransition> startTransition, endTransition;
    std::optional<TimelineTransition> fadeIn, fadeOut;
};

VideoClipMenuFacts videoClipMenuFacts(const ProjectState& project, const TimelinePanelState& panel, const VideoClip& clip);
// The eight entries in their order, with their enabled states.
std::vector<TimelineMenuEntry> videoClipMenuEntries(const VideoClipMenuFacts& facts);

// Selects the clip, shows its menu at the global position and carries out the choice while the panel
// is still shown. Completes when that is done.
QCoro::Task<void> showVideoClipMenu(TimelinePanelContext& panel, VideoClip clip, QPoint globalPosition);

// Opens the menu for a secondary click on a video clip body (at the release, so that the popup never
// swallows the end of the panel's gesture).
class TimelineVideoClipMenuLayer : public TimelinePanelLayer {
public:
    using TimelinePanelLayer::TimelinePanelLayer;
    bool press(const TimelinePointer& pointer) override;
    void release(const TimelinePointer& pointer) override;
    void cancel() override { pressedClipId_.reset(); }

private:
    std::optional<QString> pressedClipId_;
};

}  // namespace kestrovan
