#pragma once

// The reframe kernels' own workers, apart from Qt's global pool (which the UI's background calls,
// the export's frame painting and the cache sweep keep busy). A render splits its rows into bands;
// the calling thread works through bands too, so a render finishes even when every worker is busy
// with someone else's frame, and renders from several callers may overlap.

#include <functional>
#include <memory>

namespace kestrovan {

class ReframeThreadPool {
public:
    // The process's pool, one worker per usable core but the caller's, started on first use.
    static ReframeThreadPool& shared();

    explicit ReframeThreadPool(int workerCount);
    ~ReframeThreadPool();
    ReframeThreadPool(const ReframeThreadPool&) = delete;
    ReframeThreadPool& operator=(const ReframeThreadPool&) = delete;

    int workerCount() const;

    // Calls `rows(firstRow, endRow)` for bands covering 0..rowCount-1, on up to `threadLimit` threads
    // (the caller's among them; 0 means all workers and the caller), and returns when all are done.
    void forEachRowBand(int rowCount, const std::function<void(int firstRow, int endRow)>& rows, int threadLimit = 0);

private:
    struct State;
    std::unique_ptr<State> state_;
};

// How many threads one reframe uses (0: the whole shared pool and the caller). Benchmarks set 1 to
// measure a single core.
void setReframeThreadLimit(int threads);
int reframeThreadLimit();

}  // namespace kestrovan
