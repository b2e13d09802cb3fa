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

// Held by the editor for as long as it runs. When it is made, and no other editor holds one on the
// same private temporary folder, everything that exports left there is removed whatever its age:
// those exports ended with their editor (a kill, a crash, a power cut), so their work folders,
// command files, sound mixes and base videos are nobody's. While another editor runs, nothing is
// removed, as the files may be its running export's. Never fails.
class ExportTempSession {
public:
    ExportTempSession();
    ~ExportTempSession();
    ExportTempSession(const ExportTempSession&) = delete;
    ExportTempSession& operator=(const ExportTempSession&) = delete;

    // How many leftovers the start removed.
    int sweptEntries() const { return swept_; }
    // Whether another running editor kept the start from sweeping.
    bool sharedWithAnotherEditor() const { return shared_; }

private:
    int lockFd_ = -1;
    int swept_ = 0;
    bool shared_ = false;
};

}  // namespace kestrovan
