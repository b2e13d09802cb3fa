/*
 * Checks the two-way traffic between the host's menu and the UI. The tests play the host: they
 * send a menu command over the method channel, the bridge turns it into a pending menu action or
 * an update check, and the outcome of a check comes back as a request for a native dialog. The
 * played host records that request and dismisses it at once, which lets the bridge go on to
 * install, report or stop. Both sides talk through one engine's messenger and replies arrive
 * asynchronously, so the event loop has to run between a command and its result.
 */
#include "app/main/desktop_menu_bridge.h"

#include "app/state/app_menu_state.h"
#include "app/main/host_menu_channel.h"
#include "engine/engine.h"
#include "tests/support/fake_update_state.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <gtest/gtest.h>

using namespace kestrovan;

namespace {

// Plays the host: records each requested alert and dismisses it at once, a question with `answer`.
struct Host {
    // Dismissing inside the callback means no dialog stays open, so a command can run to its end
    // without further help from the test. An alert without buttons is dismissed with 0, whatever
    // answer holds.
    explicit Host(Engine& engine)
        : channel(engine.messenger(), [this](const NativeDialogRequest& request, std::function<void(int)> dismissed) {
              dialogs.append(request);
              dismissed(request.buttons.isEmpty() ? 0 : answer);
          }) {}

    // Turns the asynchronous reply into a return value by running the event loop until it arrives.
    // After 5 seconds the test is marked failed and an error result is returned, so a caller can
    // still read the value without a check.
    MethodResult send(const QString& method) {
        std::optional<MethodResult> result;
        channel.sendMenuCommand(method, [&](MethodResult r) { result = std::move(r); });
        QElapsedTimer clock;
        clock.start();
        while (!result && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        EXPECT_TRUE(result) << method.toStdString();
        return result.value_or(MethodResult::error("timeout"));
    }

    QList<NativeDialogRequest> dialogs;
    // Index of the pressed button, or -1 for a question closed without one.
    int answer = 0;
    HostMenuChannel channel;
};

}  // namespace

TEST(DesktopMenuBridge, MenuCommandsReachTheMenuStateAndOthersAreNotImplemented) {
    Engine engine;
    Host host(engine);
    testkit::FakeUpdateState updates;
    AppMenuState menu;
    DesktopMenuBridge bridge(engine.messenger());
    ASSERT_TRUE(bridge.install(&updates, &menu));
    int announced = 0;
    QObject::connect(&menu, &AppMenuState::changed, [&] { ++announced; });

    const std::pair<QString, AppMenuAction> commands[] = {{"newProject", AppMenuAction::newProject},
                                                          {"openProject", AppMenuAction::openProject},
                                                          {"renameProject", AppMenuAction::renameProject}};
    for (const auto& [method, action] : commands) {
        EXPECT_TRUE(host.send(method).isSuccess());
        EXPECT_EQ(menu.pendingAction(), action);
    }
    // Three commands give exactly three signals; the same count after the unknown method shows
    // that it announced nothing.
    EXPECT_EQ(announced, 3);

    const MethodResult unknown = host.send("quitEverything");
    EXPECT_TRUE(unknown.isNotImplemented());
    EXPECT_EQ(unknown.errorMessage, "Unhandled menu method: quitEverything");
    EXPECT_EQ(menu.pendingAction(), AppMenuAction::renameProject);
    EXPECT_EQ(announced, 3);
}

TEST(DesktopMenuBridge, ASecondInstallKeepsTheFirstHandler) {
    Engine engine;
    Host host(engine);
    testkit::FakeUpdateState updates, otherUpdates;
    AppMenuState menu, otherMenu;
    DesktopMenuBridge bridge(engine.messenger());
    EXPECT_TRUE(bridge.install(&updates, &menu));
    // A refused install must leave the first pair in place, so the menu action and the update
    // check below each have to reach it and not the second pair.
    EXPECT_FALSE(bridge.install(&otherUpdates, &otherMenu));
    host.send("newProject");
    EXPECT_EQ(menu.pendingAction(), AppMenuAction::newProject);
    EXPECT_EQ(otherMenu.pendingAction(), std::nullopt);
    host.send("checkForUpdates");
    EXPECT_EQ(updates.checks, 1);
    EXPECT_EQ(otherUpdates.checks, 0);
}

TEST(DesktopMenuBridge, UpdateCheckDialogsSayWhatTheCheckFoundAndInstallNothing) {
    struct Case {
        const char* name;
        std::optional<UpdateStatusSnapshot> snapshot;
        QString error;
        bool checking;
        bool installSucceeds;
        QString installError;
        NativeDialogRequest dialog;
        int installs;
    };
    // An error wins over an earlier snapshot: HTTP 503 is shown, and not that 1.4.0 is current.
    // With neither error nor snapshot, a check still running gives a request to wait, while no
    // running check gives the general failure text.
    const Case cases[] = {
        {"failed check with a message", std::nullopt, "Network unreachable", false, false, "",
         {"Update Check Failed", "Network unreachable"}, 0},
        {"failed check after an earlier snapshot", UpdateStatusSnapshot{false, "1.4.0"}, "HTTP 503", false, false, "",
         {"Update Check Failed", "HTTP 503"}, 0},
        {"start-up check still running", std::nullopt, "", true, false, "",
         {"Checking for Updates", "Kestrovan is still checking for updates. Try again in a moment."}, 0},
        {"no snapshot and no check", std::nullopt, "", false, false, "",
         {"Update Check Failed", "Could not check for updates."}, 0},
        {"up to date", UpdateStatusSnapshot{false, "1.5.0"}, "", false, false, "",
         {"You Are Up To Date", "Kestrovan v1.5.0 is the latest available release."}, 0},
        {"up to date without a version", UpdateStatusSnapshot{false, ""}, "", false, false, "",
         {"You Are Up To Date", "Kestrovan v1.4.0 is the latest available release."}, 0},
    };
    for (const Case& c : cases) {
        Engine engine;
        Host host(engine);
        testkit::FakeUpdateState updates;
        updates.nextSnapshot = c.snapshot;
        updates.nextError = c.error;
        updates.checking = c.checking;
        updates.installSucceeds = c.installSucceeds;
        updates.installError = c.installError;
        AppMenuState menu;
        DesktopMenuBridge bridge(engine.messenger());
        bridge.install(&updates, &menu);

        // Success means that the command was handled; a check that failed is reported through the
        // dialog alone.
        EXPECT_TRUE(host.send("checkForUpdates").isSuccess()) << c.name;
        EXPECT_EQ(updates.checks, 1) << c.name;
        EXPECT_EQ(updates.installs, c.installs) << c.name;
        ASSERT_EQ(host.dialogs.size(), 1) << c.name;
        EXPECT_EQ(host.dialogs[0].title, c.dialog.title) << c.name;
        EXPECT_EQ(host.dialogs[0].message, c.dialog.message) << c.name;
    }
}

// An offered update is a question showing what the App Updates card shows; only "Install & Relaunch"
// installs, and not while an export is running.
TEST(DesktopMenuBridge, AnOfferedUpdateIsAskedAboutBeforeAnythingInstalls) {
    // Five list entries are given but the question shows four, which is why Four is looked for
    // below and Five must be absent. The stars around Bold must be gone too, leaving Bold move.
    UpdateStatusSnapshot offered{true, "2.0.0"};
    offered.publishedAt = "2026-03-01T10:00:00Z";
    offered.releaseNotes = UpdateReleaseNotes{"Faster exports", {"One", "Two", "Three", "Four", "Five"}, "**Bold** move", std::nullopt};
    struct Case {
        const char* name;
        int answer;  // the question's button: 0 install, 1 not now, -1 closed
        QString exportBlock;
        bool installSucceeds;
        int installs;
        QList<QPair<QString, QString>> laterDialogs;  // after the question
    };
    // In the last row the install button is pressed and yet nothing installs: the blocker's text
    // appears as a dialog in its place. A failed install still has a count of one, since installs
    // counts attempts.
    const Case cases[] = {
        {"installed", 0, "", true, 1, {{"Update Started", "Installer opened. Complete installation and relaunch Kestrovan."}}},
        {"install failed", 0, "", false, 1, {{"Update Failed", "Disk full"}}},
        {"not now", 1, "", true, 0, {}},
        {"closed", -1, "", true, 0, {}},
        {"export running", 0, "An export is running.", true, 0, {{"Export in Progress", "An export is running."}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Engine engine;
        Host host(engine);
        host.answer = c.answer;
        testkit::FakeUpdateState updates;
        updates.nextSnapshot = offered;
        updates.installSucceeds = c.installSucceeds;
        updates.installError = "Disk full";
        // Its text doubles as the message of the Export in Progress dialog. The lambda holds c by
        // reference, which works because the row outlives this pass of the loop.
        updates.setRelaunchBlocker([&c] { return c.exportBlock; });
        AppMenuState menu;
        DesktopMenuBridge bridge(engine.messenger());
        bridge.install(&updates, &menu);

        EXPECT_TRUE(host.send("checkForUpdates").isSuccess());
        EXPECT_EQ(updates.installs, c.installs);
        ASSERT_EQ(host.dialogs.size(), 1 + c.laterDialogs.size());
        const NativeDialogRequest& question = host.dialogs[0];
        EXPECT_EQ(question.title, "Update Available");
        EXPECT_EQ(question.buttons, (QStringList{"Install & Relaunch", "Not Now"}));
        for (const char* line : {"Kestrovan v2.0.0 is available.", "Current v1.4.0 · Latest v2.0.0", "Published: ",
                                 "Faster exports", "• Four", "Bold move"})
            EXPECT_TRUE(question.message.contains(QString::fromUtf8(line))) << line << "\n" << question.message.toStdString();
        EXPECT_FALSE(question.message.contains("Five"));
        for (int i = 0; i < c.laterDialogs.size(); ++i) {
            EXPECT_EQ(host.dialogs[i + 1].title, c.laterDialogs[i].first);
            EXPECT_EQ(host.dialogs[i + 1].message, c.laterDialogs[i].second);
            EXPECT_TRUE(host.dialogs[i + 1].buttons.isEmpty());
        }
    }
}

TEST(HostMenuChannel, NativeDialogArgumentsAreChecked) {
    struct Case {
        QVariant arguments;
        std::optional<NativeDialogRequest> request;
    };
    // A map is accepted even when empty, with Kestrovan standing in for a missing title; a string,
    // a null value or a list gives no request. Buttons are all or nothing: the number 3 beside Yes
    // discards the whole list, and a bare string is not taken as a list of one.
    const Case cases[] = {
        {QVariantMap{{"title", "T"}, {"message", "M"}}, NativeDialogRequest{"T", "M"}},
        {QVariantMap{{"message", "M"}}, NativeDialogRequest{"Kestrovan", "M"}},
        {QVariantMap{{"title", "T"}}, NativeDialogRequest{"T", ""}},
        {QVariantMap{}, NativeDialogRequest{"Kestrovan", ""}},
        {QVariant("title"), std::nullopt},
        {QVariant(), std::nullopt},
        {QVariantList{"T", "M"}, std::nullopt},
        {QVariantMap{{"title", "T"}, {"buttons", QVariantList{"Yes", "No"}}}, NativeDialogRequest{"T", "", {"Yes", "No"}}},
        {QVariantMap{{"title", "T"}, {"buttons", QVariantList{"Yes", 3}}}, NativeDialogRequest{"T", "", {}}},
        {QVariantMap{{"title", "T"}, {"buttons", "Yes"}}, NativeDialogRequest{"T", "", {}}},
    };
    for (const Case& c : cases) EXPECT_EQ(NativeDialogRequest::fromArguments(c.arguments), c.request);

    Engine engine;
    Host host(engine);
    // The played host already holds the host side, so the test takes the UI side to send raw
    // arguments past the bridge.
    MethodChannel ui(engine.messenger(), DesktopMenuBridge::channelName, ChannelSide::ui);
    std::optional<MethodResult> result;
    ui.invokeMethod("showNativeDialog", QVariant("not a map"), [&](MethodResult r) { result = std::move(r); });
    while (!result) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_TRUE(result->isError());
    EXPECT_EQ(result->errorCode, "invalid_args");
    EXPECT_EQ(result->errorMessage, "Expected a map with title/message");
    // Bad arguments have to be refused before the dialog handler is called.
    EXPECT_TRUE(host.dialogs.isEmpty());
}

TEST(DesktopMenuBridge, DialogFailuresAreIgnored) {
    Engine engine;  // no host handler: every dialog request is "not implemented"
    testkit::FakeUpdateState updates;
    AppMenuState menu;
    DesktopMenuBridge bridge(engine.messenger());
    bridge.install(&updates, &menu);
    // Built by hand because Host would also register a dialog handler, and this test needs none to
    // be there.
    MethodChannel hostSide(engine.messenger(), DesktopMenuBridge::channelName, ChannelSide::host);
    std::optional<MethodResult> result;
    hostSide.invokeMethod("checkForUpdates", {}, [&](MethodResult r) { result = std::move(r); });
    QElapsedTimer clock;
    clock.start();
    while (!result && clock.elapsed() < 5000) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    ASSERT_TRUE(result);
    // The failed dialog request must not turn into a failed or unanswered command.
    EXPECT_TRUE(result->isSuccess());
}
