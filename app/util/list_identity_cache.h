#pragma once

#include "app/util/shared_list.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

namespace kestrovan {

// A value derived from one shared list, built at the list's first lookup and found again for every
// copy of that list until its last copy goes. Keyed by the list's storage; the entry's weak pointer
// tells a live list from a new one that reuses a freed address. Export workers look values up from
// several threads at once, so lookups lock; a value is built outside the lock, and two threads may
// build the same one, which the equal results make harmless.
template <typename T, typename Value>
class ListIdentityCache {
public:
    // `current` (when given) can refuse a cached value, which is then built again.
    std::shared_ptr<const Value> obtain(const SharedList<T>& list, const std::function<Value()>& build,
                                        const std::function<bool(const Value&)>& current = {}) {
        const auto& storage = list.storage();
        {
            std::lock_guard lock(mutex_);
            sweepLocked();
            const auto found = entries_.find(storage.get());
            if (found != entries_.end() && found->second.list.lock() == storage &&
                (!current || current(*found->second.value)))
                return found->second.value;
        }
        auto value = std::make_shared<const Value>(build());
        std::lock_guard lock(mutex_);
        Entry& entry = entries_[storage.get()];
        if (entry.list.lock() != storage || (current && !current(*entry.value))) entry = Entry{storage, std::move(value)};
        return entry.value;
    }

    // Lists with a live entry (gone lists are swept first).
    std::size_t liveEntries() {
        std::lock_guard lock(mutex_);
        sweepLocked();
        return entries_.size();
    }

private:
    struct Entry {
        std::weak_ptr<const std::vector<T>> list;
        std::shared_ptr<const Value> value;
    };
    void sweepLocked() {
        std::erase_if(entries_, [](const auto& e) { return e.second.list.expired(); });
    }

    std::mutex mutex_;
    std::unordered_map<const void*, Entry> entries_;
};

}  // namespace kestrovan
