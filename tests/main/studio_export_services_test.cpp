/*
 * Checks the bundle of services an export run works with, and the way from the export button to a
 * message in the window. The tests look states up in a shared registry and compare them by address
 * with what the bundle carries, then drive real widgets: the missing-media dialog is answered
 * while its coroutine is still pending, and the message bar is sought with the button's view
 * present and deleted. The last test builds the whole application object, starts a real child
 * process, and pumps the event loop until a cancel has ended it.
 */
#include "app/main/studio_export_services.h"

#include "app/analytics/desktop_analytics.h"
#include "app/export/export_controller.h"
#include "app/overlays/airspeed_gauge_painter.h"
#include "app/widgets/inspector/widget_export_environment.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/main/shared_state_registry.h"
#include "app/widgets/common/window_manager.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/update_state.h"
#include "app/state/telemetry_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/dialogs/missing_media_dialog.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for_task.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QDeadlineTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <memory>

using namespace kestrovan;

namespace {

// A root whose controller neither probes ffmpeg nor touches the process-wide registry.
struct RootHarness {
    // The factory is set here, ahead of any lookup, because the registry creates its controller
    // once, on first lookup. The lambda captures `this`, so the harness must stay where it was
    // built.
    RootHarness() {
        registry.setCreate<OverlayExportController>([this] { return new OverlayExportController(&analytics, &processes, false); });
    }
    // Declaration order matters: members are destroyed from the bottom up, so the registry
    // disposes of the controller it made while the analytics and the process registry that
    // controller points to still exist.
    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    UpdateState updates{&analytics};
    AppMenuState menu;
    SubprocessRegistry processes;
    SharedStateRegistry registry{&analytics, &updates, &menu};
};

}  // namespace

TEST(StudioExportServices, ARunWorksWithTheSharedStatesAndTheStudiosSettingsAtThePress) {
    RootHarness h;
    StudioState& studio = h.registry.lookup<StudioState>();
    studio.setAirspeedUnit(AviationAirspeedUnit::kph);
    NativeSphericalPreviewCalibration calibration;
    calibration.radiusScale = 0.5;
    calibration.backRotationDeg = 12;
    studio.setInsta360RealtimeCalibration(calibration);
    WidgetExportEnvironment environment(nullptr, nullptr, nullptr);

    const ExportServices services = studioExportServices(h.registry, environment);
    EXPECT_EQ(services.controller, &h.registry.lookup<OverlayExportController>());
    EXPECT_EQ(services.environment, &environment);
    EXPECT_EQ(services.analytics, &h.analytics);
    EXPECT_EQ(services.project, &h.registry.lookup<ProjectState>());
    // The studio state serves twice: it supplies the settings for the job and is also the object
    // the run reports its status to.
    EXPECT_EQ(services.status, &studio);
    ASSERT_TRUE(services.takeJob);
    const ExportJob job = services.takeJob();
    EXPECT_EQ(job.settings, studio.overlaySettings());
    EXPECT_EQ(job.settings.airspeedUnit, AviationAirspeedUnit::kph);
    EXPECT_EQ(job.calibration, calibration);
    // Taken when the run starts: a later change reaches the next job only.
    studio.setAirspeedUnit(AviationAirspeedUnit::mph);
    EXPECT_EQ(job.settings.airspeedUnit, AviationAirspeedUnit::kph);
    // A second call reads the studio again and sees mph, while the job taken before the change
    // still holds kph.
    EXPECT_EQ(services.takeJob().settings.airspeedUnit, AviationAirspeedUnit::mph);
    // Exported frames are drawn by the editor's own painters.
    ASSERT_TRUE(services.makePainter);
    OverlayPainterRequest gauge;
    gauge.overlayId = QStringLiteral("airspeed");
    // Painters come in two steps: the overlay id yields a maker, and the maker turns a request
    // into a painter. The cast below checks the concrete type within one expression, because the
    // temporary that owns the painter ends with it.
    const OverlayPainterMaker makeGauge = services.makePainter(gauge.overlayId);
    ASSERT_TRUE(makeGauge);
    EXPECT_NE(dynamic_cast<const AirspeedGaugePainter*>(makeGauge(gauge).get()), nullptr);
    EXPECT_EQ(services.nativeExporter, nullptr);
    ASSERT_TRUE(services.openMissingMediaDialog);
}

TEST(StudioExportServices, MissingMediaOpensTheLinkDialogInItsExportMode) {
    RootHarness h;
    WidgetExportEnvironment environment(nullptr, nullptr, nullptr);
    QWidget window;
    window.resize(900, 700);
    window.show();
    const ExportServices services = studioExportServices(h.registry, environment, &window);
    Project working;
    MediaAsset video;
    video.assetId = QStringLiteral("v1");
    video.filePath = h.support.filePath("clip.mp4");
    working.assets.push_back(video);

    // The unreadable path makes it the export's dialog; "Cancel" answers none.
    QCoro::Task<std::optional<Project>> asking = services.openMissingMediaDialog(working, {video.filePath});
    // The task is still pending and the dialog is already on screen, so it is picked out of the
    // top-level widgets. A dialog with a parent is still a window of its own and appears in that
    // list.
    MissingMediaDialog* dialog = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets()) {
        if (auto* found = qobject_cast<MissingMediaDialog*>(top); found && found->isVisible()) dialog = found;
    }
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->parentWidget(), &window);
    EXPECT_TRUE(dialog->state().exportMode());
    // The click has to come before the wait: the task ends when the dialog is answered, and nobody
    // would press the button during the wait.
    dialog->findChild<QPushButton*>(QStringLiteral("missing-media-cancel"))->click();
    EXPECT_EQ(testkit::waitForTask(std::move(asking)), std::nullopt);
}

TEST(StudioExportServices, TheExportButtonsMessagesGoToItsViewOnlyWhileTheViewExists) {
    for (const bool viewDeleted : {false, true}) {
        SCOPED_TRACE(viewDeleted ? "view deleted" : "view shown");
        RootHarness h;
        auto window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        // QPointer turns null when the widget is deleted, so in the second round `exportFromView`
        // receives a null view while the window itself lives on and can still be searched for a
        // bar.
        QPointer<QWidget> panel = new QWidget(window.get());
        layout->addWidget(panel);
        window->show();
        if (viewDeleted) delete panel;

        // Nothing is loaded: the run stops at its first guard with a message.
        testkit::waitForTask(exportFromView(panel, h.registry));
        EXPECT_TRUE(h.analytics.names().contains("export_blocked"));
        MessageBar* bar = MessageBar::current(window.get());
        if (viewDeleted) {
            EXPECT_EQ(bar, nullptr);
        } else {
            ASSERT_NE(bar, nullptr);
            EXPECT_EQ(bar->text(), "Load a video before exporting.");
        }
        // The run stopped before the controller began, so no export is left marked as running in
        // either round.
        EXPECT_FALSE(h.registry.lookup<OverlayExportController>().exporting());
    }
}

TEST(StudioExportServices, TheApplicationRootMakesTheControllerAtStartUpOnItsProcessRegistry) {
    testkit::ScopedSupportDir support;
    DesktopAnalytics analytics;
    UpdateState updates(&analytics);
    AppMenuState menu;
    WindowManager windows;
    SubprocessRegistry processes;
    auto app = std::make_unique<KestrovanDesktopApp>(&updates, &analytics, &menu, windows, processes);
    // `existing` does not create anything, so a non-null result shows that the application's
    // constructor already made the controller. The lookup after it must return that same one.
    OverlayExportController* controller = app->registry().existing<OverlayExportController>();
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(&app->registry().lookup<OverlayExportController>(), controller);

    // Its cancel reaches the export's children in the root's own process registry.
    std::shared_ptr<QProcess> child = processes.start("sh", {"-c", "sleep 30"}, SubprocessTag::exportRun, {.reportFailure = false});
    ASSERT_TRUE(child->waitForStarted(5000));
    controller->requestCancel();
    // The tree kill escalates on the event loop, so wait on it rather than blocking it.
    QDeadlineTimer killed(20000);
    // The child sleeps for 30 s and the deadline is 20 s, so it cannot pass this check by simply
    // running out.
    while (child->state() != QProcess::NotRunning && !killed.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    EXPECT_EQ(child->state(), QProcess::NotRunning);

    // The start-up probe may still be running when the root goes; it must not touch the controller then.
    app.reset();
    // Events are pumped for 1.5 s after the root is gone, giving a late probe result the chance to
    // arrive. There is no expectation here: the check is that nothing crashes.
    QDeadlineTimer settle(1500);
    while (!settle.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}
