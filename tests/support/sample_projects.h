#pragma once

#include "app/telemetry/telemetry_dataset.h"
#include "app/timeline/timeline_model.h"

#include <QString>

namespace kestrovan::testkit {

// A project with `videoCount` video assets "v0", "v1" ... and, when asked, telemetry for each of them.
Project sampleProject(const QString& projectId, const QString& name, int videoCount = 1, bool withTelemetry = false);

// A small telemetry document whose video duration (in seconds) is `marker`, to tell versions apart.
nlohmann::ordered_json sampleTelemetry(int marker);
// The same document as a telemetry dataset writes it.
nlohmann::ordered_json sampleDatasetJson(int marker);

// Sets the file's modification time to `secondsAgo` seconds before now.
void setModifiedSecondsAgo(const QString& path, int secondsAgo);

}  // namespace kestrovan::testkit
