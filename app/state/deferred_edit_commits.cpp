/*
 * Watches projects that were handed over while playing and commits each one's edit once it stops.
 * A hand-over becomes one entry in a shared list with a one-shot timer, and each check either
 * starts the timer again or removes the entry.
 */
#include "app/state/deferred_edit_commits.h"

#include "app/state/project_state.h"

#include <algorithm>

namespace kestrovan {

DeferredEditCommits::DeferredEditCommits(DelayTimers* timers, QObject* parent)
    : QObject(parent), timers_(timers ? timers : &DelayTimers::system()) {}

DeferredEditCommits::~DeferredEditCommits() = default;

void DeferredEditCommits::adopt(ProjectState& project, bool reloadPlaylist) {
    for (auto& wait : waits_)
        if (wait.key == &project && wait.project) {
            wait.reloadPlaylist = wait.reloadPlaylist || reloadPlaylist;
            return;
        }
    waits_.push_back(Wait{&project, &project, reloadPlaylist, {}});
    schedule(waits_.back());
}

void DeferredEditCommits::schedule(Wait& wait) {
    // Captures the key rather than the entry, because adding or erasing other waits can move
    // entries within the vector.
    const ProjectState* key = wait.key;
    QPointer<DeferredEditCommits> self(this);
    wait.timer = timers_->start(checkIntervalMs, [self, key] {
        if (self) self->check(key);
    });
}

void DeferredEditCommits::check(const ProjectState* key) {
    const auto it = std::find_if(waits_.begin(), waits_.end(), [&](const Wait& w) { return w.key == key; });
    if (it == waits_.end()) return;
    if (!it->project) {
        waits_.erase(it);  // the project went away with its edit
        return;
    }
    if (it->project->isPlaying()) {
        schedule(*it);
        return;
    }
    QPointer<ProjectState> target = it->project;
    const bool reload = it->reloadPlaylist;
    // Erased before the commit, so an adopt() made during it starts a new wait and does not join a
    // finished one.
    waits_.erase(it);
    target->commitOverlayChange();
    if (reload && target) runInBackground(target->reloadPreviewPlaylist(), "Reloading the preview playlist");
}

}  // namespace kestrovan
