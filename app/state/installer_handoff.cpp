#include "app/state/installer_handoff.h"

#include "app/diagnostics/crash_reporting_preference.h"
#include "app/state/installer_archive.h"

#include "app/util/durable_files.h"
#include "app/util/install_paths.h"
#include "app/util/private_directory.h"
#include "app/util/untracked_child_run.h"
#include "app/util/worker_call.h"

#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileInfo>

#include <fcntl.h>

#include <qcoro/qcorotimer.h>

#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

extern char** environ;

namespace kestrovan {
namespace {

const char* const kNoAppInArchive = "Update archive did not contain a Kestrovan app.";

bool isRealHandoffFolder(const QString& path) {
    struct stat info {};
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A link may only lead to a place inside the tree: a relative target whose ".." steps all come first
// and climb no higher than the link's own folder lies below the top. Later steps cannot climb, and the
// links they pass through obey the same rule.
bool linkStaysInside(const QString& target, int depthBelowTop) {
    if (target.isEmpty() || target.startsWith(QLatin1Char('/'))) return false;
    int climbs = 0;
    bool leading = true;
    for (const QString& part : target.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (part == QStringLiteral("..")) {
            if (!leading) return false;
            ++climbs;
        } else if (part != QStringLiteral(".")) {
            leading = false;
        }
    }
    return climbs <= depthBelowTop;
}

// Everything below `folder` is a regular file, a folder or a link that stays inside the tree, and
// nothing is setuid or setgid: devices, pipes and sockets have no place in an install, and a setuid
// file would keep its power in the install tree of an editor run as root.
bool treeHoldsOnlyInstallEntries(const QString& folder, int depthBelowTop) {
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.filePath();
        const QByteArray encoded = QFile::encodeName(path);
        struct stat info {};
        if (::lstat(encoded.constData(), &info) != 0) return false;
        if (S_ISLNK(info.st_mode)) {
            QByteArray target(4096, '\0');
            const ssize_t length = ::readlink(encoded.constData(), target.data(), std::size_t(target.size()));
            if (length <= 0 || length >= target.size()) return false;
            target.truncate(length);
            if (!linkStaysInside(QFile::decodeName(target), depthBelowTop)) return false;
            continue;
        }
        if (info.st_mode & (S_ISUID | S_ISGID)) return false;
        if (S_ISDIR(info.st_mode)) {
            if (!treeHoldsOnlyInstallEntries(path, depthBelowTop + 1)) return false;
        } else if (!S_ISREG(info.st_mode)) {
            return false;
        }
    }
    return true;
}

// A tree that holds nothing but the editor: its share/ holds only kestrovan/. A shared prefix
// (~/.local, /usr/local) always holds more there (the desktop entry and icon of an install, the
// editor's own data in ~/.local/share/Kestrovan, other programs' files) and is never swapped whole,
// even when it carries the marker.
bool isDedicatedInstallTree(const QString& root) {
    return QDir(root + QStringLiteral("/share")).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot) ==
           QStringList{QStringLiteral("kestrovan")};
}

QString handoffFolderOf(const QString& path) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

// Starts the helper in a session of its own: it must outlive this process and no terminal signal
// of the editor's session may reach it. It is not waited for.
void startHelperDetached(const QString& program, const QStringList& arguments) {
    std::vector<QByteArray> encoded{QFile::encodeName(program)};
    for (const QString& argument : arguments) encoded.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& item : encoded) argv.push_back(item.data());
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int error = ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (error != 0) throw std::runtime_error("Could not start the installer helper.");
}

}  // namespace

QString TreeInstallerHandoff::stagedInstallTree(const QString& stagingFolder) {
    const QFileInfoList top =
        QDir(stagingFolder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (top.size() != 1 || !isRealHandoffFolder(top.first().filePath())) throw UnsafeUpdateArchive(kNoAppInArchive);
    const QString root = top.first().filePath();
    struct stat program {};
    const QByteArray programPath = QFile::encodeName(root + QStringLiteral("/bin/kestrovan"));
    const bool runnable = ::lstat(programPath.constData(), &program) == 0 && S_ISREG(program.st_mode) &&
                          (program.st_mode & S_IXUSR) != 0;
    if (!runnable || !isRealHandoffFolder(root + QStringLiteral("/bin")) || !isRealHandoffFolder(root + QStringLiteral("/share")) ||
        !isRealHandoffFolder(root + QStringLiteral("/share/kestrovan")) || !treeHoldsOnlyInstallEntries(root, 0))
        throw UnsafeUpdateArchive(kNoAppInArchive);
    // Without the marker the tree would be the last one the updater could ever replace.
    if (!isPlainFile(root + QStringLiteral("/share/kestrovan/") + QLatin1String(kInstallTreeMarker)) || !isDedicatedInstallTree(root))
        throw UnsafeUpdateArchive(kNoAppInArchive);
    return root;
}

QString TreeInstallerHandoff::replaceableInstallRoot(const QString& root, const QString& runningExecutable) {
    if (root.isEmpty()) return {};
    const QString installed = QFileInfo(root + QStringLiteral("/bin/kestrovan")).canonicalFilePath();
    const QString running = QFileInfo(runningExecutable).canonicalFilePath();
    if (installed.isEmpty() || installed != running) return {};
    if (!isPlainFile(root + QStringLiteral("/share/kestrovan/") + QLatin1String(kInstallTreeMarker))) return {};
    if (!isDedicatedInstallTree(root)) return {};
    return QFileInfo(root).canonicalFilePath();
}

QCoro::Task<void> InstallerHandoff::sweepLeftovers(QString) { co_return; }

QCoro::Task<void> TreeInstallerHandoff::sweepLeftovers(QString updatesDirectory) {
    try {
        const qint64 nowMs = QDateTime::currentMSecsSinceEpoch();
        QCoro::Task<int> sweeping = runOnWorker([updatesDirectory, nowMs] {
            // A folder younger than an hour may belong to a hand-off of another window running now.
            for (const QFileInfo& entry : QDir(updatesDirectory).entryInfoList({QStringLiteral("staging-*"), QStringLiteral("mount-*")},
                                                                              QDir::Dirs | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot)) {
                if (entry.isSymLink() || !isRealHandoffFolder(entry.filePath())) continue;
                if (nowMs - entry.lastModified().toMSecsSinceEpoch() < 3'600'000) continue;
                CrashReportingPreference::removeFolderOrLink(entry.filePath());
            }
            return 0;
        });
        co_await sweeping;
        const QString root = replaceableInstallRoot(
            options_.installRoot.isEmpty() ? installPrefixPath() : options_.installRoot,
            options_.runningExecutable.isEmpty() ? QStringLiteral("/proc/self/exe") : options_.runningExecutable);
        if (root.isEmpty()) co_return;
        const QString helper = options_.helperProgram.isEmpty() ? installLibexecDirPath() + QStringLiteral("/kestrovan-update-helper")
                                                                : options_.helperProgram;
        QCoro::Task<UntrackedChildResult> recovering = runUntrackedChild(
            helper, {QStringLiteral("--recover"), root, updatesDirectory + QStringLiteral("/installer-helper.log")},
            std::chrono::minutes(2));
        co_await recovering;
    } catch (...) {
        // Leftovers only take space; the next start tries again.
    }
}

QCoro::Task<void> TreeInstallerHandoff::run(QString installerPath, std::function<void(QString)> status,
                                            QString updatesDirectory) {
    status(QStringLiteral("Preparing installation…"));
    const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
    const QString staging = updatesDirectory + QStringLiteral("/staging-") + stamp;
    if (!ensurePrivateDirectory(staging)) throw std::runtime_error("Could not prepare the update's staging folder.");
    const QString logPath = updatesDirectory + QStringLiteral("/installer-helper.log");

    // Until the helper owns it, a failed hand-off takes its extracted tree away again: each attempt
    // would otherwise leave a whole install tree behind in the updates folder.
    std::exception_ptr failure;
    try {
        // The archive is read through before anything of it is written: an archive that would
        // unpack past the limit, or to more than the disk holds, never reaches it.
        const InstallerArchiveLimits limits = options_.archiveLimits;
        QCoro::Task<InstallerArchiveListing> listing =
            runOnWorker([installerPath, limits] { return listInstallerArchive(installerPath, limits); });
        const InstallerArchiveListing listed = co_await listing;
        struct statvfs disk {};
        if (::statvfs(QFile::encodeName(staging).constData(), &disk) == 0) {
            const qint64 freeBytes = qint64(disk.f_bavail) * qint64(disk.f_frsize);
            const qint64 neededBytes = listed.unpackedBytes + listed.entries * 4096 + 64LL * 1024 * 1024;
            if (freeBytes < neededBytes)
                throw std::runtime_error(QStringLiteral("There is not enough free disk space to unpack the update (it needs %1 MB).")
                                             .arg((neededBytes + 1024 * 1024 - 1) / (1024 * 1024))
                                             .toStdString());
        }
        QCoro::Task<UntrackedChildResult> extracting = runUntrackedChild(
            QStringLiteral("tar"), {QStringLiteral("-xzf"), installerPath, QStringLiteral("-C"), staging, QStringLiteral("--no-same-owner")},
            options_.extractLimit);
        const UntrackedChildResult extracted = co_await extracting;
        // tar's own words are for the log: the user reads that the archive is no update.
        if (extracted.timedOut || extracted.exitCode != 0) {
            qWarning().noquote() << "the update archive" << installerPath << "did not unpack:" << extracted.errorOutput.trimmed();
            throw std::runtime_error("The update archive could not be unpacked: it is damaged or no update of Kestrovan.");
        }
        const QString stagedTree = stagedInstallTree(staging);

        const QString root = replaceableInstallRoot(
            options_.installRoot.isEmpty() ? installPrefixPath() : options_.installRoot,
            options_.runningExecutable.isEmpty() ? QStringLiteral("/proc/self/exe") : options_.runningExecutable);
        if (root.isEmpty()) throw std::runtime_error("Could not determine the running Kestrovan install location.");
        const QString parent = handoffFolderOf(root);
        const bool writable = options_.canWrite ? options_.canWrite(parent)
                                                : ::access(QFile::encodeName(parent).constData(), W_OK) == 0;
        if (!writable)
            throw std::runtime_error("Kestrovan is installed in a folder you cannot change. Please install the update by hand.");

        // The helper runs from the updates folder: the install it replaces is where it came from.
        const QString helperSource = options_.helperProgram.isEmpty()
                                         ? installLibexecDirPath() + QStringLiteral("/kestrovan-update-helper")
                                         : options_.helperProgram;
        const QString helper = updatesDirectory + QStringLiteral("/installer-helper");
        try {
            removeFileIfPresent(helper);
            copyFileDurably(helperSource, helper);
            if (!QFile::setPermissions(helper, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner))
                throw std::runtime_error("permissions");
        } catch (const std::exception&) {
            throw std::runtime_error("Could not prepare the installer helper.");
        }
        status(QStringLiteral("Relaunching Kestrovan…"));
        startHelperDetached(helper, {QString::number(::getpid()), stagedTree, root, logPath});
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        CrashReportingPreference::removeFolderOrLink(staging);
        std::rethrow_exception(failure);
    }
    co_await QCoro::sleepFor(options_.settleDelay);
}

}  // namespace kestrovan
