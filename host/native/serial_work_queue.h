#pragma once

// Work run one item at a time, in order, on a thread of its own: the host's render queues.

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kestrovan {

class SerialWorkQueue {
public:
    // `name` labels the thread for debuggers and profilers (at most 15 characters are kept).
    explicit SerialWorkQueue(std::string name);
    // Finishes the item that runs, drops the ones still waiting, and stops the thread.
    ~SerialWorkQueue();
    SerialWorkQueue(const SerialWorkQueue&) = delete;
    SerialWorkQueue& operator=(const SerialWorkQueue&) = delete;

    void post(std::function<void()> work);
    // Posts `work` and returns the future of its result, or of what it threw; an item dropped at
    // destruction leaves its future broken.
    template <typename Work>
    auto submit(Work work) -> std::future<decltype(work())> {
        auto task = std::make_shared<std::packaged_task<decltype(work())()>>(std::move(work));
        std::future<decltype(work())> result = task->get_future();
        post([task] { (*task)(); });
        return result;
    }
    // Waits until everything posted so far has run (for tests and shutdown).
    void drain();
    bool isCurrentThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    bool running_ = false;
    bool stopping_ = false;
    std::thread thread_;
};

}  // namespace kestrovan
