#pragma once

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <typeindex>
#include <vector>

namespace kestrovan {

class AppMenuState;
class DeferredEditCommits;
class DesktopAnalytics;
class UpdateState;

// The root's provider of the twelve shared state objects, keyed by type. Objects made by `main` are
// given and only provided; the others are made by their create function on first lookup, once each,
// and disposed (in reverse order of creation) when the registry goes away.
class SharedStateRegistry : public QObject {
    Q_OBJECT
public:
    SharedStateRegistry(DesktopAnalytics* analytics, UpdateState* update, AppMenuState* menu, QObject* parent = nullptr);
    ~SharedStateRegistry() override;

    // The registry of the root that exists now, or none.
    static SharedStateRegistry* current();

    template <typename T>
    T& lookup() {
        return *static_cast<T*>(lookupObject(typeid(T)));
    }
    // The object when it exists already; never creates one.
    template <typename T>
    T* existing() const {
        return static_cast<T*>(existingObject(typeid(T)));
    }

    // Kept beside the project state, outside the twelve: takes over timeline edits released during
    // playback whose panel went away before playback stopped.
    DeferredEditCommits& deferredEditCommits() { return *deferredEditCommits_; }

    // Replaces the create function of `T` (before its first lookup); tests swap in lighter objects.
    template <typename T>
    void setCreate(std::function<T*()> create) {
        entries_[typeid(T)].create = [create = std::move(create)]() -> QObject* { return create(); };
    }

    // The types in the order they are stacked, outermost first.
    std::vector<std::type_index> stackOrder() const { return order_; }
    int createdCount() const { return int(created_.size()); }

private:
    struct Entry {
        std::function<QObject*()> create;
        std::function<void(QObject*)> dispose;
        QObject* instance = nullptr;
        bool given = false;
    };
    template <typename T>
    void add(std::function<T*()> create);
    template <typename T>
    void give(T* object);

    QObject* lookupObject(std::type_index type);
    QObject* existingObject(std::type_index type) const;

    DesktopAnalytics* analytics_;
    std::map<std::type_index, Entry> entries_;
    std::vector<std::type_index> order_;
    std::vector<std::type_index> created_;
    std::unique_ptr<DeferredEditCommits> deferredEditCommits_;
};

}  // namespace kestrovan
