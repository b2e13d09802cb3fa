// A writer killed with SIGKILL at any moment must leave a project that reads as the old or the new
// version. The test binary starts itself again as the writer and kills it.
#include "app/timeline/project_storage.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

using namespace kestrovan;
using nlohmann::ordered_json;

namespace {

constexpr const char* kWriterFolderVariable = "KESTROVAN_CRASH_WRITER_FOLDER";
constexpr const char* kKillAfterStepVariable = "KESTROVAN_CRASH_KILL_AFTER_STEP";

// Two versions that differ in the document and in both sidecars, so a mixed state shows.
Project version(int which) {
    Project project = Project::fromJson({{"projectId", "crash"}, {"name", which == 0 ? "alpha" : "beta"}});
    MediaAsset video;
    video.assetId = "v1";
    project.assets.push_back(video);
    const ordered_json telemetry = {{"version", which}, {"padding", std::string(20000, 'x')}};
    project.telemetryByAssetId.insert("v1", telemetry);
    project.gpsTelemetryByAssetId.insert("g1", telemetry);
    return project;
}

ProjectWriteRequest requestFor(const QString& folder, int which) {
    ProjectWriteRequest request;
    request.path = folder + "/crash.json";
    request.project = version(which);
    request.includeTelemetry = true;
    request.includeGpsTelemetry = which == 1;  // GPS sidecar only every other write: references are kept too
    return request;
}

// The writer: alternates the two versions until it is killed (or kills itself after a given step).
TEST(ProjectStorageCrashWriter, Run) {
    const QString folder = qEnvironmentVariable(kWriterFolderVariable);
    if (folder.isEmpty()) GTEST_SKIP() << "runs only as the child of the crash test";
    bool hasStep = false;
    const int killAfterStep = qEnvironmentVariableIntValue(kKillAfterStepVariable, &hasStep);
    int writes = 0;
    if (hasStep) {
        // Let two writes finish so that a previous version and a backup exist, then die in the third.
        setProjectWriteStepHookForTesting([&writes, killAfterStep](int step) {
            if (writes >= 2 && step == killAfterStep) std::raise(SIGKILL);
        });
    }
    std::printf("ready\n");
    std::fflush(stdout);
    for (; writes < 100000; ++writes) writeStoredProject(requestFor(folder, writes % 2));
}

void expectOldOrNew(const QString& folder, const std::string& round) {
    ProjectReadResult read;
    try {
        read = readStoredProject(folder + "/crash.json");
    } catch (const std::exception& e) {
        FAIL() << round << ": " << e.what();
    }
    const QString name = read.project.name;
    ASSERT_TRUE(name == "alpha" || name == "beta") << round;
    const int which = name == "alpha" ? 0 : 1;
    EXPECT_EQ(read.project.telemetryByAssetId.value("v1").value("version", -1), which) << round;
    // The GPS sidecar is the one of the last write that had it: beta's.
    EXPECT_EQ(read.project.gpsTelemetryByAssetId.value("g1").value("version", -1), 1) << round;
}

void runWriter(const QString& folder, std::optional<int> killAfterStep, int killDelayMs) {
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(kWriterFolderVariable, folder);
    if (killAfterStep) environment.insert(kKillAfterStepVariable, QString::number(*killAfterStep));
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.start(QCoreApplication::applicationFilePath(), {"--gtest_filter=ProjectStorageCrashWriter.Run"});
    ASSERT_TRUE(child.waitForStarted(10000));
    if (killAfterStep) {
        ASSERT_TRUE(child.waitForFinished(30000)) << "writer did not stop after step " << *killAfterStep;
        EXPECT_EQ(child.exitStatus(), QProcess::CrashExit) << "step " << *killAfterStep;
        return;
    }
    ASSERT_TRUE(child.waitForReadyRead(10000));
    QThread::msleep(static_cast<unsigned long>(killDelayMs));
    child.kill();  // SIGKILL
    child.waitForFinished(10000);
}

TEST(ProjectStorageCrash, KilledWriterLeavesTheOldOrTheNewProject) {
    QTemporaryDir dir;
    writeStoredProject(requestFor(dir.path(), 1));

    for (int step = 1; step <= 10; ++step) {
        runWriter(dir.path(), step, 0);
        expectOldOrNew(dir.path(), "killed after step " + std::to_string(step));
    }

    QElapsedTimer clock;
    clock.start();
    auto* random = QRandomGenerator::global();
    for (int round = 0; round < 25 && clock.elapsed() < 60000; ++round) {
        runWriter(dir.path(), std::nullopt, static_cast<int>(random->bounded(40)));
        expectOldOrNew(dir.path(), "random round " + std::to_string(round));
    }
}

}  // namespace
