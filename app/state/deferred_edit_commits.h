#pragma once

// Edits released on the timeline while the project plays are in the project at once, but are counted
// for saving and announced only once playback has stopped. The timeline panel waits for that itself;
// when it goes away first (its window closes, the workspace goes full screen) it hands the wait to
// this keeper, which lives beside the project state for as long as the application.

#include "app/util/delay_timers.h"

#include <QObject>
#include <QPointer>

#include <vector>

namespace kestrovan {

class ProjectState;

class DeferredEditCommits : public QObject {
    Q_OBJECT
public:
    static constexpr int checkIntervalMs = 700;

    explicit DeferredEditCommits(DelayTimers* timers = nullptr, QObject* parent = nullptr);
    ~DeferredEditCommits() override;

    // Takes over the wait for `project`: every 700 ms it reads the playing flag; once playback has
    // stopped the edit is counted and announced, and the preview playlist is reloaded when asked (a
    // video trim). Several hand-overs for one project end in one announcement.
    void adopt(ProjectState& project, bool reloadPlaylist);
    bool pending() const { return !waits_.empty(); }

private:
    struct Wait {
        const ProjectState* key = nullptr;  // still known once the project is gone
        QPointer<ProjectState> project;
        bool reloadPlaylist = false;
        DelayTimers::Handle timer;
    };
    void schedule(Wait& wait);
    void check(const ProjectState* key);

    DelayTimers* timers_;
    std::vector<Wait> waits_;
};

}  // namespace kestrovan
