/*
 * Launches child processes, reports unexpected exits and takes down whole process trees. A started
 * child enters tracked_ and leaves it through untrack, called by its exit handlers or by a kill;
 * whoever removes the entry decides whether the exit is reported. Killing works from snapshots of
 * the process table: TreeKill collects descendants by pid and start time, escalates the signals
 * and notes the tree in killedPids_, from which sweepOrphans finds service processes whose parent
 * was killed. Kills are coroutines on the event loop, and the shared alive_ flag tells them after
 * a wait whether the registry still exists.
 */
#include "app/diagnostics/subprocess_registry.h"

#include "app/util/background_task.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/util/process_start_failure.h"
#include "app/util/stack_trace.h"

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>

namespace kestrovan {

using namespace std::chrono_literals;

// There is no default label, so a compiler that warns about unhandled enumerators points here when
// a tag is added. A value outside the enum gives a null string.
QString toName(SubprocessTag tag) {
    switch (tag) {
    case SubprocessTag::exportRun: return QStringLiteral("export");
    case SubprocessTag::stitch: return QStringLiteral("stitch");
    case SubprocessTag::telemetry: return QStringLiteral("telemetry");
    case SubprocessTag::waveform: return QStringLiteral("waveform");
    case SubprocessTag::standinEncode: return QStringLiteral("standin-encode");
    }
    return {};
}

namespace {

FailureOperation failureOperationFor(SubprocessTag tag) {
    switch (tag) {
    case SubprocessTag::exportRun: return FailureOperation::childExport;
    case SubprocessTag::stitch: return FailureOperation::childStitch;
    case SubprocessTag::telemetry: return FailureOperation::childTelemetry;
    case SubprocessTag::waveform: return FailureOperation::childWaveform;
    case SubprocessTag::standinEncode: return FailureOperation::childOther;
    }
    return FailureOperation::childOther;
}

// Ids 0 and 1 and negative ids address groups or every process: never a target.
bool signallable(qint64 pid) { return pid > 1; }

}  // namespace

ProcessControl ProcessControl::system() {
    return {
        .readProcessTable = [] { return kestrovan::readProcessTable(); },
        .sendSignal = [](qint64 pid, int signal) { ::kill(pid_t(pid), signal); },
        .sendGroupSignal = [](qint64 pgid, int signal) { ::killpg(pid_t(pgid), signal); },
    };
}

// One tree kill. Ids are only signalled while the live table still shows them with the start
// time recorded when they were found, so a recycled id is never hit; the root is signalled only
// while its QProcess has not reaped it, which keeps its id (and so its group id) ours.
class SubprocessRegistry::TreeKill {
public:
    // The pid is saved now because QProcess answers 0 once the child has ended, while the group
    // signal still needs the id.
    TreeKill(SubprocessRegistry& registry, std::shared_ptr<QProcess> process)
        : registry_(registry), process_(std::move(process)), rootPid_(process_->processId()) {}

    bool rootUnreaped() const { return process_->state() != QProcess::NotRunning; }

    // Reads the table now, forgets members that are gone and adds the descendants found now.
    std::optional<ProcessTable> refresh() {
        auto table = registry_.readTable();
        if (!table) return std::nullopt;
        std::erase_if(members_, [&](const Identity& member) { return !isAlive(*table, member); });
        QList<qint64> starts;
        // Once the root is reaped its pid may name a stranger, so the walk then starts from the
        // known members alone. They are starting points in any case, because a member reparented
        // away from the root takes its own children with it.
        if (rootUnreaped()) {
            starts.append(rootPid_);
            if (const auto root = findProcess(*table, rootPid_)) registry_.killedPids_.insert({root->pid, root->startTime});
        }
        for (const Identity& member : members_) starts.append(member.pid);
        for (qint64 start : starts) {
            for (qint64 pid : kestrovan::descendantPids(*table, start)) {
                const auto entry = findProcess(*table, pid);
                if (!entry || pid == rootPid_) continue;
                const Identity identity{entry->pid, entry->startTime};
                if (std::find(members_.begin(), members_.end(), identity) != members_.end()) continue;
                members_.push_back(identity);
                registry_.killedPids_.insert(identity);
            }
        }
        return table;
    }

    void signalRoot(int signal) {
        if (rootUnreaped()) registry_.signal(rootPid_, signal);
    }

    void signalMembers(const ProcessTable& table, int signal, bool deepestFirst) {
        // A copy is reversed, so members_ keeps its discovery order. For a root 100 with child 101
        // and grandchild 102, members_ is 101, 102, and the deepest-first signals go to 102, then
        // 101.
        std::vector<Identity> order = members_;
        if (deepestFirst) std::reverse(order.begin(), order.end());
        for (const Identity& member : order)
            if (isAlive(table, member)) registry_.signal(member.pid, signal);
    }

    // The process group catches members that left the tree (reparented after their parent
    // died) as long as it still holds a process known to be ours.
    void signalGroup(const ProcessTable& table, int signal) {
        if (!signallable(rootPid_)) return;
        // The group id equals the root's pid because start puts the child in a group of its own.
        // If root 100 is reaped and member 102 is still in group 100 with its recorded start time,
        // the group is signalled; with no such process the number might belong to others, and
        // nothing is sent.
        const bool holdsTreeProcess = std::any_of(table.begin(), table.end(), [&](const ProcessEntry& entry) {
            if (entry.pgrp != rootPid_) return false;
            if (entry.pid == rootPid_) return rootUnreaped();
            return std::find(members_.begin(), members_.end(), Identity{entry.pid, entry.startTime}) != members_.end();
        });
        if (!holdsTreeProcess) return;
        try {
            registry_.control_.sendGroupSignal(rootPid_, signal);
        } catch (...) {
        }
    }

    QCoro::Task<bool> waitForRootExit(std::chrono::milliseconds timeout) {
        if (!rootUnreaped()) co_return true;
        co_return co_await qCoro(process_.get()).waitForFinished(timeout);
    }

private:
    static bool isAlive(const ProcessTable& table, const Identity& member) {
        const auto entry = findProcess(table, member.pid);
        return entry && entry->startTime == member.startTime;
    }

    SubprocessRegistry& registry_;
    std::shared_ptr<QProcess> process_;
    qint64 rootPid_;
    std::vector<Identity> members_;  // in discovery order
};

SubprocessRegistry::SubprocessRegistry(ProcessControl control, QObject* parent) : QObject(parent), control_(std::move(control)) {}

SubprocessRegistry::~SubprocessRegistry() {
    *alive_ = false;
    // The exit handlers use this registry's members, so they are detached before those are
    // destroyed. A child its caller still holds keeps running.
    for (const TrackedChild& child : tracked_) child.process->disconnect(this);
}

SubprocessRegistry& SubprocessRegistry::instance() {
    static SubprocessRegistry* registry = new SubprocessRegistry;  // lives until the process ends
    return *registry;
}

std::shared_ptr<QProcess> SubprocessRegistry::start(const QString& executable, const QStringList& arguments, SubprocessTag tag,
                                                    const SubprocessOptions& options) {
    if (shuttingDown_) throw std::logic_error("Cannot start subprocess while app is shutting down");
    // Deleted from the event loop: the last owner may let go inside one of the process's own signals.
    std::shared_ptr<QProcess> process(new QProcess, [](QProcess* p) { p->deleteLater(); });
    process->setProgram(executable);
    process->setArguments(arguments);
    if (!options.environment.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (auto it = options.environment.cbegin(); it != options.environment.cend(); ++it) environment.insert(it.key(), it.value());
        process->setProcessEnvironment(environment);
    }
    if (options.workingDirectory) process->setWorkingDirectory(*options.workingDirectory);
    // A group of its own lets a tree kill reach members that were reparented after their parent died.
    process->setChildProcessModifier([] { ::setpgid(0, 0); });
    process->start();
    // Blocks without a time limit until the program runs or fails. Throwing here comes before
    // track, so a failed start never enters tracked_ and is not reported as an exit.
    if (!process->waitForStarted(-1)) throw ProcessStartFailure(process->errorString(), processStartErrorCode(*process));
    track(process, options.reportFailure, tag);
    return process;
}

void SubprocessRegistry::track(const std::shared_ptr<QProcess>& process, bool reportFailure, SubprocessTag tag) {
    if (shuttingDown_) {
        // The coroutine takes its own shared_ptr, so the process object stays valid during the
        // kill even if the caller lets go.
        runInBackground(killTree(process), QStringLiteral("Stopping a child process started during shutdown"));
        return;
    }
    tracked_.push_back({process, tag, reportFailure});
    watchExit(process.get());
}

void SubprocessRegistry::watchExit(QProcess* process) {
    // The lambda holds a raw pointer: a shared_ptr stored in the process's own connection would
    // make the process keep itself alive.
    connect(process, &QProcess::finished, this, [this, process](int exitCode, QProcess::ExitStatus status) {
        // No entry means the other handler or a kill took it first, so one tracked child gives at
        // most one report. The returned copy also keeps the process alive while this handler runs.
        const auto child = untrack(process);
        if (!child || shuttingDown_ || !child->reportFailure) return;
        // A child ended by a signal has no exit code of its own; it counts as the negative signal number.
        const int code = status == QProcess::CrashExit ? -exitCode : exitCode;
        // A crash exit with exitCode 9 gives -9 and is reported, a normal exit with 3 gives 3, and
        // 0 stays quiet.
        if (code == 0) return;
        FailureDetails details;
        details.exitCode = code;
        CrashReporting::instance().captureFailure(std::make_exception_ptr(ChildProcessFailure()), currentStackTrace(),
                                                  failureOperationFor(child->tag), details);
    });
    // QProcess reports a lost wait on the child as an unknown error.
    connect(process, &QProcess::errorOccurred, this, [this, process](QProcess::ProcessError error) {
        // A crash also raises an error here, but finished follows it and still needs the tracked
        // entry for its report.
        if (error != QProcess::UnknownError) return;
        const auto child = untrack(process);
        if (!child || shuttingDown_ || !child->reportFailure) return;
        CrashReporting::instance().captureFailure(
            std::make_exception_ptr(std::runtime_error(("Waiting for a child process failed: " + process->errorString()).toStdString())),
            currentStackTrace(), FailureOperation::childOther);
    });
}

std::optional<SubprocessRegistry::TrackedChild> SubprocessRegistry::untrack(QProcess* process) {
    const auto it = std::find_if(tracked_.begin(), tracked_.end(), [process](const TrackedChild& c) { return c.process.get() == process; });
    if (it == tracked_.end()) return std::nullopt;
    TrackedChild child = *it;
    tracked_.erase(it);
    return child;
}

QList<std::shared_ptr<QProcess>> SubprocessRegistry::trackedProcesses(std::optional<SubprocessTag> tag) const {
    QList<std::shared_ptr<QProcess>> result;
    for (const TrackedChild& child : tracked_)
        if (!tag || child.tag == *tag) result.append(child.process);
    return result;
}

QCoro::Task<void> SubprocessRegistry::killTagged(std::optional<SubprocessTag> tag) {
    // A snapshot, because tracked_ changes while the loop waits, as children end or new ones
    // start. Children started after this point are left alone by this call.
    const QList<std::shared_ptr<QProcess>> targets = trackedProcesses(tag);
    if (targets.isEmpty()) co_return;
    const auto alive = alive_;
    for (const auto& process : targets) {
        // Untracked first, so the exit that the kill causes is never reported.
        if (untrack(process.get())) co_await killTree(process);
        if (!*alive) co_return;
    }
    sweepOrphans();
}

// SIGINT goes out at once and SIGTERM after 150 ms; then come 200 ms and up to 400 ms more for the
// root, so SIGKILL follows after about 750 ms at most if the event loop is not held up. The waits
// leave that loop running, which lets QProcess notice the exit; from then on signalRoot does
// nothing.
QCoro::Task<void> SubprocessRegistry::killTree(std::shared_ptr<QProcess> process) {
    // A reaped child's id may already belong to someone else: it is never signalled again.
    if (!process || process->state() == QProcess::NotRunning) co_return;
    const auto alive = alive_;
    TreeKill tree(*this, process);
    // Taken before the first signal, while the descendants are still linked to the root. Once
    // parents die their children are reparented, and a walk from the root would miss them.
    tree.refresh();

    tree.signalRoot(SIGINT);
    co_await QCoro::sleepFor(150ms);
    if (!*alive) co_return;

    if (const auto table = tree.refresh()) {
        tree.signalMembers(*table, SIGTERM, true);
        tree.signalRoot(SIGTERM);
        tree.signalGroup(*table, SIGTERM);
    } else {
        // Without a table no member can be verified, but the root can: while QProcess has not
        // reaped it, its pid is still the child's.
        tree.signalRoot(SIGTERM);
    }
    co_await QCoro::sleepFor(200ms);
    if (!*alive) co_return;
    // Swept now, while killed parents may still be in the table, since reading the table forgets
    // those that are gone.
    sweepOrphans();

    const bool exited = co_await tree.waitForRootExit(400ms);
    if (!*alive) co_return;
    if (!exited) tree.signalRoot(SIGKILL);

    // Members found before and children that appeared meanwhile.
    if (const auto table = tree.refresh()) {
        tree.signalMembers(*table, SIGKILL, false);
        tree.signalGroup(*table, SIGKILL);
    }
    sweepOrphans();
}

QList<qint64> SubprocessRegistry::descendantPids(qint64 pid) {
    const auto table = readTable();
    return table ? kestrovan::descendantPids(*table, pid) : QList<qint64>{};
}

std::optional<ProcessTable> SubprocessRegistry::readTable() {
    std::optional<ProcessTable> table;
    try {
        table = control_.readProcessTable();
    } catch (...) {
        return std::nullopt;
    }
    // Each successful read drops killed processes that are gone, so killedPids_ can shrink in any
    // call that reads the table.
    if (table) pruneKilled(*table);
    return table;
}

void SubprocessRegistry::pruneKilled(const ProcessTable& table) {
    std::set<Identity> live;
    for (const ProcessEntry& entry : table) live.insert({entry.pid, entry.startTime});
    // The start time is compared as well, so a new process that got a killed one's pid is not
    // taken for a killed parent.
    std::erase_if(killedPids_, [&](const Identity& identity) { return !live.contains(identity); });
}

// For "812 640 VTDecoderXPCService" with 640 in killedPids the result holds 812; with another
// parent or another command the line is skipped. Lines without two leading ids, or with ids too
// large for qint64, are skipped too.
QList<qint64> SubprocessRegistry::orphanServicePids(const QStringList& lines, const std::set<qint64>& killedPids) {
    static const QRegularExpression leadingIds(QStringLiteral("^(\\d+)\\s+(\\d+)\\s+"));
    QList<qint64> result;
    for (const QString& raw : lines) {
        const QString line = raw.trimmed();
        if (line.isEmpty()) continue;
        if (!line.contains(QLatin1String("VTDecoderXPCService")) && !line.contains(QLatin1String("VTEncoderXPCService"))) continue;
        const auto match = leadingIds.match(line);
        if (!match.hasMatch()) continue;
        bool okPid = false, okParent = false;
        const qint64 pid = match.captured(1).toLongLong(&okPid);
        const qint64 parent = match.captured(2).toLongLong(&okParent);
        if (!okPid || !okParent) continue;
        if (killedPids.contains(parent)) result.append(pid);
    }
    return result;
}

void SubprocessRegistry::sweepOrphans() {
    if (killedPids_.empty()) return;
    const auto table = readTable();  // also forgets killed processes that are gone
    if (!table || killedPids_.empty()) return;
    std::set<qint64> killed;
    // Bare pids are enough here, because readTable has just matched killedPids_ against this same
    // table.
    for (const Identity& identity : killedPids_) killed.insert(identity.pid);
    QStringList lines;
    lines.reserve(table->size());
    for (const ProcessEntry& entry : *table) lines.append(QStringLiteral("%1 %2 %3").arg(entry.pid).arg(entry.ppid).arg(entry.comm));
    for (qint64 pid : orphanServicePids(lines, killed)) {
        signal(pid, SIGKILL);
        // The service now counts as a killed parent itself, so a later sweep can find services it
        // started.
        if (const auto entry = findProcess(*table, pid)) killedPids_.insert({entry->pid, entry->startTime});
    }
}

void SubprocessRegistry::signal(qint64 pid, int signal) {
    if (!signallable(pid)) return;
    try {
        control_.sendSignal(pid, signal);
    } catch (...) {
    }
}

QCoro::Task<void> SubprocessRegistry::shutdown() {
    if (shuttingDown_) {
        co_await killTagged();
        co_return;
    }
    // Set before the first wait: from here on start throws, track kills instead of registering,
    // and the exit handlers stop reporting.
    shuttingDown_ = true;
    const auto alive = alive_;
    co_await killTagged();
    co_await QCoro::sleepFor(300ms);  // children that were starting during the first pass
    if (!*alive) co_return;
    co_await killTagged();
    sweepOrphans();
}

QCoro::Task<void> shutdownApp(std::function<QCoro::Task<void>()> onShutdown, SubprocessRegistry& registry) {
    // The action may still start children, because the registry enters its quitting state only in
    // shutdown below. The function is a by-value parameter, so it lives in the coroutine frame
    // across the await.
    if (onShutdown) {
        try {
            co_await onShutdown();
        } catch (...) {
            // The quit goes on whatever the shutdown action did.
        }
    }
    co_await registry.shutdown();
}

}  // namespace kestrovan
