// The export panel driven through its widgets: sign-in gate, resolution chips, the button's guards,
// the update notice, progress, failure with Relink, and the finished line.
#include "app/util/background_task.h"
#include "app/account/billing_state.h"
#include "app/export/export_controller.h"
#include "app/widgets/inspector/export_right_panel.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/widgets/common/panel_header.h"
#include "tests/support/fake_update_state.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/qt_printers.h"
#include "tests/support/widget_lookup.h"
#include "tests/support/stored_session.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// Writes the chips as one string in display order, with the checked one in brackets, such as
// "[Original],720p,480p". One comparison then covers labels, order and choice.
QString chipsText(const ExportRightPanel& panel) {
    QStringList out;
    for (const FilterChip* chip : panel.resolutionChips()) out << (chip->isChecked() ? "[" + chip->text() + "]" : chip->text());
    return out.join(",");
}

// Wires the panel to real studio, controller, telemetry and account objects, with test doubles for
// analytics, credentials and updates. Tests change these states or click widgets, then read the
// panel back. Each panel is a local of its test and so is destroyed before the fixture members it
// points to.
struct ExportPanelTest : ::testing::Test {
    testkit::RecordingAnalytics analytics;
    StudioState studio{&analytics};
    SubprocessRegistry processes;
    OverlayExportController controller{&analytics, &processes, false};
    TelemetryState telemetry{&analytics};
    std::shared_ptr<testkit::MemoryCredentialStore> store = std::make_shared<testkit::MemoryCredentialStore>();
    // The account shares the credential store with the fixture, so a session can be put there
    // after the account has been built.
    BillingState account{nullptr, BillingState::Services{.store = store, .supportDirectory = QDir::tempPath() + "/no-such-support"}};
    testkit::FakeUpdateState updates;
    testkit::ProjectStateHarness project;
    // Count how often the panel calls its start and relink actions, which do nothing else here.
    int starts = 0, relinks = 0;

    // A stored session, read as at start-up.
    void signIn() {
        // The session must be in the store before the load begins. A QCoro task starts running
        // when it is called, so nothing has to await it here.
        testkit::storeSession(*store, testkit::sessionWithToken("token"));
        QCoro::Task<void> loading = account.loadSession();
    }

    // Without a project the panel gets a null project state and has to fall back on the studio.
    // Events are processed once so that a test meets the panel after its first show.
    std::unique_ptr<ExportRightPanel> make(bool withProject = true) {
        ExportPanelStates states{&studio, &controller, &telemetry, &account, &updates, withProject ? &project.state : nullptr};
        ExportPanelActions actions{[this](QWidget*) { ++starts; }, [this](QWidget*) { ++relinks; }};
        auto panel = std::make_unique<ExportRightPanel>(states, actions);
        panel->resize(340, 700);
        panel->show();
        QCoreApplication::processEvents();
        return panel;
    }
    // Replaces the whole project with a single clip, so a test can change the source size under a
    // panel that is already open.
    void loadClip(int width, int height) {
        Timeline timeline;
        timeline.videoClips = {testkit::videoClip("clip", 0, 0, 5000)};
        project.load({testkit::mediaAsset("asset", width, height)}, timeline);
    }
    // The snapshot has to be in place before the check, which is what makes the fake take it up.
    // The change signal is then emitted by hand so that the panel reads the gate again. An empty
    // reason leaves the wording to the panel.
    void blockGate(std::optional<QString> reason) {
        UpdateStatusSnapshot snapshot;
        snapshot.featureGates[UpdateFeature::exportComposite] = {UpdateFeature::exportComposite, true, reason};
        updates.nextSnapshot = snapshot;
        runInBackground(updates.checkNow(), "Checking for updates");
        emit updates.changed();
    }
};

TEST_F(ExportPanelTest, SignedOutShowsOnlyThePromptWhichOpensTheAccountPanel) {
    // Opens the export panel in the studio first, so that the later move to "account" is a real
    // change.
    studio.toggleRightPanel("export");
    auto panel = make();
    EXPECT_EQ(panel->width(), 340);
    EXPECT_EQ(panel->header()->title(), "Export");
    EXPECT_TRUE(panel->signInGate()->isVisible());
    EXPECT_FALSE(panel->exportButton()->isVisible());
    EXPECT_TRUE(panel->resolutionChips().empty());
    panel->grab().save(testkit::screenPicturePath("export_right_panel", "1-signed-out"));
    // The click only switches panels. The session arrives separately through signIn(), and the
    // same panel must then swap the prompt for the export button.
    QTest::mouseClick(panel->signInButton(), Qt::LeftButton);
    EXPECT_EQ(studio.rightPanel(), "account");
    signIn();
    QCoreApplication::processEvents();
    EXPECT_FALSE(panel->signInGate()->isVisible());
    EXPECT_TRUE(panel->exportButton()->isVisible());
}

TEST_F(ExportPanelTest, ChipsFollowTheSourceHeightAndTheEffectiveStoredHeight) {
    signIn();
    // Only heights below the source are offered next to the original. 1080 and 4320 lines have a
    // name to show in brackets, 1000 has none, and 360 has no smaller choice left.
    struct Case {
        int width, height;
        const char* chips;
    } cases[] = {
        {1920, 1080, "[Original (1080p)],720p,480p"},
        {1778, 1000, "[Original],720p,480p"},
        {640, 360, "[Original]"},
        {7680, 4320, "[Original (8K)],4K,2K,1080p,720p,480p"},
    };
    // One panel serves all the cases, so each load has to replace the chips of the one before.
    auto panel = make();
    for (const Case& c : cases) {
        loadClip(c.width, c.height);
        QCoreApplication::processEvents();
        EXPECT_EQ(chipsText(*panel), c.chips) << c.height;
    }
    // Every tap reports, also on the chosen chip.
    QTest::mouseClick(panel->resolutionChips()[1], Qt::LeftButton);
    // The 4320-line source is still loaded, so the second chip is 4K, stored as its height of
    // 2160.
    EXPECT_EQ(studio.exportResolution(), 2160);
    EXPECT_EQ(chipsText(*panel), "Original (8K),[4K],2K,1080p,720p,480p");
    QTest::mouseClick(panel->resolutionChips()[1], Qt::LeftButton);
    // Tapping the checked chip again must not uncheck it, or no resolution would be chosen.
    EXPECT_EQ(chipsText(*panel), "Original (8K),[4K],2K,1080p,720p,480p");
    QTest::mouseClick(panel->resolutionChips()[0], Qt::LeftButton);
    QStringList reports;
    // The recorder holds other events too, so they are filtered by name.
    for (const AnalyticsEvent& e : analytics.events) {
        if (e.name == "export_resolution_selected") reports << e.properties.value("resolution").toString();
    }
    // Three taps make three reports. The original is reported by that word and not by a height.
    EXPECT_EQ(reports.join(","), "2160p,2160p,original");

    // 4K stored, then a 1080-line source: the original shows chosen (it is what the export writes),
    // and the stored height stays for a larger source.
    QTest::mouseClick(panel->resolutionChips()[1], Qt::LeftButton);
    loadClip(1920, 1080);
    QCoreApplication::processEvents();
    EXPECT_EQ(chipsText(*panel), "[Original (1080p)],720p,480p");
    EXPECT_EQ(studio.exportResolution(), 2160);
    panel->grab().save(testkit::screenPicturePath("export_right_panel", "2-resolution"));

    // Without a project state the studio's size, turned, decides.
    auto bare = make(false);
    // A 1080 by 1920 picture turned by 90 degrees is 1920 wide and 1080 high, so the old width
    // becomes the source height.
    studio.setVideoSize(1080, 1920);
    studio.assignContainerRotation(90);
    emit studio.changed();
    EXPECT_EQ(bare->sourceHeight(), 1080);
}

TEST_F(ExportPanelTest, TheExportButtonNeedsSomethingToExportAndAnOpenGate) {
    signIn();
    auto panel = make();
    EXPECT_EQ(panel->exportButton()->text(), "Export Video");
    EXPECT_FALSE(panel->exportButton()->isEnabled());  // nothing loaded, empty timeline
    // An empty timeline disables the button without a notice; the message is kept for a blocked
    // gate.
    EXPECT_FALSE(panel->gateMessage()->isVisible());
    loadClip(1920, 1080);
    QCoreApplication::processEvents();
    ASSERT_TRUE(panel->exportButton()->isEnabled());
    QTest::mouseClick(panel->exportButton(), Qt::LeftButton);
    EXPECT_EQ(starts, 1);

    // With no reason given, the panel shows its own stock sentence, checked below.
    blockGate(std::nullopt);
    EXPECT_FALSE(panel->exportButton()->isEnabled());
    ASSERT_TRUE(panel->gateMessage()->isVisible());
    EXPECT_EQ(panel->gateMessage()->text(), "This export mode requires a newer app version.");
    QTest::mouseClick(panel->installButton(), Qt::LeftButton);
    QCoreApplication::processEvents();
    EXPECT_EQ(updates.installs, 1);
    // An install under way disables the install button, so a second one cannot be started from
    // here.
    updates.installingNow = true;
    emit updates.changed();
    EXPECT_FALSE(panel->installButton()->isEnabled());
    blockGate(QStringLiteral("Update to 2.0 to export."));
    EXPECT_EQ(panel->gateMessage()->text(), "Update to 2.0 to export.");
    panel->grab().save(testkit::screenPicturePath("export_right_panel", "3-gate-blocked"));
    // While an export runs the notice is hidden.
    studio.setExportRunning("Preparing");
    EXPECT_FALSE(panel->gateMessage()->isVisible());

    // Relinking disables the button too.
    updates.nextSnapshot = UpdateStatusSnapshot{};
    // Taking up the empty snapshot lifts the gate, and the cancel below ends the run. Relinking is
    // then the only thing left that can disable the button.
    runInBackground(updates.checkNow(), "Checking for updates");
    studio.setExportCanceled();
    controller.setRelinking(true);
    EXPECT_FALSE(panel->exportButton()->isEnabled());
    controller.setRelinking(false);
    EXPECT_TRUE(panel->exportButton()->isEnabled());
}

// No export is run here: the test sets each state on the studio and controller itself and checks
// what the panel makes of it.
TEST_F(ExportPanelTest, RunningFailedAndFinishedStates) {
    signIn();
    loadClip(1920, 1080);
    auto panel = make();
    studio.setExportRunning("Preparing");
    // The percentage is rounded to the nearest whole number: 99.6 shows as 100% while the export
    // is still running, and 0.4 further down shows as 0%.
    studio.setExportStage("Encoding video", 0.996);
    EXPECT_EQ(panel->exportButton()->text(), "Export Running\u2026");
    EXPECT_FALSE(panel->exportButton()->isEnabled());
    EXPECT_TRUE(panel->progressBar()->isVisible());
    EXPECT_EQ(panel->progressBar()->height(), 6);
    EXPECT_EQ(panel->percentText()->text(), "100%");
    EXPECT_EQ(panel->statusText()->text(), "Encoding video");
    studio.setExportStage("Encoding video", 0.004);
    EXPECT_EQ(panel->percentText()->text(), "0%");
    panel->grab().save(testkit::screenPicturePath("export_right_panel", "4-running"));
    int cancels = 0;
    QObject::connect(&controller, &OverlayExportController::changed, [&] { ++cancels; });
    QTest::mouseClick(panel->cancelButton(), Qt::LeftButton);
    // The click only leaves a request with the controller. The studio's state is moved on by the
    // test in the next step.
    EXPECT_TRUE(controller.cancelRequested());

    // A failure of this project as it stands offers Relink; a later edit takes the offer away.
    studio.setExportFailed("Could not read /media/asset.mp4");
    EXPECT_TRUE(panel->errorText()->isVisible());
    EXPECT_EQ(panel->errorText()->text(), "Could not read /media/asset.mp4");
    EXPECT_TRUE(panel->errorText()->textInteractionFlags() & Qt::TextSelectableByMouse);
    // An error text alone is not enough for Relink; the controller must also hold a relinkable
    // failure.
    EXPECT_FALSE(panel->relinkButton()->isVisible());
    // The record carries the project's current id and edit revision, so it matches the project as
    // it stands and the button appears.
    controller.setLastRelinkableFailure(RelinkableExportFailure{"/media/asset.mp4", project.state.projectId(),
                                                                project.state.editRevision.value()});
    ASSERT_TRUE(panel->relinkButton()->isVisible());
    QTest::mouseClick(panel->relinkButton(), Qt::LeftButton);
    EXPECT_EQ(relinks, 1);
    // While a relink is in progress the button is disabled, so it cannot be started twice.
    controller.setRelinking(true);
    EXPECT_FALSE(panel->relinkButton()->isEnabled());
    controller.setRelinking(false);
    panel->grab().save(testkit::screenPicturePath("export_right_panel", "5-failed"));
    // A failure recorded for another project must not offer Relink in this one.
    controller.setLastRelinkableFailure(RelinkableExportFailure{"/media/asset.mp4", "another project", 0});
    EXPECT_FALSE(panel->relinkButton()->isVisible());
    // A panel without a project state has nothing to compare the record with, so even one that
    // matches the loaded project brings no offer.
    auto bare = make(false);
    controller.setLastRelinkableFailure(RelinkableExportFailure{"/media/asset.mp4", project.state.projectId(),
                                                                project.state.editRevision.value()});
    EXPECT_FALSE(bare->relinkButton()->isVisible());

    studio.setExportComplete({"/out/clip.mp4"}, "/out");
    EXPECT_FALSE(panel->errorText()->isVisible());
    // The number is the length of the list of written files; the wording has no singular form.
    EXPECT_EQ(panel->finishedText()->text(), "Exported 1 files to /out");
    panel->grab().save(testkit::screenPicturePath("export_right_panel", "6-finished"));
    // The studio must have the export panel open first, so that the close button has something to
    // clear.
    studio.toggleRightPanel("export");
    QTest::mouseClick(panel->header()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(studio.rightPanel());
}

}  // namespace
}  // namespace kestrovan
