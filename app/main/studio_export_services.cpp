/*
 * Collects what an export run needs from the shared states and starts runs on behalf of a view.
 * The panel's buttons call exportFromView or relinkAndExportFromView as background tasks; both
 * pass through runFromView, which builds an environment and a set of services for that one run and
 * awaits it. The services carry a function for taking the job, so the project isn't read until the
 * run calls it.
 */
#include "app/main/studio_export_services.h"

#include "app/account/billing_state.h"
#include "app/analytics/desktop_analytics.h"
#include "app/export/export_controller.h"
#include "app/export/export_entry.h"
#include "app/util/background_task.h"
#include "app/widgets/inspector/widget_export_environment.h"
#include "app/main/export_job_builder.h"
#include "app/main/shared_state_registry.h"
#include "app/map/map_basemap_slot.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/update_state.h"
#include "app/state/telemetry_state.h"
#include "app/widgets/dialogs/missing_media_dialog.h"
#include "app/widgets/inspector/export_right_panel.h"

#include <functional>

namespace kestrovan {
namespace {

// The environment lives in this frame for the whole run.
QCoro::Task<void> runFromView(QPointer<QWidget> view, SharedStateRegistry& registry,
                              std::function<QCoro::Task<void>(ExportServices)> run) {
    WidgetExportEnvironment environment(view, &registry.lookup<BillingState>(), &registry.lookup<UpdateState>());
    const ExportServices services = studioExportServices(registry, environment, view);
    QCoro::Task<void> running = run(services);
    // Awaiting here, rather than handing the task back, keeps this frame suspended until the run
    // ends; the services hold a plain pointer to the environment in it.
    co_await running;
}

}  // namespace

ExportServices studioExportServices(SharedStateRegistry& registry, ExportEnvironment& environment, QPointer<QWidget> view) {
    StudioState& studio = registry.lookup<StudioState>();
    ExportServices services;
    services.controller = &registry.lookup<OverlayExportController>();
    services.nativeExporter = services.controller->nativeExporter();
    services.environment = &environment;
    // Analytics is handed to the registry ready-made, so existing() finds it without a create
    // step.
    services.analytics = registry.existing<DesktopAnalytics>();
    services.status = &studio;
    ProjectState* project = &registry.lookup<ProjectState>();
    const TelemetryState* telemetry = &registry.lookup<TelemetryState>();
    services.project = project;
    // Captures pointers, not copies: changes made before the call are part of the job. The three
    // states must therefore outlive the services.
    services.takeJob = [project, studio = &studio, telemetry] { return takeExportJob(*project, studio, telemetry); };
    // The slot is filled at the latest when the billing state is first made. runFromView looks
    // that state up for its environment before it gets here.
    services.basemaps = basemapProvider();
    services.openMissingMediaDialog = missingMediaDialogOver(std::move(view));
    return services;
}

MissingMediaDialogOpener missingMediaDialogOver(QPointer<QWidget> view) {
    // The QPointer is copied into the closure, so a view destroyed before the dialog is needed
    // arrives as null instead of a dangling pointer.
    return [view](Project working, QStringList unreadablePaths) {
        return MissingMediaDialog::ask(view, std::move(working), std::move(unreadablePaths));
    };
}

// The registry is taken by reference and owns objects the run works with, so it has to outlive the
// task.
QCoro::Task<void> exportFromView(QPointer<QWidget> view, SharedStateRegistry& registry) {
    QCoro::Task<void> running = runFromView(std::move(view), registry, &startExport);
    co_await running;
}

QCoro::Task<void> relinkAndExportFromView(QPointer<QWidget> view, SharedStateRegistry& registry) {
    QCoro::Task<void> running = runFromView(std::move(view), registry, &relinkAndExport);
    co_await running;
}

ExportRightPanel* exportRightPanelFromRegistry(SharedStateRegistry& registry, QWidget* parent) {
    // These lookups create whichever of the states don't exist yet, so building the panel also
    // fixes their place in the disposal order.
    ExportPanelStates states{.studio = &registry.lookup<StudioState>(),
                             .controller = &registry.lookup<OverlayExportController>(),
                             .telemetry = &registry.lookup<TelemetryState>(),
                             .account = &registry.lookup<BillingState>(),
                             .updates = &registry.lookup<UpdateState>(),
                             .project = &registry.lookup<ProjectState>()};
    QPointer<SharedStateRegistry> shared(&registry);
    ExportPanelActions actions{
        .startExport = [shared](QWidget* view) {
            // The panel may outlive the registry; a click after that does nothing.
            if (shared) runInBackground(exportFromView(view, *shared), "Exporting");
        },
        .relinkAndExport = [shared](QWidget* view) {
            if (shared) runInBackground(relinkAndExportFromView(view, *shared), "Relinking and exporting");
        }};
    return new ExportRightPanel(states, std::move(actions), parent);
}

}  // namespace kestrovan
