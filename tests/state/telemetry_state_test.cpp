/*
 * Exercises the telemetry state from loading and caching through activation and project restore to
 * repair, with a fake extraction tool, a temporary support directory and recorders for analytics
 * and crash reports. Loads fill a map from asset id to dataset, while activation picks the one
 * that status, snapshots and repair work on. Loading and repair are coroutines, so a test keeps
 * the task, changes the state while it is pending, and then waits for it. In the loads here the
 * task yields true when the cache answered and false otherwise, including when the load was
 * cancelled.
 */
#include "app/state/telemetry_state.h"

#include "app/telemetry/telemetry_cache.h"
#include "app/models/project_assets.h"
#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_telemetry_tool.h"
#include "tests/support/insta360_trailer_builder.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_for_task.h"

#include <QCoreApplication>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <gtest/gtest.h>

#include <csignal>

using namespace kestrovan;
using namespace kestrovan::testkit;
using json = nlohmann::ordered_json;

namespace {

// Two GPS fixes 1000 apart in cts are enough for a dataset and for a repair to produce a series.
// The third slot, 400, is the altitude in metres that the snapshot test converts to feet.
const QByteArray kDocument =
    R"({"video":{"duration":12.0,"frameRate":30},"streams":{"gps":[{"cts":0,"value":[47,8,400,5]},{"cts":1000,"value":[47.0001,8,401,5]}]}})";

// Prints the document after `seconds`, recording its pid so a test can see it killed.
QByteArray slowTool(const QString& pidFile, double seconds) {
    // $$ is the pid of the shell itself, so a test watches the shell and not the sleep it starts.
    // The document sits between single quotes and therefore must not contain one.
    return "echo $$ > '" + pidFile.toUtf8() + "'\nsleep " + QByteArray::number(seconds) + "\necho '" + kDocument + "'\n";
}

// Records events like RecordingAnalytics, and throws when asked to track one of the named events.
class ThrowingAnalytics final : public DesktopAnalytics {
public:
    explicit ThrowingAnalytics(QStringList failing) : failing_(std::move(failing)) {}
    void track(const QString& name, const AnalyticsProperties& properties = {}) override {
        // The event is recorded before the throw, so names() includes the one that failed. The
        // failure tests count on that when they expect three names.
        events.append({name, properties.toVariantMap(), properties.keys()});
        // The "Exception: " prefix is there to be removed: the state is expected to show the
        // message without it.
        if (failing_.contains(name)) throw std::runtime_error("Exception: analytics sink broke");
    }
    QStringList names() const {
        QStringList out;
        for (const auto& e : events) out.append(e.name);
        return out;
    }
    QList<AnalyticsEvent> events;

private:
    QStringList failing_;
};

// Builds the shape that restoreFromProject reads, an object with asset ids as keys and telemetry
// documents as values. Invalid JSON throws here, before the state is involved.
json documentWithAsset(const char* assetId, const QByteArray& document) {
    json map = json::object();
    map[assetId] = json::parse(document.toStdString());
    return map;
}

// Keeps the event loop running while it waits, so that process signals, timers and resumed
// coroutines are delivered. A plain sleep would block the very work the test waits for.
void spinFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

class TelemetryStateTest : public ::testing::Test {
protected:
    void SetUp() override {
        video_ = support_.filePath(QStringLiteral("GX010001.MP4"));
        // The fake tool prints a fixed document whatever the video holds, so placeholder text will
        // do as its content.
        writeTextFile(video_, "not really a video");
        fake_.setBody("echo '" + kDocument + "'\n");
        connection_ = QObject::connect(&state_, &TelemetryState::changed, [this] { ++changes_; });
    }

    // Members are built in this order and destroyed in reverse. The state keeps pointers to the
    // analytics and the registry, so both have to be declared before it and outlive it.
    ScopedSupportDir support_;
    FakeTelemetryTool fake_{support_.path()};
    FakeCrashReporting crashes_;
    RecordingAnalytics analytics_;
    SubprocessRegistry registry_;
    TelemetryState state_{&analytics_, nullptr, NodeTelemetryExtractor(&registry_)};
    QMetaObject::Connection connection_;
    // Counts the changed signals of the fixture's state. Tests that build a state of their own
    // count with a local variable instead.
    int changes_ = 0;
    QString video_;
};

TEST_F(TelemetryStateTest, TwoAssetsOnOnePathShareOneRun) {
    // Both loads start before either is awaited, so the second finds the first still in progress
    // and joins it. Awaiting them one by one would exercise the cache instead.
    auto first = state_.loadDatasetForAsset(QStringLiteral("a"), video_);
    auto second = state_.loadDatasetForAsset(QStringLiteral("b"), video_);
    EXPECT_FALSE(waitForTask(std::move(first)));
    EXPECT_FALSE(waitForTask(std::move(second)));
    EXPECT_EQ(fake_.calls().size(), 1);
    ASSERT_TRUE(state_.hasDatasetForAsset(QStringLiteral("a")));
    EXPECT_EQ(state_.datasetForAsset(QStringLiteral("a")), state_.datasetForAsset(QStringLiteral("b")));
    EXPECT_EQ(state_.datasetForAsset(QStringLiteral("a"))->gps.size(), 2u);
    EXPECT_EQ(state_.status(), TelemetryLoadStatus::idle);  // loading an asset does not activate it

    // The cache answers the next load without running the tool.
    EXPECT_TRUE(waitForTask(state_.loadDatasetForAsset(QStringLiteral("c"), video_)));
    EXPECT_EQ(fake_.calls().size(), 1);
    EXPECT_TRUE(state_.activateLoadedDataset(QStringLiteral("c"), true));
    EXPECT_EQ(state_.status(), TelemetryLoadStatus::ready);
    EXPECT_EQ(state_.activeAssetId(), QStringLiteral("c"));
    // An id without a dataset is refused, and the refusal leaves the active asset as it was.
    EXPECT_FALSE(state_.activateLoadedDataset(QStringLiteral("nobody"), true));
    EXPECT_EQ(state_.activeAssetId(), QStringLiteral("c"));
}

TEST_F(TelemetryStateTest, ASecondLoadOfTheSameAssetSupersedesTheFirst) {
    // The delay of 0.3 seconds keeps the first load unfinished when the second begins. Both tasks
    // must still finish, or a caller awaiting the superseded one would hang.
    fake_.setBody(slowTool(support_.filePath(QStringLiteral("pid")), 0.3));
    auto first = state_.loadDatasetForAsset(QStringLiteral("a"), video_);
    auto second = state_.loadDatasetForAsset(QStringLiteral("a"), video_);
    EXPECT_FALSE(waitForTask(std::move(first)));
    EXPECT_FALSE(waitForTask(std::move(second)));
    EXPECT_TRUE(state_.hasDatasetForAsset(QStringLiteral("a")));
}

TEST_F(TelemetryStateTest, ForgettingTheOnlyRequesterKillsTheTool) {
    const QString pidFile = support_.filePath(QStringLiteral("pid"));
    // The 30 seconds are far longer than the wait after forgetting the asset, so if the process is
    // gone by then it was killed and did not simply finish.
    fake_.setBody(slowTool(pidFile, 30));
    auto load = state_.loadDatasetForAsset(QStringLiteral("a"), video_);
    // The file exists before the shell has written its number into it.
    qint64 pid = 0;
    // Waits up to 600 * 50 ms = 30 seconds. An empty or absent file parses as 0, which counts as
    // not yet written.
    for (int i = 0; i < 600 && pid <= 0; ++i) {
        pid = readFileBytes(pidFile).trimmed().toLongLong();
        if (pid <= 0) spinFor(50);
    }
    ASSERT_GT(pid, 0);
    state_.forgetAsset(QStringLiteral("a"));
    EXPECT_FALSE(waitForTask(std::move(load)));
    // Signal 0 delivers nothing and just asks whether the pid exists. A killed child still exists
    // until its parent reaps it, so this allows up to 50 * 100 ms = 5 seconds for both to happen.
    for (int i = 0; i < 50 && ::kill(pid_t(pid), 0) == 0; ++i) spinFor(100);
    EXPECT_NE(::kill(pid_t(pid), 0), 0);
    // A cancelled run must leave no cache file, or the next load would take it for a finished
    // result. Nor does a cancellation count as a crash.
    EXPECT_FALSE(QFile::exists(TelemetryCache().fileForKey(*telemetryCacheKey(video_))));
    EXPECT_FALSE(state_.hasDatasetForAsset(QStringLiteral("a")));
    EXPECT_TRUE(crashes_.failures.isEmpty());
}

TEST_F(TelemetryStateTest, DamagedCacheIsExtractedAgain) {
    const QString cacheFile = TelemetryCache().fileForKey(*telemetryCacheKey(video_));
    // This is valid JSON of the wrong shape, with a number where the GPS list belongs, so a check
    // for parse errors alone would let it through. It counts as a cache miss, and the new
    // extraction overwrites the file.
    writeTextFile(cacheFile, "{\"streams\": {\"gps\": 5}}");
    EXPECT_FALSE(waitForTask(state_.loadDatasetForAsset(QStringLiteral("a"), video_)));
    EXPECT_EQ(fake_.calls().size(), 1);
    EXPECT_EQ(state_.datasetForAsset(QStringLiteral("a"))->gps.size(), 2u);
    EXPECT_EQ(readFileBytes(cacheFile).trimmed(), kDocument);
}

TEST_F(TelemetryStateTest, ExtractForVideoReportsItsEvents) {
    waitForTask(state_.extractForVideo(video_));
    EXPECT_EQ(state_.status(), TelemetryLoadStatus::ready);
    ASSERT_TRUE(state_.activeDataset().has_value());
    // A dataset extracted for a video becomes active without belonging to an asset, which matters
    // to repair: there is no map entry to update.
    EXPECT_FALSE(state_.activeAssetId().has_value());
    ASSERT_EQ(analytics_.names(), (QStringList{QStringLiteral("telemetry_extraction_started"), QStringLiteral("telemetry_extraction_completed")}));
    EXPECT_EQ(analytics_.events[0].properties.value(QStringLiteral("file_extension")), QStringLiteral("mp4"));
    const auto completed = analytics_.events[1].properties;
    EXPECT_EQ(completed.value(QStringLiteral("telemetry_cache_hit")), false);
    EXPECT_EQ(completed.value(QStringLiteral("extraction_duration_bucket")), QStringLiteral("<5s"));
    EXPECT_EQ(completed.value(QStringLiteral("has_gps")), true);
    EXPECT_EQ(completed.value(QStringLiteral("telemetry_health")), QStringLiteral("healthy"));

    // A video without telemetry: failed with its text, never reported as a crash.
    fake_.setBody("echo '{\"error\":true,\"code\":\"no_telemetry\"}' >&2; exit 1\n");
    const QString other = support_.filePath(QStringLiteral("other.mov"));
    writeTextFile(other, "x");
    waitForTask(state_.extractForVideo(other));
    EXPECT_EQ(state_.status(), TelemetryLoadStatus::failed);
    EXPECT_EQ(state_.errorMessage(), QStringLiteral("No embedded telemetry found in this video."));
    EXPECT_FALSE(state_.activeDataset().has_value());
    EXPECT_TRUE(crashes_.failures.isEmpty());
    EXPECT_EQ(analytics_.events.last().name, QStringLiteral("telemetry_extraction_failed"));
    EXPECT_EQ(analytics_.events.last().properties.value(QStringLiteral("error_type")), QStringLiteral("extractor_failed"));

    // A tool failure goes to crash reporting with its exit code.
    fake_.setBody("exit 4\n");
    // A new file is used for each stage, so that a result kept for an earlier one cannot answer in
    // place of the tool.
    const QString third = support_.filePath(QStringLiteral("third.mp4"));
    writeTextFile(third, "x");
    waitForTask(state_.extractForVideo(third));
    ASSERT_EQ(crashes_.failures.size(), 1);
    EXPECT_EQ(crashes_.failures[0].operation, FailureOperation::telemetryExtract);
    EXPECT_EQ(crashes_.failures[0].details.exitCode, 4);
}

TEST_F(TelemetryStateTest, ResetDuringExtractionEndsQuietly) {
    fake_.setBody(slowTool(support_.filePath(QStringLiteral("pid")), 30));
    auto extraction = state_.extractForVideo(video_);
    // Gives the tool time to start, so that the reset meets a running extraction and not one still
    // waiting to be launched.
    spinFor(100);
    state_.resetForProject();
    waitForTask(std::move(extraction));
    // The cancelled extraction must not overwrite the idle status set by the reset, nor report
    // itself as a failure.
    EXPECT_EQ(state_.status(), TelemetryLoadStatus::idle);
    EXPECT_FALSE(analytics_.names().contains(QStringLiteral("telemetry_extraction_failed")));
    EXPECT_TRUE(crashes_.failures.isEmpty());
}

TEST_F(TelemetryStateTest, RestoreFromProject) {
    EXPECT_EQ(waitForTask(state_.restoreFromProject(json::object())), 0);
    json map = json::object();
    map["a"] = json::parse(kDocument.toStdString());
    // An unreadable entry is skipped without spoiling its neighbours, so the restore below counts
    // 2 of 3.
    map["b"] = json{{"streams", 5}};
    // An inner list whose elements are all pairs starting with a string becomes a JSON object, and
    // other lists become arrays. This therefore gives an array of two fixes under "gps", with no
    // original streams beside it.
    map["c"] = json{{"repaired", {{"gps", {{{"cts", 0}, {"value", {1, 1, 1, 1}}}, {{"cts", 1000}, {"value", {1, 1.001, 1, 1}}}}}}}};
    changes_ = 0;
    EXPECT_EQ(waitForTask(state_.restoreFromProject(map)), 2);
    // Restoring sends no changed signal, so a caller has to refresh its own view afterwards. The
    // mode does move to repaired, since one of the restored datasets carries a repaired series.
    EXPECT_EQ(changes_, 0);
    EXPECT_EQ(state_.dataMode(), TelemetryDataMode::repaired);
    EXPECT_TRUE(state_.hasDatasetForAsset(QStringLiteral("a")));
    EXPECT_FALSE(state_.hasDatasetForAsset(QStringLiteral("b")));
    // Assets without a dataset are left out of the result, so it can be shorter than the list of
    // ids asked for.
    EXPECT_EQ(state_.datasetsForAssets({QStringLiteral("c"), QStringLiteral("b"), QStringLiteral("a")}).size(), 2u);
    EXPECT_EQ(fake_.calls().size(), 0);
}

TEST_F(TelemetryStateTest, Insta360LoadsFromTheTrailerThenFromItsCache) {
    const QString insv = support_.filePath(QStringLiteral("VID_20240101_120000_00_001.insv"));
    writeTextFile(insv, insvFile({{0x700, gpsEntries({Fix{}, Fix{.seconds = 1700000012}})}}));
    // With a duration above zero, the caller's duration and frame rate go into the dataset in
    // place of the trailer's.
    EXPECT_FALSE(waitForTask(state_.loadInsta360Telemetry(QStringLiteral("i"), insv, 12.5, 29.97)));
    EXPECT_EQ(state_.status(), TelemetryLoadStatus::ready);
    EXPECT_EQ(state_.activeAssetId(), QStringLiteral("i"));
    EXPECT_EQ(state_.datasetForAsset(QStringLiteral("i"))->durationSeconds, 12.5);
    EXPECT_EQ(state_.datasetForAsset(QStringLiteral("i"))->frameRate, 29.97);

    // The reset clears the datasets in memory, so the true result of the next load can come from
    // the cache on disk alone.
    state_.resetForProject();
    EXPECT_TRUE(waitForTask(state_.loadInsta360Telemetry(QStringLiteral("i"), insv, 12.5, 29.97)));
    EXPECT_EQ(state_.status(), TelemetryLoadStatus::ready);
    EXPECT_EQ(state_.activeAssetId(), QStringLiteral("i"));

    // Duration 0 keeps the trailer's own "video".
    const QString second = support_.filePath(QStringLiteral("second.insv"));
    writeTextFile(second, insvFile({{0x700, gpsEntries({Fix{}, Fix{.seconds = 1700000012}})}}));
    EXPECT_FALSE(waitForTask(state_.loadInsta360Telemetry(QStringLiteral("j"), second, 0, 29.97)));
    EXPECT_EQ(state_.datasetForAsset(QStringLiteral("j"))->durationSeconds, 12.0);
    // The frame rate passed in was 29.97, but the duration of 0 sets aside both of the caller's
    // values, and the trailer's 59.94 stands.
    EXPECT_EQ(state_.datasetForAsset(QStringLiteral("j"))->frameRate, 59.94);

    // Nothing usable in the trailer: idle.
    const QString empty = support_.filePath(QStringLiteral("empty.insv"));
    writeTextFile(empty, insvFile({{0x700, gpsEntries({Fix{.status = 'V'}})}}));
    EXPECT_FALSE(waitForTask(state_.loadInsta360Telemetry(QStringLiteral("k"), empty, 5, 30)));
    // A trailer without a usable fix is no error: the status returns to idle and not to failed.
    // The loading asset id is still k, so it cannot be taken as a sign that a load is running.
    EXPECT_EQ(state_.status(), TelemetryLoadStatus::idle);
    EXPECT_EQ(state_.loadingAssetId(), QStringLiteral("k"));
    EXPECT_EQ(fake_.calls().size(), 0);
}

TEST_F(TelemetryStateTest, ReextractionRule) {
    MediaAsset flat;
    flat.assetId = QStringLiteral("f");
    flat.filePath = video_;
    // For a flat video the rule is simply whether the asset has a dataset yet.
    EXPECT_TRUE(shouldReextractTelemetry(flat, state_));
    waitForTask(state_.loadDatasetForAsset(QStringLiteral("f"), video_));
    EXPECT_FALSE(shouldReextractTelemetry(flat, state_));

    MediaAsset insv = flat;
    insv.assetId = QStringLiteral("s");
    insv.insta360 = Insta360AssetInfo{};
    // A spherical source is judged by the content of its dataset as well. This one has a dataset,
    // but its fixes carry no course, so it is extracted again.
    insv.insta360->kind = Insta360SourceKind::sphericalInsv;
    json map = json::object();
    map["s"] = json::parse(kDocument.toStdString());  // four GPS slots: no course
    waitForTask(state_.restoreFromProject(map));
    EXPECT_TRUE(shouldReextractTelemetry(insv, state_));
}

TEST_F(TelemetryStateTest, DisposedStateStartsNothing) {
    // After disposal calls still complete, but with an empty answer: a load gives false without
    // running the tool, a restore counts 0, and activation is refused.
    state_.dispose();
    EXPECT_FALSE(waitForTask(state_.loadDatasetForAsset(QStringLiteral("a"), video_)));
    EXPECT_EQ(fake_.calls().size(), 0);
    EXPECT_EQ(waitForTask(state_.restoreFromProject(json{{"a", json::object()}})), 0);
    EXPECT_FALSE(state_.activateLoadedDataset(QStringLiteral("a"), true));
}

TEST_F(TelemetryStateTest, SnapshotsAndModeChoice) {
    // Without an active dataset the snapshot is the zero value and the profile is empty, so
    // callers need no check of their own.
    EXPECT_EQ(state_.snapshotAt(500), TelemetrySnapshot::zero);
    EXPECT_TRUE(state_.activeAltitudeProfile().empty());
    waitForTask(state_.loadDatasetForAsset(QStringLiteral("a"), video_));
    state_.activateLoadedDataset(QStringLiteral("a"), false);
    // Altitude is stored in metres and shown in feet: 400 * 3.28084 = 1312.336.
    EXPECT_NEAR(state_.snapshotAt(0).altitudeFt, 400 * 3.28084, 1e-9);
    EXPECT_EQ(state_.snapshotForAsset(QStringLiteral("a"), 0), state_.snapshotAt(0));
    EXPECT_EQ(state_.activeAltitudeProfile().size(), 2u);
    state_.chooseDataMode(TelemetryDataMode::repaired);  // no repaired data: stays original
    EXPECT_EQ(state_.dataMode(), TelemetryDataMode::original);
    EXPECT_FALSE(analytics_.names().contains(QStringLiteral("telemetry_mode_changed")));
}

// Repair of the active dataset ----------------------------------------------------------------------

TEST_F(TelemetryStateTest, RepairSwitchesToTheRepairedSeriesWhenThereAreAny) {
    // A single accelerometer sample makes a valid dataset with nothing for the GPS repair to work
    // on. The repair still completes and leaves a summary, but the mode stays original.
    const QByteArray noGps = R"({"video":{"duration":2.0},"streams":{"accl":[{"cts":0,"value":[0,0,9.8]}]}})";
    struct Case { const char* name; QByteArray document; bool repaired; } cases[] = {
        {"two fixes", kDocument, true},
        {"no GPS", noGps, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both cases share the fixture's state, so the repaired mode and summary of the first
        // would otherwise carry over into the second.
        state_.resetForProject();
        ASSERT_EQ(waitForTask(state_.restoreFromProject(documentWithAsset("a", c.document))), 1);
        ASSERT_TRUE(state_.activateLoadedDataset(QStringLiteral("a"), false));
        analytics_.events.clear();
        std::vector<bool> repairingSeen;
        // Samples the flag at each changed signal. The expected true and false mean one signal
        // once the repair has begun and one after the flag is cleared, with none in between.
        const auto watch = QObject::connect(&state_, &TelemetryState::changed, [&] { repairingSeen.push_back(state_.isRepairing()); });

        waitForTask(state_.repairActiveDataset());
        // The lambda holds a reference to repairingSeen, which ends with this round of the loop,
        // so the connection must not outlast it.
        QObject::disconnect(watch);

        EXPECT_EQ(repairingSeen, (std::vector<bool>{true, false}));
        ASSERT_EQ(analytics_.names(), (QStringList{QStringLiteral("telemetry_repair_started"), QStringLiteral("telemetry_repair_completed")}));
        // In both cases the dataset has GPS exactly when a repair can produce a series, so one
        // flag serves for both expectations.
        EXPECT_EQ(analytics_.events[0].properties.value(QStringLiteral("has_gps")).toBool(), c.repaired);
        const QVariantMap completed = analytics_.events[1].properties;
        EXPECT_EQ(completed.value(QStringLiteral("has_repaired_telemetry")).toBool(), c.repaired);
        EXPECT_EQ(completed.value(QStringLiteral("telemetry_mode")).toString(), c.repaired ? "repaired" : "original");
        EXPECT_EQ(completed.value(QStringLiteral("repair_duration_bucket")).toString(), QStringLiteral("<5s"));

        EXPECT_EQ(state_.hasRepairedData(), c.repaired);
        EXPECT_EQ(state_.dataMode(), c.repaired ? TelemetryDataMode::repaired : TelemetryDataMode::original);
        ASSERT_TRUE(state_.repairSummary().has_value());
        EXPECT_EQ(state_.repairSummary(), state_.activeDataset()->repairSummary);
        EXPECT_FALSE(state_.repairError().has_value());
        // The asset's entry was the very dataset repaired, so it carries the repair too.
        EXPECT_EQ(state_.datasetForAsset(QStringLiteral("a")), state_.activeDataset());
        EXPECT_TRUE(crashes_.failures.isEmpty());
    }
}

TEST_F(TelemetryStateTest, RepairLeavesANewerDatasetOfTheAssetAlone) {
    ASSERT_EQ(waitForTask(state_.restoreFromProject(documentWithAsset("a", kDocument))), 1);
    ASSERT_TRUE(state_.activateLoadedDataset(QStringLiteral("a"), false));
    // The asset is loaded again: an equal dataset, but not the one that is active.
    ASSERT_EQ(waitForTask(state_.restoreFromProject(documentWithAsset("a", kDocument))), 1);

    waitForTask(state_.repairActiveDataset());
    // The repair goes to the active dataset, and the map entry is updated just when it is that
    // same dataset. Matching by asset id would overwrite the newer load with results worked out
    // from the older one.
    EXPECT_TRUE(state_.activeDataset()->hasRepairedSeries());
    EXPECT_FALSE(state_.datasetForAsset(QStringLiteral("a"))->hasRepairedSeries());

    // A dataset extracted for a video has no asset id: the asset map is never touched.
    waitForTask(state_.extractForVideo(video_));
    ASSERT_FALSE(state_.activeAssetId().has_value());
    // Taken before the repair, so that the entry can afterwards be shown to be the same one and
    // not a replacement.
    const auto before = state_.datasetForAsset(QStringLiteral("a"));
    waitForTask(state_.repairActiveDataset());
    EXPECT_TRUE(state_.activeDataset()->hasRepairedSeries());
    EXPECT_TRUE(state_.datasetForAsset(QStringLiteral("a"))->gps.sharesItemsWith(before->gps));
    EXPECT_FALSE(state_.datasetForAsset(QStringLiteral("a"))->hasRepairedSeries());
}

TEST_F(TelemetryStateTest, RepairDoesNothingWithoutADatasetOrWhileOneRuns) {
    waitForTask(state_.repairActiveDataset());
    EXPECT_TRUE(analytics_.events.isEmpty());
    // With nothing active the call returns before it signals or reports anything.
    EXPECT_EQ(changes_, 0);

    ASSERT_EQ(waitForTask(state_.restoreFromProject(documentWithAsset("a", kDocument))), 1);
    ASSERT_TRUE(state_.activateLoadedDataset(QStringLiteral("a"), false));
    int nestedCalls = 0;
    const auto nested = QObject::connect(&state_, &TelemetryState::changed, [&] {
        // The signal fires again when the repair ends. Without this guard the listener would then
        // start a second, real repair, since none is running at that point.
        if (!state_.isRepairing()) return;
        ++nestedCalls;
        (void)state_.repairActiveDataset();  // a listener asking again while the first repair runs
    });
    waitForTask(state_.repairActiveDataset());
    QObject::disconnect(nested);
    EXPECT_EQ(nestedCalls, 1);
    EXPECT_EQ(analytics_.names(), (QStringList{QStringLiteral("telemetry_repair_started"), QStringLiteral("telemetry_repair_completed")}));
    // One signal for the start and one for the end. The nested request adds neither, which
    // requires the repairing flag to be set before the first signal goes out.
    EXPECT_EQ(changes_, 2);
}

// The repair runs on a worker, so the state may move on before it comes back: its result is then
// dropped rather than installed over what the user has now.
TEST_F(TelemetryStateTest, ARepairThatComesBackLateIsDropped) {
    json two = documentWithAsset("a", kDocument);
    two["b"] = json::parse(kDocument.toStdString());
    ASSERT_EQ(waitForTask(state_.restoreFromProject(two)), 2);

    // Another dataset activated meanwhile keeps its own series.
    ASSERT_TRUE(state_.activateLoadedDataset(QStringLiteral("a"), false));
    // The coroutine runs up to its first suspension during this call, so the repairing flag is
    // already set when it returns. The result cannot be installed until the event loop runs again.
    QCoro::Task<void> repair = state_.repairActiveDataset();
    EXPECT_TRUE(state_.isRepairing());
    ASSERT_TRUE(state_.activateLoadedDataset(QStringLiteral("b"), false));
    waitForTask(std::move(repair));
    // The flag is cleared even though the result was dropped; otherwise no later repair could
    // start. The series belongs to neither asset now: a is no longer active and b was not its
    // source.
    EXPECT_FALSE(state_.isRepairing());
    EXPECT_EQ(state_.activeAssetId(), QStringLiteral("b"));
    EXPECT_FALSE(state_.activeDataset()->hasRepairedSeries());
    EXPECT_FALSE(state_.datasetForAsset(QStringLiteral("a"))->hasRepairedSeries());
    EXPECT_FALSE(state_.hasRepairedData());
    EXPECT_EQ(state_.dataMode(), TelemetryDataMode::original);

    // A new project meanwhile: nothing comes back, and a repair started afterwards is not disturbed.
    repair = state_.repairActiveDataset();
    state_.resetForProject();
    // The reset clears the flag at once, without waiting for the worker. If it stayed set, the
    // repair of c below would be turned away as a duplicate.
    EXPECT_FALSE(state_.isRepairing());
    ASSERT_EQ(waitForTask(state_.restoreFromProject(documentWithAsset("c", kDocument))), 1);
    ASSERT_TRUE(state_.activateLoadedDataset(QStringLiteral("c"), false));
    // Removes the started event of the abandoned repair, so that anything it reports on its return
    // would show up in the list below.
    analytics_.events.clear();
    QCoro::Task<void> second = state_.repairActiveDataset();
    // The abandoned repair is awaited while the second may still be running. On its return it must
    // not clear the flag, report, or install its result, since all three now belong to the second.
    waitForTask(std::move(repair));
    waitForTask(std::move(second));
    // The second repair's events only.
    EXPECT_EQ(analytics_.names(),
              (QStringList{QStringLiteral("telemetry_repair_started"), QStringLiteral("telemetry_repair_completed")}));
    EXPECT_FALSE(state_.isRepairing());
    EXPECT_TRUE(state_.activeDataset()->hasRepairedSeries());
    EXPECT_EQ(state_.dataMode(), TelemetryDataMode::repaired);
}

TEST_F(TelemetryStateTest, FailedRepairKeepsTheStateAndReportsIt) {
    // Throwing on the completion event makes the repair fail at its last step, when the series has
    // already been worked out. That shows that nothing of it stays behind after a late failure.
    ThrowingAnalytics analytics({QStringLiteral("telemetry_repair_completed")});
    // The fixture's state is tied to its own analytics, so a separate one is built here. It is
    // declared after the analytics it points to and is therefore destroyed first.
    TelemetryState state(&analytics, nullptr, NodeTelemetryExtractor(&registry_));
    ASSERT_EQ(waitForTask(state.restoreFromProject(documentWithAsset("a", kDocument))), 1);
    ASSERT_TRUE(state.activateLoadedDataset(QStringLiteral("a"), false));
    const auto active = state.activeDataset();
    int changes = 0;
    QObject::connect(&state, &TelemetryState::changed, [&] { ++changes; });

    waitForTask(state.repairActiveDataset());

    EXPECT_FALSE(state.isRepairing());
    // A failed repair signals as often as a successful one, at the start and at the end, so
    // listeners waiting for the second signal are not left hanging.
    EXPECT_EQ(changes, 2);
    EXPECT_TRUE(state.activeDataset()->gps.sharesItemsWith(active->gps));
    EXPECT_FALSE(state.activeDataset()->hasRepairedSeries());
    EXPECT_FALSE(state.datasetForAsset(QStringLiteral("a"))->hasRepairedSeries());
    EXPECT_EQ(state.dataMode(), TelemetryDataMode::original);
    EXPECT_FALSE(state.hasRepairedData());
    EXPECT_FALSE(state.repairSummary().has_value());
    EXPECT_EQ(state.repairError(), QStringLiteral("analytics sink broke"));
    ASSERT_EQ(crashes_.failures.size(), 1);
    EXPECT_EQ(crashes_.failures[0].operation, FailureOperation::telemetryRepair);
    // The three are the start, the completion that was recorded and then threw, and the failure
    // report.
    ASSERT_EQ(analytics.names().size(), 3);
    EXPECT_EQ(analytics.names()[2], QStringLiteral("operation_failed"));
    const QVariantMap failed = analytics.events[2].properties;
    EXPECT_EQ(failed.value(QStringLiteral("operation")).toString(), QStringLiteral("telemetry_repair"));
    EXPECT_EQ(failed.value(QStringLiteral("error_type")).toString(), QStringLiteral("extractor_failed"));
    EXPECT_EQ(failed.value(QStringLiteral("recoverable")), QVariant(true));

    // A later repair starts afresh: the old error is cleared on start.
    ThrowingAnalytics quiet({});
    TelemetryState second(&quiet, nullptr, NodeTelemetryExtractor(&registry_));
    ASSERT_EQ(waitForTask(second.restoreFromProject(documentWithAsset("a", kDocument))), 1);
    ASSERT_TRUE(second.activateLoadedDataset(QStringLiteral("a"), false));
    waitForTask(second.repairActiveDataset());
    EXPECT_FALSE(second.repairError().has_value());
}

TEST_F(TelemetryStateTest, RepairThrowsOnlyWhenReportingItsFailureThrows) {
    // Here the failure report throws too. Nothing is left to handle that exception, so it leaves
    // through the task and waitForTask throws it again.
    ThrowingAnalytics analytics({QStringLiteral("telemetry_repair_completed"), QStringLiteral("operation_failed")});
    TelemetryState state(&analytics, nullptr, NodeTelemetryExtractor(&registry_));
    ASSERT_EQ(waitForTask(state.restoreFromProject(documentWithAsset("a", kDocument))), 1);
    ASSERT_TRUE(state.activateLoadedDataset(QStringLiteral("a"), false));
    int changes = 0;
    QObject::connect(&state, &TelemetryState::changed, [&] { ++changes; });

    EXPECT_THROW(waitForTask(state.repairActiveDataset()), std::runtime_error);
    // The flag is cleared and the final signal sent even on this path. If either were skipped, the
    // state would seem busy for good and refuse further repairs.
    EXPECT_FALSE(state.isRepairing());
    EXPECT_EQ(changes, 2);
    EXPECT_EQ(state.dataMode(), TelemetryDataMode::original);
}

}  // namespace
