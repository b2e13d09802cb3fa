#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace kestrovan {

// An immutable list shared by every copy: datasets hand their series to snapshots, painters and
// workers without copying them. Equality compares the elements.
template <typename T>
class SharedList {
public:
    SharedList() = default;
    SharedList(std::vector<T> items)  // NOLINT(google-explicit-constructor): a list reads as a list
        : items_(items.empty() ? nullptr : std::make_shared<const std::vector<T>>(std::move(items))) {}

    const std::vector<T>& items() const {
        static const std::vector<T> none;
        return items_ ? *items_ : none;
    }
    std::size_t size() const { return items_ ? items_->size() : 0; }
    bool empty() const { return size() == 0; }
    const T& operator[](std::size_t i) const { return (*items_)[i]; }
    const T& front() const { return items_->front(); }
    const T& back() const { return items_->back(); }
    auto begin() const { return items().begin(); }
    auto end() const { return items().end(); }

    // True when both are copies of one list (or both empty), not merely equal.
    bool sharesItemsWith(const SharedList& other) const { return items_ == other.items_; }

    bool operator==(const SharedList& other) const { return items_ == other.items_ || items() == other.items(); }

    // The shared storage itself (null for an empty list), for caches keyed by the list's identity that
    // must learn when the last copy is gone.
    const std::shared_ptr<const std::vector<T>>& storage() const { return items_; }

private:
    std::shared_ptr<const std::vector<T>> items_;
};

}  // namespace kestrovan
