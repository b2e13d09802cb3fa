#pragma once

#include "app/map/map_one_shot.h"

#include <qcoro/qcorotask.h>

#include <deque>
#include <functional>
#include <memory>

namespace kestrovan {

class MapBasemapLease;

// Runs basemap builds one at a time. A consumer's newer build takes the place of its queued one,
// so a view that asks on every frame has at most one build waiting.
class MapBuildQueue {
public:
    using Result = std::shared_ptr<MapBasemapLease>;
    using Task = std::function<QCoro::Task<Result>()>;

    QCoro::Task<Result> enqueue(Task task, const void* consumer);
    // Queued builds of `consumer` complete with none; a started one is not affected.
    void cancel(const void* consumer);

    bool isRunning() const { return running_; }
    int queuedCount() const { return int(queue_.size()); }

private:
    struct Build {
        Task task;
        const void* consumer = nullptr;
        MapOneShot<Result> done;
    };
    QCoro::Task<void> pump();

    std::deque<std::shared_ptr<Build>> queue_;
    bool running_ = false;
};

}  // namespace kestrovan
