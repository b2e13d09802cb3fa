/*
 * Drives a real account panel with simulated clicks and keys and compares what it shows with the
 * state objects behind it. Two harnesses build those states on a temporary support folder, one
 * around sign-in and billing, the other around update checks and installs. Browser openings,
 * process exits and the installer hand-off go to recorders, so a test can read what was requested.
 * A click starts work that may finish later, so the tests check the busy look at once, wait for
 * the state to settle, process events and only then read the widgets. Pictures of the panel are
 * saved along the way.
 */
#include "app/widgets/inspector/account_panel.h"

#include "app/account/billing_state.h"
#include "app/preview/preview_decode_preferences.h"
#include "app/state/checking_update_state.h"
#include "app/state/installer_handoff.h"
#include "app/state/studio_state.h"
#include "app/widgets/common/panel_header.h"
#include "tests/support/await_task.h"
#include "tests/support/closed_port.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_update_state.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/screen_fit_check.h"
#include "tests/support/standin_server.h"
#include "tests/support/stored_session.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QCheckBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

// mkpath creates missing parents and accepts a folder that already exists, so each caller can run
// first. An earlier picture of the same name is replaced.
void saveGrab(QWidget* widget, const QString& name) {
    const QString folder = QStringLiteral(KESTROVAN_BINARY_DIR) + "/screenshots";
    QDir().mkpath(folder);
    widget->grab().save(folder + "/" + name + ".png");
}

// The panel on a temporary support folder with its own account state, studio and crash service.
struct PanelHarness {
    // A test that needs a session from the start passes in a store it has already filled;
    // otherwise an empty one is made. The store has to exist before the billing state, which
    // receives it here.
    explicit PanelHarness(const QString& baseUrl, std::shared_ptr<testkit::MemoryCredentialStore> givenStore = nullptr,
                          bool withAnalytics = true)
        : store(givenStore ? givenStore : std::make_shared<testkit::MemoryCredentialStore>()) {
        // The browser callback captures this and only records the address, so the harness must
        // stay where it was built for as long as the billing state lives.
        billing = std::make_unique<BillingState>(
            &analytics, BillingState::Services{.store = store,
                                               .openBrowser = [this](QString url) -> QCoro::Task<int> {
                                                   opened.append(url);
                                                   co_return 0;
                                               },
                                               .supportDirectory = support.path(),
                                               .serverBaseUrl = baseUrl});
        makePanel(withAnalytics);
    }
    // Can be called again to mimic reopening the panel: the new one is built on the same studio,
    // billing and crash objects, then the old one is destroyed. References and pointers to the old
    // panel are invalid from then on.
    void makePanel(bool withAnalytics = true) {
        panel = std::make_unique<AccountPanel>(AccountPanel::Dependencies{.studio = &studio,
                                                                          .billing = billing.get(),
                                                                          .analytics = withAnalytics ? &analytics : nullptr,
                                                                          .crashReporting = &crash});
        panel->resize(340, 1100);
        panel->show();
        QApplication::processEvents();
    }
    // Members are destroyed in reverse order, so the panel goes first, then the billing state,
    // then the objects both point to. Keep the panel last and the billing state just before it.
    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    StudioState studio{&analytics};
    testkit::FakeCrashReporting crash;
    std::shared_ptr<testkit::MemoryCredentialStore> store;
    QStringList opened;
    std::unique_ptr<BillingState> billing;
    std::unique_ptr<AccountPanel> panel;
};

TEST(AccountPanelDates, FormatDate) {
    // Times with a zone are shown by their UTC day, whatever the machine's own zone. 01:00 at
    // +02:00 on Dec 2 is 23:00 UTC on Dec 1, and 23:30 at -01:00 on Dec 1 is 00:30 UTC on Dec 2.
    // Missing, empty and unparsable text, and month 13, give the dash.
    const std::pair<std::optional<QString>, const char*> cases[] = {
        {std::nullopt, "—"},
        {"", "—"},
        {"soon", "—"},
        {"2025-13-01", "—"},
        {"2025-12-01T23:30:00Z", "Dec 1, 2025"},
        {"2025-12-02T01:00:00+02:00", "Dec 1, 2025"},
        {"2025-12-01T23:30:00-01:00", "Dec 2, 2025"},
        {"2025-01-05", "Jan 5, 2025"},
        {"2025-03-07T08:00:00", "Mar 7, 2025"},  // no zone: the date as written
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(AccountPanelState::formatDate(text), QString::fromUtf8(shown)) << text.value_or("none").toStdString();
}

TEST(AccountPanelScreen, SignsInAndOutAgainstTheServer) {
    // The account must be added before the server starts here, and the generated password is kept
    // for the successful attempt later.
    testkit::StandinServer server;
    const QString password = server.addUser("panel@example.com");
    ASSERT_TRUE(server.start());
    PanelHarness h(server.baseUrl());
    AccountPanel& panel = *h.panel;
    EXPECT_EQ(panel.header()->title(), "Account");
    EXPECT_TRUE(panel.loginCard()->isVisible());
    EXPECT_FALSE(panel.userInfoCard()->isVisible());
    EXPECT_FALSE(panel.errorBox()->isVisible());
    EXPECT_FALSE(panel.forgotPasswordButton()->isVisible());

    // A wrong password: the failure shows and "Forgot password" is offered.
    QTest::keyClicks(panel.emailField(), "panel@example.com");
    QTest::keyClicks(panel.passwordField(), "not-the-password");
    QTest::mouseClick(panel.logInButton(), Qt::LeftButton);
    // Nothing is awaited between the click and these checks, so the panel has to lock its fields
    // and buttons within the click itself. That lock is what keeps a second attempt from starting.
    EXPECT_EQ(panel.logInButton()->text(), "Signing in…");
    EXPECT_FALSE(panel.logInButton()->isEnabled());
    EXPECT_FALSE(panel.emailField()->isEnabled());
    EXPECT_FALSE(panel.passwordField()->isEnabled());
    EXPECT_FALSE(panel.createAccountButton()->isEnabled());
    // The busy flag falls on failure as well as success, so this wait ends either way and the
    // checks below tell which it was.
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.billing->isBusy(); }, 10000));
    EXPECT_TRUE(panel.errorBox()->isVisible());
    EXPECT_EQ(panel.errorBox()->text(), "Invalid email or password.");
    EXPECT_TRUE(panel.forgotPasswordButton()->isVisible());
    EXPECT_EQ(panel.logInButton()->text(), "Log in");
    saveGrab(&panel, "account_panel_login_failed");
    QTest::mouseClick(panel.forgotPasswordButton(), Qt::LeftButton);
    // The address is opened from a coroutine, so the recorder may still be empty when the click
    // returns.
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.opened.isEmpty(); }));
    EXPECT_EQ(h.opened.last(), server.baseUrl() + "/login?from=app");

    // The right password, sent with "done" in the password field.
    panel.passwordField()->clear();
    // Typed keys are added to the field's text, so without the clear above the wrong password
    // would stay in front of the right one.
    QTest::keyClicks(panel.passwordField(), password);
    QTest::keyClick(panel.passwordField(), Qt::Key_Return);
    // "done" again while the first runs does nothing.
    QTest::keyClick(panel.passwordField(), Qt::Key_Return);
    // Waits for both conditions, because a stored session alone does not show that the sign-in has
    // run to its end.
    ASSERT_TRUE(testkit::waitUntil([&] { return h.billing->session().has_value() && !h.billing->isBusy(); }, 10000));
    QApplication::processEvents();
    // One start belongs to the refused password and one to the first Return key. Had the second
    // Return got through, the count would be 3.
    EXPECT_EQ(h.analytics.names().count("login_started"), 2);
    EXPECT_TRUE(panel.userInfoCard()->isVisible());
    EXPECT_FALSE(panel.loginCard()->isVisible());
    EXPECT_FALSE(panel.errorBox()->isVisible());
    EXPECT_EQ(panel.userNameLabel()->toolTip(), "panel@example.com");
    // Only the password is wiped after a sign-in; the e-mail stays so that the next login needs
    // less typing.
    EXPECT_TRUE(panel.passwordField()->text().isEmpty());
    EXPECT_EQ(panel.emailField()->text(), "panel@example.com");
    saveGrab(&panel, "account_panel_signed_in");

    // Log out: back to the login card, e-mail kept, password cleared.
    QTest::mouseClick(panel.logOutButton(), Qt::LeftButton);
    // The session disappears first and the cards follow, hence the extra round of events before
    // looking at them.
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.billing->session().has_value(); }));
    QApplication::processEvents();
    EXPECT_TRUE(panel.loginCard()->isVisible());
    EXPECT_EQ(panel.emailField()->text(), "panel@example.com");
    EXPECT_TRUE(panel.passwordField()->text().isEmpty());
    EXPECT_EQ(h.analytics.names().last(), "logout_completed");
    // The logout event must carry no properties at all, so nothing about the account goes along
    // with it.
    EXPECT_TRUE(h.analytics.events.last().properties.isEmpty());
    saveGrab(&panel, "account_panel_signed_out");

    // The close control closes the right panel.
    h.studio.openAccountPanel();
    // The panel is opened in the studio first; otherwise the right panel could already be empty
    // and the check would pass without the close button doing anything.
    QTest::mouseClick(panel.header()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(h.studio.rightPanel().has_value());
}

TEST(AccountPanelScreen, UserCardNamesAndTheStoredEmail) {
    struct Case {
        BillingSession session;
        const char* shown;
    };
    // The card names the user by e-mail, falls back to the user id when there is no e-mail, and
    // stays empty when the id is empty too. The card is still shown in that last case, since a
    // session exists.
    const Case cases[] = {
        {{.accessToken = "t", .userId = "user-1", .email = "a@b.example"}, "a@b.example"},
        {{.accessToken = "t", .userId = "user-1"}, "user-1"},
        {{.accessToken = "t", .userId = ""}, ""},
    };
    for (const Case& c : cases) {
        auto store = std::make_shared<testkit::MemoryCredentialStore>();
        // Stored before the harness is built, because the user card is expected as soon as the
        // constructor returns, with no wait.
        testkit::storeSession(*store, c.session);
        PanelHarness h("http://127.0.0.1:9", store);
        EXPECT_TRUE(h.panel->userInfoCard()->isVisible());
        EXPECT_EQ(h.panel->userNameLabel()->toolTip(), c.shown);
    }

    // An expired session's e-mail fills an empty field, never typed text.
    auto store = std::make_shared<testkit::MemoryCredentialStore>();
    testkit::storeSession(*store, {.accessToken = "t", .userId = "u", .email = "stored@example.com"});
    PanelHarness filled("http://127.0.0.1:9", store);
    EXPECT_EQ(filled.panel->emailField()->text(), "stored@example.com");

    PanelHarness typed("http://127.0.0.1:9");
    QTest::keyClicks(typed.panel->emailField(), "typed@example.com");
    // This session enters the store behind a billing state that is already running, so loadSession
    // has to be called for the panel to hear of it. The field is no longer empty by then and must
    // keep the typed address.
    testkit::storeSession(*typed.store, {.accessToken = "t", .userId = "u", .email = "stored@example.com"});
    testkit::awaitTask(typed.billing->loadSession());
    EXPECT_EQ(typed.panel->emailField()->text(), "typed@example.com");
    // Signing out with a reason shows it in the error box. The text has none of the credential
    // wording, so a password reset is not offered for an expired session.
    testkit::awaitTask(typed.billing->signOut(QStringLiteral("Session expired. Please sign in again. (x)")));
    EXPECT_TRUE(typed.panel->errorBox()->isVisible());
    EXPECT_FALSE(typed.panel->forgotPasswordButton()->isVisible());
}

TEST(AccountPanelScreen, ForgotPasswordIsOfferedForCredentialFailuresOnly) {
    // Matching ignores case and looks for wording inside the message: "INVALID credentials" and
    // "Wrong Password" both count, while a server failure such as "Request failed (500)" does not,
    // because a new password would not help there.
    const std::pair<std::optional<QString>, bool> cases[] = {
        {std::nullopt, false}, {"INVALID credentials", true}, {"Wrong Password", true},
        {"bad credential", true}, {"Unauthorized", true}, {"Request failed (500)", false},
    };
    for (const auto& [message, offered] : cases)
        EXPECT_EQ(AccountPanel::offersForgotPassword(false, message), offered) << message.value_or("none").toStdString();
    // A true first argument overrides the message: "invalid" would be offered the button with
    // false, as the cases above show.
    EXPECT_FALSE(AccountPanel::offersForgotPassword(true, "invalid"));
}

TEST(AccountPanelScreen, DiagnosticsCrashReportsPreviewAndTerms) {
    PanelHarness h("http://127.0.0.1:9");
    AccountPanel& panel = *h.panel;
    // Usage diagnostics.
    EXPECT_TRUE(panel.diagnosticsCard()->isVisible());
    EXPECT_TRUE(panel.installLabel()->text().startsWith("Install "));
    EXPECT_TRUE(panel.usageSwitch()->isChecked());
    QTest::mouseClick(panel.usageSwitch(), Qt::LeftButton);
    // The switch reaches analytics asynchronously, so the setting is polled before the box is
    // checked against it.
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.analytics.isEnabled(); }));
    EXPECT_FALSE(panel.usageSwitch()->isChecked());

    // Error reports follow the service.
    EXPECT_FALSE(panel.testReportButton()->isVisible());
    EXPECT_FALSE(panel.crashStatusLabel()->isVisible());
    // The fake pushes a new state to the panel, which must follow without being rebuilt. In this
    // state both crash controls are locked, yet the report button is already visible; the next
    // call unlocks them and supplies a status line.
    h.crash.show(true, true, true, std::nullopt);
    EXPECT_FALSE(panel.crashSwitch()->isEnabled());
    EXPECT_TRUE(panel.testReportButton()->isVisible());
    EXPECT_FALSE(panel.testReportButton()->isEnabled());
    h.crash.show(true, false, true, QStringLiteral("Test report sent: 0123abcd"));
    EXPECT_TRUE(panel.crashSwitch()->isEnabled());
    QTest::mouseClick(panel.testReportButton(), Qt::LeftButton);
    EXPECT_EQ(h.crash.testReports, 1);
    EXPECT_TRUE(panel.crashStatusLabel()->isVisible());
    // The status carries a report id, so its text has to be selectable with the mouse for a user
    // to copy it.
    EXPECT_TRUE(panel.crashStatusLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
    QTest::mouseClick(panel.crashSwitch(), Qt::LeftButton);
    // The click must send exactly one request, with false; a list is compared so that a repeated
    // request would show up.
    EXPECT_EQ(h.crash.enabledRequests, QList<bool>{false});
    EXPECT_FALSE(panel.crashSwitch()->isChecked());

    // Terms.
    panel.disclosure()->linkActivated("terms");
    // The signal is emitted directly, which saves finding the link's position inside the label.
    // The address is the billing server's base with the query before the fragment.
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.opened.isEmpty(); }));
    EXPECT_EQ(h.opened.last(), "http://127.0.0.1:9/terms?from=app#ai-music");
    saveGrab(&panel, "account_panel_cards");

    // Without analytics the usage card is absent.
    h.makePanel(false);
    // Goes through h.panel, because makePanel has just destroyed the panel that the local
    // reference names.
    EXPECT_FALSE(h.panel->diagnosticsCard()->isVisible());
}

// Signed out, with the long install id in the usage card, the panel's cards stay inside its 340 px:
// the id ends in an ellipsis and reads whole in its tooltip.
TEST(AccountPanelScreen, SignedOutContentFitsThePanelWidth) {
    PanelHarness h("http://127.0.0.1:9");
    // Uses the real analytics class for its long install id, in place of the recorder the harness
    // owns. It is declared before the panel, which keeps a pointer to it and must be destroyed
    // first.
    DesktopAnalytics analytics;
    analytics.init();
    // Guards the premise of the test: with a short id, the width checks would pass without proving
    // anything.
    ASSERT_GE(analytics.installId().size(), 32);
    AccountPanel panel(AccountPanel::Dependencies{.studio = &h.studio, .billing = h.billing.get(), .analytics = &analytics, .crashReporting = &h.crash});
    panel.resize(340, 1100);
    panel.show();
    for (int i = 0; i < 4; ++i) QApplication::processEvents();
    ASSERT_TRUE(panel.loginCard()->isVisible());
    auto* column = panel.findChild<QWidget*>("account-column");
    ASSERT_NE(column, nullptr);
    // The column may grow past its parent when a child's minimum width is too large, and the
    // overflow would then be clipped, so the two widths are compared directly.
    EXPECT_LE(column->width(), column->parentWidget()->width()) << "the column is laid out wider than its view";
    // A widget's geometry is relative to its parent, so the field's rectangle is moved by the
    // login card's origin to get panel coordinates. QRect::right() is the last pixel inside, so in
    // a panel 340 wide the largest allowed value is 339.
    const QRect field = panel.emailField()->geometry().translated(panel.loginCard()->mapTo(&panel, QPoint()));
    EXPECT_LE(field.right(), panel.width() - 1) << "the e-mail field is cut at the panel's edge";
    // Tooltip and stored text must be the same, so any shortening has to happen in drawing and not
    // in the label's text.
    EXPECT_EQ(panel.installLabel()->toolTip(), panel.installLabel()->text());
    const QStringList problems = testkit::screenFitProblems(&panel);
    EXPECT_TRUE(problems.isEmpty()) << problems.join('\n').toStdString();
    saveGrab(&panel, "account_panel_signed_out_340");
}

TEST(AccountPanelScreen, PreviewSwitchStoresAutoAndTheNoteStaysUntilReopened) {
    PanelHarness h("http://127.0.0.1:9");
    // The harness has already built a panel by now, so the mode is saved first and the panel made
    // again to read it.
    PreviewDecodePreferences::saveModeSync(PreviewDecodeMode::on);
    h.makePanel();
    AccountPanel* panel = h.panel.get();
    EXPECT_TRUE(panel->previewSwitch()->isChecked());
    EXPECT_FALSE(panel->restartNote()->isVisible());
    QTest::mouseClick(panel->previewSwitch(), Qt::LeftButton);
    // The panel's own mode changes within the click, while the stored one is polled for because it
    // is written later.
    EXPECT_EQ(panel->previewMode(), PreviewDecodeMode::off);
    EXPECT_TRUE(panel->restartNote()->isVisible());
    ASSERT_TRUE(testkit::waitUntil([] { return PreviewDecodePreferences::loadMode() == PreviewDecodeMode::off; }));
    QTest::mouseClick(panel->previewSwitch(), Qt::LeftButton);
    // Switching back on stores automatic, not the on value the test began with: the sequence is
    // on, off, automatic. The switch therefore shows checked for both on and automatic.
    ASSERT_TRUE(testkit::waitUntil([] { return PreviewDecodePreferences::loadMode() == PreviewDecodeMode::automatic; }));
    EXPECT_TRUE(panel->restartNote()->isVisible());
    // Other announcements keep the note; a new panel reads the stored mode and hides it.
    h.studio.openAccountPanel();
    // The restart note belongs to this panel object, so a change announced by the studio must not
    // hide it even though the mode is enabled again.
    EXPECT_TRUE(panel->restartNote()->isVisible());
    h.makePanel();
    // Read through h.panel, since the earlier pointer refers to the destroyed panel.
    EXPECT_FALSE(h.panel->restartNote()->isVisible());
    EXPECT_TRUE(h.panel->previewSwitch()->isChecked());
}

// A hand-off that reports its steps and succeeds without touching any install.
class CardTestHandoff final : public InstallerHandoff {
public:
    // Runs to its end without suspending, so both status texts arrive before the caller resumes.
    // The second is the one left on the card, which the install test relies on.
    QCoro::Task<void> run(QString, std::function<void(QString)> status, QString) override {
        status(QStringLiteral("Preparing installation…"));
        status(QStringLiteral("Relaunching Kestrovan…"));
        ++runs;
        co_return;
    }
    int runs = 0;
};

// The account panel with a checking update state talking to `baseUrl`.
struct UpdateCardHarness {
    // Unlike the other harness, it does not process events after showing the panel; the tests wait
    // for the first update check and do that themselves.
    UpdateCardHarness(const QString& baseUrl, const QString& packageVersion) {
        handoff = std::make_shared<CardTestHandoff>();
        // The exit callback records the code and returns, so an install that ends by quitting the
        // app leaves the test process running and its last state readable.
        updates = std::make_unique<CheckingUpdateState>(
            &analytics, CheckingUpdateState::Services{.supportDirectory = support.path(),
                                                      .serverBaseUrl = baseUrl,
                                                      .packageVersion = [packageVersion] { return packageVersion; },
                                                      .handoff = handoff,
                                                      .exit = [this](int code) { exits.append(code); }});
        billing = std::make_unique<BillingState>(
            &analytics, BillingState::Services{.store = std::make_shared<testkit::MemoryCredentialStore>(),
                                               .supportDirectory = support.path(),
                                               .serverBaseUrl = baseUrl});
        panel = std::make_unique<AccountPanel>(AccountPanel::Dependencies{.studio = &studio,
                                                                          .billing = billing.get(),
                                                                          .analytics = &analytics,
                                                                          .crashReporting = &crash,
                                                                          .updates = updates.get()});
        panel->resize(340, 1100);
        panel->show();
    }
    // Gives nullptr when the card or the named child is absent, which the tests read as "not
    // shown". The lookup is repeated on each call, so no widget pointer is held across a change of
    // the card.
    template <typename T = QWidget>
    T* find(const char* name) const {
        return panel->updateCard() ? panel->updateCard()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    }
    // The marker text separates a label that is absent from one that is there but empty.
    QString text(const char* name) const {
        const QLabel* label = find<QLabel>(name);
        return label ? label->text() : QStringLiteral("<none>");
    }
    // Needs an existing card. All bullet labels share one object name, so they are collected as a
    // list and compared in order.
    QStringList bullets() const {
        QStringList lines;
        for (const QLabel* label : panel->updateCard()->findChildren<QLabel*>("update-bullet")) lines.append(label->text());
        return lines;
    }
    // The order matters for destruction: the panel goes before the update and billing states it
    // points to, and the exit list outlives the update state whose callback appends to it.
    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    StudioState studio{&analytics};
    testkit::FakeCrashReporting crash;
    std::shared_ptr<CardTestHandoff> handoff;
    QList<int> exits;
    std::unique_ptr<CheckingUpdateState> updates;
    std::unique_ptr<BillingState> billing;
    std::unique_ptr<AccountPanel> panel;
};

TEST(UpdateCardScreen, UpToDateFormShowsTheFailureBeforeAnySuccess) {
    UpdateCardHarness h(testkit::closedLoopbackUrl(), "1.4");
    // An active timer is taken as the end of the first check, which has failed by then because
    // nothing listens at the address.
    ASSERT_TRUE(testkit::waitUntil([&] { return h.updates->checkTimerActive(); }));
    QApplication::processEvents();
    EXPECT_EQ(h.text("update-title"), "App Updates");
    // The version "1.4" has only two parts and is shown as 0.0.0; the next test passes "1.4.0" and
    // gets it back unchanged.
    EXPECT_EQ(h.text("update-version-line"), "You are up to date on v0.0.0.");
    EXPECT_EQ(h.text("update-error"), "Could not reach the update service. Check your connection and try again.");
    EXPECT_FALSE(h.find("update-badge"));
    EXPECT_FALSE(h.find("update-install"));
    ASSERT_TRUE(h.find<QPushButton>("update-check"));
    EXPECT_EQ(h.find<QPushButton>("update-check")->text(), "Check now");
    EXPECT_TRUE(h.find<QPushButton>("update-check")->isEnabled());
    saveGrab(h.panel.get(), "update_card_up_to_date");
}

// Check now, the offered update with its notes, then Install & Relaunch with its progress.
TEST(UpdateCardScreen, ChecksShowsTheOfferAndInstalls) {
    testkit::StandinServer server;
    ASSERT_TRUE(server.start());
    // Ten bytes repeated 20,000 times make a 200,000-byte body to download.
    QByteArray installer = QByteArray("installer ").repeated(20'000);
    QDir().mkpath(server.dataDir() + "/installers");
    {
        // The inner block closes the file at its brace, so the whole content is on disk before the
        // server is asked for it.
        QFile file(server.dataDir() + "/installers/kestrovan-1.5.0.tar.gz");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(installer);
    }
    UpdateCardHarness h(server.baseUrl(), "1.4.0");
    ASSERT_TRUE(testkit::waitUntil([&] { return h.updates->checkTimerActive(); }));
    QApplication::processEvents();
    EXPECT_EQ(h.text("update-version-line"), "You are up to date on v1.4.0.");

    // Written only after the first check has reported "up to date", so the offer seen later must
    // come from the click on the check button.
    QFile config(server.dataDir() + "/updates.json");
    ASSERT_TRUE(config.open(QIODevice::WriteOnly | QIODevice::Truncate));
    config.write(R"({"latestVersion": "1.5.0", "publishedAt": "2025-03-07T12:00:00Z",
        "installer": {"file": "kestrovan-1.5.0.tar.gz"},
        "releaseNotes": {"title": "Faster exports", "bullets": ["One", "Two", " ", "Three", "Four", "Five", "Six"],
                         "markdown": "## New\n* **Fast** export <b>now</b> - see `x`", "changelogUrl": "https://example.com/notes"}})");
    config.close();
    // Delays just the next status request by 400 ms and then answers it normally, which leaves
    // time to see the "Checking…" look. Without it, the reply could arrive before the button is
    // read.
    server.writeFaults(Json::parse(R"([{"path": "/api/desktop/updates/status", "delayMs": 400, "passThrough": true, "times": 1}])"));
    QTest::mouseClick(h.find<QPushButton>("update-check"), Qt::LeftButton);
    EXPECT_TRUE(h.updates->isChecking());
    QApplication::processEvents();
    EXPECT_EQ(h.find<QPushButton>("update-check")->text(), "Checking…");
    EXPECT_FALSE(h.find<QPushButton>("update-check")->isEnabled());
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.updates->isChecking(); }));
    QApplication::processEvents();
    EXPECT_EQ(h.text("update-badge"), "Update available");
    EXPECT_EQ(h.text("update-version-line"), "Current v1.4.0 · Latest v1.5.0");
    EXPECT_EQ(h.text("update-published"), "Published: Mar 7, 2025");
    EXPECT_EQ(h.text("update-notes-title"), "Faster exports");
    EXPECT_TRUE(h.find<QLabel>("update-notes-title")->font().bold());
    // The blank entry is dropped before the list is cut to four. Cutting first would leave One,
    // Two and Three only; this way Four is kept, and Five and Six fall away.
    EXPECT_EQ(h.bullets(), (QStringList{"• One", "• Two", "• Three", "• Four"}));
    // The summary is the markdown as one plain line: heading and list marks, asterisks, tags, the
    // lone dash and backticks are gone, and the line break and leftover gaps become single spaces.
    EXPECT_EQ(h.text("update-notes-summary"), "New Fast export now see x");
    EXPECT_TRUE(h.find("update-changelog"));
    EXPECT_FALSE(h.find("update-progress"));
    saveGrab(h.panel.get(), "update_card_update_available");

    // A slow download keeps the install running long enough to look at it.
    server.writeFaults(Json::parse(R"([{"pathPrefix": "/downloads/", "passThrough": true, "delayMs": 600}])"));
    QTest::mouseClick(h.find<QPushButton>("update-install"), Qt::LeftButton);
    // Checked straight after the click, so the installing flag has to be set before any download
    // reply.
    EXPECT_TRUE(h.updates->installing());
    QApplication::processEvents();
    EXPECT_EQ(h.text("update-install-status"), "Downloading installer…");
    ASSERT_TRUE(h.find<QProgressBar>("update-progress"));
    EXPECT_FALSE(h.find<QPushButton>("update-install")->isEnabled());
    EXPECT_EQ(h.find<QPushButton>("update-install")->text(), "Install && Relaunch");  // shown as "Install & Relaunch"
    QApplication::processEvents();
    saveGrab(h.panel.get(), "update_card_installing");
    ASSERT_TRUE(testkit::waitUntil([&] { return !h.updates->installing(); }));
    QApplication::processEvents();
    // One hand-off and one exit with code 0 show that the install went through exactly once. The
    // recorded exit returns, so the card goes back to an enabled button with the last status still
    // shown.
    EXPECT_EQ(h.handoff->runs, 1);
    EXPECT_EQ(h.exits, QList<int>{0});
    EXPECT_FALSE(h.find("update-progress"));
    EXPECT_EQ(h.text("update-install-status"), "Relaunching Kestrovan…");
    EXPECT_TRUE(h.find<QPushButton>("update-install")->isEnabled());
}

// The changelog button opens web addresses only; a release without a latest version shows "—".
TEST(UpdateCardScreen, ChangelogOpensWebAddressesOnly) {
    // The objects are built anew for each address, so an address opened in one pass cannot count
    // in the next.
    for (const char* url : {"https://example.com/notes", "http://example.com/n", "file:///etc/passwd", "javascript:x"}) {
        testkit::ScopedSupportDir support;
        testkit::FakeUpdateState updates;
        UpdateReleaseNotes notes{.title = std::nullopt, .bullets = {}, .markdown = std::nullopt, .changelogUrl = QString::fromLatin1(url)};
        // The empty latest version and the absent publishing date each become a dash, while the
        // offer itself remains visible.
        updates.setSnapshot(UpdateStatusSnapshot{.updateAvailable = true, .latestVersion = "", .releaseNotes = notes});
        StudioState studio;
        testkit::FakeCrashReporting crash;
        QStringList opened;
        // Billing and analytics are left out, so the panel has to work with neither. The list the
        // callback writes to is declared earlier and thus outlives the panel.
        AccountPanel panel({.studio = &studio, .crashReporting = &crash, .updates = &updates,
                            .openChangelog = [&opened](QString address) -> QCoro::Task<int> {
                                opened.append(address);
                                co_return 0;
                            }});
        panel.resize(340, 900);
        panel.show();
        QApplication::processEvents();
        auto* card = panel.updateCard();
        ASSERT_TRUE(card);
        EXPECT_EQ(card->findChild<QLabel*>("update-version-line")->text(), "Current v1.4.0 · Latest v—");
        EXPECT_EQ(card->findChild<QLabel*>("update-published")->text(), "Published: —");
        auto* changelog = card->findChild<QPushButton*>("update-changelog");
        // The button is present for all four addresses; the filter acts on the click, so the file
        // and script addresses must leave the list empty.
        ASSERT_TRUE(changelog) << url;
        QTest::mouseClick(changelog, Qt::LeftButton);
        QApplication::processEvents();
        // A plain prefix is enough to tell these four apart: http and https both begin with it,
        // file and javascript do not.
        const bool web = QString::fromLatin1(url).startsWith("http");
        EXPECT_EQ(opened, web ? QStringList{url} : QStringList{}) << url;
    }
}

}  // namespace
}  // namespace kestrovan
