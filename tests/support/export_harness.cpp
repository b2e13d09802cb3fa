/*
 * Points the export services at the harness's own members, so a run works on the same objects the
 * test inspects, and offers a blocking ffprobe query for the result.
 */
#include "tests/support/export_harness.h"

#include "tests/support/fake_program.h"

#include <QProcess>

namespace kestrovan::testkit {

ExportHarness::ExportHarness() {
    services.controller = &controller;
    services.environment = &environment;
    services.analytics = &analytics;
    services.project = &project.state;
    services.status = &studio;
    services.takeJob = [this] { return job(); };
    // A change in progress under the same status adds nothing, so an entry keeps the progress its
    // status arrived with.
    QObject::connect(&studio, &StudioState::changed, [this] {
        if (stages.isEmpty() || stages.back().first != studio.exportStatus()) stages.append({studio.exportStatus(), studio.exportProgress()});
    });
}

nlohmann::json ffprobeJson(const QString& path, const QStringList& extra) {
    QProcess probe;
    probe.start(systemFfprobePath(), QStringList{"-v", "error", "-of", "json"} + extra + QStringList{path});
    probe.waitForFinished(60000);
    // Exceptions are off here, so unparsable output gives a discarded value instead of a throw.
    return nlohmann::json::parse(probe.readAllStandardOutput().toStdString(), nullptr, false);
}

}  // namespace kestrovan::testkit
