#include "app/main/shared_state_registry.h"

#include "app/account/billing_state.h"
#include "app/ai/ai_audio_state.h"
#include "app/ai/ai_text_state.h"
#include "app/analytics/desktop_analytics.h"
#include "app/export/export_controller.h"
#include "app/map/map_basemap_slot.h"
#include "app/map/map_tile_basemap_provider.h"
#include "app/map/map_cache_registry.h"
#include "app/recording/recording_controller.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_library_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/update_state.h"
#include "app/state/telemetry_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/account/credential_store.h"
#include "app/util/app_support_paths.h"
#include "tests/support/await_task.h"
#include "tests/support/stored_session.h"
#include "tests/support/temp_dir.h"

#include <QPointer>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <typeindex>

using namespace kestrovan;

namespace {

struct Given {
    DesktopAnalytics analytics;
    UpdateState updates{&analytics};
    AppMenuState menu;
};

// A root whose export controller neither probes ffmpeg nor touches the process-wide registry.
std::unique_ptr<SharedStateRegistry> makeRoot(Given& given, SubprocessRegistry& processes) {
    auto root = std::make_unique<SharedStateRegistry>(&given.analytics, &given.updates, &given.menu);
    DesktopAnalytics* analytics = &given.analytics;
    root->setCreate<OverlayExportController>(
        [analytics, &processes] { return new OverlayExportController(analytics, &processes, false); });
    return root;
}

HttpMapTileSource& tileChain() {
    auto* provider = dynamic_cast<TileMapBasemapProvider*>(basemapProvider());
    EXPECT_NE(provider, nullptr);
    auto* cached = dynamic_cast<DiskCachedMapTileSource*>(provider->tiles());
    EXPECT_NE(cached, nullptr);
    auto* http = dynamic_cast<HttpMapTileSource*>(cached->upstream());
    EXPECT_NE(http, nullptr);
    return *http;
}

}  // namespace

TEST(SharedStateRegistry, StacksTheTwelveObjectsAndCreatesEachOnceOnFirstLookup) {
    testkit::ScopedSupportDir support;
    Given given;
    SubprocessRegistry processes;
    auto root = makeRoot(given, processes);

    const std::vector<std::type_index> order{typeid(DesktopAnalytics), typeid(StudioState),       typeid(BillingState),
                                             typeid(AiAudioState),     typeid(AiTextState),       typeid(UpdateState),
                                             typeid(AppMenuState),     typeid(TelemetryState),    typeid(ProjectState),
                                             typeid(ProjectLibraryState), typeid(OverlayExportController),
                                             typeid(RecordingController)};
    EXPECT_EQ(root->stackOrder(), order);
    EXPECT_EQ(root->createdCount(), 0);
    EXPECT_EQ(&root->lookup<DesktopAnalytics>(), &given.analytics);
    EXPECT_EQ(&root->lookup<UpdateState>(), &given.updates);
    EXPECT_EQ(&root->lookup<AppMenuState>(), &given.menu);

    // The project state pulls the telemetry state in first and receives that very instance.
    ProjectState& project = root->lookup<ProjectState>();
    EXPECT_EQ(root->createdCount(), 2);
    EXPECT_EQ(project.telemetryState(), root->existing<TelemetryState>());
    EXPECT_EQ(&root->lookup<ProjectState>(), &project);
    EXPECT_EQ(root->createdCount(), 2);

    // The AI text state pulls the account state in first, and with it the map tile chain.
    AiTextState& text = root->lookup<AiTextState>();
    EXPECT_EQ(text.account(), root->existing<BillingState>());
    EXPECT_NE(basemapProvider(), nullptr);
    EXPECT_TRUE(MapCacheRegistry::tileDirectory().endsWith("/Kestrovan/map_cache"))
        << MapCacheRegistry::tileDirectory().toStdString();
}

TEST(SharedStateRegistry, RemovingTheRootDisposesOnlyWhatItCreated) {
    testkit::ScopedSupportDir support;
    Given given;
    SubprocessRegistry processes;
    auto root = makeRoot(given, processes);
    QPointer<StudioState> studio = &root->lookup<StudioState>();
    QPointer<BillingState> account = &root->lookup<BillingState>();
    QPointer<AiAudioState> audio = &root->lookup<AiAudioState>();
    QPointer<AiTextState> text = &root->lookup<AiTextState>();
    QPointer<TelemetryState> telemetry = &root->lookup<TelemetryState>();
    QPointer<ProjectState> project = &root->lookup<ProjectState>();
    QPointer<ProjectLibraryState> library = &root->lookup<ProjectLibraryState>();
    QPointer<OverlayExportController> exports = &root->lookup<OverlayExportController>();
    QPointer<RecordingController> recording = &root->lookup<RecordingController>();
    EXPECT_EQ(root->createdCount(), 9);

    // An announcement of a given object reaches whoever subscribed through the root.
    int updates = 0;
    QObject::connect(&root->lookup<UpdateState>(), &UpdateState::changed, [&updates] { ++updates; });
    emit given.updates.changed();
    EXPECT_EQ(updates, 1);

    root.reset();
    for (QObject* object : std::initializer_list<QObject*>{studio, account, audio, text, telemetry, project, library,
                                                           exports, recording}) {
        EXPECT_EQ(object, nullptr);
    }
    EXPECT_EQ(SharedStateRegistry::current(), nullptr);
    // The given objects live on.
    given.analytics.track("still_here");
    emit given.menu.changed();
}

// The tile chain is built once per process and outlives the account state that caused it. It must
// always speak for the account state of the root that exists now, never a disposed one.
TEST(SharedStateRegistry, TileChainAsksTheCurrentAccountStateAtEachCall) {
    testkit::ScopedSupportDir support;
    Given given;
    SubprocessRegistry processes;
    {
        auto first = makeRoot(given, processes);
        BillingState& firstAccount = first->lookup<BillingState>();
        FileCredentialStore store(appSupportDirectoryPath());
        testkit::storeSession(store, testkit::sessionWithToken("first-token"));
        testkit::awaitTask(firstAccount.loadSession());
        EXPECT_EQ(tileChain().credentials(), (MapTileCredentials{effectiveServerBaseUrl(), QString("first-token")}));
    }
    // No root: the default server and nobody signed in; a refresh does nothing.
    EXPECT_EQ(tileChain().credentials(), (MapTileCredentials{effectiveServerBaseUrl(), std::nullopt}));
    testkit::awaitTask(tileChain().refresh());

    auto second = makeRoot(given, processes);
    // A root without an account state yet does not make one just for a tile request.
    EXPECT_EQ(tileChain().credentials().accessToken, std::nullopt);
    EXPECT_EQ(second->existing<BillingState>(), nullptr);
    BillingState& account = second->lookup<BillingState>();
    FileCredentialStore store(appSupportDirectoryPath());
    testkit::storeSession(store, testkit::sessionWithToken("second-token"));
    testkit::awaitTask(account.loadSession());
    EXPECT_EQ(tileChain().credentials().accessToken, QString("second-token"));
    // Without a refresh token the renewal only runs and ends; it reaches this account state.
    QSignalSpy renewed(&account, &BillingState::renewalFinished);
    testkit::awaitTask(tileChain().refresh());
    EXPECT_EQ(renewed.count(), 1);
    EXPECT_EQ(tileChain().credentials().accessToken, QString("second-token"));
    EXPECT_EQ(defaultServerBaseUrl(), "https://kestrovan.invalid");
}
