/*
 * Runs posted items one at a time on a thread the queue owns. post() and the destructor change the
 * shared state under mutex_ and signal wake_, where run() sleeps; run() signals idle_ once the
 * queue is empty, which releases drain(). Once stopping_ is set, post() drops its work.
 */
#include "host/native/serial_work_queue.h"

#include <pthread.h>

namespace kestrovan {

SerialWorkQueue::SerialWorkQueue(std::string name) {
    thread_ = std::thread([this, name = std::move(name)] {
        pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
        run();
    });
}

SerialWorkQueue::~SerialWorkQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void SerialWorkQueue::post(std::function<void()> work) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
        queue_.push_back(std::move(work));
    }
    wake_.notify_one();
}

void SerialWorkQueue::drain() {
    // An item that drains its own queue would wait for itself, as running_ stays true until it
    // returns.
    if (isCurrentThread()) return;
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return stopping_ || (queue_.empty() && !running_); });
}

void SerialWorkQueue::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_) break;
        std::function<void()> work = std::move(queue_.front());
        queue_.pop_front();
        running_ = true;
        lock.unlock();
        work();
        work = nullptr;  // captured values go before the next item
        lock.lock();
        running_ = false;
        if (queue_.empty()) idle_.notify_all();
    }
    idle_.notify_all();
}

}  // namespace kestrovan
