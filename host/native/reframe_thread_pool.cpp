/*
 * Runs a callback over row bands on the calling thread and a set of standing workers. A call
 * builds one shared job, queues a pointer to it once per helper wanted, then takes bands itself;
 * workers pop pointers and draw from the same counter. The caller sleeps only once no band is left
 * to take, until the finished count reaches the total. The queue's mutex and the job's mutex are
 * never held together.
 */
#include "host/native/reframe_thread_pool.h"

#include "app/util/usable_cores.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrovan {
namespace {

std::atomic<int> gThreadLimit{0};

// One render's bands: whoever takes the next number works on it; the caller waits for the last.
struct BandJob {
    int rowCount = 0;
    int bandCount = 0;
    std::function<void(int, int)> rows;
    std::atomic<int> nextBand{0};
    std::mutex mutex;
    std::condition_variable finished;
    int bandsDone = 0;

    // Works through bands until none is left; answers whether any was taken.
    void work() {
        int taken = 0;
        // The atomic increment gives each band to one thread. A worker that arrives late draws a
        // number past the end and leaves without calling rows.
        for (int band = nextBand.fetch_add(1); band < bandCount; band = nextBand.fetch_add(1)) {
            // Neighbouring bands share a boundary, so no row is skipped or repeated: 10 rows in 4
            // bands give 0–2, 2–5, 5–7 and 7–10, ends excluded. The 64-bit product keeps rowCount
            // * band from overflowing.
            const int first = int(int64_t(rowCount) * band / bandCount);
            const int end = int(int64_t(rowCount) * (band + 1) / bandCount);
            rows(first, end);
            ++taken;
        }
        if (taken == 0) return;
        std::lock_guard lock(mutex);
        // Counted under the mutex the caller waits with, so the last notification cannot fall
        // between its check and its sleep.
        bandsDone += taken;
        if (bandsDone == bandCount) finished.notify_all();
    }
};

}  // namespace

struct ReframeThreadPool::State {
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::shared_ptr<BandJob>> queue;
    bool stopping = false;
    std::vector<std::thread> workers;

    void run() {
        for (;;) {
            std::shared_ptr<BandJob> job;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [this] { return stopping || !queue.empty(); });
                // The wait ends with an empty queue only when stopping is set, so the worker
                // leaves.
                if (queue.empty()) return;
                job = std::move(queue.front());
                queue.pop_front();
            }
            job->work();
        }
    }
};

ReframeThreadPool& ReframeThreadPool::shared() {
    // The caller works too: with the workers, one thread per core the process may use.
    static ReframeThreadPool pool(usableCoreCount() - 1);
    return pool;
}

ReframeThreadPool::ReframeThreadPool(int workerCount) : state_(std::make_unique<State>()) {
    for (int i = 0; i < std::max(workerCount, 0); ++i) state_->workers.emplace_back([state = state_.get()] { state->run(); });
}

ReframeThreadPool::~ReframeThreadPool() {
    {
        std::lock_guard lock(state_->mutex);
        state_->stopping = true;
        state_->queue.clear();
    }
    state_->wake.notify_all();
    for (auto& worker : state_->workers) worker.join();
}

int ReframeThreadPool::workerCount() const { return int(state_->workers.size()); }

void ReframeThreadPool::forEachRowBand(int rowCount, const std::function<void(int, int)>& rows, int threadLimit) {
    if (rowCount <= 0) return;
    const int available = workerCount() + 1;
    const int threads = std::clamp(threadLimit > 0 ? threadLimit : available, 1, available);
    if (threads == 1) {
        rows(0, rowCount);
        return;
    }
    // Ownership is shared because a queue entry can outlive this call when other threads finish
    // the bands first.
    auto job = std::make_shared<BandJob>();
    job->rowCount = rowCount;
    // A few bands per thread even out rows of unequal cost (the black beyond a lens is cheap).
    job->bandCount = std::min(rowCount, threads * 4);
    job->rows = rows;
    {
        std::lock_guard lock(state_->mutex);
        for (int i = 0; i < threads - 1; ++i) state_->queue.push_back(job);
    }
    if (threads - 1 >= workerCount()) state_->wake.notify_all();
    else for (int i = 0; i < threads - 1; ++i) state_->wake.notify_one();
    job->work();
    std::unique_lock lock(job->mutex);
    job->finished.wait(lock, [&] { return job->bandsDone == job->bandCount; });
}

void setReframeThreadLimit(int threads) { gThreadLimit.store(std::max(threads, 0)); }
int reframeThreadLimit() { return gThreadLimit.load(); }

}  // namespace kestrovan
