#pragma once

#include "app/util/process_table.h"

#include <qcoro/qcorotask.h>
#include <QMap>
#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <vector>

namespace kestrovan {

// Who started a long-running child; cancelling an export kills only `exportRun` children.
enum class SubprocessTag { exportRun, stitch, telemetry, waveform, standinEncode };

QString toName(SubprocessTag tag);  // exportRun is named "export", standinEncode "standin-encode"

// Reported for a tracked child that ended with a non-zero exit code.
class ChildProcessFailure : public std::runtime_error {
public:
    ChildProcessFailure() : std::runtime_error("Child process failed") {}
};

// What `start` needs besides the program: extra environment, whether an unexpected exit is
// reported, and the folder to run in.
struct SubprocessOptions {
    QMap<QString, QString> environment;
    bool reportFailure = true;
    std::optional<QString> workingDirectory;
};

// The operating-system calls of a tree kill, replaceable in tests.
struct ProcessControl {
    std::function<std::optional<ProcessTable>()> readProcessTable;
    std::function<void(qint64 pid, int signal)> sendSignal;
    std::function<void(qint64 pgid, int signal)> sendGroupSignal;

    static ProcessControl system();
};

// Starts long-running children and kills them as whole process trees, by tag or at quit.
// Lives on the UI thread; child exits arrive there through QProcess signals.
class SubprocessRegistry : public QObject {
    Q_OBJECT
public:
    explicit SubprocessRegistry(ProcessControl control = ProcessControl::system(), QObject* parent = nullptr);
    ~SubprocessRegistry() override;

    static SubprocessRegistry& instance();

    // Starts `executable` directly (no shell) in a process group of its own, with the parent's
    // environment plus `options.environment`, and tracks it under `tag`. Throws
    // std::logic_error "Cannot start subprocess while app is shutting down" once quitting has
    // begun, and std::runtime_error with the system's text when the program cannot start.
    // The caller shares the process: it reads the output and waits for the exit.
    std::shared_ptr<QProcess> start(const QString& executable, const QStringList& arguments, SubprocessTag tag,
                                    const SubprocessOptions& options = {});

    // Registers a started process. While quitting, it is killed instead and not tracked.
    void track(const std::shared_ptr<QProcess>& process, bool reportFailure, SubprocessTag tag);

    // Kills the trees of the tracked children with `tag` (every tag when none), one after another.
    // Leaves the registry able to start children again.
    QCoro::Task<void> killTagged(std::optional<SubprocessTag> tag = std::nullopt);

    // Kills one process tree: INT to the root, TERM to the tree deepest first, KILL to what is left.
    QCoro::Task<void> killTree(std::shared_ptr<QProcess> process);

    // The descendants of `pid` now, children before grandchildren.
    QList<qint64> descendantPids(qint64 pid);

    // Kills the media service processes left behind by killed children.
    void sweepOrphans();

    // Sends `signal`, ignoring every failure.
    void signal(qint64 pid, int signal);

    // Enters the quitting state for good and kills every tracked tree; a second call only kills
    // what is tracked.
    QCoro::Task<void> shutdown();

    bool isShuttingDown() const { return shuttingDown_; }
    int trackedCount() const { return int(tracked_.size()); }
    QList<std::shared_ptr<QProcess>> trackedProcesses(std::optional<SubprocessTag> tag = std::nullopt) const;

    // The ids of "pid ppid comm" lines naming a media service process whose parent id is in
    // `killedPids`.
    static QList<qint64> orphanServicePids(const QStringList& lines, const std::set<qint64>& killedPids);

    struct TrackedChild {
        std::shared_ptr<QProcess> process;
        SubprocessTag tag;
        bool reportFailure;
    };
    // Stops tracking a child whose caller has seen it end; answers what was tracked, if anything.
    std::optional<TrackedChild> untrack(QProcess* process);

private:
    struct Identity {
        qint64 pid;
        quint64 startTime;
        auto operator<=>(const Identity&) const = default;
    };
    class TreeKill;

    void watchExit(QProcess* process);
    std::optional<ProcessTable> readTable();
    void pruneKilled(const ProcessTable& table);

    ProcessControl control_;
    std::vector<TrackedChild> tracked_;
    std::set<Identity> killedPids_;
    bool shuttingDown_ = false;
    // Cleared when the registry goes away, so kills still waiting on a timer stop there.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The quit sequence: awaits `onShutdown` (its failure is ignored), then shuts the registry down.
QCoro::Task<void> shutdownApp(std::function<QCoro::Task<void>()> onShutdown = {},
                              SubprocessRegistry& registry = SubprocessRegistry::instance());

}  // namespace kestrovan
