/*
 * Checks where ffmpeg and ffprobe are looked for and how ffmpeg is run at low priority. Each test
 * lays out small shell scripts as fake tools in a temporary tree and then points the environment
 * at them. The resolver remembers its answer across calls, so tests that change the surroundings
 * must clear that memory or delete the remembered file. The low-priority locator is checked
 * separately, because it treats the environment variable differently.
 */
#include "app/util/ffmpeg_resolver.h"
#include "app/util/install_paths.h"
#include "app/util/low_priority_ffmpeg.h"
#include "tests/support/wait_for_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/resource.h>

using namespace kestrovan;
using testkit::waitForTask;

namespace {

// Points FFMPEG_BINARY_PATH, PATH, the working folder and the install prefix into a temporary
// tree for one test, and forgets the remembered ffmpeg before and after.
class FfmpegLocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        oldPath_ = qgetenv("PATH");
        // qgetenv gives an empty array both for an unset variable and for an empty one, so this
        // flag is needed to restore the right state.
        hadOverride_ = qEnvironmentVariableIsSet("FFMPEG_BINARY_PATH");
        oldOverride_ = qgetenv("FFMPEG_BINARY_PATH");
        oldCwd_ = QDir::currentPath();
        qunsetenv("FFMPEG_BINARY_PATH");
        QDir(root.path()).mkpath("work/project");
        // With PATH reduced to an empty folder, an ffmpeg installed on the machine can't be found
        // unless a test puts it back.
        QDir(root.path()).mkpath("empty-bin");
        QDir::setCurrent(root.filePath("work/project"));
        qputenv("PATH", root.filePath("empty-bin").toLocal8Bit());
        setInstallPrefixOverrideForTesting(root.filePath("install"));
        // The remembered answer outlives a single test object, so a path from an earlier test's
        // tree could otherwise leak into this one.
        FfmpegResolver::clearCacheForTesting();
    }

    // Runs before the temporary tree is removed, so the process has left that folder by the time
    // it disappears.
    void TearDown() override {
        QDir::setCurrent(oldCwd_);
        qputenv("PATH", oldPath_);
        if (hadOverride_) qputenv("FFMPEG_BINARY_PATH", oldOverride_);
        else qunsetenv("FFMPEG_BINARY_PATH");
        setInstallPrefixOverrideForTesting({});
        FfmpegResolver::clearCacheForTesting();
    }

    // An executable shell script at `relative` below the temporary root.
    QString writeTool(const QString& relative, const QString& body = QStringLiteral("exit 0\n")) {
        const QString path = root.filePath(relative);
        QDir().mkpath(QFileInfo(path).absolutePath());
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write(("#!/bin/sh\n" + body).toUtf8());
        file.close();
        // Without the execute bits the script could not be started as a program.
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup);
        return path;
    }

    // Only names the place under the overridden install prefix; a test that wants a bundled copy
    // has to write it there.
    QString bundled() { return root.filePath("install/libexec/kestrovan/ffmpeg"); }

    QTemporaryDir root;

private:
    QByteArray oldPath_, oldOverride_;
    bool hadOverride_ = false;
    QString oldCwd_;
};

}  // namespace

TEST_F(FfmpegLocationTest, ResolverTriesTheVariableThenTheBundledCopyThenThePath) {
    const QString own = writeTool("work/project/tools/ffmpeg");
    writeTool("install/libexec/kestrovan/ffmpeg");
    const QString onPath = writeTool("bin/ffmpeg");
    // The empty folder comes first, so the search has to go on past a PATH entry that holds no
    // ffmpeg.
    qputenv("PATH", (root.filePath("empty-bin") + ":" + root.filePath("bin")).toLocal8Bit());

    struct Case { const char* variable; QString expected; };
    const Case cases[] = {
        {"tools/ffmpeg", own},                          // relative: made absolute
        {"  tools/ffmpeg  ", own},                      // trimmed
        {"   ", bundled()},                             // blank: ignored
        {"tools/missing-ffmpeg", bundled()},           // missing: falls through
        {"tools", bundled()},                           // a folder is no program
        {nullptr, bundled()},
    };
    for (const Case& c : cases) {
        // The answer from the previous case still exists on disk and would be returned again
        // without this.
        FfmpegResolver::clearCacheForTesting();
        if (c.variable) qputenv("FFMPEG_BINARY_PATH", c.variable);
        else qunsetenv("FFMPEG_BINARY_PATH");
        EXPECT_EQ(FfmpegResolver::resolveFfmpeg(), c.expected) << (c.variable ? c.variable : "(unset)");
    }

    // The last case left the variable unset, so with the bundled copy gone only PATH can answer.
    QFile::remove(bundled());
    FfmpegResolver::clearCacheForTesting();
    EXPECT_EQ(FfmpegResolver::resolveFfmpeg(), onPath);
}

TEST_F(FfmpegLocationTest, ResolverAnswersNoneWithoutAnyFfmpeg) {
    qputenv("FFMPEG_BINARY_PATH", "missing/ffmpeg");
    EXPECT_EQ(FfmpegResolver::resolveFfmpeg(), std::nullopt);
    EXPECT_EQ(FfmpegResolver::resolveFfprobe(), std::nullopt);
}

TEST_F(FfmpegLocationTest, ResolverKeepsItsAnswerWhileTheFileExists) {
    const QString first = writeTool("a/ffmpeg");
    const QString second = writeTool("b/ffmpeg");
    qputenv("FFMPEG_BINARY_PATH", first.toLocal8Bit());
    EXPECT_EQ(FfmpegResolver::resolveFfmpeg(), first);
    // Changing the variable alone does not trigger a new search; the remembered path holds until
    // its file disappears.
    qputenv("FFMPEG_BINARY_PATH", second.toLocal8Bit());
    EXPECT_EQ(FfmpegResolver::resolveFfmpeg(), first);  // remembered
    QFile::remove(first);
    EXPECT_EQ(FfmpegResolver::resolveFfmpeg(), second);  // searched again
}

TEST_F(FfmpegLocationTest, FfprobeComesFromBesideFfmpegElseFromThePath) {
    const QString ffmpeg = writeTool("tools/ffmpeg");
    qputenv("FFMPEG_BINARY_PATH", ffmpeg.toLocal8Bit());
    const QString probeOnPath = writeTool("bin/ffprobe");
    qputenv("PATH", root.filePath("bin").toLocal8Bit());
    EXPECT_EQ(FfmpegResolver::resolveFfprobe(), probeOnPath);

    // The memory is not cleared here, so the ffprobe found on PATH a moment ago must give way to
    // the one that now lies beside ffmpeg.
    const QString sibling = writeTool("tools/ffprobe");
    EXPECT_EQ(FfmpegResolver::resolveFfprobe(), sibling);

    // An ffmpeg under another name has no sibling: its own path is never offered as ffprobe.
    FfmpegResolver::clearCacheForTesting();
    qputenv("FFMPEG_BINARY_PATH", writeTool("tools/encoder").toLocal8Bit());
    qputenv("PATH", root.filePath("empty-bin").toLocal8Bit());
    EXPECT_EQ(FfmpegResolver::resolveFfprobe(), std::nullopt);
}

TEST_F(FfmpegLocationTest, DebiansFfmpegAndFfprobeServeThePathCase) {
    if (!QFile::exists("/usr/bin/ffmpeg") || !QFile::exists("/usr/bin/ffprobe")) GTEST_SKIP() << "no ffmpeg package";
    qputenv("PATH", "/usr/bin");
    EXPECT_EQ(FfmpegResolver::resolveFfmpeg(), "/usr/bin/ffmpeg");
    EXPECT_EQ(FfmpegResolver::resolveFfprobe(), "/usr/bin/ffprobe");
    EXPECT_EQ(locateFfmpegForLowPriority(), "/usr/bin/ffmpeg");
}

TEST_F(FfmpegLocationTest, AnFfmpegPlantedInAFolderAboveIsNeverRun) {
    // The scripts would create this file if they were run, so its absence at the end proves that
    // none was. They sit in node_modules folders one and two levels above the working folder.
    const QString marker = root.filePath("planted-ran");
    writeTool("node_modules/@ffmpeg-installer/linux-x64/ffmpeg", "touch '" + marker + "'\n");
    writeTool("work/node_modules/@ffmpeg-installer/x/ffmpeg", "touch '" + marker + "'\n");

    EXPECT_EQ(FfmpegResolver::resolveFfmpeg(), std::nullopt);
    EXPECT_THROW(locateFfmpegForLowPriority(), std::runtime_error);
    EXPECT_THROW(waitForTask(runLowPriorityFfmpeg({"-version"})), std::runtime_error);
    EXPECT_FALSE(QFile::exists(marker));
}

// Unlike the resolver, this locator returns a relative path unchanged. Nothing clears a memory
// between the steps, although tools/ffmpeg exists throughout, so each call must read the variable
// afresh.
TEST_F(FfmpegLocationTest, LowPriorityLocatorTakesTheVariableAsGiven) {
    const QString own = writeTool("work/project/tools/ffmpeg");
    writeTool("install/libexec/kestrovan/ffmpeg");

    qputenv("FFMPEG_BINARY_PATH", "tools/ffmpeg");
    EXPECT_EQ(locateFfmpegForLowPriority(), "tools/ffmpeg");  // stays relative
    for (const char* fallsThrough : {"   ", "tools/missing-ffmpeg"}) {
        qputenv("FFMPEG_BINARY_PATH", fallsThrough);
        EXPECT_EQ(locateFfmpegForLowPriority(), bundled()) << fallsThrough;
    }
    QFile::remove(bundled());
    const QString onPath = writeTool("bin/ffmpeg");
    qputenv("PATH", root.filePath("bin").toLocal8Bit());
    EXPECT_EQ(locateFfmpegForLowPriority(), onPath);
    QFile::remove(onPath);
    // A plain try block is used because the exact message matters here, not just the exception
    // type.
    try {
        locateFfmpegForLowPriority();
        ADD_FAILURE() << "found an ffmpeg";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "Could not locate ffmpeg binary.");
    }
}

TEST_F(FfmpegLocationTest, LowPriorityRunsAtNicenessFifteen) {
    qputenv("PATH", "/usr/bin:/bin");  // for nice; the variable names the fake ffmpeg
    // Children inherit the niceness of the test process, so expected values build on it: a base of
    // 0 gives 15, while a base of 10 stops at 19, the highest Linux allows.
    const int base = getpriority(PRIO_PROCESS, 0);
    const QString runs = root.filePath("runs");
    // Called without arguments, nice prints the current niceness, so the script records the
    // priority it was really run at.
    qputenv("FFMPEG_BINARY_PATH",
            writeTool("tools/ffmpeg", "nice >> '" + runs + "'\necho \"args:$*\"\necho warn >&2\nexit 0\n").toLocal8Bit());
    const FfmpegRunResult result = waitForTask(runLowPriorityFfmpeg({"-i", "in put.mp4", "-f", "null"}));
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.standardOutput, "args:-i in put.mp4 -f null\n");
    EXPECT_EQ(result.standardError, "warn\n");
    QFile file(runs);
    file.open(QIODevice::ReadOnly);
    EXPECT_EQ(file.readAll().trimmed().toInt(), std::min(base + 15, 19));
}

TEST_F(FfmpegLocationTest, AFailedLowPriorityRunIsRunOnceMoreWithoutNice) {
    qputenv("PATH", "/usr/bin:/bin");  // for nice; the variable names the fake ffmpeg
    const int base = getpriority(PRIO_PROCESS, 0);
    const QString runs = root.filePath("runs");
    // Fails under nice, answers 7 at normal priority.
    qputenv("FFMPEG_BINARY_PATH", writeTool("tools/ffmpeg", QStringLiteral("n=$(nice); echo $n >> '%1'\n"
                                                                           "if [ $n -gt %2 ]; then echo niced; exit 1; fi\n"
                                                                           "echo plain; exit 7\n").arg(runs).arg(base)).toLocal8Bit());
    const FfmpegRunResult result = waitForTask(runLowPriorityFfmpeg({"-y"}));
    EXPECT_EQ(result.exitCode, 7);
    EXPECT_EQ(result.standardOutput, "plain\n");
    QFile file(runs);
    file.open(QIODevice::ReadOnly);
    // The file ends in a newline, so splitting yields an empty last piece; taking the first two
    // leaves the readings in the order of the runs.
    EXPECT_EQ(file.readAll().split('\n').mid(0, 2), (QList<QByteArray>{QByteArray::number(std::min(base + 15, 19)), QByteArray::number(base)}));
}

// Here the caller gets the process itself and sees its failure directly. The script adds one line
// per run, so a single line shows that exit code 1 led to no second attempt.
TEST_F(FfmpegLocationTest, AStartedLowPriorityRunHasNoFallback) {
    qputenv("PATH", "/usr/bin:/bin");  // for nice; the variable names the fake ffmpeg
    const QString runs = root.filePath("runs");
    qputenv("FFMPEG_BINARY_PATH", writeTool("tools/ffmpeg", "nice >> '" + runs + "'\nexit 1\n").toLocal8Bit());
    const auto process = startLowPriorityFfmpeg({"-y"});
    ASSERT_TRUE(process);
    EXPECT_EQ(process->program(), "nice");
    ASSERT_TRUE(process->waitForFinished(5000));
    EXPECT_EQ(process->exitCode(), 1);
    QFile file(runs);
    file.open(QIODevice::ReadOnly);
    // Trimming removes the final newline, so the number of pieces equals the number of runs.
    EXPECT_EQ(file.readAll().trimmed().split('\n').size(), 1);
}
