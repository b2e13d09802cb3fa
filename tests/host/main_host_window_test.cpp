// The host's window and application delegate: the set-up, the menus and their install rules, the
// menu channel with its native dialog, and Ctrl+N reaching the editor's menu state.

#include "app/util/background_task.h"
#include "app/widgets/workspace/video_workspace_state.h"
#include "host/app_delegate.h"
#include "host/composition/composition_preview_bridge.h"
#include "host/host_menus.h"
#include "host/native/kestrovan_cursor_channel.h"
#include "host/main_host_window.h"
#include "app/main/desktop_main.h"
#include "app/widgets/common/window_manager.h"
#include "app/state/app_menu_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/widgets/shell/studio_shell.h"
#include "engine/engine.h"
#include "tests/support/fake_host_channel.h"
#include "tests/support/temp_dir.h"

#include <QAction>
#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::settleEvents;

// Works for a menu bar and for a menu, as both are widgets holding actions. A separator becomes
// "-", so one list comparison checks the order, the texts and the separators together.
QStringList titles(const QWidget* menu) {
    QStringList out;
    for (const QAction* item : menu->actions()) out << (item->isSeparator() ? QStringLiteral("-") : item->text());
    return out;
}

// QList::value gives a null pointer for an index outside the bar, so a missing item returns
// nullptr instead of reading past the end. An item without a submenu returns nullptr too, so
// callers that care which it was check the titles as well.
QMenu* submenuAt(QMenuBar& bar, int index) { return bar.actions().value(index) ? bar.actions()[index]->menu() : nullptr; }

TEST(HostMenus, TheFileMenuIsFoundOrAddedAfterTheApplicationMenu) {
    QStringList ran;
    // The callback only notes the action name it is handed. It holds a reference to the list
    // above, which is declared before the menu bars and so outlives them.
    const HostMenuAction run = [&](const QString& action) { ran << action; };
    const QStringList fileItems{"New Project", "Open Project\u2026", "-", "Rename Project\u2026"};

    QMenuBar bar;
    bar.addMenu("Kestrovan")->addAction("About Kestrovan");
    bar.addMenu("Edit");
    installProjectFileMenu(&bar, run);
    EXPECT_EQ(titles(&bar), (QStringList{"Kestrovan", "File", "Edit"}));
    // This pointer is kept across the second install, so the later check of its titles looks at
    // the same menu and not at a replacement.
    QMenu* file = submenuAt(bar, 1);
    ASSERT_TRUE(file);
    EXPECT_EQ(titles(file), fileItems);
    EXPECT_EQ(file->actions()[0]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_N));
    EXPECT_EQ(file->actions()[1]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_O));
    EXPECT_TRUE(file->actions()[3]->shortcut().isEmpty());
    // A second install finds its items by action and adds nothing.
    installProjectFileMenu(&bar, run);
    EXPECT_EQ(titles(&bar), (QStringList{"Kestrovan", "File", "Edit"}));
    EXPECT_EQ(titles(file), fileItems);
    // The separator takes index 2, so the rename item is at 3. Comparing the whole list afterwards
    // also shows that installing ran no action and that the repeated install did not make one
    // trigger run twice.
    file->actions()[3]->trigger();
    EXPECT_EQ(ran, QStringList{"renameProjectFromMenu"});

    // With no application menu to follow, the File menu becomes the bar's only item, at index 0.
    QMenuBar empty;
    installProjectFileMenu(&empty, run);
    EXPECT_EQ(titles(&empty), QStringList{"File"});

    // A "File" item without a submenu stays where it is; the new menu goes in at index 1.
    QMenuBar plain;
    plain.addMenu("Kestrovan");
    plain.addAction("Edit");
    plain.addAction("File");
    installProjectFileMenu(&plain, run);
    EXPECT_EQ(titles(&plain), (QStringList{"Kestrovan", "File", "Edit", "File"}));
    // Both items read "File", so only the submenu tells them apart: the new menu is at 1, and the
    // plain item has moved from 2 to 3.
    EXPECT_TRUE(submenuAt(plain, 1));
    EXPECT_FALSE(submenuAt(plain, 3));

    // An existing File menu keeps its items and gets the commands at its end.
    QMenuBar existing;
    existing.addMenu("Kestrovan");
    existing.addMenu("File")->addAction("Close");
    installProjectFileMenu(&existing, run);
    EXPECT_EQ(titles(submenuAt(existing, 1)), QStringList{"Close"} + fileItems);

    installProjectFileMenu(nullptr, run);  // no main menu: nothing, no failure
}

// The expected index is the smaller of 2 and the number of items already there. With one item the
// command lands at 1, the end; with five it lands at 2 and three of the old items follow it.
TEST(HostMenus, TheUpdateItemGoesThirdIntoTheApplicationMenu) {
    const HostMenuAction run = [](const QString&) {};
    struct Case {
        int items;
        int expectedIndex;
    };
    for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{2, 2}, Case{5, 2}}) {
        SCOPED_TRACE(c.items);
        QMenuBar bar;
        QMenu* app = bar.addMenu("Kestrovan");
        for (int i = 0; i < c.items; ++i) app->addAction(QStringLiteral("item %1").arg(i));
        installCheckForUpdatesMenuItem(&bar, nullptr, run);
        // The repeat must add nothing: a duplicate would make the size items + 2 and stop the test
        // at the next line, before the list is indexed.
        installCheckForUpdatesMenuItem(&bar, nullptr, run);
        ASSERT_EQ(app->actions().size(), c.items + 1);
        EXPECT_EQ(app->actions()[c.expectedIndex]->text(), "Check for Updates\u2026");
        EXPECT_EQ(hostActionOf(app->actions()[c.expectedIndex]), "checkForUpdatesFromMenu");
    }

    // The application menu outlet wins over the bar's first item.
    QMenuBar bar;
    QMenu* first = bar.addMenu("First");
    // This menu is not attached to the bar, so the item can reach it only through the second
    // argument. The bar's first menu has to stay empty.
    QMenu outlet("Kestrovan");
    installCheckForUpdatesMenuItem(&bar, &outlet, run);
    EXPECT_EQ(titles(&outlet), QStringList{"Check for Updates\u2026"});
    EXPECT_TRUE(first->actions().isEmpty());

    // No outlet and no usable first item: nothing.
    QMenuBar noSubmenu;
    noSubmenu.addAction("Plain");
    installCheckForUpdatesMenuItem(&noSubmenu, nullptr, run);
    EXPECT_EQ(titles(&noSubmenu), QStringList{"Plain"});
    QMenuBar none;
    installCheckForUpdatesMenuItem(&none, nullptr, run);
    installCheckForUpdatesMenuItem(nullptr, nullptr, run);
    EXPECT_TRUE(none.actions().isEmpty());
}

// The program's objects with a test's dialog and exit.
struct HostHarness {
    // Members are built in this order and destroyed in reverse. The window receives the addresses
    // of the engine, the process registry and the window manager, so those must stay declared
    // above it.
    testkit::ScopedSupportDir support;
    Engine engine;
    SubprocessRegistry processes;
    WindowManager windows;
    std::optional<int> exitStatus;
    QList<NativeDialogRequest> dialogs;
    QList<std::function<void(int)>> openDialogs;
    // The dialog function returns at once: it records the request and stores the callback. The
    // dialog therefore counts as open until a test calls that callback with a button index.
    AppDelegate delegate{[this](const NativeDialogRequest& request, std::function<void(int)> dismissed) {
        dialogs << request;
        openDialogs << std::move(dismissed);
    }};
    MainHostWindow window{{.engine = &engine,
                           .processes = &processes,
                           .windows = &windows,
                           .exit = [this](int status) { exitStatus = status; }}};

    // The delegate is built before the window, so it can be given the window and its application
    // menu only here, before a test launches it.
    HostHarness() {
        delegate.setMainWindow(&window);
        delegate.setApplicationMenu(window.applicationMenu());
    }
    // A destructor's body runs before its members are destroyed, so the shutdown is requested
    // while the registry and the window still exist.
    ~HostHarness() { runInBackground(processes.shutdown(), "Shutting down the child processes"); }
};

TEST(MainHostWindow, SetUpRunsOnceAndMakesTheChannelsAndBridges) {
    HostHarness h;
    EXPECT_FALSE(h.window.showsUserInterface());
    h.window.awake({});
    DesktopMain* desktop = h.window.desktop();
    ASSERT_TRUE(desktop);
    EXPECT_EQ(desktop->window(), &h.window);
    EXPECT_EQ(h.windows.window(), &h.window);
    EXPECT_NE(qobject_cast<StudioShell*>(h.window.centralWidget()), nullptr);
    EXPECT_TRUE(h.window.showsUserInterface());
    EXPECT_TRUE(h.window.isVisible());
    EXPECT_TRUE(KestrovanCursorChannel::isRegistered());
    EXPECT_TRUE(h.engine.messenger()->hasHandler("kestrovan/native_preview", ChannelSide::host));
    ASSERT_TRUE(h.window.compositionPreviewBridge());
    EXPECT_EQ(h.window.compositionPreviewBridge()->nextSessionId(), 1);
    EXPECT_EQ(h.window.compositionPreviewBridge()->textureRegistry(), h.engine.textureRegistry());

    // A second call must leave the same DesktopMain in place; the pointer comparison would catch a
    // rebuilt one.
    h.window.awake({});
    EXPECT_EQ(h.window.desktop(), desktop);

    // The composition bridge answers on its channel: an open without a plan is refused.
    MethodChannel composition(h.engine.messenger(), CompositionPreviewBridge::channelName(), ChannelSide::ui);
    // An empty optional means no reply has come, which keeps a lost call apart from an error
    // reply.
    std::optional<MethodResult> answer;
    composition.invokeMethod("open", QVariantMap(), [&](MethodResult r) { answer = r; });
    settleEvents();
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->isError());
    EXPECT_EQ(answer->errorCode, "bad_plan");
}

TEST(MainHostWindow, MenusAfterLaunchAndCtrlNReachesTheEditor) {
    HostHarness h;
    h.window.awake({});
    // The window is awake before the launch here. Launching without that leaves the delegate with
    // no menu channel, as the next test shows.
    h.delegate.applicationDidFinishLaunching();
    h.delegate.applicationDidFinishLaunching();  // installed once

    QMenuBar* bar = h.window.menuBar();
    ASSERT_GE(bar->actions().size(), 2);
    EXPECT_EQ(bar->actions()[0]->text(), "Kestrovan");
    EXPECT_EQ(bar->actions()[1]->text(), "File");
    // The update item follows the third-place rule: with About, a separator and Quit already
    // there, it goes in at index 2 and pushes Quit to 3. A second install by the repeated launch
    // would show up as an extra title.
    EXPECT_EQ(titles(bar->actions()[0]->menu()),
              (QStringList{"About Kestrovan", "-", "Check for Updates\u2026", "Quit Kestrovan"}));
    EXPECT_EQ(bar->actions()[0]->menu()->actions()[3]->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(titles(bar->actions()[1]->menu()), (QStringList{"New Project", "Open Project\u2026", "-", "Rename Project\u2026"}));
    HostMenuChannel* channel = h.delegate.menuChannel();
    ASSERT_TRUE(channel);

    // The editor's workspace takes the action as soon as it is announced.
    ASSERT_TRUE(h.window.desktop()->menu());
    auto* workspace = h.window.findChild<VideoWorkspaceState*>();
    ASSERT_TRUE(workspace);
    // The count is compared with its value before the key press, so actions handled during set-up
    // do not matter.
    const int handledBefore = workspace->menuActionsHandled();
    h.window.activateWindow();
    // Qt matches a window shortcut only in the active window, so the key press has to wait for
    // activation.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&h.window));
    QTest::keyClick(&h.window, Qt::Key_N, Qt::ControlModifier);
    settleEvents();
    EXPECT_EQ(workspace->menuActionsHandled(), handledBefore + 1);
    // An empty pending action shows that the workspace consumed the command and did not merely
    // count it.
    EXPECT_EQ(h.window.desktop()->menu()->pendingAction(), std::nullopt);
    EXPECT_EQ(h.delegate.menuChannel(), channel);  // made once, never replaced

    const QImage picture = h.window.grab().toImage();
    EXPECT_FALSE(picture.isNull());
    picture.save(QDir(KESTROVAN_BINARY_DIR).filePath("host_window.png"));
}

TEST(MainHostWindow, MenuCommandsBeforeTheInterfaceShowsSendNothing) {
    HostHarness h;
    MethodChannel ui(h.engine.messenger(), "kestrovan/menu", ChannelSide::ui);
    QStringList received;
    ui.setMethodCallHandler([&](const MethodCall& call, MethodReply reply) {
        received << call.method;
        reply(MethodResult::success());
    });
    // The window was never awakened, so launching must not create the menu channel, and the
    // commands below have nowhere to go.
    h.delegate.applicationDidFinishLaunching();
    EXPECT_FALSE(h.delegate.menuChannel());
    h.delegate.newProjectFromMenu();
    h.delegate.checkForUpdatesFromMenu();
    settleEvents();
    EXPECT_TRUE(received.isEmpty());
    EXPECT_FALSE(h.delegate.menuChannel());
    // The handler refers to the local list, which is destroyed before the harness and its engine,
    // so it is removed while the list is still alive.
    ui.setMethodCallHandler({});
}

TEST(MainHostWindow, MenuCommandsAndTheNativeDialogOnTheMenuChannel) {
    HostHarness h;
    h.window.awake({"--native-export-smoke=/clips/a.insv"});  // a test mode: no editor on the channel
    h.delegate.applicationDidFinishLaunching();
    ASSERT_TRUE(h.delegate.menuChannel());

    MethodChannel ui(h.engine.messenger(), "kestrovan/menu", ChannelSide::ui);
    QList<MethodCall> received;
    ui.setMethodCallHandler([&](const MethodCall& call, MethodReply reply) {
        received << call;
        reply(MethodResult::success());
    });
    h.delegate.newProjectFromMenu();
    h.delegate.openProjectFromMenu();
    h.delegate.renameProjectFromMenu();
    h.delegate.checkForUpdatesFromMenu();
    settleEvents();
    QStringList methods;
    for (const MethodCall& call : received) {
        methods << call.method;
        // An invalid QVariant means that the command was sent without arguments.
        EXPECT_FALSE(call.arguments.isValid());
    }
    EXPECT_EQ(methods, (QStringList{"newProject", "openProject", "renameProject", "checkForUpdates"}));

    struct Case {
        QVariant arguments;
        NativeDialogRequest shown;
        int chosen;  // the button the user takes; the reply carries it
    };
    // A missing title, or one that is not a string, becomes "Kestrovan"; a message that is not a
    // string becomes empty, so the number 4 is not shown as "4". Absent buttons give an empty
    // list. The last case returns -1, which must reach the caller unchanged.
    const Case cases[] = {
        {QVariantMap{{"message", "x"}}, {"Kestrovan", "x", {}}, 0},
        {QVariantMap{{"title", 3}, {"message", 4}}, {"Kestrovan", "", {}}, 0},
        {QVariantMap{{"title", "T"}, {"message", "M"}}, {"T", "M", {}}, 0},
        {QVariantMap{{"title", "T"}, {"message", "M"}, {"buttons", QVariantList{"Install & Relaunch", "Not Now"}}},
         {"T", "M", {"Install & Relaunch", "Not Now"}}, 1},
        {QVariantMap{{"title", "T"}, {"message", "M"}, {"buttons", QVariantList{"Yes", "No"}}}, {"T", "M", {"Yes", "No"}}, -1},
    };
    for (const Case& c : cases) {
        std::optional<MethodResult> reply;
        ui.invokeMethod("showNativeDialog", c.arguments, [&](MethodResult r) { reply = r; });
        settleEvents();
        // The list is cleared in each round, so exactly one request belongs to the current case.
        ASSERT_EQ(h.dialogs.size(), 1);
        EXPECT_EQ(h.dialogs[0], c.shown);
        EXPECT_FALSE(reply);  // the reply waits for the alert
        h.dialogs.clear();
        // Calling the stored callback stands for the user's choice; only after it may the reply
        // arrive, with that same index.
        h.openDialogs.takeFirst()(c.chosen);
        settleEvents();
        ASSERT_TRUE(reply);
        EXPECT_TRUE(reply->isSuccess());
        EXPECT_EQ(reply->value.toInt(), c.chosen);
    }
    // A list in place of a map is refused as bad arguments, while a method name the host does not
    // handle is answered as not implemented.
    std::optional<MethodResult> refused, unknown;
    ui.invokeMethod("showNativeDialog", QVariantList{"x"}, [&](MethodResult r) { refused = r; });
    ui.invokeMethod("bringToFront", QVariant(), [&](MethodResult r) { unknown = r; });
    settleEvents();
    ASSERT_TRUE(refused && unknown);
    EXPECT_EQ(refused->errorCode, "invalid_args");
    EXPECT_EQ(refused->errorMessage, "Expected a map with title/message");
    EXPECT_FALSE(refused->errorDetails.isValid());
    EXPECT_TRUE(unknown->isNotImplemented());
    // The recorded requests were cleared after the last case, so an empty list proves that neither
    // call opened a dialog.
    EXPECT_TRUE(h.dialogs.isEmpty());
    ui.setMethodCallHandler({});
}

}  // namespace
}  // namespace kestrovan
