/*
 * Runs the desktop program inside the test process, from its launch arguments to its quit. The
 * harness gives it an engine, a subprocess registry, a window manager and an exit callback that
 * only records the status. Each test calls start() and then looks at what was built: a test mode's
 * root widget, or the editor with its analytics, registry and caches. Quitting is asynchronous, so
 * the quit tests run the event loop until a status is recorded or a deadline passes; two of them
 * then read the saved project back from disk.
 */
#include "app/main/desktop_main.h"

#include "app/analytics/desktop_analytics.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/util/quit_signals.h"
#include "app/main/test_mode_apps.h"
#include "app/main/shared_state_registry.h"
#include "app/state/installer_handoff.h"
#include "app/state/project_library_state.h"
#include "app/state/project_state.h"
#include "app/timeline/project_storage.h"
#include "app/widgets/common/window_manager.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/widgets/shell/studio_shell.h"
#include "engine/engine.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/standin_server.h"
#include "tests/support/wait_until.h"
#include "tests/support/temp_dir.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <csignal>

using namespace kestrovan;

namespace {

// Member order matters: desktop is handed pointers into engine, processes and windows, so it is
// declared last, built after them and destroyed before them. The support folder comes first and
// therefore outlives all the other members during teardown.
struct MainHarness {
    // The exit callback captures this, so a harness must stay where it was built. Recording the
    // status instead of leaving the process lets the checks run after the quit.
    explicit MainHarness(CheckingUpdateState::Services updates = {})
        : desktop({.messenger = engine.messenger(),
                   .processes = &processes,
                   .windows = &windows,
                   .exit = [this](int status) { exitStatus = status; },
                   .updates = std::move(updates)}) {}
    testkit::ScopedSupportDir support;
    Engine engine;
    SubprocessRegistry processes;
    WindowManager windows;
    std::optional<int> exitStatus;
    DesktopMain desktop;
};

}  // namespace

TEST(DesktopMain, TestModesShowTheirRootWithTheParsedValuesAndFixedWindow) {
    struct Case {
        QStringList arguments;
        LaunchMode mode;
        QSize size, minimum;
    };
    // The first row passes two modes at once and expects the export to win. The last packs the
    // path and a flag into one argument, and both must arrive.
    const Case cases[] = {
        {{"--native-export-smoke=/clips/a.insv", "--composition-smoke=/clips/b.mp4"}, LaunchMode::nativeExportSmoke, {720, 360}, {480, 240}},
        {{"--composition-smoke= a, ,, b ,"}, LaunchMode::compositionSmoke, {1100, 800}, {640, 480}},
        {{"--native-preview-smoke=/clips/c.mp4 --native-preview-smoke-gpu-surface"}, LaunchMode::nativePreviewSmoke, {1100, 1000}, {640, 480}},
    };
    for (const Case& c : cases) {
        MainHarness h;
        h.desktop.start(c.arguments);
        EXPECT_EQ(h.desktop.mode(), c.mode);
        EXPECT_EQ(h.desktop.window()->size(), c.size);
        EXPECT_EQ(h.desktop.window()->minimumSize(), c.minimum);
        EXPECT_TRUE(h.desktop.window()->isVisible());
        EXPECT_EQ(h.desktop.root(), nullptr);  // no editor objects in a test mode
        EXPECT_EQ(h.desktop.analytics(), nullptr);
        EXPECT_TRUE(windowManagerReady());
        // A null root ends the whole test here, before later rows run, since the casts below would
        // then check nothing.
        auto* root = qobject_cast<TestModeApp*>(h.desktop.window()->centralWidget());
        ASSERT_NE(root, nullptr);
        if (auto* composition = qobject_cast<CompositionSmokeApp*>(root)) {
            EXPECT_EQ(composition->options.sourcePaths, (QStringList{"a", "b"}));
        }
        if (auto* preview = qobject_cast<NativePreviewSmokeApp*>(root)) {
            EXPECT_EQ(preview->options.primaryPath, "/clips/c.mp4");
            EXPECT_TRUE(preview->options.gpuSurface);
        }
        if (auto* exporting = qobject_cast<NativeExportSmokeApp*>(root)) {
            EXPECT_EQ(exporting->options.sourcePath, "/clips/a.insv");
        }
    }
}

TEST(DesktopMain, EditorShowsTheStudioShellAndQuitsOnASignal) {
    MainHarness h;
    h.desktop.start({"--native-export-smoke=  "});
    EXPECT_EQ(h.desktop.mode(), LaunchMode::editor);
    ASSERT_NE(h.desktop.root(), nullptr);
    EXPECT_NE(qobject_cast<StudioShell*>(h.desktop.window()->centralWidget()), nullptr);
    EXPECT_TRUE(h.desktop.analytics()->isInitialized());
    EXPECT_GE(h.desktop.window()->minimumWidth(), 640);
    EXPECT_TRUE(h.desktop.window()->isVisible());

    // Lifecycle: resuming reports, and disposing the root ends the session.
    h.desktop.root()->onResumed();
    const auto names = [&] {
        return h.desktop.analytics()->queuedEventNames();
    };
    EXPECT_TRUE(names().contains("app_resumed"));

    // This has to be an ASSERT ahead of the raise: with no handler installed, SIGTERM's default
    // action would end the test process itself.
    ASSERT_NE(h.desktop.quitSignals(), nullptr);
    std::raise(SIGTERM);
    QDeadlineTimer deadline(20000);
    while (!h.exitStatus && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // An empty optional is unequal to 0, so this also fails when the deadline passed without an
    // exit.
    EXPECT_EQ(h.exitStatus, 0);
    EXPECT_TRUE(h.processes.isShuttingDown());
}

TEST(DesktopMain, AnEditMadeJustBeforeSigtermIsSaved) {
    MainHarness h;
    h.desktop.start({});
    ASSERT_EQ(h.desktop.mode(), LaunchMode::editor);
    SharedStateRegistry& registry = h.desktop.root()->registry();
    ProjectState& project = registry.lookup<ProjectState>();
    Project p;
    p.projectId = "quit-project";
    p.name = "Before";
    project.loadProject(p);
    // Lets work queued by the load run first, so that the rename counts as a later edit and not as
    // part of loading.
    QCoreApplication::processEvents();
    project.setProjectName("Edited right before the signal");
    // The autosave would run 900 ms later; the signal comes first.
    std::raise(SIGTERM);
    QDeadlineTimer deadline(20000);
    while (!h.exitStatus && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(h.exitStatus, 0);
    const QString path = registry.lookup<ProjectLibraryState>().repository().projectPath("quit-project");
    // Reads the file and not ProjectState, which holds the new name whether or not it was saved.
    EXPECT_EQ(readStoredProject(path).project.name, "Edited right before the signal");
}

namespace {

// Succeeds at once, as if the helper had been started.
class QuitTestHandoff final : public InstallerHandoff {
public:
    QCoro::Task<void> run(QString, std::function<void(QString)>, QString) override { co_return; }
};

}  // namespace

// After the hand-off the editor leaves through the orderly quit: an edit still held back for the
// autosave reaches the disk before the process ends.
TEST(DesktopMain, AnEditMadeJustBeforeAnUpdateHandOffIsSaved) {
    testkit::StandinServer server;
    ASSERT_TRUE(server.start());
    QDir().mkpath(server.dataDir() + "/installers");
    {
        // The inner block closes both files at its end, which flushes their contents before the
        // program asks the server for them.
        QFile installer(server.dataDir() + "/installers/kestrovan-2.0.0.tar.gz");
        ASSERT_TRUE(installer.open(QIODevice::WriteOnly));
        installer.write("installer bytes");
        QFile config(server.dataDir() + "/updates.json");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // The file name must match the installer written above, and 2.0.0 must be newer than the
        // 1.0.0 reported below for an update to be offered.
        config.write(R"({"latestVersion": "2.0.0", "installer": {"file": "kestrovan-2.0.0.tar.gz"}})");
    }
    MainHarness h({.serverBaseUrl = server.baseUrl(),
                   .packageVersion = [] { return QStringLiteral("1.0.0"); },
                   .handoff = std::make_shared<QuitTestHandoff>()});
    h.desktop.start({});
    auto* updates = static_cast<CheckingUpdateState*>(h.desktop.updates());
    QDeadlineTimer checked(20000);
    // Waits for the check begun by the start: a snapshot must exist and no check may be running.
    // Without a snapshot it runs to the deadline, and the assertion below prints the error.
    while (!(updates->snapshot() && !updates->isChecking()) && !checked.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(updates->snapshot() && updates->snapshot()->updateAvailable) << updates->errorMessage().toStdString();

    SharedStateRegistry& registry = h.desktop.root()->registry();
    ProjectState& project = registry.lookup<ProjectState>();
    Project p;
    p.projectId = "update-project";
    p.name = "Before";
    project.loadProject(p);
    QCoreApplication::processEvents();
    project.setProjectName("Edited right before the update");
    // Kept in a variable and not awaited, because the test itself has to run the event loop that
    // the quit depends on. Its bool goes unread; the exit status and the saved file are the
    // evidence.
    QCoro::Task<bool> installing = updates->installUpdate();
    Q_UNUSED(installing);
    QDeadlineTimer deadline(20000);
    while (!h.exitStatus && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_EQ(h.exitStatus, 0) << updates->errorMessage().toStdString();
    EXPECT_TRUE(h.processes.isShuttingDown());
    const QString path = registry.lookup<ProjectLibraryState>().repository().projectPath("update-project");
    EXPECT_EQ(readStoredProject(path).project.name, "Edited right before the update");
}

// The editor makes its filmstrip cache on the host's messenger and hands it to its timeline, so
// 360-degree clips get their timeline tiles as stills the host renders ("snapshotStills").
TEST(DesktopMain, TheEditorsFilmstripCacheAsksTheHostFor360Stills) {
    MainHarness h;
    testkit::FakeHostChannel host{h.engine.messenger(), QStringLiteral("kestrovan/native_preview")};
    // Set before start() so that even the earliest request finds an answer. The content of the
    // reply is not checked, just that a call arrived.
    host.answers.insert(QStringLiteral("snapshotStills"), [](const MethodCall&) {
        return MethodResult::success(QVariantMap{{"results", QVariantList{false}}});
    });
    h.desktop.start({});
    ASSERT_EQ(h.desktop.mode(), LaunchMode::editor);
    const QString source = h.support.filePath("VID_20240501_100000_00_001.insv");
    ASSERT_TRUE(QFile(source).open(QIODevice::WriteOnly));
    FilmstripAssetIdentity identity;
    identity.path = source;
    identity.fileSizeBytes = 1;
    identity.fileMtimeMs = 2;
    identity.durationMs = 10'000;
    identity.spherical = FilmstripSphericalTileSpec{};
    identity.spherical->viewportKey = QStringLiteral("editor-wiring");
    ASSERT_TRUE(h.desktop.filmstripCache());
    ASSERT_TRUE(h.desktop.waveformCache());
    auto* shell = qobject_cast<StudioShell*>(h.desktop.window()->centralWidget());
    ASSERT_TRUE(shell);
    ASSERT_TRUE(shell->timeline()->state());
    // Compares addresses: the timeline must share the editor's caches and not own equal copies.
    EXPECT_EQ(shell->timeline()->state()->filmstripCache(), h.desktop.filmstripCache());
    EXPECT_EQ(&shell->timeline()->state()->waveformCache(), h.desktop.waveformCache());
    TimelineFilmstripCache& cache = *h.desktop.filmstripCache();
    int view = 0;
    cache.registerView(&view, identity, 64, {0}, {{0, SphericalViewport{}}});
    EXPECT_TRUE(testkit::waitUntil([&] { return !host.callsOf("snapshotStills").isEmpty(); }, 10000))
        << "the application's cache never reached the host";
    // h outlives view, so the registration under view's address has to end here, before that local
    // is gone.
    cache.releaseView(&view);
}
