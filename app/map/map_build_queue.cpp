/*
 * Runs queued builds one after another from a single pump coroutine, started by the first enqueue
 * that finds none running. Callers wait on a one-shot that the pump, a replacement or a cancel
 * completes.
 */
#include "app/map/map_build_queue.h"

#include "app/util/background_task.h"
#include "app/map/map_basemap_provider.h"

#include <algorithm>

namespace kestrovan {

QCoro::Task<MapBuildQueue::Result> MapBuildQueue::enqueue(Task task, const void* consumer) {
    auto build = std::make_shared<Build>();
    build->task = std::move(task);
    build->consumer = consumer;
    MapOneShot<Result> done = build->done;
    const auto same = consumer ? std::find_if(queue_.begin(), queue_.end(),
                                              [consumer](const auto& queued) { return queued->consumer == consumer; })
                               : queue_.end();
    if (same != queue_.end()) {
        // The new build inherits the old one's place in the queue, and the old caller gets none.
        std::shared_ptr<Build> replaced = std::exchange(*same, build);
        replaced->done.complete(nullptr);
    } else {
        queue_.push_back(build);
    }
    if (!running_) runInBackground(pump(), "Building map tiles");  // the queue outlives it
    co_return co_await done;
}

void MapBuildQueue::cancel(const void* consumer) {
    if (!consumer) return;
    std::vector<std::shared_ptr<Build>> cancelled;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if ((*it)->consumer == consumer) {
            cancelled.push_back(*it);
            it = queue_.erase(it);
        } else {
            ++it;
        }
    }
    // Completed only after the walk, so a waiter that resumes and changes the queue cannot upset
    // the iterator.
    for (const auto& build : cancelled) build->done.complete(nullptr);
}

QCoro::Task<void> MapBuildQueue::pump() {
    running_ = true;
    while (!queue_.empty()) {
        std::shared_ptr<Build> build = queue_.front();
        queue_.pop_front();
        try {
            // The local build keeps the callable, and with it a lambda's captures, alive until the
            // coroutine ends.
            QCoro::Task<Result> running = build->task();
            Result result = co_await running;
            build->done.complete(std::move(result));
        } catch (...) {
            // The failure goes to the waiting caller, and the loop carries on with the next build.
            build->done.fail(std::current_exception());
        }
    }
    running_ = false;
}

}  // namespace kestrovan
