#pragma once

// Delays that fire only when the test moves time on, with the event loop run after each one so
// that channel replies and the coroutines they resume catch up.

#include "app/util/delay_timers.h"
#include "tests/support/fake_host_channel.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace kestrovan::testkit {

class ManualDelayTimers final : public DelayTimers {
public:
    Handle start(int delayMs, std::function<void()> fire) override {
        auto entry = std::make_shared<Entry>(Entry{nowMs + delayMs, nextOrder++, std::move(fire), false});
        entries_.push_back(entry);
        ++started;
        return Handle(new int(0), [entry](void* token) {
            entry->cancelled = true;
            delete static_cast<int*>(token);
        });
    }

    // Moves time on by `ms`, firing every delay that falls due on the way, in order.
    void advance(int64_t ms) {
        const int64_t target = nowMs + ms;
        for (;;) {
            std::shared_ptr<Entry> next;
            for (const auto& e : entries_) {
                if (e->cancelled || e->fired || e->dueMs > target) continue;
                if (!next || e->dueMs < next->dueMs || (e->dueMs == next->dueMs && e->order < next->order)) next = e;
            }
            if (!next) break;
            nowMs = std::max(nowMs, next->dueMs);
            next->fired = true;
            next->fire();
            settleEvents();
        }
        nowMs = target;
        settleEvents();
    }

    // Delays started and neither fired nor cancelled.
    int pending() const {
        return int(std::count_if(entries_.begin(), entries_.end(), [](const auto& e) { return !e->cancelled && !e->fired; }));
    }

    int64_t nowMs = 0;
    int started = 0;

private:
    struct Entry {
        int64_t dueMs;
        int64_t order;
        std::function<void()> fire;
        bool cancelled;
        bool fired = false;
    };
    std::vector<std::shared_ptr<Entry>> entries_;
    int64_t nextOrder = 0;
};

}  // namespace kestrovan::testkit
