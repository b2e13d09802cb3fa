// Every screen of the editor as a new user meets it: the real studio window, offscreen, at the window
// sizes people use (and one below the smallest), with each rail panel and each right panel open in
// turn, signed out and signed in against the stand-in server, and each dialog the editor shows. Every visible label and button must
// show its whole text, nothing may poke out of what its parent shows, the window keeps the size it
// was given, and each screen is saved as a picture under the build folder for people to look through.
#include "app/account/billing_state.h"
#include "app/main/desktop_main.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/main/shared_state_registry.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/widgets/dialogs/gps_match_dialog.h"
#include "app/widgets/dialogs/missing_media_dialog.h"
#include "app/widgets/shell/studio_shell.h"
#include "app/widgets/common/window_manager.h"
#include "app/widgets/dialogs/workspace_dialogs.h"
#include "engine/engine.h"
#include "host/main_host_window.h"
#include "tests/support/await_task.h"
#include "tests/support/qt_printers.h"
#include "tests/support/screen_fit_check.h"
#include "tests/support/standin_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "tests/support/widget_lookup.h"

#include <QApplication>
#include <QDialog>
#include <QMainWindow>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

const QString allScreensFolder = QStringLiteral("all_screens");

// Lets queued layout, animation and paint work run for a while.
void settleScreens(int ms = 30) {
    QElapsedTimer clock;
    clock.start();
    do {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    } while (clock.elapsed() < ms);
}

struct EditorUnderTest {
    explicit EditorUnderTest(const QString& serverUrl) : serverUrl_(serverUrl) {
        qputenv("KESTROVAN_SERVER_URL", serverUrl.toUtf8());
        host.emplace(MainHostWindow::Services{.engine = &engine, .processes = &processes, .windows = &windows, .exit = [](int) {}});
        host->awake({});
    }
    ~EditorUnderTest() {
        host.reset();
        qunsetenv("KESTROVAN_SERVER_URL");
    }
    QMainWindow* window() { return &*host; }
    StudioShell* shell() { return qobject_cast<StudioShell*>(host->centralWidget()); }
    SharedStateRegistry& registry() const { return host->desktop()->root()->registry(); }
    StudioState& studio() const { return registry().lookup<StudioState>(); }

    ScopedSupportDir support;
    QString serverUrl_;
    Engine engine;
    SubprocessRegistry processes;
    WindowManager windows;
    std::optional<MainHostWindow> host;
};

// Opens exactly these panels and waits for their strips to finish sliding.
bool showPanels(EditorUnderTest& editor, const std::optional<QString>& left, const std::optional<QString>& right) {
    StudioState& studio = editor.studio();
    if (studio.leftPanel() != left) {
        if (!left) studio.closePanel();
        else if (*left == QLatin1String("gauges")) studio.toggleGaugesPanel();
        else if (*left == QLatin1String("text")) studio.toggleTextPanel();
        else if (*left == QLatin1String("transitions")) studio.toggleTransitionsPanel();
        else if (*left == QLatin1String("aiAudio")) studio.toggleAiAudioPanel();
    }
    if (studio.rightPanel() != right) {
        if (!right) studio.closeRightPanel();
        else studio.toggleRightPanel(*right);
    }
    StudioShell* shell = editor.shell();
    const double leftWidth = left ? StudioShell::leftPanelWidth : 0;
    const double rightWidth = right ? StudioShell::rightPanelWidth : 0;
    const bool slid = waitUntil([&] { return shell->leftStripWidth() == leftWidth && shell->rightStripWidth() == rightWidth; }, 5000);
    settleScreens();
    return slid && studio.leftPanel() == left && studio.rightPanel() == right;
}

QString sizeName(QSize size) { return QStringLiteral("%1x%2").arg(size.width()).arg(size.height()); }

// The problems of one screen, prefixed with its name; its picture is saved either way.
QStringList lookOver(QWidget* screen, const QString& name) {
    settleScreens();
    screen->grab().save(screenPicturePath(allScreensFolder, name));
    QStringList problems;
    for (const QString& problem : screenFitProblems(screen)) problems << name + QStringLiteral(": ") + problem;
    return problems;
}

// The editor's own dialog now shown at the top, if any.
QDialog* shownDialog() {
    for (QWidget* top : QApplication::topLevelWidgets())
        if (auto* dialog = qobject_cast<QDialog*>(top); dialog && dialog->isVisible()) return dialog;
    return nullptr;
}

// Shows a dialog through `open`, looks it over, then dismisses it.
QStringList lookOverDialog(const QString& name, const std::function<void()>& open) {
    open();
    QDialog* dialog = nullptr;
    if (!waitUntil([&] { return (dialog = shownDialog()) != nullptr; }, 10000)) return {name + QStringLiteral(": never shown")};
    settleScreens(60);
    QStringList problems = lookOver(dialog, QStringLiteral("dialog-") + name);
    QPointer<QDialog> guarded(dialog);
    dialog->reject();
    waitUntil([&] { return !guarded || !guarded->isVisible(); }, 5000);
    settleScreens();
    return problems;
}

TelemetryDataset walkingDataset() {
    std::vector<TelemetryRawSample> gps, accel;
    for (int i = 0; i < 10; ++i) gps.push_back({i * 1000.0, {46.0 + i * 1e-5, 7.0, 1000.0, 1.0, 1.0, 0, 0, 2.0, 3.0}, std::nullopt});
    for (int i = 0; i < 20; ++i) accel.push_back({i * 50.0, {0, 0, 9.8}, std::nullopt});
    return TelemetryDataset::fromStreams(10, 30, gps, accel, {}, {}, {});
}

}  // namespace

TEST(AllScreens, EveryPanelAndDialogFitsAtTheWindowSizesPeopleUse) {
    StandinServer server;
    const QString email = QStringLiteral("new.rider@example.com");
    const QString password = server.addUser(email);
    ASSERT_TRUE(server.start());
    EditorUnderTest editor(server.baseUrl());
    ASSERT_NE(editor.shell(), nullptr);
    QMainWindow* window = editor.window();

    const std::vector<QSize> sizes = {{1280, 800}, {1440, 920}, {1920, 1080}};
    const std::vector<QString> leftPanels = {"gauges", "text", "transitions", "aiAudio"};
    const std::vector<QString> rightPanels = {"overlay", "export", "audio", "record", "insta360", "transition", "account"};
    struct Screen {
        std::optional<QString> left, right;
    };
    std::vector<Screen> screens = {{std::nullopt, std::nullopt}};
    for (const QString& id : leftPanels) screens.push_back({id, std::nullopt});
    for (const QString& id : rightPanels) screens.push_back({std::nullopt, id});
    // The widest frame: a library on the left and the account on the right.
    screens.push_back({QStringLiteral("gauges"), QStringLiteral("account")});

    QStringList problems;
    for (const bool signedIn : {false, true}) {
        if (signedIn) {
            BillingState& account = editor.registry().lookup<BillingState>();
            const bool ok = awaitTask(account.signIn(email, password));
            ASSERT_TRUE(ok) << account.errorMessage().value_or(QString()).toStdString();
        }
        for (const QSize size : sizes) {
            ASSERT_TRUE(showPanels(editor, std::nullopt, std::nullopt));
            window->resize(size);
            settleScreens(60);
            ASSERT_EQ(window->size(), size);
            for (const Screen& screen : screens) {
                const QString name = QStringLiteral("%1-%2-%3-%4")
                                         .arg(signedIn ? "signed-in" : "signed-out", sizeName(size),
                                              screen.left.value_or(QStringLiteral("no-left")),
                                              screen.right.value_or(QStringLiteral("no-right")));
                ASSERT_TRUE(showPanels(editor, screen.left, screen.right)) << name.toStdString();
                EXPECT_EQ(window->size(), size) << name.toStdString() << ": the window keeps the size it was given";
                problems << lookOver(window, name);
            }
        }
    }

    // A window below the smallest size (a window manager that ignores the minimum): the frame scrolls
    // inside it, every part keeps its room and nothing overlaps.
    for (const QSize size : {QSize(900, 560)}) {
        for (const Screen& screen : screens) {
            const QString name = QStringLiteral("small-%1-%2-%3")
                                     .arg(sizeName(size), screen.left.value_or(QStringLiteral("no-left")),
                                          screen.right.value_or(QStringLiteral("no-right")));
            ASSERT_TRUE(showPanels(editor, screen.left, screen.right)) << name.toStdString();
            // Each change of panels sets the minimum again; this window manager ignores it.
            window->setMinimumSize(0, 0);
            window->resize(size);
            settleScreens(60);
            ASSERT_EQ(window->size(), size);
            const QSize smallest = editor.shell()->smallestFrameSize();
            EXPECT_GE(editor.shell()->frame()->width(), smallest.width()) << name.toStdString();
            EXPECT_GE(editor.shell()->frame()->height(), smallest.height()) << name.toStdString();
            problems << lookOver(window, name);
        }
    }
    window->setMinimumSize(1024, 640);

    // The dialogs, over the window at its middle size.
    ASSERT_TRUE(showPanels(editor, std::nullopt, std::nullopt));
    window->resize(1440, 920);
    settleScreens(60);
    AppMenuState& menu = *editor.registry().existing<AppMenuState>();
    ProjectState& project = editor.registry().lookup<ProjectState>();
    TelemetryState& telemetry = editor.registry().lookup<TelemetryState>();
    std::vector<QCoro::Task<void>> voidTasks;
    std::vector<QCoro::Task<bool>> boolTasks;
    std::vector<QCoro::Task<std::optional<Project>>> projectTasks;
    // File > New Project asks this over the window once the timeline holds clips.
    problems << lookOverDialog("new-project", [&] { boolTasks.push_back(askStartNewProject(window)); });
    problems << lookOverDialog("projects", [&] { menu.dispatch(AppMenuAction::openProject); });
    problems << lookOverDialog("rename", [&] { menu.dispatch(AppMenuAction::renameProject); });

    problems << lookOverDialog("whats-new", [&] {
        UpdateReleaseNotes notes;
        notes.title = QStringLiteral("Smoother 360 previews");
        notes.bullets = {QStringLiteral("Reframed tiles on the timeline for dual-lens camera files"),
                         QStringLiteral("Panels open inside the window instead of widening it")};
        notes.markdown = QStringLiteral("See the **full list** in [the changelog](/changelog).");
        notes.changelogUrl = QStringLiteral("/changelog");
        voidTasks.push_back(showWhatsNewDialog(window, QStringLiteral("1.4.0"), notes, [](const QString&) {}));
    });
    problems << lookOverDialog("sensors", [&] {
        voidTasks.push_back(showTelemetryAvailabilityDialog(window, walkingDataset(), telemetry, {}));
    });
    problems << lookOverDialog("link-media", [&] {
        Project missing;
        missing.projectId = QStringLiteral("missing-media");
        missing.name = QStringLiteral("Saturday enduro");
        MediaAsset asset;
        asset.assetId = QStringLiteral("a1");
        asset.filePath = QStringLiteral("/media/removable/CARD/DCIM/100GOPRO/GX010042.MP4");
        asset.durationMs = 60000;
        missing.assets.push_back(asset);
        projectTasks.push_back(MissingMediaDialog::ask(window, missing, {asset.filePath}));
    });
    problems << lookOverDialog("gps-match", [&] {
        auto video = std::make_shared<MediaAsset>();
        video->assetId = QStringLiteral("video");
        video->filePath = QStringLiteral("/footage/GX010042.MP4");
        auto clip = std::make_shared<VideoClip>();
        clip->clipId = QStringLiteral("c1");
        clip->assetId = QStringLiteral("video");
        clip->sourceOutMs = 90000;
        auto gps = std::make_shared<GpsAsset>();
        gps->assetId = QStringLiteral("gps");
        gps->filePath = QStringLiteral("/tracks/saturday-enduro-loop.gpx");
        gps->sampleCount = 321;
        gps->startEpochMs = 1714557600000;
        gps->endEpochMs = 1714557690000;
        GpsTelemetryMatch match{video, clip, gps, 1714557600000, 1714557690000, 0, 90000, 0, 90000};
        boolTasks.push_back(showGpsMatchDialog(window, {match}, QStringLiteral("Use this GPS track for the clip?"), project));
    });

    EXPECT_TRUE(problems.isEmpty()) << problems.size() << " problems:\n" << problems.join('\n').toStdString();
}
