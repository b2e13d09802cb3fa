/*
 * Checks the update state from asking the service to handing over the installer: reading the
 * answer, showing errors, downloading, verifying, installing and pruning. Most tests pair an
 * UpdateServer, a local HTTP server with scripted answers and faults, with an Updater, which
 * builds the state on a temporary folder and records what it does. The Updater normally waits
 * until the first check has ended, so answers and faults must be written before it is created.
 * Installing then goes through download, digest check and hand-off; the tests follow it through
 * the changed signal, the files left on disk, and the recorded exits, analytics events and
 * failures.
 */
#include "app/state/checking_update_state.h"

#include "app/state/installer_archive.h"
#include "app/state/installer_handoff.h"
#include "app/state/update_http_exception.h"
#include "app/util/json_type_error.h"
#include "tests/support/await_task.h"
#include "tests/support/closed_port.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/stalling_http_server.h"
#include "tests/support/standin_server.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>
#include <utime.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using testkit::awaitTask;

// A hand-off that records its call and then succeeds or fails as scripted.
class ScriptedHandoff final : public InstallerHandoff {
public:
    // Records the path and sends the first status before any failure, so a test can see that the
    // hand-off was reached even when it throws. The second status is sent only on success.
    QCoro::Task<void> run(QString installerPath, std::function<void(QString)> status, QString updatesDirectory) override {
        installers.append(installerPath);
        status(QStringLiteral("Preparing installation…"));
        if (!failWith.isEmpty() && unsafe) throw UnsafeUpdateArchive(failWith.toStdString());
        if (!failWith.isEmpty()) throw std::runtime_error(failWith.toStdString());
        status(QStringLiteral("Relaunching Kestrovan…"));
        co_return;
    }
    QStringList installers;
    // Empty means the hand-off succeeds; otherwise this is the text of the exception.
    QString failWith;
    // Chooses the exception type and has an effect only when failWith is set.
    bool unsafe = false;
};

// Creates the parent folders and replaces any earlier content. The assertion returns from this
// helper alone: if the file cannot be opened the test is marked as failed but goes on.
void writeUpdateBytes(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// An update state on a temporary support folder against `baseUrl`, with its events, failures,
// exits, hand-offs and opened installers recorded.
struct Updater {
    // The callbacks given to the state keep a pointer to this object, so an Updater must not be
    // copied or moved. Passing a folder lets several updaters share one saved state, as across
    // restarts; otherwise each gets its own.
    explicit Updater(const QString& baseUrl, QString version = QStringLiteral("1.4.0"),
                     std::chrono::milliseconds phase = std::chrono::milliseconds(20'000), bool waitForStart = true,
                     QString folder = QString()) {
        handoff = std::make_shared<ScriptedHandoff>();
        if (folder.isEmpty()) folder = support.path();
        state = std::make_unique<CheckingUpdateState>(
            &analytics, CheckingUpdateState::Services{
                            .supportDirectory = folder,
                            .serverBaseUrl = baseUrl,
                            .packageVersion = [version] { return version; },
                            .handoff = handoff,
                            .openInstaller = [this](QString path) -> QCoro::Task<int> {
                                opened.append(path);
                                co_return openerExit;
                            },
                            .exit = [this](int code) { exits.append(code); },
                            .phaseLimit = phase,
                            .checkInterval = std::chrono::milliseconds(60'000),
                        });
        // The check timer becomes active once the first check is over, whether it succeeded or
        // failed, so by then the snapshot or the error message can be read.
        if (waitForStart) EXPECT_TRUE(testkit::waitUntil([this] { return state->checkTimerActive(); }));
    }
    // Searches from the newest event backwards and returns null if there is none. The pointer
    // refers into the list of events, so it should be used before more are recorded.
    const AnalyticsEvent* last(const QString& name) const {
        for (auto it = analytics.events.rbegin(); it != analytics.events.rend(); ++it)
            if (it->name == name) return &*it;
        return nullptr;
    }
    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    testkit::FakeCrashReporting crashes;
    std::shared_ptr<ScriptedHandoff> handoff;
    QStringList opened;
    int openerExit = 0;
    QList<int> exits;
    // Declared last and therefore destroyed first, while the analytics, the lists and the hand-off
    // it uses still exist.
    std::unique_ptr<CheckingUpdateState> state;
};

// A stand-in whose update service offers 1.5.0 with an installer of known bytes.
struct UpdateServer {
    UpdateServer() {
        EXPECT_TRUE(server.start());
        // 26 bytes repeated 4,000 times make 104,000 bytes, so a download cut after 5,000 ends
        // well inside the file.
        installer = QByteArray("kestrovan installer bytes ").repeated(4000);
        writeUpdateBytes(server.dataDir() + "/installers/kestrovan-1.5.0.tar.gz", installer);
    }
    // Writes the document the server answers from. Whatever the caller puts in the installer entry
    // is passed on as it is; keys in extra are added last and replace those set here.
    void offer(Json installerEntry = Json::object({{"file", "kestrovan-1.5.0.tar.gz"}}), Json extra = Json::object()) {
        Json document = Json::object();
        document["latestVersion"] = "1.5.0";
        document["publishedAt"] = "2025-03-07T10:00:00Z";
        document["installer"] = installerEntry;
        document["releaseNotes"] = Json::parse(R"({"title": "Faster exports", "bullets": ["One", "  ", " Two "],
                                                  "changelogUrl": "https://example.com/changelog"})");
        for (const auto& [key, value] : extra.items()) document[key] = value;
        writeUpdateBytes(server.dataDir() + "/updates.json", QByteArray::fromStdString(document.dump()));
    }
    testkit::StandinServer server;
    QByteArray installer;
};

TEST(UpdateStatusSnapshot, ReadsTheStatusAnswer) {
    // An empty object is a valid answer: missing fields take defaults and do not throw.
    const UpdateStatusSnapshot empty = UpdateStatusSnapshot::fromJson(Json::object());
    EXPECT_EQ(empty.channel, "beta");
    EXPECT_EQ(empty.platform, "");
    EXPECT_FALSE(empty.updateAvailable);
    EXPECT_FALSE(empty.installer || empty.releaseNotes || empty.publishedAt);
    EXPECT_TRUE(empty.featureGates.empty());

    // Mixes good values with odd ones. Null counts as absent, the digest is turned to lower case,
    // a missing file name gets a default, and bullets are trimmed while blank ones and the number
    // 4 are dropped.
    const UpdateStatusSnapshot full = UpdateStatusSnapshot::fromJson(Json::parse(R"({
        "channel": "prod", "platform": "linux", "updateAvailable": true, "latestVersion": "1.5.0",
        "currentVersion": "1.4.0", "checkedAt": null, "publishedAt": "2025-03-07",
        "installer": {"downloadUrl": "https://x/y", "sha256": "ABCDEF", "sizeBytes": 12},
        "releaseNotes": {"title": "T", "bullets": [" a ", "", "   ", 4, "b"], "markdown": null},
        "featureGates": [{"feature": "noSuchFeature", "blocked": true}, 7,
                         {"feature": "exportComposite", "blocked": true, "reason": "old"},
                         {"feature": "exportComposite", "blocked": "yes", "minVersion": "1.0.0"},
                         {"feature": "telemetryRepair", "reason": 5}]})"));
    EXPECT_TRUE(full.updateAvailable);
    EXPECT_EQ(full.latestVersion, "1.5.0");
    ASSERT_TRUE(full.installer);
    EXPECT_EQ(full.installer->sha256, "abcdef");
    EXPECT_EQ(full.installer->fileName, "kestrovan-update-installer");
    ASSERT_TRUE(full.releaseNotes);
    EXPECT_EQ(full.releaseNotes->bullets, (std::vector<QString>{"a", "b"}));
    // The unknown and the unreadable gates are skipped; the later exportComposite gate wins.
    ASSERT_EQ(full.featureGates.size(), 1u);
    // The later gate's "blocked" is the text "yes", not a boolean, and is read as false. It also
    // replaces the earlier gate's reason, so nothing of that gate is left.
    EXPECT_EQ(full.featureGates.at(UpdateFeature::exportComposite), (UpdateFeatureGate{UpdateFeature::exportComposite, false, std::nullopt}));

    // Unlike the lenient cases above, a wrong type in one of these fields fails the whole answer.
    // A field that is absent or null does not.
    for (const char* bad : {R"({"latestVersion": 5})", R"({"channel": true})", R"({"currentVersion": 1})",
                            R"({"installer": {"downloadUrl": 3}})", R"({"installer": {"sizeBytes": "big"}})",
                            R"({"releaseNotes": {"title": []}})"})
        EXPECT_THROW(UpdateStatusSnapshot::fromJson(Json::parse(bad)), JsonTypeError) << bad;
}

TEST(CheckingUpdateState, ErrorCategoriesAndInstallerNames) {
    // The category is derived from the message text alone, so rewording a message can change what
    // analytics reports. An empty text gives "unknown".
    const std::pair<const char*, const char*> categories[] = {
        {"Could not reach the update service.", "network"}, {"Socket closed", "network"},
        {"Network down", "network"},                       {"Installer checksum verification failed.", "checksum"},
        {"Installer download URL is missing", "missing_payload"}, {"Update service returned HTTP 503.", "request_failed"},
        {"", "unknown"},
    };
    for (const auto& [text, category] : categories) EXPECT_EQ(updateErrorCategory(text), category) << text;

    // Surrounding spaces are removed and a plain name is kept; the number goes unused here.
    EXPECT_EQ(CheckingUpdateState::installerFileName(" kestrovan.tar.gz ", 7), "kestrovan.tar.gz");
    // Names that are blank, mean a folder or contain a "/" cannot be used as a file name inside
    // the updates folder. They are replaced by a generated name ending in the given number.
    for (const char* bad : {"", "  ", ".", "..", "a/b.tar.gz", "../x"})
        EXPECT_EQ(CheckingUpdateState::installerFileName(bad, 1234), "kestrovan-update-1234") << bad;
}

TEST(CheckingUpdateState, ChecksAtStartAndSendsTheNormalisedVersion) {
    UpdateServer update;
    update.offer();
    // Build metadata and pre-release suffixes are cut off and leading zeros dropped. A version
    // without three parts becomes 0.0.0 instead of being padded.
    const std::pair<const char*, const char*> versions[] = {{"1.4.0+77", "1.4.0"}, {"01.2.3-beta", "1.2.3"}, {"1.4", "0.0.0"}};
    for (const auto& [package, sent] : versions) {
        Updater updater(update.server.baseUrl(), package);
        EXPECT_EQ(updater.state->runningVersion(), sent) << package;
        const AnalyticsEvent* completed = updater.last("update_check_completed");
        ASSERT_TRUE(completed) << package;
        EXPECT_EQ(completed->properties.value("current_version").toString(), sent);
        EXPECT_EQ(completed->properties.value("channel").toString(), "prod");
        EXPECT_EQ(completed->properties.value("latest_version").toString(), "1.5.0");
        EXPECT_TRUE(completed->properties.value("update_available").toBool());
        ASSERT_TRUE(updater.state->snapshot());
        EXPECT_EQ(updater.state->snapshot()->platform, "linux");
        EXPECT_TRUE(updater.last("update_available_seen"));
        EXPECT_FALSE(updater.state->isChecking());
    }
}

TEST(CheckingUpdateState, UpToDateAnswerAndGates) {
    UpdateServer update;
    writeUpdateBytes(update.server.dataDir() + "/updates.json", R"({"latestVersion": "1.4.0",
        "featureGates": [{"feature": "exportComposite", "minVersion": "2.0.0", "reason": "Update to export"}]})");
    // The running version 1.4.0 equals the latest one, so no update is available, but it is below
    // the gate's minVersion of 2.0.0 and the feature is blocked. A feature without a gate in the
    // answer stays open.
    Updater updater(update.server.baseUrl());
    EXPECT_FALSE(updater.state->snapshot()->updateAvailable);
    EXPECT_FALSE(updater.last("update_available_seen"));
    EXPECT_TRUE(updater.state->featureGate(UpdateFeature::exportComposite).blocked);
    EXPECT_EQ(updater.state->featureGate(UpdateFeature::exportComposite).reason, "Update to export");
    EXPECT_FALSE(updater.state->featureGate(UpdateFeature::telemetryRepair).blocked);

    // Before any successful check nothing is gated.
    Updater unreachable(testkit::closedLoopbackUrl());
    // The first check failed on a closed port, so there is no snapshot to take gates from.
    EXPECT_FALSE(unreachable.state->featureGate(UpdateFeature::exportComposite).blocked);
}

// Each failure shows its message, keeps the previous status and is reported once.
TEST(CheckingUpdateState, FailedChecksShowTheirMessageAndKeepTheStatus) {
    UpdateServer update;
    update.offer();
    // The phase limit of 1,500 ms is shorter than the 4,000 ms delay of the "slow" case, so that
    // check must time out while the server is still holding its answer.
    Updater updater(update.server.baseUrl(), "1.4.0", std::chrono::milliseconds(1500));
    ASSERT_TRUE(updater.state->snapshot());
    // A copy, so the comparison after each failed check does not depend on what the state does
    // with its own snapshot.
    const UpdateStatusSnapshot before = *updater.state->snapshot();
    struct Case {
        const char* name;
        Json rule;
        const char* message;
        const char* errorType;
    };
    const Case cases[] = {
        {"503", {{"status", 503}, {"body", "busy"}}, "Update service returned HTTP 503. Please try again.", "request_failed"},
        {"list", {{"body", "[1, 2]"}}, "The update service returned an invalid response. Please try again.", "request_failed"},
        {"not json", {{"body", "<html>"}}, "The update service returned an invalid response. Please try again.", "request_failed"},
        {"not utf-8", {{"bodyBase64", "eyJjaGFubmVsIjogIv8ifQ=="}}, "The update service returned an invalid response. Please try again.",
         "request_failed"},
        {"slow", {{"delayMs", 4000}, {"passThrough", true}}, "The update service took too long to respond. Please try again.",
         "request_failed"},
        // Cut at its cap, an answer is too large, not slow.
        {"over the cap", {{"body", std::string(5 * 1024 * 1024, ' ')}},
         "The update service sent a far larger answer than an update status. Please try again.", "request_failed"},
    };
    for (const Case& c : cases) {
        Json rule = c.rule;
        rule["path"] = "/api/desktop/updates/status";
        // The fault is used up by one request, so it cannot spill over into the next case.
        rule["times"] = 1;
        update.server.writeFaults(Json::array({rule}));
        // Counted before each check because the list grows over the whole loop; the assertion
        // below wants exactly one more.
        const int failuresBefore = int(updater.crashes.failures.size());
        awaitTask(updater.state->checkNow());
        EXPECT_EQ(updater.state->errorMessage(), c.message) << c.name;
        // Compares the whole snapshot with the one from the first check: a failed check must not
        // clear or alter what the user already sees.
        EXPECT_EQ(updater.state->snapshot(), before) << c.name;
        EXPECT_FALSE(updater.state->isChecking());
        ASSERT_EQ(updater.crashes.failures.size(), failuresBefore + 1) << c.name;
        EXPECT_EQ(updater.crashes.failures.last().operation, FailureOperation::update);
        const AnalyticsEvent* failed = updater.last("operation_failed");
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->properties.value("operation").toString(), "update_check");
        EXPECT_EQ(failed->properties.value("error_type").toString(), c.errorType) << c.name;
        EXPECT_TRUE(failed->properties.value("recoverable").toBool());
    }
    // The HTTP failure carries its status for the report.
    update.server.writeFaults(Json::parse(R"([{"path": "/api/desktop/updates/status", "status": 503, "times": 1}])"));
    awaitTask(updater.state->checkNow());
    try {
        // The failure is stored as an exception pointer. Throwing it again is the way to learn its
        // type and read the status code.
        std::rethrow_exception(updater.crashes.failures.last().error);
    } catch (const UpdateHttpException& error) {
        EXPECT_EQ(error.statusCode(), 503);
    } catch (...) {
        ADD_FAILURE() << "not an UpdateHttpException";
    }

    // With no earlier success to keep, the failed check leaves no snapshot at all.
    Updater unreachable(testkit::closedLoopbackUrl());
    EXPECT_EQ(unreachable.state->errorMessage(), "Could not reach the update service. Check your connection and try again.");
    EXPECT_EQ(unreachable.last("operation_failed")->properties.value("error_type").toString(), "network");
    EXPECT_FALSE(unreachable.state->snapshot());
}

TEST(CheckingUpdateState, ASecondCheckWhileOneRunsReturnsAtOnce) {
    UpdateServer update;
    // The delay keeps the first check running long enough for the second call to arrive during it.
    update.server.writeFaults(Json::parse(R"([{"path": "/api/desktop/updates/status", "delayMs": 800, "passThrough": true}])"));
    // Passes false for waitForStart; otherwise the constructor would return only after the check
    // this test wants to catch in progress.
    Updater updater(update.server.baseUrl(), "1.4.0", std::chrono::milliseconds(20'000), false);
    ASSERT_TRUE(testkit::waitUntil([&] { return updater.state->isChecking(); }));
    awaitTask(updater.state->checkNow());  // returns while the first still runs
    EXPECT_TRUE(updater.state->isChecking());
    ASSERT_TRUE(testkit::waitUntil([&] { return updater.state->checkTimerActive(); }));
    // One completed event shows that the second call neither sent its own request nor queued
    // another check for later.
    EXPECT_EQ(updater.analytics.names().count("update_check_completed"), 1);
    // Disposing must stop the repeating timer, or checks would go on after the state is no longer
    // in use.
    updater.state->dispose();
    EXPECT_FALSE(updater.state->checkTimerActive());
}

TEST(CheckingUpdateState, WhatsNewIsShownOnceAcrossStarts) {
    UpdateServer update;
    writeUpdateBytes(update.server.dataDir() + "/updates.json",
                     R"({"latestVersion": "1.5.0", "releaseNotes": {"title": "New", "bullets": ["x"]}})");
    {
        Updater older(update.server.baseUrl(), "1.4.0");
        // The notes belong to 1.5.0 while 1.4.0 is running, so there is nothing new to show yet.
        EXPECT_FALSE(older.state->shouldShowWhatsNew());
    }
    // Declared outside the updaters because several of them in turn use this folder, which is how
    // the test imitates restarts.
    QTemporaryDir folder;
    writeUpdateBytes(folder.filePath("update_state.json"), R"({"dismissedVersion": "1.3.0", "lastSeenWhatsNewVersion": null})");
    auto updater = std::make_unique<Updater>(update.server.baseUrl(), "1.5.0", std::chrono::milliseconds(20'000), true, folder.path());
    EXPECT_TRUE(updater->state->shouldShowWhatsNew());
    // Set up before markWhatsNewSeen, so the signal cannot be missed. The getter changes at once,
    // while the signal may come later, and the test waits for it before reading the file.
    QSignalSpy announced(updater->state.get(), &UpdateState::changed);
    updater->state->markWhatsNewSeen();
    EXPECT_FALSE(updater->state->shouldShowWhatsNew());
    ASSERT_TRUE(announced.wait(10'000));
    QFile file(folder.filePath("update_state.json"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The exact text matters: writing the seen version must keep the dismissed version that was
    // loaded from the file.
    EXPECT_EQ(file.readAll(), R"({"dismissedVersion":"1.3.0","lastSeenWhatsNewVersion":"1.5.0"})");
    // The first instance is gone before the second reads the same folder, so the answer can come
    // only from the saved file.
    updater.reset();
    Updater restarted(update.server.baseUrl(), "1.5.0", std::chrono::milliseconds(20'000), true, folder.path());
    EXPECT_FALSE(restarted.state->shouldShowWhatsNew());
    EXPECT_EQ(restarted.state->dismissedVersion(), "1.3.0");
    // A blank or damaged file changes nothing.
    for (const char* text : {"   ", "[1]", "{\"lastSeenWhatsNewVersion\": 4}"}) {
        // The three texts are blank, valid JSON that is not an object, and an object with a value
        // of the wrong type. In each case no seen version is known, so the notes are shown again.
        writeUpdateBytes(folder.filePath("update_state.json"), text);
        Updater fresh(update.server.baseUrl(), "1.5.0", std::chrono::milliseconds(20'000), true, folder.path());
        EXPECT_TRUE(fresh.state->shouldShowWhatsNew()) << text;
    }
}

TEST(CheckingUpdateState, InstallRefusesWithoutAnOfferedInstaller) {
    UpdateServer update;
    writeUpdateBytes(update.server.dataDir() + "/updates.json", R"({"latestVersion": "1.4.0"})");
    Updater upToDate(update.server.baseUrl());
    // The refusal comes back as false together with a message; it is not thrown.
    EXPECT_FALSE(awaitTask(upToDate.state->installUpdate()));
    EXPECT_EQ(upToDate.state->errorMessage(), "No update is currently available.");

    // The new version is offered, but its entry has no installer, which is a different reason from
    // being up to date and gets its own message.
    writeUpdateBytes(update.server.dataDir() + "/updates.json", R"({"latestVersion": "1.5.0"})");
    Updater noInstaller(update.server.baseUrl());
    EXPECT_FALSE(awaitTask(noInstaller.state->installUpdate()));
    EXPECT_EQ(noInstaller.state->errorMessage(), "Installer download URL is missing for this release.");
    EXPECT_FALSE(noInstaller.state->installing());
    EXPECT_TRUE(noInstaller.handoff->installers.isEmpty());
}

// The verified download is handed off, the steps show in order, and the editor then quits.
TEST(CheckingUpdateState, InstallDownloadsVerifiesAndHandsOff) {
    // The digest is announced in upper case, so the check must compare it without regard to case.
    UpdateServer update;
    update.offer(Json::object({{"file", "kestrovan-1.5.0.tar.gz"},
                               {"sha256", QCryptographicHash::hash(update.installer, QCryptographicHash::Sha256).toHex().toUpper().toStdString()}}));
    Updater updater(update.server.baseUrl());
    // An installer left over from an earlier update, which a successful install is expected to
    // remove.
    writeUpdateBytes(updater.support.path() + "/updates/old.zip", "old");
    QStringList steps;
    QList<double> progress;
    // The signal fires more often than the step changes, so a status equal to the last one is not
    // added again. Progress is recorded on every signal while it has a value.
    QObject::connect(updater.state.get(), &UpdateState::changed, [&] {
        const QString step = updater.state->installStatus().value_or(QString());
        if (!step.isEmpty() && (steps.isEmpty() || steps.last() != step)) steps.append(step);
        if (updater.state->downloadProgress()) progress.append(*updater.state->downloadProgress());
    });
    // The task is kept and not awaited yet. It has already started when the call returns, so
    // installing() is true and a second request can be tried against it.
    QCoro::Task<bool> installing = updater.state->installUpdate();
    EXPECT_TRUE(updater.state->installing());
    EXPECT_FALSE(awaitTask(updater.state->installUpdate()));  // a second one changes nothing
    EXPECT_TRUE(updater.state->installing());
    EXPECT_TRUE(awaitTask(std::move(installing)));
    EXPECT_FALSE(updater.state->installing());
    EXPECT_EQ(steps, (QStringList{"Downloading installer…", "Verifying installer…", "Preparing installation…", "Relaunching Kestrovan…"}));
    ASSERT_FALSE(progress.isEmpty());
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    // Progress may repeat a value but must never go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    ASSERT_EQ(updater.handoff->installers.size(), 1);
    const QString path = updater.handoff->installers.first();
    EXPECT_EQ(path, updater.support.path() + "/updates/kestrovan-1.5.0.tar.gz");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), update.installer);
    // The editor asks to quit exactly once, with code 0, after the hand-off succeeded.
    EXPECT_EQ(updater.exits, QList<int>{0});
    // Waited for instead of checked at once, since the old file may still be there when the
    // install returns.
    EXPECT_TRUE(testkit::waitUntil([&] { return !QFile::exists(updater.support.path() + "/updates/old.zip"); }));
    for (const char* name : {"update_auto_install_started", "update_auto_install_helper_spawned"}) {
        const AnalyticsEvent* event = updater.last(name);
        ASSERT_TRUE(event) << name;
        // Compares the complete list of keys, so an additional property in these events would fail
        // the test.
        EXPECT_EQ(event->keys, (QStringList{"latest_version", "channel", "platform"}));
        EXPECT_EQ(event->properties.value("platform").toString(), "linux");
    }
}

// Downloads that fail or do not verify leave no file behind and end the install.
TEST(CheckingUpdateState, FailedDownloadsAndDigestsLeaveNoFile) {
    UpdateServer update;
    struct Case {
        const char* name;
        Json installer;
        Json faults;
        const char* message;
    };
    const std::string wrong(64, 'a');
    // Leaving sha256 out of the entry still gives an install that verifies, as the chunked
    // download further down shows, so the case without a digest has to set it to null explicitly.
    // The cut download accepts whatever non-empty message comes, hence its null message.
    const Case cases[] = {
        {"404", {{"file", "kestrovan-1.5.0.tar.gz"}}, Json::parse(R"([{"pathPrefix": "/downloads/", "status": 404, "body": "gone"}])"),
         "Failed to download installer (404)."},
        {"no digest", {{"file", "kestrovan-1.5.0.tar.gz"}, {"sha256", nullptr}}, Json::array(),
         "The download does not match the checksum the update service announced, so it was not installed. Nothing was changed."},
        {"wrong digest", {{"file", "kestrovan-1.5.0.tar.gz"}, {"sha256", wrong}}, Json::array(),
         "The download does not match the checksum the update service announced, so it was not installed. Nothing was changed."},
        {"cut", {{"file", "kestrovan-1.5.0.tar.gz"}}, Json::parse(R"([{"pathPrefix": "/downloads/", "passThrough": true, "cutAfterBytes": 5000}])"),
         nullptr},
    };
    for (const Case& c : cases) {
        update.offer(c.installer);
        update.server.writeFaults(c.faults);
        // Each case has its own support folder, so the file listing below cannot show leftovers
        // from another case. The faults cover just the download paths, so the first check still
        // succeeds.
        Updater updater(update.server.baseUrl());
        EXPECT_FALSE(awaitTask(updater.state->installUpdate())) << c.name;
        if (c.message) EXPECT_EQ(updater.state->errorMessage(), c.message) << c.name;
        else EXPECT_FALSE(updater.state->errorMessage().isEmpty()) << c.name;
        EXPECT_FALSE(updater.state->installing());
        EXPECT_FALSE(updater.state->installStatus());
        // Covers partial files as well: whatever name the download used while running, no file may
        // remain.
        EXPECT_TRUE(QDir(updater.support.path() + "/updates").entryList(QDir::Files).isEmpty()) << c.name;
        EXPECT_TRUE(updater.handoff->installers.isEmpty());
        EXPECT_TRUE(updater.exits.isEmpty());
        const AnalyticsEvent* failed = updater.last("operation_failed");
        ASSERT_TRUE(failed);
        EXPECT_EQ(failed->properties.value("operation").toString(), "installer_handoff");
    }
    update.server.writeFaults(Json::array());

    // Without a content length the progress stays 0 until the file is verified; a name with a "/"
    // gives way to a generated one.
    update.offer({{"file", "kestrovan-1.5.0.tar.gz"}, {"fileName", "a/b.tar.gz"}});
    // A chunked answer carries no content length, so a fraction of the download cannot be worked
    // out.
    update.server.writeFaults(Json::parse(R"([{"pathPrefix": "/downloads/", "passThrough": true, "chunked": true}])"));
    Updater chunked(update.server.baseUrl());
    QList<double> progress;
    QObject::connect(chunked.state.get(), &UpdateState::changed, [&] {
        if (chunked.state->downloadProgress()) progress.append(*chunked.state->downloadProgress());
    });
    EXPECT_TRUE(awaitTask(chunked.state->installUpdate())) << chunked.state->errorMessage().toStdString();
    ASSERT_FALSE(progress.isEmpty());
    // 0 throughout the download, then 1 from verification on.
    const auto firstOne = std::find(progress.begin(), progress.end(), 1.0);
    // all_of is true for an empty range, so these two checks alone would pass without a single 0
    // or 1. The checks of the first and last value rule that out.
    EXPECT_TRUE(std::all_of(progress.begin(), firstOne, [](double p) { return p == 0.0; }));
    EXPECT_TRUE(std::all_of(firstOne, progress.end(), [](double p) { return p == 1.0; }));
    EXPECT_EQ(progress.first(), 0.0);
    EXPECT_EQ(progress.last(), 1.0);
    ASSERT_EQ(chunked.handoff->installers.size(), 1);
    // The server announced "a/b.tar.gz", so the name must be one the state made itself.
    EXPECT_TRUE(QFileInfo(chunked.handoff->installers.first()).fileName().startsWith("kestrovan-update-"));
}

// An installer download that never ends, announces gigabytes or trickles ends at the installer cap
// or the download's whole limit, goes to disk as it comes (never queued whole in memory) and leaves
// no file.
TEST(CheckingUpdateState, EndlessHugeAndTricklingDownloadsEndAtTheirLimits) {
    using Mode = testkit::StallingHttpServer::Mode;
    struct Case {
        const char* name;
        Mode mode;
        const char* message;
    };
    const Case cases[] = {
        {"endless", Mode::endless, "The installer download is larger than an installer can be. Please try again later."},
        {"announces 3 GiB", Mode::announcesHuge, "The installer download is larger than an installer can be. Please try again later."},
        {"a byte at a time", Mode::trickle, "The installer download took too long. Check your connection and try again."},
    };
    for (const Case& c : cases) {
        testkit::StallingHttpServer installers(c.mode, 100);
        // Two servers take part: this one answers the status check, while the stalling one serves
        // only the installer named in that answer.
        testkit::StandinServer server;
        ASSERT_TRUE(server.start());
        Json status = Json::object();
        status["updateAvailable"] = true;
        status["latestVersion"] = "1.5.0";
        // The digest matches nothing, which does not matter here, because each download must end
        // before it can be verified.
        status["installer"] = Json{{"downloadUrl", (installers.baseUrl() + "/downloads/kestrovan-1.5.0.tar.gz").toStdString()},
                                   {"fileName", "kestrovan-1.5.0.tar.gz"},
                                   {"sha256", std::string(64, 'a')}};
        // Replaces the status answer by a fixed body, so the download address can point at the
        // other server. Without a "times" entry it is not limited to one request.
        server.writeFaults(Json::array({Json{{"path", "/api/desktop/updates/status"},
                                             {"status", 200},
                                             {"headers", {{"content-type", "application/json"}}},
                                             {"body", status.dump()}}}));
        testkit::ScopedSupportDir support;
        testkit::RecordingAnalytics analytics;
        testkit::FakeCrashReporting crashes;
        // Built directly instead of through an Updater, which does not let a test set the download
        // limit or the installer cap. A cap of 4 MiB and a limit of 1,500 ms keep the cases short.
        CheckingUpdateState state(&analytics, CheckingUpdateState::Services{
                                                  .supportDirectory = support.path(),
                                                  .serverBaseUrl = server.baseUrl(),
                                                  .packageVersion = [] { return QStringLiteral("1.4.0"); },
                                                  .handoff = std::make_shared<ScriptedHandoff>(),
                                                  .openInstaller = [](QString) -> QCoro::Task<int> { co_return 0; },
                                                  .exit = [](int) {},
                                                  .checkInterval = std::chrono::milliseconds(60'000),
                                                  .downloadLimit = std::chrono::milliseconds(1500),
                                                  .maxInstallerBytes = 4 * 1024 * 1024,
                                              });
        ASSERT_TRUE(testkit::waitUntil([&] { return state.snapshot().has_value(); })) << c.name;
        // Taken after the first check, so what that check needed is not counted against the
        // download.
        const qint64 peakBefore = testkit::peakResidentBytes();
        EXPECT_FALSE(awaitTask(state.installUpdate())) << c.name;
        EXPECT_EQ(state.errorMessage().toStdString(), c.message) << c.name;
        EXPECT_TRUE(QDir(support.path() + "/updates").entryList(QDir::Files).isEmpty()) << c.name;
        // The bound leaves plenty of room above the 4 MiB cap for ordinary allocations, yet a
        // download of gigabytes collected in memory would go past it.
        EXPECT_LT(testkit::peakResidentBytes() - peakBefore, 256 * 1024 * 1024) << c.name;
    }
}

TEST(CheckingUpdateState, AFailedHandOffOpensTheInstaller) {
    UpdateServer update;
    update.offer();
    // The exit code of the installer opener decides the outcome: 0 counts as opened, 1 as a
    // failure.
    for (const int openerExit : {0, 1}) {
        Updater updater(update.server.baseUrl());
        updater.handoff->failWith = "Kestrovan is installed in a folder you cannot change. Please install the update by hand.";
        updater.openerExit = openerExit;
        const bool result = awaitTask(updater.state->installUpdate());
        EXPECT_EQ(updater.opened, QStringList{updater.support.path() + "/updates/kestrovan-1.5.0.tar.gz"});
        // The editor keeps running, because the user still has to complete the installation by
        // hand.
        EXPECT_TRUE(updater.exits.isEmpty());
        EXPECT_FALSE(updater.state->installing());
        ASSERT_TRUE(updater.last("update_auto_install_failed"));
        // The category comes from the message, and this one matches none of the more specific
        // categories.
        EXPECT_EQ(updater.last("update_auto_install_failed")->properties.value("error_type").toString(), "request_failed");
        if (openerExit == 0) {
            EXPECT_TRUE(result);
            EXPECT_EQ(updater.state->installStatus(),
                      "We couldn't auto-install this update. The installer is open — complete it and relaunch Kestrovan.");
            EXPECT_TRUE(updater.last("update_fallback_to_manual"));
            // The failed hand-off is reported even though the install call returns true through
            // the manual way.
            EXPECT_EQ(updater.crashes.failures.size(), 1);
        } else {
            EXPECT_FALSE(result);
            // The reason the update did not install is kept, not replaced by the opener's.
            EXPECT_EQ(updater.state->errorMessage(), "Kestrovan is installed in a folder you cannot change. Please install the "
                                                     "update by hand. The installer could not be opened either.");
            EXPECT_FALSE(updater.state->installStatus());
            EXPECT_FALSE(updater.last("update_fallback_to_manual"));
            EXPECT_EQ(updater.last("operation_failed")->properties.value("operation").toString(), "installer_handoff");
        }
    }
}

// The hand-off ends the editor: while an export runs nothing installs, and an export begun during
// the download keeps the verified installer for later.
TEST(CheckingUpdateState, NoInstallWhileAnExportRuns) {
    UpdateServer update;
    update.offer(Json::object({{"file", "kestrovan-1.5.0.tar.gz"},
                               {"sha256", QCryptographicHash::hash(update.installer, QCryptographicHash::Sha256).toHex().toStdString()}}));
    // The value says at which question the blocker first objects: 1 is the question before the
    // download, 2 the one after it.
    for (const int exportStartsAtAsk : {1, 2}) {
        SCOPED_TRACE(exportStartsAtAsk);
        Updater updater(update.server.baseUrl());
        int asked = 0;
        // Counts its own calls, so the answers depend on how often the state asks. An empty string
        // means that nothing stands in the way.
        updater.state->setRelaunchBlocker([&] { return ++asked >= exportStartsAtAsk ? QString("An export is running.") : QString(); });
        EXPECT_FALSE(awaitTask(updater.state->installUpdate()));
        EXPECT_EQ(updater.state->errorMessage(), "An export is running.");
        EXPECT_FALSE(updater.state->installing());
        EXPECT_TRUE(updater.handoff->installers.isEmpty());
        EXPECT_TRUE(updater.exits.isEmpty());
        EXPECT_TRUE(updater.opened.isEmpty());
        // When blocked at the first question nothing was downloaded. At the second the verified
        // file already exists and is kept, so a later install need not lose it.
        EXPECT_EQ(QFile::exists(updater.support.path() + "/updates/kestrovan-1.5.0.tar.gz"), exportStartsAtAsk == 2);
        // Being blocked by an export is an expected answer, not a failure, so nothing goes to
        // crash reporting.
        EXPECT_TRUE(updater.crashes.failures.isEmpty());
    }
}

// An archive the hand-off refuses as unsafe is neither installed nor handed to the user to open.
TEST(CheckingUpdateState, AnUnsafeArchiveIsDeletedNotOpened) {
    UpdateServer update;
    update.offer();
    Updater updater(update.server.baseUrl());
    updater.handoff->failWith = "The update unpacks to more than an install of Kestrovan can hold.";
    // Makes the hand-off throw UnsafeUpdateArchive instead of a plain runtime error. A plain error
    // leads to opening the installer by hand; this type must not, and the file is removed as well.
    updater.handoff->unsafe = true;
    EXPECT_FALSE(awaitTask(updater.state->installUpdate()));
    EXPECT_EQ(updater.state->errorMessage(), "The update unpacks to more than an install of Kestrovan can hold.");
    EXPECT_TRUE(updater.opened.isEmpty());
    EXPECT_TRUE(updater.exits.isEmpty());
    EXPECT_FALSE(QFile::exists(updater.support.path() + "/updates/kestrovan-1.5.0.tar.gz"));
}

// A full disk under the installer download says so, in the editor's words.
TEST(CheckingUpdateState, AFullDiskIsToldAsSuch) {
    // On Linux every write to /dev/full fails with "no space left", which gives a real full-disk
    // error without filling a disk. It must be opened unbuffered, or the write would be taken into
    // Qt's buffer and seem to succeed.
    QFile full("/dev/full");
    if (!full.open(QIODevice::WriteOnly | QIODevice::Unbuffered)) GTEST_SKIP() << "no /dev/full";
    // Cleared first, so the value passed on below cannot be left over from an earlier call.
    errno = 0;
    EXPECT_EQ(full.write(QByteArray(4096, 'x')), -1);
    EXPECT_EQ(CheckingUpdateState::installerWriteFailureText(errno, "/dev/full"),
              "There is not enough free disk space to download the update. Free some space and try again.");
    // Other refusals of the system are its reason in words, never its own text or number.
    EXPECT_EQ(CheckingUpdateState::installerWriteFailureText(EACCES, "/home/rider/.local/updates/kestrovan-1.5.0.tar.gz"),
              "Could not write the installer. Kestrovan can't write to /home/rider/.local/updates.");
    // A read or write error has its own words and names no folder, unlike the refused permission
    // above, which names the folder but not the installer file.
    EXPECT_EQ(CheckingUpdateState::installerWriteFailureText(EIO, "/tmp/x.tar.gz"),
              "Could not write the installer. The disk could not be read or written.");
}

// Pruning takes a folder, an optional name to keep and the number of newest installers to keep.
// Each half of the test starts from the same seeded files.
TEST(CheckingUpdateState, PruningKeepsTheNewestOrTheNamedInstaller) {
    QTemporaryDir folder;
    const auto seed = [&] {
        // The number is added to a fixed time, so a larger one means a newer file: a.tar.gz is the
        // newest and c.DMG the oldest. The capitals check that the ending is matched without
        // regard to case, and notes.txt is not an installer at all.
        const std::pair<const char*, int> files[] = {{"a.tar.gz", 3000}, {"b.zip", 2000}, {"notes.txt", 1000}, {"c.DMG", 0}};
        for (const auto& [name, age] : files) {
            writeUpdateBytes(folder.filePath(name), "x");
            const std::string path = folder.filePath(name).toStdString();
            // The times are set explicitly because files written one after another could otherwise
            // share a timestamp, which would leave their order open.
            struct utimbuf times {1'700'000'000 + age, 1'700'000'000 + age};
            ::utime(path.c_str(), &times);
        }
        // A link is never followed nor counted.
        QFile::link(folder.filePath("b.zip"), folder.filePath("link.zip"));
    };
    // QDir::System is needed because the first pruning deletes b.zip and leaves link.zip pointing
    // at nothing; Qt lists such broken links only with this filter.
    const auto present = [&] { return QDir(folder.path()).entryList(QDir::Files | QDir::System, QDir::Name); };
    seed();
    CheckingUpdateState::pruneInstallers(folder.path(), std::nullopt, 1);
    // With one to keep, the newest installer stays and b.zip and c.DMG go. Had the link been
    // counted as an installer or removed, this list would differ.
    EXPECT_EQ(present(), (QStringList{"a.tar.gz", "link.zip", "notes.txt"}));
    QDir(folder.path()).removeRecursively();
    // removeRecursively deletes the folder itself too, so it has to be made again before seeding.
    QDir().mkpath(folder.path());
    seed();
    CheckingUpdateState::pruneInstallers(folder.path(), QStringLiteral("b.zip"), 0);
    // The named file is kept although the number to keep is 0 and a.tar.gz is newer.
    EXPECT_EQ(present(), (QStringList{"b.zip", "link.zip", "notes.txt"}));
    // A folder that does not exist must be accepted quietly, as before the first download.
    CheckingUpdateState::pruneInstallers(folder.filePath("missing"), std::nullopt, 0);
}

TEST(CheckingUpdateState, AnUntrustedCertificateFailsTheCheck) {
    QTemporaryDir dir;
    QProcess openssl;
    openssl.setWorkingDirectory(dir.path());
    // Creates a self-signed certificate that is valid for one day and names 127.0.0.1. The address
    // and the dates match, so the lack of a trusted issuer is what must make the connection fail.
    openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "key.pem", "-out", "cert.pem",
                              "-days", "1", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    ASSERT_TRUE(openssl.waitForFinished(60'000));
    ASSERT_EQ(openssl.exitCode(), 0);
    testkit::StandinServer server;
    ASSERT_TRUE(server.start({.arguments = {"--tls-cert", dir.filePath("cert.pem"), "--tls-key", dir.filePath("key.pem")}}));
    Updater updater(server.baseUrl());
    EXPECT_EQ(updater.state->errorMessage(), "Could not establish a secure connection to the update service.");
    // A refused connection must leave no status behind, just as an unreachable service does.
    EXPECT_FALSE(updater.state->snapshot());
}

}  // namespace
}  // namespace kestrovan
