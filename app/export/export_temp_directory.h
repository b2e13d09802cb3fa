#pragma once

#include <QString>

#include <chrono>

namespace kestrovan {

// A folder only this user can use for the export's short-lived files: <XDG_RUNTIME_DIR>/kestrovan
// when the runtime folder is ours, else <support>/tmp. Created 0700 and checked to be owned by us
// and not a link; throws ExportFileSystemError when no such folder can be made.
QString exportTemporaryDirectory();

// Removes what earlier exports left in the private temporary folder once it is at least 5 minutes
// old: composite work folders, reframe command files and host-rendered base videos. Never fails.
void sweepStaleTempFiles(std::chrono::seconds minimumAge = std::chrono::seconds(300));

}  // namespace kestrovan
