#pragma once

#include <QString>

namespace kestrovan::testkit {

// The camera sample's telemetry document as the extraction tool writes it. The tool runs once per
// build tree (the document is kept under the build folder, guarded by a lock file so parallel test
// processes wait for one run) and again whenever the tool's script is newer than the kept document.
// Returns the document's path; fails the calling test (ADD_FAILURE) and returns an empty text when
// the tool does not succeed.
QString fixtureTelemetryDocumentPath();

// Path of the tool's script in the source tree.
QString telemetryToolScriptPath();
// Path of the camera sample in tests/fixtures/; fails the calling test (ADD_FAILURE) when it is missing.
QString fixtureVideoPath();

}  // namespace kestrovan::testkit
