#pragma once

// The decode threads every composition source shares: a plan may hold thousands of clips, and a thread
// per clip costs seconds to start and stop and can fail outright. Each source posts to a strand of its
// own, whose items run one at a time and in order. Each strand keeps to one of a few workers (about one
// per core; strands are dealt out in turn, so sources opened together land on different workers):
// a decoder that moves between threads at every item loses much of its speed. On its worker a strand
// asked urgently (the render tick wants its frames now) goes ahead of the others.
//
// Closing a strand drops its waiting items and never waits for the running one: an open blocked on a
// slow file must not hold whoever disposes the source.

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrovan {

class DecodeWorkerPool : public std::enable_shared_from_this<DecodeWorkerPool> {
public:
    class Strand;

    // At least one worker is tried; when the system refuses threads, as many as it gave run.
    static std::shared_ptr<DecodeWorkerPool> create(int workers);
    // The program's pool: one worker per processor this process may run on, at most 16, at least 2.
    static std::shared_ptr<DecodeWorkerPool> shared();
    // The sound sources' own pool (half as many workers, at least 2), so pictures never hold up sound.
    static std::shared_ptr<DecodeWorkerPool> sharedForSound();
    // Finishes the items that run, drops the waiting ones and stops the workers.
    ~DecodeWorkerPool();
    DecodeWorkerPool(const DecodeWorkerPool&) = delete;
    DecodeWorkerPool& operator=(const DecodeWorkerPool&) = delete;

    int workerCount() const;
    std::unique_ptr<Strand> makeStrand();

    class Strand {
    public:
        ~Strand();  // closes
        Strand(const Strand&) = delete;
        Strand& operator=(const Strand&) = delete;

        void post(std::function<void()> work, bool urgent = false);
        // Waits until everything posted so far has run (tests and benchmarks); at once on its own worker.
        void drain();
        // Drops the waiting items; later posts are ignored. The running item, if any, finishes on its own.
        void close();

    private:
        friend class DecodeWorkerPool;
        struct State;
        Strand(std::shared_ptr<DecodeWorkerPool> pool, std::shared_ptr<State> state);
        std::shared_ptr<DecodeWorkerPool> pool_;
        std::shared_ptr<State> state_;
    };

private:
    struct Worker {
        std::thread thread;
        std::condition_variable wake;
        std::deque<std::shared_ptr<Strand::State>> ready;  // strands of this worker with items waiting
    };

    DecodeWorkerPool() = default;
    void run(Worker& worker);

    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::vector<std::unique_ptr<Worker>> workers_;
    size_t nextHome_ = 0;
    bool stopping_ = false;
};

}  // namespace kestrovan
