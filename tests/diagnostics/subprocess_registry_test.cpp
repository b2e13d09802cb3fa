/*
 * Runs the child process registry against real processes, mostly sleep and small sh scripts, and
 * checks both the signals it sends and what becomes of their targets. The fixture's registry works
 * on the real system through a layer that writes down table reads and signals in a shared log
 * before passing them on. Kills and shutdowns are coroutines that a test waits out with
 * waitForTask; exits and output arrive through Qt events, so a test pumps the event loop before it
 * looks at them. The last tests need no processes: they feed made-up lines and tables to the
 * parsing and tree functions.
 */
#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/wait_for_task.h"

#include <qcoro/qcoroprocess.h>
#include <qcoro/qcorotimer.h>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#include <csignal>

using namespace kestrovan;
using testkit::waitForTask;

namespace {

// The recording lambdas and the test hold the same log through a shared_ptr. Signals to a process
// group are kept apart from those to single pids, so a position in `sent` counts single-pid
// signals only.
struct SignalLog {
    QList<QPair<qint64, int>> sent;
    QList<QPair<qint64, int>> groups;
    int tableReads = 0;

    // Keeps the sending order, so a test can compare the result with a whole escalation. With (7,
    // INT), (8, TERM), (7, KILL) sent, signalsTo(7) gives {INT, KILL}.
    QList<int> signalsTo(qint64 pid) const {
        QList<int> result;
        for (const auto& [target, sig] : sent)
            if (target == pid) result.append(sig);
        return result;
    }
    // Position of the first `sig` sent to `pid`, or -1.
    qsizetype indexOf(qint64 pid, int sig) const { return sent.indexOf(qMakePair(pid, sig)); }
};

// The real system, with every table read and signal recorded.
ProcessControl recordingControl(const std::shared_ptr<SignalLog>& log) {
    const ProcessControl system = ProcessControl::system();
    // The lambdas hold `log` and `system` by value because they outlive this function. Each one
    // records before it passes the call on, so the log shows the order of the attempts, whatever
    // becomes of them.
    return {
        .readProcessTable = [log, system] { ++log->tableReads; return system.readProcessTable(); },
        .sendSignal = [log, system](qint64 pid, int sig) { log->sent.append({pid, sig}); system.sendSignal(pid, sig); },
        .sendGroupSignal = [log, system](qint64 pgid, int sig) { log->groups.append({pgid, sig}); system.sendGroupSignal(pgid, sig); },
    };
}

// Alive means present and not a zombie (a container's pid 1 may never reap orphans).
bool isAlive(qint64 pid) {
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may hold a ')' itself, so only the last one ends
    // it; the state letter comes two characters later. In "12 (a) b) Z 1" the last ')' is at index
    // 8 and the 'Z' at index 10. Empty or cut-off text fails the length checks and counts as not
    // alive.
    const qsizetype close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text[close + 2] != 'Z';
}

// Running out of time is not reported: the function just returns, so a caller has to assert the
// condition afterwards. `done` is asked first, which means that no event is handled if it already
// holds. The short sleep keeps the loop from spinning, since processEvents returns at once when
// nothing is pending.
void pumpUntil(const std::function<bool()>& done, int timeoutMs = 10000) {
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < timeoutMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
}

// If the process has already ended, the pump returns without handling any event; the extra round
// makes sure that one is always run, so that pending notifications get delivered.
void waitForExit(const std::shared_ptr<QProcess>& process) {
    pumpUntil([&] { return process->state() == QProcess::NotRunning; });
    QCoreApplication::processEvents();
}

class SubprocessRegistryTest : public ::testing::Test {
protected:
    // Takes down whatever a test left running, also when an ASSERT ended it early. It runs before
    // the fixture's members are destroyed, so the log and the directory still exist.
    void TearDown() override { waitForTask(registry.killTagged()); }

    // The file gets no execute permission, so scripts are started as an argument to sh, never by
    // their own path.
    QString writeScript(const QString& name, const QString& body) {
        const QString path = dir.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(body.toUtf8());
        return path;
    }

    // A file that the members of a test tree write; each member has its own, since appends of
    // several processes to one file may interleave.
    QString memberFile(const QString& role, const QString& kind) {
        // A file that is missing or still empty gives an empty string, which lets callers poll
        // before the member has written anything. As a pid it converts to 0 and counts as not
        // there yet.
        QFile file(dir.filePath(role + "." + kind));
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()).trimmed() : QString();
    }

    // Pids of the members of a test tree, by role, once all have set their traps.
    QMap<QString, qint64> waitForPids(const QStringList& roles) {
        QMap<QString, qint64> pids;
        // On a timeout the map holds only the roles seen so far, so callers must check its size
        // before they use the pids.
        pumpUntil([&] {
            for (const QString& role : roles)
                if (const qint64 pid = memberFile(role, "pid").toLongLong()) pids[role] = pid;
            return pids.size() == roles.size();
        });
        return pids;
    }

    // parent -> child -> grandchild; each logs the signals it traps and exits on TERM. Short
    // foreground sleeps keep a trap from waiting behind a long one; the members write nowhere
    // else, since the pipes to the test close when the root exits.
    std::shared_ptr<QProcess> startLoggingTree(SubprocessTag tag = SubprocessTag::exportRun) {
        // All three members run this one script: $1 is the own role, $2 the next and $3 the one
        // after. The parent starts "child grandchild", the child starts "grandchild" with nothing
        // behind it, and the grandchild has an empty `next` and starts no one. The pid file is
        // written after the traps are set, so a visible pid means that signals will be logged. INT
        // is logged without leaving, so it takes a TERM to end a member.
        const QString member = QStringLiteral(R"(exec >/dev/null 2>&1
role=$1; next=$2
trap 'echo INT >> "%1/$role.log"' INT
trap 'echo TERM >> "%1/$role.log"; exit 0' TERM
echo $$ > "%1/$role.pid"
[ -n "$next" ] && sh "%1/member.sh" "$next" "$3" &
while :; do sleep 0.05; done
)").arg(dir.path());
        writeScript("member.sh", member);
        return registry.start("sh", {dir.filePath("member.sh"), "parent", "child", "grandchild"}, tag);
    }

    QTemporaryDir dir;
    testkit::FakeCrashReporting crashReporting;
    std::shared_ptr<SignalLog> log = std::make_shared<SignalLog>();
    // Declared last, so it is destroyed first, while the log, the crash reporting and the
    // directory are still there.
    SubprocessRegistry registry{recordingControl(log)};
};

}  // namespace

TEST_F(SubprocessRegistryTest, StartsTheProgramDirectlyInItsOwnGroupWithTheExtraEnvironment) {
    qputenv("KESTROVAN_INHERITED", "from-parent");
    auto process = registry.start("sh", {"-c", "echo \"$KESTROVAN_EXTRA|$KESTROVAN_INHERITED|$(pwd)\"; sleep 5"}, SubprocessTag::telemetry,
                                  {.environment = {{"KESTROVAN_EXTRA", "extra"}}, .reportFailure = false, .workingDirectory = dir.path()});
    pumpUntil([&] { return process->canReadLine(); });
    EXPECT_EQ(QString::fromUtf8(process->readLine()).trimmed(), "extra|from-parent|" + QDir(dir.path()).canonicalPath());
    EXPECT_EQ(registry.trackedCount(), 1);
    // The trailing sleep in the command keeps the child alive for this lookup. A pgrp equal to the
    // pid means that the child leads its own group, so a signal to that group does not reach the
    // test process.
    const auto self = findProcess(*readProcessTable(), process->processId());
    ASSERT_TRUE(self);
    EXPECT_EQ(self->pgrp, self->pid);

    // Arguments reach the program as they are: no shell reads them.
    auto echo = registry.start("/bin/echo", {"a; touch " + dir.filePath("injected")}, SubprocessTag::waveform);
    waitForExit(echo);
    EXPECT_EQ(QString::fromUtf8(echo->readAll()).trimmed(), "a; touch " + dir.filePath("injected"));
    EXPECT_FALSE(QFile::exists(dir.filePath("injected")));
}

TEST_F(SubprocessRegistryTest, AProgramThatCannotStartFailsAndIsNotTracked) {
    // Covers both ways to fail: a path that does not exist, and a file that exists but may not be
    // executed. Either must throw out of start, leaving no tracked entry and no crash report.
    const QString notExecutable = writeScript("plain.txt", "echo hi\n");
    for (const QString& program : {dir.filePath("missing-tool"), notExecutable}) {
        EXPECT_THROW(registry.start(program, {}, SubprocessTag::exportRun), std::runtime_error) << program.toStdString();
    }
    EXPECT_EQ(registry.trackedCount(), 0);
    EXPECT_TRUE(crashReporting.failures.isEmpty());
}

TEST_F(SubprocessRegistryTest, ReportsANonZeroExitOnceWithTheTagsOperation) {
    struct Case { int exitCode; bool reportFailure; SubprocessTag tag; std::optional<FailureOperation> reported; };
    const Case cases[] = {
        {1, true, SubprocessTag::exportRun, FailureOperation::childExport},
        {1, true, SubprocessTag::stitch, FailureOperation::childStitch},
        {3, true, SubprocessTag::telemetry, FailureOperation::childTelemetry},
        {1, true, SubprocessTag::waveform, FailureOperation::childWaveform},
        {0, true, SubprocessTag::exportRun, std::nullopt},
        {1, false, SubprocessTag::telemetry, std::nullopt},
    };
    for (const Case& c : cases) {
        // All cases share one failure list; without clearing it, the second case would count two
        // reports instead of one.
        crashReporting.failures.clear();
        auto process = registry.start("sh", {"-c", QStringLiteral("exit %1").arg(c.exitCode)}, c.tag, {.reportFailure = c.reportFailure});
        waitForExit(process);
        EXPECT_EQ(registry.trackedCount(), 0);
        ASSERT_EQ(crashReporting.failures.size(), c.reported ? 1 : 0) << c.exitCode << " " << toName(c.tag).toStdString();
        if (!c.reported) continue;
        EXPECT_EQ(crashReporting.failures[0].operation, *c.reported);
        EXPECT_EQ(crashReporting.failures[0].details.exitCode, c.exitCode);
        EXPECT_EQ(crashReporting.failures[0].message, "Child process failed");
    }
}

TEST_F(SubprocessRegistryTest, ALostWaitIsReportedAsChildOther) {
    auto process = registry.start("sleep", {"5"}, SubprocessTag::waveform);
    // The signal is emitted by hand while sleep is still running. The registry lets go of the
    // child at once, so TearDown would no longer reach it and the test has to kill it itself. The
    // waveform tag does not decide the operation here, unlike for a non-zero exit.
    emit process->errorOccurred(QProcess::UnknownError);
    EXPECT_EQ(registry.trackedCount(), 0);
    ASSERT_EQ(crashReporting.failures.size(), 1);
    EXPECT_EQ(crashReporting.failures[0].operation, FailureOperation::childOther);
    process->kill();
    waitForExit(process);
}

TEST_F(SubprocessRegistryTest, TreeKillInterruptsTheRootThenTerminatesDeepestFirst) {
    auto process = startLoggingTree();
    auto pids = waitForPids({"parent", "child", "grandchild"});
    ASSERT_EQ(pids.size(), 3);
    const qint64 parent = pids["parent"], child = pids["child"], grandchild = pids["grandchild"];
    // The parent has up to two direct children, the child member and its current short sleep, in
    // either order. Direct children come before deeper ones, so the child must be among the first
    // two.
    EXPECT_EQ(registry.descendantPids(parent).mid(0, 2).contains(child), true);

    waitForTask(registry.killTagged(SubprocessTag::exportRun));

    EXPECT_EQ(log->indexOf(parent, SIGINT), 0);
    EXPECT_EQ(log->signalsTo(child).value(0), SIGTERM);  // members get no INT
    // indexOf gives -1 for a signal that was never sent. Requiring the grandchild's position to be
    // above 0 and each later one to be larger therefore also proves that all three were sent.
    // Signals to the short sleeps may lie in between without harm.
    const auto termGrandchild = log->indexOf(grandchild, SIGTERM), termChild = log->indexOf(child, SIGTERM),
               termParent = log->indexOf(parent, SIGTERM);
    EXPECT_GT(termGrandchild, 0);
    EXPECT_LT(termGrandchild, termChild);
    EXPECT_LT(termChild, termParent);
    EXPECT_FALSE(log->signalsTo(parent).contains(SIGKILL));  // it left on TERM

    pumpUntil([&] { return !memberFile("child", "log").isEmpty() && memberFile("parent", "log").contains("TERM"); });
    // The group signal that follows may trap TERM a second time.
    EXPECT_EQ(memberFile("parent", "log").split('\n').mid(0, 2), (QStringList{"INT", "TERM"}));
    EXPECT_EQ(memberFile("child", "log").split('\n').value(0), "TERM");
    EXPECT_EQ(memberFile("grandchild", "log").split('\n').value(0), "TERM");
    pumpUntil([&] { return !isAlive(parent) && !isAlive(child) && !isAlive(grandchild); });
    for (qint64 pid : {parent, child, grandchild}) EXPECT_FALSE(isAlive(pid)) << pid;
    EXPECT_TRUE(crashReporting.failures.isEmpty());  // killed children are never reported
}

TEST_F(SubprocessRegistryTest, ARootThatIgnoresInterruptAndTerminateIsKilled) {
    // Ignored signals stay ignored in the children, so the whole tree withstands INT and TERM. The
    // three members are the inner sh, its sleep and the second sleep; the `; true` keeps the inner
    // shell from replacing itself with its sleep, which would leave only two.
    writeScript("stubborn.sh", QStringLiteral("trap '' INT TERM\nsh -c 'sleep 30; true' &\nsleep 30 &\nwait\n"));
    auto process = registry.start("sh", {dir.filePath("stubborn.sh")}, SubprocessTag::exportRun);
    const qint64 root = process->processId();
    pumpUntil([&] { return registry.descendantPids(root).size() >= 3; });
    // Taken before the kill, because once the root is gone its descendants can no longer be found
    // through it.
    const QList<qint64> members = registry.descendantPids(root);
    ASSERT_GE(members.size(), 3);

    waitForTask(registry.killTree(process));

    const QList<int> toRoot = log->signalsTo(root);
    EXPECT_EQ(toRoot, (QList<int>{SIGINT, SIGTERM, SIGKILL}));
    waitForExit(process);
    EXPECT_EQ(process->state(), QProcess::NotRunning);
    // SIGKILL is final but not instant.
    pumpUntil([&] { return std::none_of(members.begin(), members.end(), isAlive); });
    for (qint64 pid : members) EXPECT_FALSE(isAlive(pid)) << pid;
}

TEST_F(SubprocessRegistryTest, KillingOneTagLeavesTheOthersRunning) {
    auto exporting = registry.start("sleep", {"5"}, SubprocessTag::exportRun);
    auto telemetry = registry.start("sleep", {"5"}, SubprocessTag::telemetry);
    auto waveform = registry.start("sleep", {"5"}, SubprocessTag::waveform);
    waitForTask(registry.killTagged(SubprocessTag::exportRun));
    waitForExit(exporting);
    EXPECT_EQ(exporting->state(), QProcess::NotRunning);
    EXPECT_EQ(telemetry->state(), QProcess::Running);
    EXPECT_EQ(waveform->state(), QProcess::Running);
    EXPECT_EQ(registry.trackedCount(), 2);
}

TEST_F(SubprocessRegistryTest, KillingWithNothingTrackedReadsNoProcessTable) {
    waitForTask(registry.killTagged());
    waitForTask(registry.killTagged(SubprocessTag::waveform));
    EXPECT_EQ(log->tableReads, 0);
    EXPECT_TRUE(log->sent.isEmpty());
}

TEST_F(SubprocessRegistryTest, KillingEverythingLeavesStartWorking) {
    auto first = registry.start("sleep", {"5"}, SubprocessTag::exportRun);
    waitForTask(registry.killTagged());
    // Killing all tracked children is not a shutdown: the registry stays open, and the next start
    // must succeed.
    EXPECT_FALSE(registry.isShuttingDown());
    auto second = registry.start("sleep", {"5"}, SubprocessTag::exportRun);
    EXPECT_EQ(second->state(), QProcess::Running);
}

TEST_F(SubprocessRegistryTest, QuittingAwaitsTheShutdownActionThenRefusesNewChildren) {
    auto child = registry.start("sleep", {"5"}, SubprocessTag::exportRun);
    // Stays -1 if the action never gets to its end. The expected 0 means that it ran through
    // before the first signal went out; the sleep inside makes it suspend, so a shutdown that did
    // not await it would be noticed.
    int signalsWhenActionEnded = -1;
    auto action = [&]() -> QCoro::Task<void> {
        co_await QCoro::sleepFor(std::chrono::milliseconds(20));
        signalsWhenActionEnded = int(log->sent.size());
        throw std::runtime_error("cancelling the export failed");  // ignored
    };
    waitForTask(shutdownApp(action, registry));
    EXPECT_EQ(signalsWhenActionEnded, 0);
    EXPECT_FALSE(log->sent.isEmpty());
    waitForExit(child);
    EXPECT_EQ(child->state(), QProcess::NotRunning);
    EXPECT_TRUE(registry.isShuttingDown());
    EXPECT_TRUE(crashReporting.failures.isEmpty());

    const QString marker = dir.filePath("started");
    try {
        registry.start("touch", {marker}, SubprocessTag::waveform);
        ADD_FAILURE() << "started while shutting down";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "Cannot start subprocess while app is shutting down");
    }
    // Gives a wrongly started touch time to leave its file, so that the missing marker means
    // something.
    QThread::msleep(50);
    EXPECT_FALSE(QFile::exists(marker));
}

TEST_F(SubprocessRegistryTest, ASecondShutdownOnlyKillsWhatIsTracked) {
    // The coroutine runs up to its first suspension when called, so isReady tells right away
    // whether it paused. The first shutdown has to be finished before the second call, which is
    // expected to complete without suspending.
    auto first = registry.shutdown();
    EXPECT_FALSE(first.isReady());  // the first one pauses for children still starting
    waitForTask(std::move(first));
    auto second = registry.shutdown();
    EXPECT_TRUE(second.isReady());  // nothing tracked, no pause
    EXPECT_EQ(log->tableReads, 0);
}

TEST_F(SubprocessRegistryTest, AChildTrackedAfterShutdownBeganIsKilledAndNotReported) {
    waitForTask(registry.shutdown());
    auto late = std::make_shared<QProcess>();
    // Started directly, since the registry's own start throws by now. Tracking it with reporting
    // switched on must still kill it, drop it and report nothing.
    late->start("sleep", {"5"});
    ASSERT_TRUE(late->waitForStarted());
    registry.track(late, true, SubprocessTag::exportRun);
    EXPECT_EQ(registry.trackedCount(), 0);
    waitForExit(late);
    EXPECT_EQ(late->state(), QProcess::NotRunning);
    EXPECT_TRUE(crashReporting.failures.isEmpty());
}

TEST(SubprocessRegistryRecycledIds, AnIdWithAnotherStartTimeIsNeverSignalled) {
    testkit::FakeCrashReporting crashReporting;
    constexpr qint64 strangerPid = 4'000'000'000;  // beyond any real id
    auto log = std::make_shared<SignalLog>();
    qint64 rootPid = 0;
    int reads = 0;
    const ProcessControl system = ProcessControl::system();
    // The lambdas hold the test's variables by reference, so these must outlive the registry. It
    // also lets the table see the root's pid, which is assigned only after start returns.
    ProcessControl control{
        .readProcessTable =
            [&]() -> std::optional<ProcessTable> {
                auto table = system.readProcessTable();
                // First seen as the root's child; from the second read on, the id belongs to an
                // unrelated process that started later.
                if (reads++ == 0) table->append({strangerPid, rootPid, rootPid, 100, "ffmpeg"});
                else table->append({strangerPid, 1, strangerPid, 200, "unrelated"});
                return table;
            },
        .sendSignal = [&](qint64 pid, int sig) { log->sent.append({pid, sig}); if (pid != strangerPid) system.sendSignal(pid, sig); },
        .sendGroupSignal = [&](qint64 pgid, int sig) { log->groups.append({pgid, sig}); system.sendGroupSignal(pgid, sig); },
    };
    SubprocessRegistry registry(control);
    auto process = registry.start("sleep", {"5"}, SubprocessTag::exportRun);
    rootPid = process->processId();
    waitForTask(registry.killTagged());
    EXPECT_TRUE(log->signalsTo(strangerPid).isEmpty());
    EXPECT_FALSE(log->signalsTo(rootPid).isEmpty());
    for (const auto& group : log->groups) EXPECT_EQ(group.first, rootPid);
}

TEST(SubprocessRegistryOrphans, KillsOnlyMediaServicesWhoseParentWasKilled) {
    const QStringList lines = {
        "  501   300 /System/Library/Frameworks/VideoToolbox.framework/XPCServices/VTDecoderXPCService",
        "502 300 VTEncoderXPCService",
        "503 999 VTDecoderXPCService",      // another parent
        "504 300 ffmpeg",                   // not a media service
        "x505 300 VTDecoderXPCService",     // no leading ids
        "506\t300\tVTDecoderXPCService",
        "",
    };
    // The result follows the order of the lines, and 42, which is no line's parent, adds nothing.
    // Leading blanks, tabs and a full path before the service name are all accepted. With no
    // killed parents, even matching services are left alone.
    EXPECT_EQ(SubprocessRegistry::orphanServicePids(lines, {300, 42}), (QList<qint64>{501, 502, 506}));
    EXPECT_TRUE(SubprocessRegistry::orphanServicePids(lines, {}).isEmpty());
}

TEST(ProcessTable, ParsesStatLinesWhoseCommandNameHoldsBlanksAndParentheses) {
    // The name holds blanks, so splitting the whole line at blanks would shift the later fields by
    // two. Counted from the last ')', the state is field 3, the parent 1200 field 4, the group
    // field 5 and the start time 98765 field 22.
    const QByteArray stat = "1234 (we ird) (name) S 1200 1234 1234 0 -1 4194560 100 0 0 0 1 2 0 0 20 0 1 0 98765 1000 10";
    const auto entry = parseProcessStat(stat);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->pid, 1234);
    EXPECT_EQ(entry->comm, "we ird) (name");
    EXPECT_EQ(entry->ppid, 1200);
    EXPECT_EQ(entry->pgrp, 1234);
    EXPECT_EQ(entry->startTime, 98765u);
    EXPECT_FALSE(parseProcessStat("garbage"));
    // Has a proper name but ends long before the start time, so it is rejected rather than half
    // filled.
    EXPECT_FALSE(parseProcessStat("12 (x) S 1"));

    const ProcessTable table = {{10, 1, 10, 0, "a"}, {11, 10, 10, 0, "b"}, {12, 11, 10, 0, "c"}, {13, 10, 10, 0, "d"}, {14, 2, 14, 0, "e"}};
    // Goes level by level: 10 has the children 11 and 13, then 11 has 12, while 14 hangs under 2
    // and stays out. Read backwards, the list puts every descendant before its parent.
    EXPECT_EQ(descendantPids(table, 10), (QList<qint64>{11, 13, 12}));
    EXPECT_TRUE(descendantPids(table, 12).isEmpty());
}
