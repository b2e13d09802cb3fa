#pragma once

// Everything an export run works with, wired together for a test, plus what tests read of the result.

#include "app/export/export_controller.h"
#include "app/export/export_services.h"
#include "app/export/shared_overlay_painter_factory.h"
#include "app/main/export_job_builder.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_export_environment.h"
#include "tests/support/project_state_harness.h"

#include <QList>
#include <QPair>

#include <nlohmann/json.hpp>

namespace kestrovan::testkit {

// Build it after the test's ScopedSupportDir, so the run's folders land in the test's support folder.
struct ExportHarness {
    ExportHarness();
    ExportHarness(const ExportHarness&) = delete;
    ExportHarness& operator=(const ExportHarness&) = delete;

    RecordingAnalytics analytics;
    FakeCrashReporting crashes;
    SubprocessRegistry registry;
    OverlayExportController controller{&analytics, &registry, false};
    ProjectStateHarness project;
    StudioState studio;
    TelemetryState telemetry{&analytics};
    SharedOverlayPainterFactory painters;
    FakeExportEnvironment environment;
    ExportServices services;
    // The job of the project, studio and telemetry above as they stand now.
    ExportJob job() { return takeExportJob(project.state, &studio, &telemetry); }
    // Each new export status with the progress it came with.
    QList<QPair<QString, double>> stages;
};

// ffprobe's JSON answer for `path` with these extra arguments (null when ffprobe fails).
nlohmann::json ffprobeJson(const QString& path, const QStringList& extra);

}  // namespace kestrovan::testkit
