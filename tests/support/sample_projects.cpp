/*
 * Makes small, predictable projects, telemetry documents and file times, where an integer marker
 * travels from the caller into the telemetry so a test can recognise which document it got back.
 */
#include "tests/support/sample_projects.h"

#include <QFile>

#include <sys/time.h>

#include <ctime>

namespace kestrovan::testkit {

Project sampleProject(const QString& projectId, const QString& name, int videoCount, bool withTelemetry) {
    Project project = Project::fromJson({{"projectId", projectId.toStdString()}, {"name", name.toStdString()}});
    for (int i = 0; i < videoCount; ++i) {
        MediaAsset asset;
        asset.assetId = QStringLiteral("v%1").arg(i);
        asset.filePath = QStringLiteral("/media/clip%1.mp4").arg(i);
        project.assets.push_back(asset);
        // The asset's index is the marker, so "v2" gets a video duration of 2.0.
        if (withTelemetry) project.telemetryByAssetId.insert(asset.assetId, sampleTelemetry(i));
    }
    return project;
}

nlohmann::ordered_json sampleTelemetry(int marker) {
    return {{"video", {{"duration", static_cast<double>(marker)}, {"frameRate", 30.0}}}};
}

// Parsing and writing again gives the dataset's own form, which is the one to compare with saved
// output.
nlohmann::ordered_json sampleDatasetJson(int marker) { return TelemetryDataset::fromJson(sampleTelemetry(marker)).toJson(); }

void setModifiedSecondsAgo(const QString& path, int secondsAgo) {
    const time_t when = std::time(nullptr) - secondsAgo;
    // Access and modification time are both set, in whole seconds.
    const timeval times[2] = {{when, 0}, {when, 0}};
    ::utimes(QFile::encodeName(path).constData(), times);
}

}  // namespace kestrovan::testkit
