/*
 * Runs posted work on a few threads, one item at a time per strand. A post appends to its strand's
 * items and, unless the strand is already scheduled, puts the strand in its home worker's ready
 * queue. The worker takes the front strand, runs one item with the lock released, then returns the
 * strand to the back if more wait. One pool mutex guards the strands and ready queues alike. Each
 * strand holds a shared pointer to its pool, so the pool outlives its strands.
 */
#include "host/composition/decode_worker_pool.h"

#include "host/composition/composition_log.h"
#include "app/util/usable_cores.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <mutex>
#include <system_error>

namespace kestrovan {

// Shared between the strand's handle and the ready queue, so a worker can still look at it after
// the handle is gone. The scheduled flag keeps a strand from being queued twice, which is what
// keeps its items from overlapping.
struct DecodeWorkerPool::Strand::State {
    size_t home = 0;  // its worker
    std::deque<std::function<void()>> items;
    bool scheduled = false;  // in the ready queue or running
    bool running = false;
    bool closed = false;
    std::thread::id runningOn;
};

std::shared_ptr<DecodeWorkerPool> DecodeWorkerPool::create(int workers) {
    std::shared_ptr<DecodeWorkerPool> pool(new DecodeWorkerPool());
    for (int i = 0; i < std::max(workers, 1); ++i) {
        // Held by pointer because the thread keeps the worker's address while the vector grows.
        auto worker = std::make_unique<Worker>();
        try {
            worker->thread = std::thread([raw = pool.get(), slot = worker.get()] {
                pthread_setname_np(pthread_self(), "source decode");
                raw->run(*slot);
            });
        } catch (const std::system_error& error) {
            compositionLog(QStringLiteral("decode workers: %1 of %2 started (%3)")
                               .arg(QString::number(i), QString::number(workers), QString::fromUtf8(error.what())));
            break;
        }
        // Reached only once the thread has started, so workerCount() counts real threads and may
        // be 0.
        pool->workers_.push_back(std::move(worker));
    }
    return pool;
}

namespace {

// A program-wide pool, made on first use. One that could start no thread (memory ran short just then)
// is made again at the next use instead of leaving every later source without a worker.
std::shared_ptr<DecodeWorkerPool> programPool(std::shared_ptr<DecodeWorkerPool>& pool, int (*workers)()) {
    static std::mutex lock;
    std::lock_guard guard(lock);
    // Strands made from a replaced empty pool keep that pool, and their posts stay dropped.
    if (!pool || pool->workerCount() == 0) pool = DecodeWorkerPool::create(workers());
    return pool;
}

}  // namespace

std::shared_ptr<DecodeWorkerPool> DecodeWorkerPool::shared() {
    static std::shared_ptr<DecodeWorkerPool> pool;
    return programPool(pool, [] { return std::clamp(usableCoreCount(), 2, 16); });
}

DecodeWorkerPool::~DecodeWorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // Set under the lock, so a worker about to wait cannot miss it.
        stopping_ = true;
        for (const auto& worker : workers_) {
            for (const auto& strand : worker->ready) strand->items.clear();
            worker->ready.clear();
        }
    }
    for (const auto& worker : workers_) worker->wake.notify_all();
    idle_.notify_all();
    for (const auto& worker : workers_) {
        if (worker->thread.get_id() == std::this_thread::get_id()) worker->thread.detach();
        else worker->thread.join();
    }
}

std::shared_ptr<DecodeWorkerPool> DecodeWorkerPool::sharedForSound() {
    static std::shared_ptr<DecodeWorkerPool> pool;
    // 6 cores give 3 workers, 2 cores give 2 and 32 cores give 8.
    return programPool(pool, [] { return std::clamp(usableCoreCount() / 2, 2, 8); });
}

int DecodeWorkerPool::workerCount() const {
    std::lock_guard lock(mutex_);
    return int(workers_.size());
}

std::unique_ptr<DecodeWorkerPool::Strand> DecodeWorkerPool::makeStrand() {
    auto state = std::make_shared<Strand::State>();
    {
        std::lock_guard lock(mutex_);
        // With 4 workers, six strands in a row get homes 0, 1, 2, 3, 0, 1. The check avoids a
        // modulo by zero; home then stays 0 and is never used, as post() returns early.
        if (!workers_.empty()) state->home = nextHome_++ % workers_.size();
    }
    return std::unique_ptr<Strand>(new Strand(shared_from_this(), std::move(state)));
}

void DecodeWorkerPool::run(Worker& worker) {
    std::unique_lock lock(mutex_);
    for (;;) {
        worker.wake.wait(lock, [&] { return stopping_ || !worker.ready.empty(); });
        if (stopping_) break;
        std::shared_ptr<Strand::State> strand = std::move(worker.ready.front());
        worker.ready.pop_front();
        if (strand->closed || strand->items.empty()) {
            strand->scheduled = false;
            idle_.notify_all();
            continue;
        }
        std::function<void()> work = std::move(strand->items.front());
        strand->items.pop_front();
        strand->running = true;
        strand->runningOn = std::this_thread::get_id();
        // The item may take long or post to a strand itself, and post() takes this mutex.
        lock.unlock();
        try {
            work();
        } catch (const std::exception& error) {
            // A source's failure ends that source's item, never the program.
            compositionLog(QStringLiteral("decode work failed: %1").arg(QString::fromUtf8(error.what())));
        } catch (...) {
            compositionLog(QStringLiteral("decode work failed"));
        }
        // Also done before relocking, because destroying a capture may close a strand, which needs
        // the mutex.
        work = nullptr;  // captured values go before the next item
        lock.lock();
        strand->running = false;
        strand->runningOn = {};
        // Back of the line: a busy source leaves room for the others between its items.
        if (!strand->closed && !strand->items.empty() && !stopping_) worker.ready.push_back(std::move(strand));
        else strand->scheduled = false;
        // Wakes drain() callers after every item; each checks its own strand again.
        idle_.notify_all();
    }
}

DecodeWorkerPool::Strand::Strand(std::shared_ptr<DecodeWorkerPool> pool, std::shared_ptr<State> state)
    : pool_(std::move(pool)), state_(std::move(state)) {}

DecodeWorkerPool::Strand::~Strand() { close(); }

void DecodeWorkerPool::Strand::post(std::function<void()> work, bool urgent) {
    Worker* worker = nullptr;
    {
        std::lock_guard lock(pool_->mutex_);
        if (state_->closed || pool_->stopping_ || pool_->workers_.empty()) return;
        worker = pool_->workers_[state_->home].get();
        state_->items.push_back(std::move(work));
        if (state_->scheduled) {
            // A running strand is not in the ready queue; its worker requeues it after the item,
            // at the back even when this post was urgent.
            if (!urgent || state_->running) return;
            // Already waiting behind others: an urgent request moves it to the front.
            const auto it = std::find(worker->ready.begin(), worker->ready.end(), state_);
            if (it != worker->ready.end()) worker->ready.erase(it);
        }
        state_->scheduled = true;
        // Urgency moves the strand, not the item. If a1 waits and a2 is posted urgently, a1 runs
        // next, then the strand goes to the back and a2 waits its turn there.
        if (urgent) worker->ready.push_front(state_);
        else worker->ready.push_back(state_);
    }
    worker->wake.notify_one();
}

void DecodeWorkerPool::Strand::drain() {
    std::unique_lock lock(pool_->mutex_);
    // An item draining its own strand would wait for itself to end.
    if (state_->running && state_->runningOn == std::this_thread::get_id()) return;
    pool_->idle_.wait(lock, [this] {
        // A closed strand ends the wait even while its last item still runs.
        return pool_->stopping_ || state_->closed || (state_->items.empty() && !state_->running);
    });
}

void DecodeWorkerPool::Strand::close() {
    {
        std::lock_guard lock(pool_->mutex_);
        state_->closed = true;
        state_->items.clear();
        // A strand left in the ready queue is skipped by the worker that takes it.
    }
    pool_->idle_.notify_all();
}

}  // namespace kestrovan
