#pragma once

#include "app/state/installer_archive.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>

namespace kestrovan {

// Hands a verified installer to the program that replaces the installed editor once this process
// has exited. Throws std::runtime_error with the text shown to the user when a step fails; the
// caller then opens the installer for the user instead.
class InstallerHandoff {
public:
    virtual ~InstallerHandoff() = default;
    virtual QCoro::Task<void> run(QString installerPath, std::function<void(QString)> status, QString updatesDirectory) = 0;
    // At start-up: clears away what hand-offs cut short left behind. Never fails.
    virtual QCoro::Task<void> sweepLeftovers(QString updatesDirectory);
};

// The installer is a gzip tar archive holding one install tree (bin/, lib/, share/kestrovan/,
// libexec/kestrovan/). It is unpacked into a private staging folder and checked; the helper program
// then waits for this process to end, exchanges the installed tree with the staged one and starts
// the new editor. Only a tree that `cmake --install` made is ever replaced.
class TreeInstallerHandoff : public InstallerHandoff {
public:
    struct Options {
        QString installRoot;        // empty: the running install's prefix
        QString runningExecutable;  // empty: this process's executable
        QString helperProgram;      // empty: libexec/kestrovan/kestrovan-update-helper of the install
        // Whether the user may change the folder holding the install; none: access(2). Tests running
        // as root cannot make this fail through permissions.
        std::function<bool(const QString& folder)> canWrite;
        std::chrono::milliseconds settleDelay{500};
        std::chrono::milliseconds extractLimit{std::chrono::minutes(10)};
        InstallerArchiveLimits archiveLimits;
    };

    TreeInstallerHandoff() = default;
    explicit TreeInstallerHandoff(Options options) : options_(std::move(options)) {}

    QCoro::Task<void> run(QString installerPath, std::function<void(QString)> status, QString updatesDirectory) override;
    // Staging folders older than an hour go; beside a replaceable install, the helper mends what an
    // update cut short left there (a tree moved aside, a half-copied new one).
    QCoro::Task<void> sweepLeftovers(QString updatesDirectory) override;

    // The one top folder of an unpacked archive when it is an install tree of the editor: an
    // executable regular file bin/kestrovan, a folder share/kestrovan with the install-tree marker,
    // nothing else in share/, only regular files, folders and links
    // that stay inside the tree, and nothing setuid or setgid. Throws "Update archive did not
    // contain a Kestrovan app." otherwise.
    static QString stagedInstallTree(const QString& stagingFolder);

    // The install root that may be replaced: the running executable is <root>/bin/kestrovan,
    // <root>/share/kestrovan/install-tree exists and the root holds the editor alone (a shared
    // prefix such as ~/.local is never replaced). Empty when that does not hold.
    static QString replaceableInstallRoot(const QString& root, const QString& runningExecutable);

    // Name of the marker file in share/kestrovan of an installed tree.
    static constexpr const char* kInstallTreeMarker = "install-tree";

private:
    Options options_;
};

}  // namespace kestrovan
