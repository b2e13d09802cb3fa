/*
 * Makes the shared state objects on demand and tears them down in reverse. The constructor records
 * a create function for some types and stores the ready objects for others; lookupObject runs a
 * create function at the first lookup. Create functions look up what they depend on, so a
 * dependency enters created_ before its user and is disposed after it. The registry also registers
 * itself in a static slot, through which the map tile chain finds the account state at the time of
 * a call.
 */
#include "app/main/shared_state_registry.h"

#include "app/account/billing_state.h"
#include "app/ai/ai_audio_state.h"
#include "app/ai/ai_text_state.h"
#include "app/analytics/desktop_analytics.h"
#include "app/export/export_controller.h"
#include "app/map/map_basemap_slot.h"
#include "app/map/map_cache_manifest.h"
#include "app/map/map_cache_registry.h"
#include "app/map/map_tile_basemap_provider.h"
#include "app/recording/recording_controller.h"
#include "app/state/app_menu_state.h"
#include "app/state/deferred_edit_commits.h"
#include "app/state/project_library_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/update_state.h"
#include "app/state/telemetry_state.h"
#include "app/util/app_support_paths.h"

#include <QPointer>

#include <stdexcept>

namespace kestrovan {
namespace {

// Returns the slot by reference, so the constructor and destructor can assign to it.
SharedStateRegistry*& currentRegistry() {
    static SharedStateRegistry* registry = nullptr;
    return registry;
}

// Lets add() take types without a dispose() method: for them the call is compiled out and the
// object is just deleted.
template <typename T>
concept Disposable = requires(T& t) { t.dispose(); };

// The map tile chain outlives any one account state, so it never holds one: each call finds the
// account state of the root that exists at that moment. Without one it signs nothing in.
void buildMapTileChainOnce() {
    // Makes repeated calls harmless: a provider already in the slot stays, for instance when a
    // second registry creates its own account state.
    if (basemapProvider()) return;
    auto credentials = []() -> MapTileCredentials {
        SharedStateRegistry* registry = SharedStateRegistry::current();
        BillingState* account = registry ? registry->existing<BillingState>() : nullptr;
        if (!account || account->isDisposed()) return {effectiveServerBaseUrl(), std::nullopt};
        return {account->serverBaseUrl(), account->accessToken()};
    };
    auto refresh = []() -> QCoro::Task<void> {
        SharedStateRegistry* registry = SharedStateRegistry::current();
        QPointer<BillingState> account = registry ? registry->existing<BillingState>() : nullptr;
        if (account && !account->isDisposed()) {
            QCoro::Task<void> refreshing = account->renewSession();
            co_await refreshing;
        }
    };
    auto http = std::make_shared<HttpMapTileSource>(credentials, refresh);
    const QString directory = appSupportSubdirectory(QStringLiteral("map_cache"));
    auto cached = std::make_shared<DiskCachedMapTileSource>(http, directory);
    MapCacheRegistry::setTileDirectory(directory);
    // The process's one registry; a test may have installed its own, which stays.
    static ProjectMapCacheRegistry projectTiles;
    if (!MapCacheRegistry::hasInstalledInstance()) MapCacheRegistry::setInstance(&projectTiles);
    setBasemapProvider(std::make_shared<TileMapBasemapProvider>(cached));
}

}  // namespace

template <typename T>
void SharedStateRegistry::add(std::function<T*()> create) {
    Entry& entry = entries_[typeid(T)];
    // Wrapped because entries of different types share one signature; the T* converts to QObject*
    // here, and lookup<T>() casts it back under the same key.
    entry.create = [create = std::move(create)]() -> QObject* { return create(); };
    entry.dispose = [](QObject* object) {
        if constexpr (Disposable<T>) static_cast<T*>(object)->dispose();
        delete object;
    };
    order_.push_back(typeid(T));
}

template <typename T>
void SharedStateRegistry::give(T* object) {
    Entry& entry = entries_[typeid(T)];
    entry.instance = object;
    // Keeps lookupObject from calling the create function, which is empty here. The object never
    // enters created_ either, so the destructor leaves it to its owner.
    entry.given = true;
    order_.push_back(typeid(T));
}

// The order of these add and give calls is the order that stackOrder() returns; it has no
// influence on when objects are created.
SharedStateRegistry::SharedStateRegistry(DesktopAnalytics* analytics, UpdateState* update, AppMenuState* menu,
                                         QObject* parent)
    : QObject(parent), analytics_(analytics), deferredEditCommits_(std::make_unique<DeferredEditCommits>()) {
    give<DesktopAnalytics>(analytics);
    add<StudioState>([this] { return new StudioState(analytics_); });
    add<BillingState>([this] {
        auto* account = new BillingState(analytics_);
        buildMapTileChainOnce();
        return account;
    });
    add<AiAudioState>([this] { return new AiAudioState(&lookup<BillingState>()); });
    add<AiTextState>([this] { return new AiTextState(analytics_, &lookup<BillingState>()); });
    give<UpdateState>(update);
    give<AppMenuState>(menu);
    add<TelemetryState>([this] { return new TelemetryState(analytics_); });
    add<ProjectState>([this] { return new ProjectState(analytics_, &lookup<TelemetryState>()); });
    add<ProjectLibraryState>([] { return new ProjectLibraryState(); });
    add<OverlayExportController>([this] { return new OverlayExportController(analytics_); });
    add<RecordingController>([this] { return new RecordingController(analytics_); });
    currentRegistry() = this;
}

SharedStateRegistry::~SharedStateRegistry() {
    // A newer registry may have taken the slot already; its entry must not be cleared by an older
    // one going away.
    if (currentRegistry() == this) currentRegistry() = nullptr;
    // If AiTextState is looked up first, its create function makes BillingState on the way, so
    // created_ holds billing, then text. Walking backwards disposes the text state while the
    // billing state it points to still exists.
    for (auto it = created_.rbegin(); it != created_.rend(); ++it) {
        Entry& entry = entries_.at(*it);
        // The pointer is cleared before disposal starts, so existing() returns null for an object
        // that is being taken down.
        entry.dispose(std::exchange(entry.instance, nullptr));
    }
}

SharedStateRegistry* SharedStateRegistry::current() { return currentRegistry(); }

QObject* SharedStateRegistry::lookupObject(std::type_index type) {
    const auto found = entries_.find(type);
    if (found == entries_.end()) throw std::logic_error("No shared state object of this type");
    Entry& entry = found->second;
    if (!entry.instance && !entry.given) {
        // Nested lookups inside create() finish before this type is appended to created_, which
        // gives the order the destructor relies on. The entry reference stays valid meanwhile, as
        // std::map doesn't move its elements.
        QObject* made = entry.create();
        entry.instance = made;
        created_.push_back(type);
    }
    return entry.instance;
}

QObject* SharedStateRegistry::existingObject(std::type_index type) const {
    const auto found = entries_.find(type);
    // Null stands both for an unknown type and for one not created yet, whereas lookupObject
    // throws for the unknown type.
    return found == entries_.end() ? nullptr : found->second.instance;
}

}  // namespace kestrovan
