/*
 * Exercises the hand-off of an update to a separate helper process, using throwaway folders, real
 * tar archives and a test build of the helper. Small install trees are built whose program is a
 * shell script writing its version to a marker file, so a test can tell which tree was started.
 * SwapScene runs the helper directly on an installed and a staged tree, while HandoffScene drives
 * TreeInstallerHandoff from an archive through staging to the helper's start. The rest checks the
 * archive listing and its limits, and the mending of trees and folders that an interrupted run
 * left behind. Outcomes are read from exit codes, the helper's log, folder listings and version
 * files.
 */
#include "app/state/installer_handoff.h"

#include "app/state/installer_archive.h"

#include "tests/support/await_task.h"
#include "tests/support/wait_until.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

namespace kestrovan {
namespace {

// Stands in for the helper in the scenes and is also copied into a tree for the launcher test. The
// tests steer it through KESTROVAN_UPDATE_HELPER_* variables in its environment.
const QString kTestableHelper = QStringLiteral(KESTROVAN_BINARY_DIR "/tests/kestrovan-update-helper-testable");

// Creates the parent folders first, because opening a file for writing does not. Existing content
// is truncated, which lets a test overwrite a real archive with plain text. With no permissions
// given, the file keeps the mode it was created with. A failed open ends this function but not the
// calling test.
void writeHandoffFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {}) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
    file.close();
    if (permissions) file.setPermissions(permissions);
}

// An install tree whose editor writes its version to `launchedMarker` when started.
void makeInstallTree(const QString& root, const QString& version, const QString& launchedMarker, bool installed) {
    // The program is a script, so starting it needs the execute bit. The marker path is put in
    // single quotes to survive spaces in the temporary folder's name.
    writeHandoffFile(root + "/bin/kestrovan",
                     ("#!/bin/sh\necho " + version + " > '" + launchedMarker + "'\n").toUtf8(),
                     QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    writeHandoffFile(root + "/share/kestrovan/version.txt", version.toUtf8());
    writeHandoffFile(root + "/lib/libkestrovan.so.1", ("library " + version).toUtf8());
    // The link text is relative, so the link still resolves after the whole tree is renamed or
    // moved to another folder.
    QFile::link("libkestrovan.so.1", root + "/lib/libkestrovan.so");
    // This marker file sets an installed tree apart from a mere build tree: replaceableInstallRoot
    // and stagedInstallTree are both tested with and without it.
    if (installed) writeHandoffFile(root + "/share/kestrovan/install-tree", "");
}

// Every entry below `root` with its kind, mode and content, to compare a tree before and after.
QStringList treeListing(const QString& root) {
    QStringList lines;
    // Links are listed but not entered, since following them is not requested. System adds entries
    // such as broken links and pipes, which would otherwise be skipped.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info(path);
        QString line = QDir(root).relativeFilePath(path) + " " + QString::number(int(info.permissions()), 16);
        // Links are tested first because isFile() follows them, and a link to a library would then
        // be listed as a plain file. symLinkTarget() gives an absolute path, so two listings are
        // comparable when they were taken at the same root.
        if (info.isSymLink()) line += " -> " + info.symLinkTarget();
        else if (info.isFile()) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            line += " " + QString::fromUtf8(file.readAll());
        }
        lines.append(line);
    }
    // The iterator promises no order, so without sorting two equal trees could give different
    // lists.
    lines.sort();
    return lines;
}

// A file that cannot be opened reads as empty, which lets the polling tests call this before
// another process has created the file.
QByteArray readHandoffText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A folder with an installed v1 tree, a staged v2 tree and the helper's log.
struct SwapScene {
    SwapScene() {
        makeInstallTree(target(), "v1", launched(), true);
        makeInstallTree(staged(), "v2", launched(), false);
        // Taken once the installed tree is complete and before a helper runs, so failure tests can
        // compare modes, links and contents with this state.
        before = treeListing(target());
    }
    QString target() const { return dir.filePath("opt/kestrovan"); }
    // The tree sits one level below staging-1 because the helper is expected to remove that whole
    // folder, not just the tree inside it.
    QString staged() const { return dir.filePath("updates/staging-1/kestrovan"); }
    QString launched() const { return dir.filePath("launched.txt"); }
    QString log() const { return dir.filePath("updates/installer-helper.log"); }

    // Runs the helper against `parentPid` with the given test hooks; answers its exit code.
    int runHelper(qint64 parentPid, const QMap<QString, QString>& hooks = {}, const QString& stagedPath = QString()) {
        // Blocks until the helper ends, for at most 60 seconds. An empty stagedPath selects the
        // scene's own staged tree.
        QProcess helper;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("KESTROVAN_UPDATE_HELPER_ROUND_MS", "50");
        // Hooks go in after the defaults, so a hook with the same key replaces the shortened round
        // time.
        for (auto it = hooks.begin(); it != hooks.end(); ++it) environment.insert(it.key(), it.value());
        helper.setProcessEnvironment(environment);
        helper.start(kTestableHelper, {QString::number(parentPid), stagedPath.isEmpty() ? staged() : stagedPath, target(), log()});
        EXPECT_TRUE(helper.waitForStarted(10'000));
        // The event loop runs meanwhile, so an exited parent is reaped and no longer counts as running.
        EXPECT_TRUE(testkit::waitUntil([&] { return helper.state() == QProcess::NotRunning; }, 60'000));
        // A crash or a helper still running after the timeout must not pass for a result. The
        // value -1 differs from the codes the tests expect: 0, 2, 3 and 4.
        return helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    }
    QStringList leftovers() const {
        // The folder starts with a single entry, kestrovan. A result equal to that one name
        // therefore means that no visible moved-aside or incoming tree remains beside it.
        return QDir(dir.filePath("opt")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    }

    QTemporaryDir dir;
    QStringList before;
};

// A process that exits on its own after a short while, standing in for the editor.
struct ExitingParent {
    // Waiting for the start guarantees that processId() is a real process number when the caller
    // passes it to the helper.
    explicit ExitingParent(const char* seconds) {
        process.start("sleep", {seconds});
        EXPECT_TRUE(process.waitForStarted());
    }
    ~ExitingParent() {
        // Killing comes before waiting so that a 30 second sleep does not hold up the test. If the
        // process has already ended, neither call has anything left to do.
        process.kill();
        process.waitForFinished();
    }
    QProcess process;
};

TEST(UpdateHelper, ReplacesTheTreeAfterTheParentExitsAndRelaunches) {
    // Both passes must end in the same state and with the same log lines; the second one makes the
    // helper work as if exchanging two folders in one step were not available.
    for (const char* fault : {"", "noexchange"}) {
        SwapScene scene;
        ExitingParent parent("0.4");
        EXPECT_EQ(scene.runHelper(parent.process.processId(), {{"KESTROVAN_UPDATE_HELPER_FAULT", fault}}), 0) << fault;
        EXPECT_EQ(readHandoffText(scene.target() + "/share/kestrovan/version.txt"), "v2") << fault;
        // The relaunched program is a process of its own and may write its marker after the helper
        // has exited, so this polls. The newline comes from echo.
        EXPECT_TRUE(testkit::waitUntil([&] { return readHandoffText(scene.launched()) == "v2\n"; })) << fault;
        // Nothing of the old tree, the incoming copy or the staging folder is left behind.
        EXPECT_EQ(scene.leftovers(), QStringList{"kestrovan"}) << fault;
        // The staged tree's parent folder has to go too, although the helper was given the path of
        // the tree inside it.
        EXPECT_FALSE(QFileInfo::exists(scene.dir.filePath("updates/staging-1")));
        EXPECT_TRUE(QFileInfo(scene.target() + "/lib/libkestrovan.so").isSymLink());
        const QString log = QString::fromUtf8(readHandoffText(scene.log()));
        // Without the multiline option, ^ matches just at the start of the text, so the start
        // entry must be the first thing in the log.
        EXPECT_TRUE(log.contains(QRegularExpression(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d helper start parent=\d+ staged=)")))
            << log.toStdString();
        EXPECT_TRUE(log.contains(" swap ok (direct)\n")) << log.toStdString();
        EXPECT_TRUE(log.contains(" relaunched\n")) << log.toStdString();
    }
}

// Every way the helper gives up leaves the installed tree as it was and starts nothing.
TEST(UpdateHelper, FailuresLeaveTheInstalledTreeIntact) {
    struct Case {
        const char* name;
        const char* parentSeconds;
        QMap<QString, QString> hooks;
        bool stagedMissing;
        int exitCode;
        const char* logLine;
    };
    // The exit code tells the stages apart: 2 for a parent that does not exit, 3 for a missing
    // staged tree, 4 for a swap that fails at one of three points. In the first case the parent
    // sleeps for 30 seconds, far longer than three rounds of 50 ms.
    const Case cases[] = {
        {"parent stays", "30", {{"KESTROVAN_UPDATE_HELPER_WAIT_ROUNDS", "3"}}, false, 2, "parent still running after wait; aborting"},
        {"staged missing", "0.2", {}, true, 3, "staged app missing at "},
        {"exchange fails", "0.2", {{"KESTROVAN_UPDATE_HELPER_FAULT", "exchange"}}, false, 4, "swap failed"},
        {"placing fails", "0.2", {{"KESTROVAN_UPDATE_HELPER_FAULT", "place"}}, false, 4, "swap failed"},
        {"moving in fails", "0.2", {{"KESTROVAN_UPDATE_HELPER_FAULT", "movein"}}, false, 4, "swap failed"},
    };
    for (const Case& c : cases) {
        SwapScene scene;
        ExitingParent parent(c.parentSeconds);
        // The empty string makes runHelper fall back to the scene's staged tree; the missing case
        // names a path that was not created.
        const QString staged = c.stagedMissing ? scene.dir.filePath("updates/staging-1/none") : QString();
        EXPECT_EQ(scene.runHelper(parent.process.processId(), c.hooks, staged), c.exitCode) << c.name;
        EXPECT_EQ(treeListing(scene.target()), scene.before) << c.name;
        EXPECT_EQ(scene.leftovers(), QStringList{"kestrovan"}) << c.name;
        EXPECT_TRUE(readHandoffText(scene.log()).contains(c.logLine)) << c.name;
        // This has to come before the tree is started by hand below, because that run writes the
        // same marker file.
        EXPECT_FALSE(QFileInfo::exists(scene.launched())) << c.name;
        // The tree left in place still runs.
        EXPECT_EQ(QProcess::execute(scene.target() + "/bin/kestrovan", {}), 0);
        EXPECT_EQ(readHandoffText(scene.launched()), "v1\n") << c.name;
    }
}

TEST(TreeInstallerHandoff, AcceptsOnlyAnInstallTreeWithoutOutsideLinks) {
    struct Case {
        const char* name;
        // Fills an empty staging folder the way an extracted archive would look.
        std::function<void(const QString& staging)> build;
        bool accepted;
    };
    // Most refused cases start from this accepted tree and change one thing, so a refusal can be
    // traced to that change.
    const auto good = [](const QString& staging) { makeInstallTree(staging + "/kestrovan", "v2", "/dev/null", true); };
    // Links are judged by where they lead. From bin, ../lib/libkestrovan.so stays inside the tree;
    // from lib, ../../.. ends above the staging folder. The hidden climb needs real resolution:
    // read as text, here/lib/../.. shrinks to the tree itself, but here points to the tree, so
    // lib/../.. from there ends in the staging folder, outside it.
    const Case cases[] = {
        {"install tree", good, true},
        {"inner links", [&](const QString& s) { good(s); QFile::link("../lib/libkestrovan.so", s + "/kestrovan/bin/lib"); QFile::link("./bin", s + "/kestrovan/b"); }, true},
        {"two top folders", [&](const QString& s) { good(s); QDir().mkpath(s + "/other"); }, false},
        {"empty", [](const QString&) {}, false},
        {"no program", [&](const QString& s) { good(s); QFile::remove(s + "/kestrovan/bin/kestrovan"); }, false},
        {"program not executable", [&](const QString& s) { good(s); QFile::setPermissions(s + "/kestrovan/bin/kestrovan", QFile::ReadOwner); }, false},
        {"program is a link", [&](const QString& s) { good(s); QFile::remove(s + "/kestrovan/bin/kestrovan"); QFile::link("/bin/sh", s + "/kestrovan/bin/kestrovan"); }, false},
        {"no share folder", [&](const QString& s) { good(s); QDir(s + "/kestrovan/share").removeRecursively(); }, false},
        {"absolute link", [&](const QString& s) { good(s); QFile::link("/etc/passwd", s + "/kestrovan/lib/passwd"); }, false},
        {"climbing link", [&](const QString& s) { good(s); QFile::link("../../..", s + "/kestrovan/lib/up"); }, false},
        {"hidden climb", [&](const QString& s) { good(s); QFile::link(".", s + "/kestrovan/here"); QFile::link("here/lib/../..", s + "/kestrovan/up"); }, false},
        {"top is a link", [](const QString& s) { QTemporaryDir elsewhere; QFile::link("/usr", s + "/kestrovan"); }, false},
        // Without the marker no later update could replace the tree.
        {"no marker", [&](const QString& s) { good(s); QFile::remove(s + "/kestrovan/share/kestrovan/install-tree"); }, false},
        {"a pipe", [&](const QString& s) { good(s); ASSERT_EQ(::mkfifo(QFile::encodeName(s + "/kestrovan/lib/pipe").constData(), 0600), 0); }, false},
        {"a setuid program", [&](const QString& s) {
             good(s);
             // chmod is called directly because QFile's permission flags have no setuid bit. In
             // 04755 the leading 4 is that bit, and 755 are the ordinary permissions.
             ASSERT_EQ(::chmod(QFile::encodeName(s + "/kestrovan/bin/kestrovan").constData(), 04755), 0);
         }, false},
        {"a setgid folder", [&](const QString& s) {
             good(s);
             // The leading 2 is the setgid bit, here on a folder, so the check has to cover
             // folders as well as files.
             ASSERT_EQ(::chmod(QFile::encodeName(s + "/kestrovan/lib").constData(), 02755), 0);
         }, false},
        {"more than the editor's share", [&](const QString& s) { good(s); QDir().mkpath(s + "/kestrovan/share/applications"); }, false},
    };
    for (const Case& c : cases) {
        QTemporaryDir staging;
        c.build(staging.path());
        if (c.accepted) {
            // The accepted result is the path of the single top folder, not the staging folder
            // that was passed in.
            EXPECT_EQ(TreeInstallerHandoff::stagedInstallTree(staging.path()), staging.filePath("kestrovan")) << c.name;
        } else {
            try {
                TreeInstallerHandoff::stagedInstallTree(staging.path());
                // Reached when no exception was thrown. It records a failure and lets the
                // remaining cases run.
                ADD_FAILURE() << c.name << " was accepted";
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "Update archive did not contain a Kestrovan app.") << c.name;
            }
        }
    }
}

TEST(TreeInstallerHandoff, ReplacesOnlyTheRunningInstalledTree) {
    QTemporaryDir dir;
    makeInstallTree(dir.filePath("installed"), "v1", "/dev/null", true);
    makeInstallTree(dir.filePath("build"), "v1", "/dev/null", false);
    // The expected value is canonical because the function answers with links resolved, and the
    // temporary folder may itself lie behind a link.
    const QString installed = QFileInfo(dir.filePath("installed")).canonicalFilePath();
    EXPECT_EQ(TreeInstallerHandoff::replaceableInstallRoot(dir.filePath("installed"), dir.filePath("installed/bin/kestrovan")), installed);
    // An empty answer means the tree may not be replaced. The build tree lacks the marker, the
    // next call names a program from a different tree, and the last one has no root at all.
    EXPECT_EQ(TreeInstallerHandoff::replaceableInstallRoot(dir.filePath("build"), dir.filePath("build/bin/kestrovan")), "");
    EXPECT_EQ(TreeInstallerHandoff::replaceableInstallRoot(dir.filePath("installed"), dir.filePath("build/bin/kestrovan")), "");
    EXPECT_EQ(TreeInstallerHandoff::replaceableInstallRoot("", dir.filePath("installed/bin/kestrovan")), "");
    // A prefix shared with other programs (~/.local, /usr/local) is never swapped whole, marker or not.
    makeInstallTree(dir.filePath("prefix"), "v1", "/dev/null", true);
    // These folders are what makes the prefix shared: the tree is otherwise a complete one with
    // its marker. Note that share/Kestrovan differs from share/kestrovan by its capital letter.
    QDir().mkpath(dir.filePath("prefix/share/applications"));
    QDir().mkpath(dir.filePath("prefix/share/Kestrovan/projects"));
    EXPECT_EQ(TreeInstallerHandoff::replaceableInstallRoot(dir.filePath("prefix"), dir.filePath("prefix/bin/kestrovan")), "");
}

// An installer archive and an installed tree the test process pretends to run from.
struct HandoffScene {
    HandoffScene() {
        makeInstallTree(dir.filePath("opt/kestrovan"), "v1", dir.filePath("launched.txt"), true);
        makeInstallTree(dir.filePath("source/kestrovan"), "v2", dir.filePath("launched.txt"), true);
        // tar does not create the folder for its output file, so this must precede the packing.
        QDir().mkpath(updates());
        // With -C the entry names begin at kestrovan/, which gives the single top folder that
        // stagedInstallTree expects.
        EXPECT_EQ(QProcess::execute("tar", {"-czf", archive(), "-C", dir.filePath("source"), "kestrovan"}), 0);
    }
    QString updates() const { return dir.filePath("updates"); }
    QString archive() const { return dir.filePath("updates/kestrovan-1.5.0.tar.gz"); }
    TreeInstallerHandoff::Options options() const {
        // The canWrite function holds a pointer to this scene and reads the flag when called. A
        // test can therefore change writable after taking the options, but the scene must outlive
        // the hand-off.
        return {.installRoot = dir.filePath("opt/kestrovan"),
                .runningExecutable = dir.filePath("opt/kestrovan/bin/kestrovan"),
                .helperProgram = kTestableHelper,
                .canWrite = [this](const QString&) { return writable; },
                .settleDelay = std::chrono::milliseconds(50)};
    }
    // Returns the steps reported up to the end or the failure. On success *error is left
    // untouched, so callers pass in an empty string; exceptions outside std::runtime_error pass
    // through to the test.
    QStringList run(TreeInstallerHandoff::Options options, QString* error) {
        QStringList steps;
        TreeInstallerHandoff handoff(std::move(options));
        try {
            testkit::awaitTask(handoff.run(archive(), [&](QString step) { steps.append(step); }, updates()));
        } catch (const std::runtime_error& failure) {
            *error = QString::fromUtf8(failure.what());
        }
        return steps;
    }
    QTemporaryDir dir;
    bool writable = true;
};

TEST(TreeInstallerHandoff, StagesTheArchiveAndStartsTheHelper) {
    HandoffScene scene;
    // The helper waits for this very process, which keeps running: it gives up at once.
    qputenv("KESTROVAN_UPDATE_HELPER_WAIT_ROUNDS", "0");
    QString error;
    const QStringList steps = scene.run(scene.options(), &error);
    // The helper has inherited the variable by the time run() returns. Clearing it afterwards
    // keeps it from reaching helpers started by later tests in this process.
    qunsetenv("KESTROVAN_UPDATE_HELPER_WAIT_ROUNDS");
    EXPECT_EQ(error, "");
    EXPECT_EQ(steps, (QStringList{"Preparing installation…", "Relaunching Kestrovan…"}));
    const QStringList staging = QDir(scene.updates()).entryList({"staging-*"}, QDir::Dirs);
    ASSERT_EQ(staging.size(), 1);
    const QString stagingPath = scene.updates() + "/" + staging.first();
    // In Qt's permission flags the lowest hex digit is for others and the next for the group. The
    // mask 0x0077 thus picks out both, and a result of 0 means access for the owner alone.
    EXPECT_EQ(QFileInfo(stagingPath).permissions() & 0x0077, 0);
    EXPECT_EQ(readHandoffText(stagingPath + "/kestrovan/share/kestrovan/version.txt"), "v2");
    // The hand-off is expected to leave an executable helper in the updates folder, closed to
    // group and others like the staging folder.
    const QFileInfo helper(scene.updates() + "/installer-helper");
    EXPECT_TRUE(helper.isExecutable());
    EXPECT_EQ(int(helper.permissions() & 0x0077), 0);
    // The two paths are filled in by a single arg() call, so a percent sign followed by a digit in
    // the first path is not taken for a placeholder.
    const QString expectedStart = QStringLiteral("helper start parent=%1 staged=%2/kestrovan target=%3")
                                      .arg(::getpid())
                                      .arg(stagingPath, QFileInfo(scene.dir.filePath("opt/kestrovan")).canonicalFilePath());
    // The helper outlives run(), so the log is polled. Its closing entry is awaited first, as the
    // start entry checked next is then already written.
    ASSERT_TRUE(testkit::waitUntil([&] { return readHandoffText(scene.updates() + "/installer-helper.log").contains("aborting"); }));
    EXPECT_TRUE(readHandoffText(scene.updates() + "/installer-helper.log").contains(expectedStart.toUtf8()));
    EXPECT_EQ(readHandoffText(scene.dir.filePath("opt/kestrovan/share/kestrovan/version.txt")), "v1");
}

TEST(TreeInstallerHandoff, EachFailedStepHasItsMessage) {
    struct Case {
        const char* name;
        // Runs after the scene and its options exist but before the hand-off, and may change
        // either of them.
        std::function<void(HandoffScene&, TreeInstallerHandoff::Options&)> arrange;
        const char* message;
    };
    // Messages are compared by their beginning because the extraction error goes on with details
    // in brackets. The build tree case removes the marker from the installed tree, while the other
    // program case leaves that tree whole and moves the running program elsewhere.
    const Case cases[] = {
        {"not an archive", [](HandoffScene& s, auto&) { writeHandoffFile(s.archive(), "plain text"); }, "Failed to extract update ("},
        {"no app", [](HandoffScene& s, auto&) {
             QDir().mkpath(s.dir.filePath("empty/nothing"));
             QProcess::execute("tar", {"-czf", s.archive(), "-C", s.dir.filePath("empty"), "nothing"});
         }, "Update archive did not contain a Kestrovan app."},
        {"build tree", [](HandoffScene& s, auto&) { QFile::remove(s.dir.filePath("opt/kestrovan/share/kestrovan/install-tree")); },
         "Could not determine the running Kestrovan install location."},
        {"other program", [](HandoffScene& s, auto& o) { o.runningExecutable = s.dir.filePath("source/kestrovan/bin/kestrovan"); },
         "Could not determine the running Kestrovan install location."},
        {"read-only folder", [](HandoffScene& s, auto&) { s.writable = false; },
         "Kestrovan is installed in a folder you cannot change. Please install the update by hand."},
    };
    for (const Case& c : cases) {
        HandoffScene scene;
        TreeInstallerHandoff::Options options = scene.options();
        c.arrange(scene, options);
        QString error;
        scene.run(options, &error);
        EXPECT_TRUE(error.startsWith(c.message)) << c.name << ": " << error.toStdString();
        // The helper creates its log when it starts, so a missing log shows that the failure came
        // before that.
        EXPECT_FALSE(QFileInfo::exists(scene.updates() + "/installer-helper.log")) << c.name;
        // No extracted tree is left behind for the next attempt to pile onto.
        EXPECT_EQ(QDir(scene.updates()).entryList({"staging-*"}, QDir::AllEntries | QDir::Hidden), QStringList()) << c.name;
        EXPECT_EQ(readHandoffText(scene.dir.filePath("opt/kestrovan/share/kestrovan/version.txt")), "v1");
    }
}

// An archive without a Kestrovan tree is refused as an archive (so the update state removes it rather
// than hand it to the user), with its own reason.
TEST(TreeInstallerHandoff, AnArchiveWithoutAnAppIsRefused) {
    HandoffScene scene;
    QDir().mkpath(scene.dir.filePath("empty/nothing"));
    // Replaces the scene's good archive with a valid one whose single top folder is empty, so
    // extraction works and the check of its content has to refuse it.
    QProcess::execute("tar", {"-czf", scene.archive(), "-C", scene.dir.filePath("empty"), "nothing"});
    TreeInstallerHandoff handoff(scene.options());
    try {
        testkit::awaitTask(handoff.run(scene.archive(), [](QString) {}, scene.updates()));
        ADD_FAILURE() << "the archive was accepted";
    } catch (const UnsafeUpdateArchive& refused) {
        // The message alone is already covered above; what matters here is the exception's type.
        // This handler stands before std::exception because the first one that matches is used.
        EXPECT_STREQ(refused.what(), "Update archive did not contain a Kestrovan app.");
    } catch (const std::exception& other) {
        ADD_FAILURE() << "not refused as an archive: " << other.what();
    }
}

// An archive is read through before anything of it lands on the disk: one that unpacks past the
// limit (a small gzip bomb) or holds entries no install has is refused, and nothing is left behind.
TEST(InstallerArchive, ListingRefusesBombsAndForeignEntries) {
    struct Case {
        const char* name;
        std::function<void(const QString& tree)> arrange;
        // Placed ahead of the packing options. The pax case needs them for a 180 character file
        // name, which exceeds the 100 characters of a plain tar name field and so travels in an
        // extra header.
        QStringList tarOptions;
        const char* refusal;  // empty: accepted
    };
    const Case cases[] = {
        {"an install tree", [](const QString&) {}, {}, ""},
        {"many small files", [](const QString& t) {
             // Stays below both limits: 40 files of 1000 bytes are 40,000 bytes, and with the ten
             // entries of the base tree there are about 50 entries out of 200.
             for (int i = 0; i < 40; ++i) writeHandoffFile(t + QString("/share/kestrovan/f%1").arg(i), QByteArray(1000, 'a'));
         }, {}, ""},
        {"a gzip bomb", [](const QString& t) {
             QFile zeros(t + "/share/kestrovan/padding");
             ASSERT_TRUE(zeros.open(QIODevice::WriteOnly));
             // The 64 MiB are four times the 16 MiB limit set below, yet the packed file is small,
             // so the size of the archive itself would give no hint.
             ASSERT_TRUE(zeros.resize(64LL * 1024 * 1024));  // 64 MiB of zeros, a few hundred KB packed
         }, {}, "The update unpacks to more than"},
        {"too many entries", [](const QString& t) {
             // The files are empty, so it is their number that exceeds the limit: 300 against 200.
             // The refusal uses the same wording as for too many bytes.
             for (int i = 0; i < 300; ++i) writeHandoffFile(t + QString("/lib/e%1").arg(i), "");
         }, {}, "The update unpacks to more than"},
        {"a pipe", [](const QString& t) { ASSERT_EQ(::mkfifo(QFile::encodeName(t + "/lib/pipe").constData(), 0600), 0); }, {},
         "The update holds files an install of Kestrovan never has"},
        {"a setuid program", [](const QString& t) { ASSERT_EQ(::chmod(QFile::encodeName(t + "/bin/kestrovan").constData(), 04755), 0); },
         {}, "The update holds files an install of Kestrovan never has"},
        {"a hard link", [](const QString& t) {
             // Two names for one file make tar store the second as a hard link entry rather than
             // as a file with content.
             ASSERT_EQ(::link(QFile::encodeName(t + "/share/kestrovan/version.txt").constData(),
                              QFile::encodeName(t + "/share/kestrovan/again.txt").constData()), 0);
         }, {}, "The update holds files an install of Kestrovan never has"},
        {"long names in pax headers", [](const QString& t) { writeHandoffFile(t + "/share/kestrovan/" + QString(180, 'n'), "long"); },
         {"--format=pax"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        makeInstallTree(dir.filePath("source/kestrovan"), "v2", "/dev/null", true);
        c.arrange(dir.filePath("source/kestrovan"));
        const QString archive = dir.filePath("update.tar.gz");
        ASSERT_EQ(QProcess::execute("tar", c.tarOptions + QStringList{"-czf", archive, "-C", dir.filePath("source"), "kestrovan"}), 0);
        const InstallerArchiveLimits limits{.maxUnpackedBytes = 16LL * 1024 * 1024, .maxEntries = 200};
        try {
            const InstallerArchiveListing listing = listInstallerArchive(archive, limits);
            // Passes just for the cases whose refusal is empty; for the others, reaching this line
            // means the archive was wrongly let through.
            EXPECT_STREQ("", c.refusal) << "accepted";
            EXPECT_GT(listing.entries, 5);
            EXPECT_GT(listing.unpackedBytes, 0);
        } catch (const UnsafeUpdateArchive& refused) {
            // The extra test of the first character is needed because any text starts with an
            // empty string. Without it, refusing an archive that should be accepted would pass.
            EXPECT_TRUE(QString::fromUtf8(refused.what()).startsWith(c.refusal) && *c.refusal) << refused.what();
        }
    }
    QTemporaryDir dir;
    writeHandoffFile(dir.filePath("plain.tar.gz"), "plain text");
    // The inner handlers tell the two kinds of error apart before the outer check sees anything. A
    // plain runtime_error is thrown again and satisfies it; an UnsafeUpdateArchive is reported and
    // swallowed, so the outer check fails as well.
    EXPECT_THROW(
        {
            try {
                listInstallerArchive(dir.filePath("plain.tar.gz"), {});
            } catch (const UnsafeUpdateArchive&) {
                ADD_FAILURE() << "a damaged archive is not an unsafe one";
            } catch (const std::runtime_error& error) {
                EXPECT_TRUE(QString::fromUtf8(error.what()).startsWith("Failed to extract update (")) << error.what();
                throw;
            }
        },
        std::runtime_error);
}

TEST(TreeInstallerHandoff, ABombIsRefusedBeforeItIsUnpacked) {
    HandoffScene scene;
    QFile zeros(scene.dir.filePath("source/kestrovan/share/kestrovan/padding"));
    ASSERT_TRUE(zeros.open(QIODevice::WriteOnly));
    ASSERT_TRUE(zeros.resize(64LL * 1024 * 1024));
    zeros.close();
    // Packs the source tree again over the archive the scene made, now with the padding file in
    // it.
    ASSERT_EQ(QProcess::execute("tar", {"-czf", scene.archive(), "-C", scene.dir.filePath("source"), "kestrovan"}), 0);
    TreeInstallerHandoff::Options options = scene.options();
    // Lowered so that 64 MiB of padding is enough to exceed it.
    options.archiveLimits.maxUnpackedBytes = 16LL * 1024 * 1024;
    QString error;
    scene.run(options, &error);
    EXPECT_TRUE(error.startsWith("The update unpacks to more than")) << error.toStdString();
    EXPECT_EQ(QDir(scene.updates()).entryList({"staging-*"}, QDir::AllEntries | QDir::Hidden), QStringList());
    EXPECT_EQ(readHandoffText(scene.dir.filePath("opt/kestrovan/share/kestrovan/version.txt")), "v1");
}

// Where RENAME_EXCHANGE is missing, a kill between the helper's two renames leaves only the old tree
// moved aside and the new one beside it: the next helper run, or the launcher, puts the old one back
// and clears the rest away.
TEST(UpdateHelper, PutsBackATreeLeftAsideByACutShortRun) {
    const auto cutShort = [](SwapScene& scene) {
        // The number after .previous- and .incoming- differs between runs. The older .incoming-
        // folder below checks that recovery clears leftovers whose number does not match the
        // moved-aside tree.
        ASSERT_TRUE(QDir().rename(scene.target(), scene.target() + ".previous-1700000000000"));
        makeInstallTree(scene.target() + ".incoming-1700000000000", "v2", scene.launched(), true);
        QDir().mkpath(scene.target() + ".incoming-1600000000000/lib");  // a half copy of an older run
    };
    {
        SCOPED_TRACE("the helper's own recovery");
        SwapScene scene;
        cutShort(scene);
        QProcess helper;
        // In this form the helper takes no parent and no staged tree, so there is nothing to wait
        // for and no swap follows.
        helper.start(kTestableHelper, {"--recover", scene.target(), scene.log()});
        ASSERT_TRUE(helper.waitForFinished(30'000));
        EXPECT_EQ(helper.exitCode(), 0);
        // The listing was taken before the tree was moved aside, so equality shows that the very
        // same content, modes and links came back.
        EXPECT_EQ(treeListing(scene.target()), scene.before);
        EXPECT_EQ(scene.leftovers(), QStringList{"kestrovan"});
        EXPECT_TRUE(readHandoffText(scene.log()).contains("restored the installed tree from "));
    }
    {
        SCOPED_TRACE("the next update mends first, then swaps");
        SwapScene scene;
        cutShort(scene);
        ExitingParent parent("0.2");
        EXPECT_EQ(scene.runHelper(parent.process.processId()), 0);
        EXPECT_EQ(readHandoffText(scene.target() + "/share/kestrovan/version.txt"), "v2");
        EXPECT_EQ(scene.leftovers(), QStringList{"kestrovan"});
    }
    {
        SCOPED_TRACE("the launcher finds no tree and lets the previous one's helper put it back");
        QTemporaryDir prefix;
        const QString tree = prefix.filePath("lib/kestrovan");
        makeInstallTree(tree + ".previous-1700000000000", "v1", prefix.filePath("launched.txt"), true);
        QDir().mkpath(tree + ".previous-1700000000000/libexec/kestrovan");
        // The only helper under this prefix is the one inside the moved-aside tree, so the
        // launcher has to find it there. The folder is made first because QFile::copy does not
        // create it.
        ASSERT_TRUE(QFile::copy(kTestableHelper, tree + ".previous-1700000000000/libexec/kestrovan/kestrovan-update-helper"));
        QDir().mkpath(prefix.filePath("bin"));
        ASSERT_TRUE(QFile::copy(QStringLiteral(KESTROVAN_SOURCE_DIR "/host/desktop/kestrovan-launcher.sh"), prefix.filePath("bin/kestrovan")));
        // The script needs to be readable as well as executable, since the shell opens it to run
        // it.
        QFile::setPermissions(prefix.filePath("bin/kestrovan"), QFile::ReadOwner | QFile::ExeOwner);
        EXPECT_EQ(QProcess::execute(prefix.filePath("bin/kestrovan"), {}), 0);
        // Read at once without polling, so the launcher must not return before the restored
        // program has run. The value v1 shows that the old tree was started.
        EXPECT_EQ(readHandoffText(prefix.filePath("launched.txt")), "v1\n");
        EXPECT_EQ(QDir(prefix.filePath("lib")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"kestrovan"});
    }
}

// At start-up the editor clears what cut-short hand-offs left: old staging folders, and beside its
// install what the helper mends.
TEST(TreeInstallerHandoff, TheStartSweepsLeftoversOfEarlierHandoffs) {
    HandoffScene scene;
    const QString old = scene.updates() + "/staging-1";
    const QString young = scene.updates() + "/staging-2";
    makeInstallTree(old + "/kestrovan", "v0", "/dev/null", true);
    QDir().mkpath(young + "/kestrovan");
    // Holds the access and modification times, both 7200 seconds or two hours back. The other
    // staging folder keeps its fresh times and has to survive, as it could belong to a hand-off
    // still under way.
    const struct timeval hoursAgo[2] = {{::time(nullptr) - 7200, 0}, {::time(nullptr) - 7200, 0}};
    // Set after the tree was built, because creating entries in a folder renews its modification
    // time.
    ASSERT_EQ(::utimes(QFile::encodeName(old).constData(), hoursAgo), 0);
    // An unfinished copy beside the installed tree, which the sweep must remove while leaving the
    // v1 tree itself in place.
    QDir().mkpath(scene.dir.filePath("opt/kestrovan.incoming-1700000000000/lib"));
    TreeInstallerHandoff handoff(scene.options());
    testkit::awaitTask(handoff.sweepLeftovers(scene.updates()));
    EXPECT_FALSE(QFileInfo::exists(old));
    EXPECT_TRUE(QFileInfo::exists(young));
    EXPECT_EQ(QDir(scene.dir.filePath("opt")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"kestrovan"});
    EXPECT_EQ(readHandoffText(scene.dir.filePath("opt/kestrovan/share/kestrovan/version.txt")), "v1");
}

}  // namespace
}  // namespace kestrovan
