/*
 * Drives the workspace column through its widgets and state, and checks what a user sees, is asked
 * and gets saved. Most tests build a Screen, set its scripted answers, call make and read back
 * what the fakes recorded; others check pure functions, and the last runs the whole shell with a
 * real player. Overrides in services must be set before make, while the plain answers are read
 * when a question comes up and may change between steps. Asynchronous work is awaited with
 * awaitTask or polled with waitUntil, since timers and rebuilds need a running event loop.
 */
#include "app/widgets/workspace/video_workspace.h"

#include "app/models/overlay_catalog.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_help_actions.h"
#include "app/state/telemetry_state.h"
#include "app/timeline/project_storage.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/widgets/stage/overlay_tray.h"
#include "app/widgets/common/paint_surface.h"
#include "app/widgets/stage/preview_stage_layers.h"
#include "app/widgets/stage/stage_overlay_layer.h"
#include "app/widgets/workspace/playback_controls_bar.h"
#include "app/widgets/stage/recording_overlays.h"
#include "engine/method_channel.h"
#include "engine/texture_view.h"
#include "app/widgets/stage/stage_geometry.h"
#include "app/widgets/common/window_manager.h"
#include "app/widgets/dialogs/workspace_dialogs.h"
#include "app/widgets/workspace/workspace_header_bar.h"
#include "app/widgets/workspace/workspace_telemetry_status.h"
#include "tests/support/await_task.h"
#include "tests/support/placeholder_media.h"
#include "tests/support/sample_projects.h"
#include <QDateTime>
#include <QFileInfo>
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_map_cache_registry.h"
#include "tests/support/fake_preview_player.h"
#include "tests/support/fake_program.h"
#include "tests/support/fake_telemetry_tool.h"
#include "tests/support/fake_update_state.h"
#include "tests/support/fixture_telemetry.h"
#include "app/export/export_controller.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/main/shared_state_registry.h"
#include "app/player/media_player_layer.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/widgets/shell/studio_shell.h"
#include <QVBoxLayout>
#include "tests/support/qt_printers.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/temp_dir.h"
#include "tests/support/timeline_builders.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <functional>

using namespace kestrovan;
using namespace kestrovan::testkit;

namespace {

using testkit::waitUntil;

// Keeps the event loop running for the full time. Besides letting layouts finish, it is used
// before checks that nothing happened, where it gives an unwanted reaction the time to show up.
void settle(int ms) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

QString screenshotPathInVideoWorkspaceScreen(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/video_workspace_screen";
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// Replaces the file if it exists. The single default byte is enough where a path has to exist but
// its content is not looked at.
void writeStubFile(const QString& path, const QByteArray& bytes = "x") {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
}

// Holds full screen as a plain flag, without a window system. Changing the flag notifies nobody,
// so a test that sets it also calls onWindowEnterFullScreen itself.
class StillWindow final : public WindowManager {
public:
    bool isFullScreen() const override { return full; }
    void setFullScreen(bool wanted) override { full = wanted; }
    bool full = false;
};

// The workspace's column on its own, over fakes: a recording player, recorded saves (or the real
// library), recorded messages, scripted dialogs.
struct Screen {
    // The tool's script prints a message and exits with 1, so telemetry extraction finds nothing
    // unless a test changes it. The dependencies are pointers to members, so a Screen has to stay
    // where it was built. Version 1.4.0 is marked as seen to keep the What's New dialog out of the
    // other tests.
    explicit Screen(bool realSaves = false) : realSaves(realSaves) {
        tool.setBody("echo 'no telemetry here' >&2\nexit 1");
        library = std::make_unique<ProjectLibraryState>(
            std::make_unique<ProjectRepository>(ProjectRepository::Options{support.filePath("projects"), &mapCache}));
        deps = {&studio, &telemetry, &project, library.get(), &menu, &analytics, &recording, &updates};
        updates.setSeenWhatsNewVersion(QStringLiteral("1.4.0"));
    }
    // Deletes the workspace before the members it points to. A test that deletes the workspace
    // itself has to set the pointer to null, or it would be deleted twice.
    ~Screen() {
        delete workspace;
        // Work the workspace left running ends while the fakes it reports to still exist.
        settle(300);
    }

    // Fills the services with fakes, lets the test's own hook change them, then creates and shows
    // the workspace. Meant to be called once per Screen: a second call would overwrite the pointer
    // and the first workspace would not be deleted. The lambdas capture this Screen and read its
    // fields when they are called.
    VideoWorkspace& make(QSize size = {1280, 860}) {
        VideoWorkspaceState::Services s;
        s.windows = &windows;
        // The caller of the factory owns the player. The bare pointer kept here lets tests send
        // its signals and read its call log, and is good only as long as that player lives.
        s.makePlayer = [this] {
            auto p = std::make_unique<FakePreviewPlayer>();
            player = p.get();
            return std::unique_ptr<PreviewPlayer>(std::move(p));
        };
        // There is no audio player by default. A test whose import ends in an audio clip puts its
        // own silent one in place.
        s.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(); };
        s.decideDecoding = [] { return PreviewDecodeDecision{false}; };
        s.messenger = &messenger;
        s.showMessage = [this](const QString& text) { messages << text; };
        s.showActionMessage = [this](const QString& text, const QString& action, std::function<void()> onAction) {
            messages << text + " [" + action + "]";
            actionMessage = std::move(onAction);
        };
        // With real saves this service is left at its default and projects reach the library's
        // files. Otherwise each save is kept as a copy of the project and its options, and the
        // returned info makes it count as a success.
        if (!realSaves) {
            s.queueSave = [this](ProjectLibraryState&, Project p, ProjectSaveOptions o) -> QCoro::Task<std::optional<SavedProjectInfo>> {
                saves.push_back({p, o});
                SavedProjectInfo info;
                info.projectId = p.projectId;
                co_return info;
            };
        }
        // No picture is extracted for thumbnails, so imports finish without one.
        s.makeThumbnail = [](QString, double) -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
        s.pickVideoFile = [this](QWidget*) -> QCoro::Task<std::optional<QString>> {
            // Thrown inside the coroutine, so the error reaches the caller when it awaits the
            // task, not when it makes the call.
            if (pickerFails) throw std::runtime_error("no portal");
            co_return pickedVideo;
        };
        s.askStartNewProject = [this](QWidget*) -> QCoro::Task<bool> {
            ++newProjectQuestions;
            co_return confirmNewProject;
        };
        s.askGpsMatch = [this](QWidget*, std::vector<GpsTelemetryMatch>, QString question, ProjectState&) -> QCoro::Task<bool> {
            gpsQuestions << question;
            co_return agreeGps;
        };
        s.openUrl = [this](const QUrl& url) {
            openedUrls << url.toString();
            return true;
        };
        s.account.signedIn = [this] { return signedIn; };
        s.account.email = [this] { return email; };
        s.account.errorMessage = [this] { return accountError; };
        s.account.openWebPath = [this](QString path) -> QCoro::Task<bool> {
            webPaths << path;
            co_return webPathOpens;
        };
        // Records the file name without its folder, so tests can compare the list of runs with
        // plain names and see how often each file was examined.
        s.runFfmpegInfo = [this](QString path) -> QCoro::Task<std::optional<QString>> {
            ffmpegRuns << path.section('/', -1);
            // A copy: GCC 12 moves a member named in co_return, which would empty it for the next run.
            const std::optional<QString> report = ffmpegReport;
            co_return report;
        };
        s.askTelemetryExportMode = [this](QWidget*) -> QCoro::Task<std::optional<TelemetryExportMode>> {
            ++modeQuestions;
            co_return exportMode;
        };
        s.pickSaveFile = [this](QWidget*, VideoWorkspaceState::SaveFileRequest request) -> QCoro::Task<std::optional<QString>> {
            saveRequests << request.suggestedName;
            co_return saveTarget;
        };
        // Runs after the fakes are in place, so a test can replace one or clear it. An empty
        // runFfmpegInfo, for example, brings back the real ffmpeg.
        if (services) services(s);
        workspace = new VideoWorkspace(QStringLiteral("studio-workspace"), std::move(s), [this] { return deps; });
        workspace->resize(size);
        workspace->show();
        settle(30);
        return *workspace;
    }
    VideoWorkspaceState& state() { return workspace->state(); }

    struct Save {
        Project project;
        ProjectSaveOptions options;
    };

    // The order of these members matters. The tool needs the support folder's path, and the
    // studio, telemetry, project and recording objects take pointers to members declared above
    // them, so they are built later and destroyed earlier.
    BinaryMessenger messenger;
    ScopedSupportDir support;
    FakeTelemetryTool tool{support.path()};
    FakeCrashReporting crash;
    RecordingAnalytics analytics;
    FakeMapCacheRegistry mapCache;
    StudioState studio{&analytics};
    TelemetryState telemetry{&analytics};
    ProjectState project{&analytics, &telemetry};
    std::unique_ptr<ProjectLibraryState> library;
    AppMenuState menu;
    RecordingController recording{&analytics};
    FakeUpdateState updates;
    StillWindow windows;
    VideoWorkspaceState::Dependencies deps;
    std::function<void(VideoWorkspaceState::Services&)> services;
    bool realSaves = false;
    VideoWorkspace* workspace = nullptr;
    FakePreviewPlayer* player = nullptr;
    std::vector<Save> saves;
    QStringList messages, gpsQuestions, openedUrls, webPaths, ffmpegRuns, saveRequests;
    // The action behind the button of the latest message. A test calls it in place of clicking the
    // message.
    std::function<void()> actionMessage;
    std::optional<QString> pickedVideo;
    bool pickerFails = false;
    bool confirmNewProject = true;
    int newProjectQuestions = 0;
    bool agreeGps = true;
    bool signedIn = false;
    std::optional<QString> email;
    std::optional<QString> accountError;
    bool webPathOpens = true;
    std::optional<QString> ffmpegReport;
    int modeQuestions = 0;
    std::optional<TelemetryExportMode> exportMode;
    std::optional<QString> saveTarget;
};

}  // namespace

// ---- Derived values

TEST(WorkspaceTelemetryStatus, ChipBannerAndMessageFollowTheLoadAndHealth) {
    using S = TelemetryLoadStatus;
    using H = TelemetryDatasetHealthStatus;
    using M = TelemetryDataMode;
    // One row of inputs and the complete result expected for it. The colour is compared even where
    // no chip is shown: a repaired set with a warning still gives amber, and a healthy one red.
    struct Case {
        S status;
        M mode;
        bool repaired;
        std::optional<H> health;
        std::optional<QString> chip;
        QRgb color;
        bool banner, viewButton;
        std::optional<QString> message;
    };
    // The view button needs more than a visible banner. A failed load has no dataset to look at,
    // and a repaired set with a warning shows the banner without the button as well. The button
    // appears in the rows with original data whose health is a warning or unusable.
    const Case cases[] = {
        {S::ready, M::original, false, std::nullopt, "No usable telemetry", 0xFFEF4444, false, false, std::nullopt},
        {S::failed, M::original, false, std::nullopt, "Telemetry unavailable", 0xFFEF4444, true, false,
         "This video file does not contain any telemetry data."},
        {S::ready, M::original, false, H::warning, "Telemetry issue", 0xFFF59E0B, true, true,
         "This video file has telemetry problems. Some overlays may not work."},
        {S::extracting, M::original, false, std::nullopt, "Extracting telemetry…", 0xFF38BDF8, false, false, std::nullopt},
        {S::ready, M::repaired, true, H::healthy, std::nullopt, 0xFFEF4444, false, false, "Repaired telemetry active."},
        {S::ready, M::repaired, true, H::warning, std::nullopt, 0xFFF59E0B, true, false, "Telemetry repaired and active."},
        {S::ready, M::original, false, H::unusable, "No usable telemetry", 0xFFEF4444, true, true,
         "This video file has no usable telemetry data."},
        {S::idle, M::repaired, true, std::nullopt, std::nullopt, 0xFFEF4444, false, false, "Repaired telemetry active."},
    };
    for (const Case& c : cases) {
        const WorkspaceTelemetryStatus s = WorkspaceTelemetryStatus::derive(c.status, c.mode, c.repaired, c.health);
        // Names the failing row by its chip text. The rows without a chip all read "none", so the
        // other values in the failure have to tell them apart.
        SCOPED_TRACE(c.chip.value_or("none").toStdString());
        EXPECT_EQ(s.chipText, c.chip);
        EXPECT_EQ(s.chipColor.rgba(), c.color);
        EXPECT_EQ(s.bannerVisible, c.banner);
        EXPECT_EQ(s.showViewTelemetry, c.viewButton);
        EXPECT_EQ(s.message, c.message);
    }
    // A healthy repaired dataset in force shows no line at all.
    EXPECT_FALSE(WorkspaceTelemetryStatus::derive(S::ready, M::repaired, true, H::healthy).showsBannerLine());
}

TEST(StageGeometry, FitsTheCanvasInsideTheMarginAndMeasuresDropsFromTheFrame) {
    // The margin is 32 px on each side, so 1064 by 600 leaves 1000 by 536. At 16:9 a height of 536
    // needs about 953 px of width, which fits, so the height decides the size of the frame.
    const StageGeometry wide = StageGeometry::fit({1064, 600}, 16.0 / 9.0);
    EXPECT_NEAR(wide.frameSize.height(), 536, 1e-9);
    EXPECT_NEAR(wide.frameSize.width(), 536 * 16.0 / 9.0, 1e-9);
    EXPECT_NEAR(wide.dropArea.center().x(), 532, 1e-9) << "the drop area is centred";
    // The margin counts as the frame's edge; a point inside is a fraction of the frame.
    EXPECT_EQ(wide.dropPoint(wide.dropArea.topLeft() + QPointF(5, 5)), QPointF(0, 0));
    EXPECT_EQ(wide.dropPoint(wide.dropArea.bottomRight()), QPointF(1, 1));
    const QPointF centre = wide.dropPoint(wide.frameRect().center());
    EXPECT_NEAR(centre.x(), 0.5, 1e-9);
    EXPECT_NEAR(centre.y(), 0.5, 1e-9);
    // A stage 65 px wide keeps a frame 1 px wide; a canvas without a height is 16:9.
    EXPECT_EQ(StageGeometry::fit({65, 400}, 16.0 / 9.0).frameSize.width(), 1);
    // Taking the margins from a 20 px stage would leave a negative size; the frame stops at 1 by
    // 1, so fractions of it can still be computed.
    EXPECT_EQ(StageGeometry::fit({20, 20}, 16.0 / 9.0).frameSize, QSizeF(1, 1));
    EXPECT_NEAR(StageGeometry::canvasAspect(4, 0), 16.0 / 9.0, 1e-12);
    EXPECT_NEAR(StageGeometry::canvasAspect(9, 16), 9.0 / 16.0, 1e-12);
}

TEST(ResetMarkers, TimesListsAndKeys) {
    // Milliseconds are cut off, not rounded, so 3599999 reads 59:59. Minutes do not roll over into
    // hours: 75 minutes read 75:00.
    EXPECT_EQ(formatPlaybackTime(3599999), "59:59");
    EXPECT_EQ(formatPlaybackTime(3600000), "60:00");
    EXPECT_EQ(formatPlaybackTime(75 * 60000), "75:00");
    EXPECT_EQ(formatPlaybackTime(0), "00:00");
    // Of the first list 9000 lies past the length of 8000, and the third list is switched off. The
    // rest is ordered by time, 500, 1000, 1000, and at equal times the trip marker comes before
    // the endurance one.
    const std::vector<ResetMarker> markers = listResetMarkers({1000, 9000}, {500, 1000}, {-1, 2000}, true, true, false, 8000);
    ASSERT_EQ(markers.size(), 3u) << "past the length and hidden kinds are not listed";
    EXPECT_EQ(markers[0], (ResetMarker{ResetMarkerKind::enduranceOdo, 500}));
    EXPECT_EQ(markers[1].kind, ResetMarkerKind::trip);
    EXPECT_EQ(markers[2].kind, ResetMarkerKind::enduranceOdo) << "two kinds at one time are both kept";
    EXPECT_EQ(markers[1].key(), "reset-marker-trip-1000");
    // With a length of 0 only points at exactly 0 remain.
    EXPECT_EQ(listResetMarkers({0, 10}, {}, {}, true, false, false, 0).size(), 1u);
    // A marker matches by kind and by time, with room for fractions of a millisecond: 1000.4 still
    // finds the marker at 1000, but another kind at exactly 1000 does not.
    EXPECT_TRUE((SelectedResetMarker{ResetMarkerKind::trip, 1000}).matches(ResetMarkerKind::trip, 1000.4));
    EXPECT_FALSE((SelectedResetMarker{ResetMarkerKind::trip, 1000}).matches(ResetMarkerKind::enduranceRt, 1000));
}

TEST(WhatsNew, ReleaseNotesMarkdownBecomesPlainText) {
    // Bold marks go, and a link keeps its text with the target behind it in brackets, so the
    // address is not lost in plain text.
    EXPECT_EQ(stripReleaseNotesMarkdown("**New** [docs](/help)"), "New docs (/help)");
    // HTML tags, the heading mark and the dash are dropped, and line breaks and repeated spaces
    // shrink to one space. The result is a single line.
    EXPECT_EQ(stripReleaseNotesMarkdown("<b>Bold</b>\n\n# Title -  item"), "Bold Title item");
    EXPECT_EQ(stripReleaseNotesMarkdown("   "), "");
}

TEST(MediaImport, ProbeReportRotationAndAudioExtensions) {
    VideoWorkspaceState::VideoProbe probe;
    // A width that the report has to overwrite. The second video stream, 320 by 240, must not
    // replace the first one's 1920 by 1080, and 1 minute 2.5 seconds become 62500 ms.
    probe.width = 100;
    VideoWorkspaceState::applyFfmpegReport(
        probe, "  Duration: 00:01:02.50, start: 0.000000\n  creation_time   : 2024-05-01T10:00:00.000000Z\n"
               "  Stream #0:0: Video: h264 (High), yuv420p, 1920x1080, 30 fps\n  Stream #0:1: Video: mjpeg, 320x240\n"
               "      rotate          : 80\n");
    EXPECT_DOUBLE_EQ(probe.durationMs, 62500);
    EXPECT_EQ(probe.width, 1920);
    EXPECT_EQ(probe.height, 1080);
    ASSERT_TRUE(probe.recordingStartEpochMs.has_value());
    EXPECT_EQ(*probe.recordingStartEpochMs, QDateTime::fromString("2024-05-01T10:00:00Z", Qt::ISODate).toMSecsSinceEpoch());
    // The ending is compared without regard to case and taken from the file name, so the dot in
    // the folder "b.c" of the next path does no harm.
    EXPECT_TRUE(VideoWorkspaceState::isImportableAudioPath("/a/clip.WAV"));
    EXPECT_TRUE(VideoWorkspaceState::isImportableAudioPath("/a/b.c/clip.opus"));
    EXPECT_FALSE(VideoWorkspaceState::isImportableAudioPath("/a/noextension"));
    EXPECT_FALSE(VideoWorkspaceState::isImportableAudioPath("/a/track.gpx"));
}

TEST(ProjectOpen, InlineTelemetryIsFoundAcrossChunksAndNeverBesideASidecar) {
    ScopedSupportDir dir;
    const QString path = dir.filePath("p.json");
    QByteArray bytes(100000, ' ');
    const QByteArray key = "\"telemetryByAssetId\"";
    const int chunk = 64 * 1024;
    // Starts 7 bytes before the 64 KiB mark, at 65529. A search that looked at each chunk by
    // itself would miss the key, so the end of one read has to be joined to the next.
    bytes.replace(chunk - 7, key.size(), key);  // split across the first two chunks
    writeStubFile(path, bytes);
    EXPECT_TRUE(VideoWorkspaceState::projectFileHasInlineTelemetry(path, chunk));
    // The key is 20 bytes long and a chunk only 7, so the match has to be carried over several
    // reads, not just one.
    EXPECT_TRUE(VideoWorkspaceState::projectFileHasInlineTelemetry(path, 7)) << "tiny chunks";
    writeStubFile(dir.filePath("p.telemetry.json"), "{}");
    EXPECT_FALSE(VideoWorkspaceState::projectFileHasInlineTelemetry(path, chunk)) << "the legacy sidecar exists";
    writeStubFile(dir.filePath("q.json"), QByteArray(100000, 'a'));
    EXPECT_FALSE(VideoWorkspaceState::projectFileHasInlineTelemetry(dir.filePath("q.json")));
    // A file that cannot be opened counts as having no inline telemetry; the caller gets no error.
    EXPECT_FALSE(VideoWorkspaceState::projectFileHasInlineTelemetry(dir.filePath("missing.json")));
}

TEST(TelemetryExport, BaseNamesAndTheRepairedDocument) {
    // Only the last extension is taken off, so "trip.day1" survives. The lines below add the
    // special cases: a name that starts with its only dot stays whole, a path without a name falls
    // back to "video", and backslashes separate folders too.
    EXPECT_EQ(VideoWorkspaceState::telemetryExportBaseName("/v/trip.day1.mp4") + "-telemetry.gpmf", "trip.day1-telemetry.gpmf");
    EXPECT_EQ(VideoWorkspaceState::telemetryExportBaseName("/v/.hidden"), ".hidden");
    EXPECT_EQ(VideoWorkspaceState::telemetryExportBaseName("/v/"), "video");
    EXPECT_EQ(VideoWorkspaceState::telemetryExportBaseName("C:\\clips\\a.MP4"), "a");
    // Two GPS samples and nothing else. The document must still list all five streams, so a reader
    // finds the same keys however little was recorded.
    TelemetryDataset dataset = TelemetryDataset::fromStreams(
        12, 29.97, {{0, {47.1, 8.5, 400, 10, 10}, std::nullopt}, {1000, {47.1001, 8.5001, 401, 10, 10}, std::nullopt}}, {}, {}, {}, {});
    // An ordered JSON object keeps its keys in the order they were inserted, so the key lists
    // compared below check the order of the written file and not just its content.
    const nlohmann::ordered_json doc = VideoWorkspaceState::repairedTelemetryDocument(dataset);
    std::vector<std::string> keys;
    for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "mode", "video", "streams", "derived", "repairSummary"}));
    EXPECT_TRUE(doc["repairSummary"].is_null());
    EXPECT_EQ(doc["video"]["frameRate"], 29.97);
    EXPECT_NE(doc.dump(2).find("\n  \"mode\": \"repaired\""), std::string::npos) << "two-space indentation";
    std::vector<std::string> streams;
    for (auto it = doc["streams"].begin(); it != doc["streams"].end(); ++it) streams.push_back(it.key());
    EXPECT_EQ(streams, (std::vector<std::string>{"gps", "accl", "gyro", "grav", "magn"}));
}

TEST(GpsPrompts, QuestionsAndBoundMatches) {
    EXPECT_EQ(VideoWorkspaceState::gpsSourcesQuestion(2), "Use 2 matching GPS sources for this video?");
    EXPECT_EQ(VideoWorkspaceState::gpsSourcesQuestion(1), "Use 1 matching GPS source for this video?");
    EXPECT_EQ(VideoWorkspaceState::gpsVideosQuestion("ride.gpx", 2), "Use ride.gpx for 2 matching videos?");
    EXPECT_EQ(VideoWorkspaceState::gpsVideosQuestion("ride.gpx", 1), "Use ride.gpx for 1 matching video?");
    GpsTelemetryMatch match;
    auto gps = std::make_shared<GpsAsset>();
    gps->assetId = "gps";
    match.gpsAsset = gps;
    match.videoSourceInMs = 1000;
    match.videoSourceOutMs = 5000;
    VideoClip clip = videoClip("c", 0, 0, 8000, 0, "a");
    ExternalTelemetryBinding binding;
    binding.gpsAssetId = "gps";
    // Off by 0.4 ms at both ends, which still counts as the same range. The 1001.5 tried below is
    // 1.5 ms off and makes it a new match, and so does another GPS asset with a fitting range.
    binding.videoSourceInMs = 1000.4;
    binding.videoSourceOutMs = 4999.6;
    clip.externalTelemetryBindings = {binding};
    EXPECT_TRUE(VideoWorkspaceState::gpsMatchAlreadyBound(match, clip));
    clip.externalTelemetryBindings[0].videoSourceInMs = 1001.5;
    EXPECT_FALSE(VideoWorkspaceState::gpsMatchAlreadyBound(match, clip));
    clip.externalTelemetryBindings[0].videoSourceInMs = 1000;
    clip.externalTelemetryBindings[0].gpsAssetId = "other";
    EXPECT_FALSE(VideoWorkspaceState::gpsMatchAlreadyBound(match, clip));
}

// ---- Header

TEST(WorkspaceHeader, StacksBelow700AndRenamesThroughTheDialog) {
    Screen s;
    s.services = [](VideoWorkspaceState::Services&) {};  // the real rename dialog
    VideoWorkspace& w = s.make();
    s.project.setProjectName("Trip");
    WorkspaceHeaderBar* header = w.header();
    ASSERT_TRUE(waitUntil([&] { return header->inputs().projectName == "Trip"; }));
    // The stacked header needs more height than a single row, so each width is given together with
    // the height the header asks for. 699 is the last stacked width and 700 the first with one
    // row.
    header->resize(699, header->heightForWidth(699));
    EXPECT_TRUE(header->stacked());
    EXPECT_GT(header->rightGroup()->y(), header->leftGroup()->y());
    header->resize(700, header->heightForWidth(700));
    EXPECT_FALSE(header->stacked());
    EXPECT_LT(header->rightGroup()->y(), header->leftGroup()->geometry().bottom()) << "one row";
    EXPECT_GT(header->rightGroup()->x(), header->leftGroup()->x());
    w.resize(1280, 860);

    struct Case {
        QString typed;
        QString expected;
        bool enter;
    };
    // The rows depend on their order. The first trims the spaces, the second enters blanks and
    // must keep the name the first one left, and the third confirms with the button instead of the
    // Return key.
    const Case cases[] = {{"  Alps 2024  ", "Alps 2024", true}, {"    ", "Alps 2024", false}, {"Coast", "Coast", false}};
    int announced = 0;
    QObject::connect(&s.project, &ProjectState::changed, [&] { ++announced; });
    for (const Case& c : cases) {
        QTest::mouseClick(header->nameChip(), Qt::LeftButton);
        RenameProjectDialog* dialog = nullptr;
        // The dialog is searched again on each poll and taken only once it is visible, since the
        // click may return before it is up.
        ASSERT_TRUE(waitUntil([&] { return (dialog = w.window()->findChild<RenameProjectDialog*>()) && dialog->isVisible(); }));
        EXPECT_EQ(dialog->windowTitle(), "Rename project");
        EXPECT_EQ(dialog->field()->text(), s.project.projectName());
        if (c.typed == "Coast") dialog->grab().save(screenshotPathInVideoWorkspaceScreen("rename-dialog"));
        dialog->field()->selectAll();
        QTest::keyClicks(dialog->field(), c.typed);
        if (c.enter) QTest::keyClick(dialog->field(), Qt::Key_Return);
        else QTest::mouseClick(dialog->renameButton(), Qt::LeftButton);
        // Also waits until the dialog is gone. Otherwise the next round could find the old dialog
        // and type into it.
        ASSERT_TRUE(waitUntil([&] { return s.project.projectName() == c.expected && !w.window()->findChild<RenameProjectDialog*>(); }));
    }
    // The same name again announces nothing.
    const int before = announced;
    s.project.setProjectName("Coast");
    EXPECT_EQ(announced, before);
}

TEST(WorkspaceHeader, ExportUpdateAndAvatar) {
    Screen s;
    VideoWorkspace& w = s.make();
    WorkspaceHeaderBar* header = w.header();
    EXPECT_TRUE(header->exportButton()->isHidden()) << "no video, no Export";
    EXPECT_TRUE(header->exportGap()->isHidden());
    EXPECT_FALSE(header->avatar()->isHidden());
    EXPECT_EQ(header->avatar()->toolTip(), "Log in");
    s.signedIn = true;
    // Changing the fake's sign-in fields tells nobody, so the header is given the account by hand.
    // The tooltip falls back in steps: the address if there is one, "Account" when signed in
    // without it, and "Log in" otherwise.
    header->setAccount(s.state().account());
    EXPECT_EQ(header->avatar()->toolTip(), "Account");
    s.email = "rider@example.com";
    header->setAccount(s.state().account());
    EXPECT_EQ(header->avatar()->toolTip(), "rider@example.com");

    // The file is not written here; a path in the studio state is enough to bring up the Export
    // button.
    s.studio.assignVideoPath(s.support.filePath("clip.mp4"));
    UpdateStatusSnapshot status;
    status.updateAvailable = true;
    status.latestVersion = "1.5.0";
    s.updates.setSnapshot(status);
    ASSERT_TRUE(waitUntil([&] { return !header->updateButton()->isHidden(); }));
    EXPECT_FALSE(header->exportButton()->isHidden());
    EXPECT_FALSE(header->exportGap()->isHidden());
    EXPECT_EQ(header->exportGap()->width(), 8);
    QTest::mouseClick(header->updateButton(), Qt::LeftButton);
    EXPECT_EQ(s.studio.rightPanel(), QString("account"));
    // A second click on the same button closes the panel it opened, which leaves no right panel at
    // all.
    QTest::mouseClick(header->updateButton(), Qt::LeftButton);
    EXPECT_EQ(s.studio.rightPanel(), std::nullopt);
    QTest::mouseClick(header->exportButton(), Qt::LeftButton);
    EXPECT_EQ(s.studio.rightPanel(), QString("export"));
}

// ---- Playback controls

TEST(PlaybackControls, EnablingTimesAndVolumeIcons) {
    PlaybackControlsBar bar;
    bar.resize(1000, 80);
    bar.show();
    PlaybackControlsInputs in;
    bar.setInputs(in);
    // Without a video each of these controls is off. Full screen is checked separately, because it
    // has to work on an empty stage too.
    for (QWidget* control : std::initializer_list<QWidget*>{bar.playButton(), bar.seekSlider(), bar.muteButton(), bar.volumeSlider(), bar.rotateButton()})
        EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
    EXPECT_TRUE(bar.fullScreenButton()->isEnabled());
    EXPECT_EQ(bar.fullScreenButton()->toolTip(), "Fullscreen preview");
    in.hasVideo = true;
    in.lengthMs = 0;
    bar.setInputs(in);
    EXPECT_TRUE(bar.playButton()->isEnabled());
    EXPECT_FALSE(bar.seekSlider()->isEnabled());
    // A length of 0 still leaves the slider a range from 0 to 1, not an empty one, while the
    // slider itself stays disabled.
    EXPECT_EQ(bar.seekSlider()->maximum(), 1);
    EXPECT_EQ(bar.seekSlider()->value(), 0);
    in.lengthMs = 3600000;
    in.positionMs = 3599999;
    bar.setInputs(in);
    EXPECT_EQ(bar.positionLabel()->text(), "59:59");
    EXPECT_EQ(bar.lengthLabel()->text(), "60:00");
    EXPECT_EQ(bar.seekSlider()->value(), 3599999);
    // Checks both borders: 49.9 is still the low icon, 50 is the first loud one, and exactly 0
    // shows muted. The tooltip changes to "Unmute" only for the muted case.
    for (auto [volume, icon, tip] : {std::tuple{49.9, "low", "Mute"}, {50.0, "loud", "Mute"}, {0.0, "muted", "Unmute"}}) {
        in.volume = volume;
        bar.setInputs(in);
        EXPECT_EQ(bar.volumeIconName(), icon) << volume;
        EXPECT_EQ(bar.muteButton()->toolTip(), tip);
    }
}

TEST(PlaybackControls, MarkerTapSelectsAndSeeksLongPressRemoves) {
    Screen s;
    VideoWorkspace& w = s.make();
    s.studio.moveOverlayToVideo("dirtbikeTrip", {0.5, 0.5});
    s.studio.addTripResetPoint(1000);
    s.studio.addTripResetPoint(3000);
    Project p;
    p.projectId = "p";
    MediaAsset a = mediaAsset("a", 1280, 720, 8000);
    a.filePath = s.support.filePath("a.mp4");
    writeStubFile(a.filePath);
    p.assets = {a};
    p.timeline.videoClips = {videoClip("c1", 0, 0, 8000, 0, "a")};
    s.project.loadProject(p);
    s.studio.assignVideoPath(a.filePath);
    // The fake player has no media to measure, so the test reports the length. The 8000 ms are
    // also the scale on which the markers are placed.
    emit s.player->durationChanged(8000);
    PlaybackControlsBar* bar = w.controls();
    ResetMarkerTag* tag = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (ResetMarkerTag* t : bar->markerTags())
            if (t->objectName() == "reset-marker-trip-1000") tag = t;
        return tag != nullptr;
    }));
    EXPECT_EQ(bar->hintLabel()->text(), "Reset markers: tap to jump, long-press to remove.");
    // A tag is 16 px wide, so its middle is at x + 8. The marker at 1000 of 8000 ms belongs at one
    // eighth of the strip, give or take a pixel of rounding.
    EXPECT_NEAR(tag->x() + 8, 1000.0 / 8000 * bar->markerStrip()->width(), 1.0);
    EXPECT_EQ(tag->size(), QSize(16, 14));
    QTest::mouseClick(tag, Qt::LeftButton);
    ASSERT_TRUE(s.state().selectedResetMarker().has_value());
    EXPECT_EQ(*s.state().selectedResetMarker(), (SelectedResetMarker{ResetMarkerKind::trip, 1000}));
    EXPECT_TRUE(s.player->calls.contains("seek 1000"));
    ASSERT_TRUE(waitUntil([&] { return bar->findChild<QToolButton*>("reset-marker-delete")->isVisible(); }));
    w.grab().save(screenshotPathInVideoWorkspaceScreen("controls-with-markers"));

    // A long press on the other marker removes it.
    ResetMarkerTag* later = nullptr;
    for (ResetMarkerTag* t : bar->markerTags())
        if (t->objectName() == "reset-marker-trip-3000") later = t;
    ASSERT_NE(later, nullptr);
    // Removing the marker may delete its tag while the mouse button is still down. The guarded
    // pointer then reads null, and the release below is skipped instead of reaching a deleted
    // widget.
    QPointer<ResetMarkerTag> pressed(later);
    // Pressed without a release. The wait that follows keeps the events running until the long
    // press takes effect.
    QTest::mousePress(later, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return s.studio.overlaySettings().tripGauge.tripResetPointsMs == std::vector<double>{1000}; }));
    // The removed marker's tag goes before the button comes up.
    ASSERT_TRUE(waitUntil([&] { return pressed.isNull() || pressed->isHidden(); }));
    if (pressed) QTest::mouseRelease(pressed, Qt::LeftButton);
    EXPECT_TRUE(s.state().selectedResetMarker().has_value()) << "another marker stays selected";
    // "Remove" takes the selected one; a point removed elsewhere clears the selection a frame later.
    QTest::mouseClick(bar->findChild<QToolButton*>("reset-marker-delete"), Qt::LeftButton);
    // No wait is needed here: the remove button changes the settings and the selection within the
    // click. A point removed by other means, as below, is noticed later and has to be waited for.
    EXPECT_TRUE(s.studio.overlaySettings().tripGauge.tripResetPointsMs.empty());
    EXPECT_FALSE(s.state().selectedResetMarker().has_value());
    s.studio.addTripResetPoint(2000);
    s.state().selectResetMarker(ResetMarkerKind::trip, 2000);
    s.studio.removeTripResetPointNear(2000);
    ASSERT_TRUE(waitUntil([&] { return !s.state().selectedResetMarker(); }));
}

TEST(PlaybackControls, RotateTurnsTheClipAtThePlayheadOrThePreview) {
    Screen s;
    VideoWorkspace& w = s.make();
    s.studio.assignVideoPath(s.support.filePath("a.mp4"));
    settle(20);
    s.state().rotateCurrentClip();
    EXPECT_EQ(s.studio.previewRotation(), 90) << "without a clip the preview turns";
    Project p;
    p.projectId = "p";
    MediaAsset a = mediaAsset("a", 1280, 720, 8000);
    a.filePath = s.support.filePath("a.mp4");
    p.assets = {a};
    p.timeline.videoClips = {videoClip("c1", 0, 0, 4000, 0, "a"), videoClip("c2", 4000, 0, 4000, 0, "a")};
    // Starting at 270 makes one more quarter turn wrap around to 0 instead of reaching 360.
    p.timeline.videoClips[1].userRotation = 270;
    s.project.loadProject(p);
    s.project.setPlayheadMs(5000);
    // Enabled by hand because no events have run since the project was loaded, so the bar may not
    // have caught up. A click on a disabled button would do nothing.
    w.controls()->rotateButton()->setEnabled(true);
    QTest::mouseClick(w.controls()->rotateButton(), Qt::LeftButton);
    // The playhead at 5000 ms lies in the second clip, which runs from 4000 to 8000, so that one
    // turns and the first is left alone. The 90 degrees given to the preview earlier are back at
    // 0.
    EXPECT_EQ(s.project.videoClipById("c2")->userRotation, 0);
    EXPECT_EQ(s.studio.previewRotation(), 0);
    EXPECT_EQ(s.project.videoClipById("c1")->userRotation, 0);
}

// ---- What's New

TEST(WhatsNew, ShownOncePerVersionAndMarkedSeenHoweverItCloses) {
    // The notes belong to the latest version while the dialog is about the running one, 1.4.0.
    // With 1.5.0 as the latest nothing may open; with 1.4.0 the dialog opens, since 1.3.0 was the
    // last version seen.
    for (const bool sameVersion : {false, true}) {
        Screen s;
        // Takes back the 1.4.0 that the Screen's constructor marked as seen; with that value the
        // dialog would stay away in both rounds.
        s.updates.setSeenWhatsNewVersion("1.3.0");
        UpdateStatusSnapshot status;
        status.latestVersion = sameVersion ? "1.4.0" : "1.5.0";
        UpdateReleaseNotes notes;
        notes.title = "Faster previews";
        notes.bullets = {"Smoother scrubbing", "New gauges"};
        notes.markdown = "**New** [docs](/help)";
        notes.changelogUrl = "ftp://nowhere";
        status.releaseNotes = notes;
        s.updates.setSnapshot(status);
        QWidget* shownOver = nullptr;
        int shown = 0;
        s.services = [&](VideoWorkspaceState::Services& services) {
            // Stands in for showing the dialog and plays the user within the same call: it opens
            // the dialog, clicks the changelog button and presses Escape. Returning from the
            // coroutine counts as closing, after which the version has to be marked as seen.
            services.showWhatsNew = [&](QWidget* context, QString version, UpdateReleaseNotes n,
                                        std::function<void(const QString&)> onChangelog) -> QCoro::Task<void> {
                ++shown;
                shownOver = context;
                auto* dialog = new WhatsNewDialog(version, n, context->window());
                dialog->onViewChangelog = onChangelog;
                dialog->show();
                EXPECT_EQ(dialog->title(), "What's New in v1.4.0");
                EXPECT_EQ(dialog->lines(), QStringList({"Faster previews", "• Smoother scrubbing", "• New gauges", "New docs (/help)"}));
                dialog->grab().save(screenshotPathInVideoWorkspaceScreen("whats-new"));
                QTest::mouseClick(dialog->changelogButton(), Qt::LeftButton);
                EXPECT_TRUE(dialog->isVisible()) << "the dialog stays open";
                QTest::keyClick(dialog, Qt::Key_Escape);
                delete dialog;
                co_return;
            };
        };
        VideoWorkspace& w = s.make();
        settle(50);
        // A second change signal with the same snapshot. The count below must still be 1, so the
        // dialog does not come back with each update check.
        emit s.updates.changed();
        settle(50);
        if (!sameVersion) {
            EXPECT_EQ(shown, 0) << "a newer version's notes are not What's New";
            continue;
        }
        EXPECT_EQ(shown, 1);
        EXPECT_EQ(shownOver, &w);
        EXPECT_EQ(s.updates.whatsNewMarks, 1);
        EXPECT_EQ(s.updates.seenWhatsNewVersion(), QString("1.4.0"));
        EXPECT_TRUE(s.openedUrls.isEmpty() && s.webPaths.isEmpty()) << "an ftp link does nothing";
        // A target that starts with a slash goes through the account's web paths, while a full
        // https address is opened as a link. The two lists show that each took only its own kind.
        s.state().viewChangelog("/changelog");
        s.state().viewChangelog("https://example.com/notes");
        EXPECT_EQ(s.webPaths, QStringList{"/changelog"});
        EXPECT_EQ(s.openedUrls, QStringList{"https://example.com/notes"});
    }
}

// ---- Tray and drags

namespace {

// Sends the events of a drag straight to the widget, with no platform drag behind them: enter, an
// optional move, then drop. Enter and move carry whole pixels, the drop the exact point. The
// caller keeps ownership of the mime data, which has to live until the call returns.
void sendDrop(QWidget* target, QPointF at, QMimeData* mime, bool move = true) {
    QDragEnterEvent enter(at.toPoint(), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &enter);
    if (move) {
        QDragMoveEvent moving(at.toPoint(), Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(target, &moving);
    }
    QDropEvent drop(at, Qt::CopyAction | Qt::MoveAction, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(target, &drop);
}

}  // namespace

TEST(OverlayTray, ACardDraggedOntoTheStageLandsWhereItWasDropped) {
    Screen s;
    VideoWorkspace& w = s.make();
    for (const QString id : {"airspeed", "altitude"}) {
        s.studio.moveOverlayToVideo(id, {0.5, 0.5});
        // Called without a surface, this puts the overlay into the tray. Each of the two gets its
        // card there, which the wait below counts.
        s.studio.setOverlaySurface(id);
    }
    ASSERT_TRUE(waitUntil([&] { return w.tray()->isVisible() && w.tray()->cards().size() == 2; }));
    EXPECT_EQ(w.tray()->height(), 220);
    TrayOverlayCard* card = w.tray()->card("airspeed");
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->size(), QSize(224, 172));
    w.grab().save(screenshotPathInVideoWorkspaceScreen("workspace-with-tray"));

    // The drag itself: the card's payload carries its id; the test drops it on the stage.
    QMimeData* carried = nullptr;
    // Replaces the start of the drag, so that the test does not enter a platform drag loop. Only
    // the payload is built, and the drop is sent later by hand.
    card->startDrag = [&](TrayOverlayCard& dragged, QPoint) {
        EXPECT_TRUE(dragged.dragging());
        carried = new QMimeData();
        carried->setData(trayOverlayMimeType(), dragged.definition().id.toUtf8());
    };
    QTest::mousePress(card, Qt::LeftButton, {}, {40, 60});
    // The pointer moves by 40 and 30, a distance of 50 px, well past the few pixels at which a
    // press turns into a drag.
    QTest::mouseMove(card, {80, 90});
    ASSERT_NE(carried, nullptr);
    const QRectF frame = w.frameRect();
    const QPointF at = frame.topLeft() + QPointF(frame.width() * 0.25, frame.height() * 0.5);
    bool sawPreview = false;
    // Collected while the events are running, because the preview is taken away again shortly
    // after the drop.
    QObject::connect(&s.state().dropPreview, &ValueNotifierBase::changed, [&] { sawPreview |= s.state().dropPreview.value().has_value(); });
    sendDrop(&w, at, carried);
    EXPECT_TRUE(sawPreview) << "the ghost showed while the drag moved over the stage";
    EXPECT_TRUE(s.project.overlayPreviewDropHoverActive.value());
    const OverlayUiState placed = s.studio.overlayState("airspeed");
    EXPECT_EQ(placed.surface, OverlaySurface::video);
    // The drop point becomes the middle of the overlay, not its corner, so half the width is added
    // before comparing with the 0.25 of the drop.
    EXPECT_NEAR(placed.offset.x() + placed.size.width() / 2, 0.25, 0.01);
    EXPECT_EQ(s.state().selectedStageOverlayId(), QString("airspeed"));
    EXPECT_EQ(s.studio.selectedOverlayId(), QString("airspeed"));
    ASSERT_TRUE(waitUntil([&] { return !s.state().dropPreview.value() && !s.project.overlayPreviewDropHoverActive.value(); }))
        << "cleared 120 ms after the drop";
    ASSERT_TRUE(waitUntil([&] { return w.tray()->cards().size() == 1; }));
    delete carried;

    // Hover shows the close button, which disables the overlay.
    TrayOverlayCard* remaining = w.tray()->cards().front();
    // No real pointer moves over the card, so the enter event is made by hand to bring up the
    // close button.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(remaining, &enter);
    ASSERT_TRUE(waitUntil([&] { return remaining->closeButton()->isVisible(); }));
    EXPECT_EQ(remaining->closeButton()->toolTip(), "Disable overlay");
    QTest::mouseClick(remaining->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(s.studio.isOverlayEnabled("altitude"));
    ASSERT_TRUE(waitUntil([&] { return w.tray()->isHidden(); })) << "an empty tray goes away";
}

TEST(OverlayTray, PanelPayloadsAddClipsAtThePlayheadAndUnknownIdsClearTheGhost) {
    Screen s;
    VideoWorkspace& w = s.make();
    // The time that a dropped overlay clip must start at. It is set before the drop, and the new
    // clip is compared with it.
    s.project.setPlayheadMs(1500);
    const QRectF frame = w.frameRect();
    // An unknown id clears any ghost.
    s.state().updateOverlayDropPreview("airspeed", {0.5, 0.5});
    ASSERT_TRUE(s.state().dropPreview.value().has_value());
    QMimeData unknown;
    // This id has no overlay the stage can show. The ghost put up just before must disappear on
    // entering, or it would suggest a drop that belongs to something else.
    OverlayTimelineDragPayload{"fourByFourPitchRoll"}.writeTo(unknown);
    QDragEnterEvent entering(frame.center().toPoint(), Qt::CopyAction, &unknown, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &entering);
    EXPECT_FALSE(s.state().dropPreview.value().has_value());
    // Moving by less than 0.001 publishes nothing new.
    int published = 0;
    QObject::connect(&s.state().dropPreview, &ValueNotifierBase::changed, [&] { ++published; });
    s.state().updateOverlayDropPreview("airspeed", {0.5, 0.5});
    s.state().updateOverlayDropPreview("airspeed", {0.5004, 0.5});
    EXPECT_EQ(published, 1);

    QMimeData stopwatch;
    OverlayTimelineDragPayload{"stopwatch"}.writeTo(stopwatch);
    sendDrop(&w, frame.topLeft() - QPointF(10, 10), &stopwatch, false);  // in the margin: the corner
    ASSERT_EQ(s.project.timeline().overlayClips.size(), 1u);
    const OverlayClip& clip = s.project.timeline().overlayClips.front();
    EXPECT_EQ(clip.overlayId, "stopwatch");
    EXPECT_DOUBLE_EQ(clip.timelineStartMs, 1500);
    // The payload named no size, so the overlay's own default applies. The next drop carries 0.3
    // by 0.2, and that size has to win over the default.
    EXPECT_EQ(clip.size, s.project.newOverlayClipSize(QStringLiteral("stopwatch")));
    EXPECT_EQ(clip.offset, QPointF(0, 0)) << "a drop at the corner moves the overlay in, whole";
    EXPECT_EQ(s.project.selectedOverlayClipId(), clip.clipId);
    EXPECT_EQ(s.studio.rightPanel(), QString("overlay"));

    QMimeData sized;
    OverlayTimelineDragPayload{"airspeed", std::nullopt, std::nullopt, QSizeF(0.3, 0.2)}.writeTo(sized);
    sendDrop(&w, frame.center(), &sized);
    ASSERT_EQ(s.project.timeline().overlayClips.size(), 2u);
    EXPECT_EQ(s.project.timeline().overlayClips.back().size, QSizeF(0.3, 0.2));

    // A saved AI design carries no size: it gets a box that fits its text, and a drop by the right
    // edge keeps that box inside the frame.
    TextOverlayData design;
    design.content = QStringLiteral("Coast Loop Day One");
    design.style = design.style.copyWith({.fontFamily = "anton", .fontSizeFrac = 0.12});
    design.aiAnim = std::make_shared<const TextAiAnim>();
    QMimeData saved;
    OverlayTimelineDragPayload{"textOverlay", design}.writeTo(saved);
    std::optional<OverlayDropPreview> ghost;
    // Keeps the last preview that had a value. The preview is also cleared through the same
    // signal, and without the check the clearing would wipe the ghost wanted for the comparison.
    QObject::connect(&s.state().dropPreview, &ValueNotifierBase::changed, [&] {
        if (s.state().dropPreview.value()) ghost = s.state().dropPreview.value();
    });
    // The title is more than half the frame wide, so centred on 0.97 it would reach past 1.22. It
    // has to be moved left until its right edge is at 1, while its middle stays at half the
    // height.
    sendDrop(&w, frame.topLeft() + QPointF(frame.width() * 0.97, frame.height() * 0.5), &saved);
    ASSERT_EQ(s.project.timeline().overlayClips.size(), 3u);
    const OverlayClip& title = s.project.timeline().overlayClips.back();
    EXPECT_EQ(title.size, s.project.newTextOverlayClipSize(design, std::nullopt));
    ASSERT_TRUE(ghost.has_value()) << "the drag showed a ghost";
    EXPECT_EQ(ghost->size, title.size) << "the ghost is the box the drop gives";
    // The ghost may differ slightly: the drag events carry whole pixels while the drop has the
    // exact point, and preview moves below 0.001 are not published.
    EXPECT_NEAR(ghost->offset.x(), title.offset.x(), 0.002);
    EXPECT_NEAR(ghost->offset.y(), title.offset.y(), 0.002);
    EXPECT_GT(title.size.width(), 0.5);
    EXPECT_NEAR(title.offset.x() + title.size.width(), 1, 1e-9);
    EXPECT_NEAR(title.offset.y() + title.size.height() / 2, 0.5, 0.01);
}

TEST(OverlayTray, ADropDuringPlaybackCommitsAfterThePauseAndSurvivesAClose) {
    {
        Screen s;
        VideoWorkspace& w = s.make();
        s.project.setPlaying(true);
        // The edit revision is what tells a committed edit from a clip that merely exists. It must
        // stand still on the drop and rise only after playback has stopped.
        const int editsBefore = s.project.editRevision.value();
        QMimeData gauge;
        OverlayTimelineDragPayload{"airspeed"}.writeTo(gauge);
        QElapsedTimer clock;
        clock.start();
        sendDrop(&w, w.frameRect().center(), &gauge);
        EXPECT_EQ(s.project.timeline().overlayClips.size(), 1u) << "the clip exists at once";
        EXPECT_EQ(s.project.editRevision.value(), editsBefore) << "but is not an edit yet";
        settle(100);
        s.project.setPlaying(false);
        ASSERT_TRUE(waitUntil([&] { return s.project.editRevision.value() > editsBefore; }, 2000));
        // The clock started before the drop, so the limit covers the 100 ms of playing, the pause
        // and the 700 ms check, with a little room for a slow machine.
        EXPECT_LE(clock.elapsed(), 900) << "committed within the 700 ms check after the drop";
    }
    // Closing the window while playing: the flush commits the drop before the final save.
    Screen s(true);
    VideoWorkspace& w = s.make();
    s.project.setPlaying(true);
    QMimeData gauge;
    OverlayTimelineDragPayload{"airspeed"}.writeTo(gauge);
    sendDrop(&w, w.frameRect().center(), &gauge);
    const QString projectId = s.project.projectId();
    awaitTask(s.state().flushPendingWork());
    // The order matters: the first flush commits the drop and hands the project to the library,
    // and this one waits until the library has written it. Only then can the file be read back.
    awaitTask(s.library->flushSaves());
    const std::optional<Project> saved = awaitTask(s.library->openProject(projectId));
    ASSERT_TRUE(saved.has_value());
    ASSERT_EQ(saved->timeline.overlayClips.size(), 1u);
    EXPECT_EQ(saved->timeline.overlayClips.front().overlayId, "airspeed");
}

// ---- Import and drop

TEST(MediaImport, DesktopDropsKeepOnlyExistingVideosAndThePickerReportsItsFailures) {
    Screen s;
    VideoWorkspace& w = s.make();
    const QString gpx = s.support.filePath("ride.gpx");
    const QString wav = s.support.filePath("voice.wav");
    writeStubFile(gpx);
    writeStubFile(wav);
    QMimeData files;
    // Neither file is a video. Both are accepted as a hover, but the drop adds nothing to the
    // timeline, not even the sound file, and answers with a message.
    files.setUrls({QUrl::fromLocalFile(gpx), QUrl::fromLocalFile(wav)});
    QDragEnterEvent enter(w.frameRect().center().toPoint(), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &enter);
    EXPECT_TRUE(s.state().fileDragHover());
    QDropEvent drop(w.frameRect().center(), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &drop);
    EXPECT_FALSE(s.state().fileDragHover());
    ASSERT_TRUE(waitUntil([&] { return !s.messages.isEmpty(); }));
    EXPECT_EQ(s.messages.last(), "Drop a video file (MP4, MOV, M4V, INSV, or GoPro .360) to open it.");
    EXPECT_TRUE(s.project.timeline().videoClips.empty());
    EXPECT_TRUE(s.project.timeline().audioClips.empty());

    // This path is not created, so the picker returns a file that cannot be read. The failing
    // picker below is the other case: its error text goes into the message, and the failure is
    // reported as a media import.
    s.pickedVideo = s.support.filePath("gone.mp4");
    awaitTask(s.state().openVideoPickerNow());
    EXPECT_EQ(s.messages.last(), "Selected file could not be read.");
    s.pickerFails = true;
    awaitTask(s.state().openVideoPickerNow());
    EXPECT_EQ(s.messages.last(), "Could not open file picker: no portal");
    ASSERT_FALSE(s.crash.failures.isEmpty());
    EXPECT_EQ(s.crash.failures.last().operation, FailureOperation::mediaImport);
    // In full screen files are not taken.
    s.windows.full = true;
    // The window's flag alone does not reach the state, so the entry into full screen is announced
    // here.
    s.state().onWindowEnterFullScreen();
    QDragEnterEvent again(w.rect().center(), Qt::CopyAction, &files, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(&w, &again);
    EXPECT_FALSE(again.isAccepted());
}

TEST(MediaImport, ImportsProbeReuseAndPlaceBatchesEndToEnd) {
    Screen s;
    s.services = [](VideoWorkspaceState::Services& services) { services.runFfmpegInfo = {}; };  // the real ffmpeg
    VideoWorkspace& w = s.make();
    (void)w;
    const QString a = s.support.filePath("a.MOV");
    const QString b = s.support.filePath("b.mp4");
    const QString c = s.support.filePath("c.mp4");
    // The container is named explicitly, so the three files have the same format whatever their
    // endings say. The creation time written here is the recording start checked further down.
    for (const QString& path : {a, b, c})
        ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25", "-t", "2", "-pix_fmt", "yuv420p",
                                     "-metadata", "creation_time=2024-05-01T10:00:00Z", "-f", "mp4", path}));
    // A clip already on the timeline; then three files placed on track 2 from 10 s.
    awaitTask(s.state().addVideoPaths({a}, std::nullopt));
    ASSERT_EQ(s.project.timeline().videoClips.size(), 1u);
    const QString first = s.project.timeline().videoClips.front().clipId;
    // The second import of the same path must return the existing clip's id and leave the timeline
    // at one clip.
    const std::optional<QString> again = awaitTask(s.state().importVideoFile(a, std::nullopt));
    EXPECT_EQ(again, first) << "a file already in the project returns its clip";
    EXPECT_EQ(s.project.timeline().videoClips.size(), 1u);
    const MediaAsset* asset = s.project.assetById(s.project.timeline().videoClips.front().assetId);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->sourceWidth, 160);
    EXPECT_EQ(asset->recordingStartEpochMs, QDateTime::fromString("2024-05-01T10:00:00Z", Qt::ISODate).toMSecsSinceEpoch());

    // The first import has already asked for placements, so the count is kept and the batch is
    // looked at from there on.
    const size_t asked = s.state().placementsAsked().size();
    // The third file does not exist and asks for no placement, which is why only two are added for
    // three paths.
    awaitTask(s.state().addVideoPaths({b, c, s.support.filePath("d.mp4")}, VideoImportPlacement{2, 10000}));
    const auto& placements = s.state().placementsAsked();
    ASSERT_EQ(placements.size(), asked + 2);
    EXPECT_DOUBLE_EQ(placements[asked]->timelineStartMs, 10000);
    EXPECT_EQ(placements[asked]->trackIndex, 2);
    const VideoClip* placedB = nullptr;
    for (const VideoClip& clip : s.project.timeline().videoClips)
        if (s.project.assetById(clip.assetId)->filePath == b) placedB = &clip;
    ASSERT_NE(placedB, nullptr);
    // Each file of a batch starts where the one before it ends. With the first at 10000 ms and
    // about 2 s long, the second belongs at about 12000. The measured length of the clip is used,
    // since the encoded file need not be exactly 2 s long.
    EXPECT_DOUBLE_EQ(placements[asked + 1]->timelineStartMs, placedB->timelineStartMs + (placedB->sourceOutMs - placedB->sourceInMs));
}

// An audio preview player that plays nothing, for imports that land an audio clip.
class ImportSilentAudioPlayer final : public TimelineAudioPlayer {
public:
    QCoro::Task<void> open(QString, int64_t) override { co_return; }
    QCoro::Task<void> selectNoVideo() override { co_return; }
    QCoro::Task<void> setVolume(double) override { co_return; }
    QCoro::Task<void> seek(int64_t) override { co_return; }
    int64_t positionMs() override { return 0; }
    QCoro::Task<void> play() override { co_return; }
    QCoro::Task<void> pause() override { co_return; }
    void dispose() override {}
};

TEST(MediaImport, OneReportAndOneContainerProbePerFile) {
    Screen s;
    s.services = [](VideoWorkspaceState::Services& services) {
        // The sound-only file at the end becomes an audio clip, which needs a player; the Screen's
        // default gives none.
        services.makeAudioPlayer = [] { return std::unique_ptr<TimelineAudioPlayer>(std::make_unique<ImportSilentAudioPlayer>()); };
    };
    const QString report = QStringLiteral("  Duration: 00:00:02.00, start: 0.0\n  creation_time   : 2024-05-01T10:00:00.000000Z\n"
                                          "  Stream #0:0: Video: h264, yuv420p, 160x90, 25 fps\n");
    s.ffmpegReport = report;
    s.make();
    const QString a = s.support.filePath("a.mp4");
    const QString b = s.support.filePath("b.mov");
    for (const QString& path : {a, b})
        ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25", "-t", "2", "-pix_fmt", "yuv420p", "-f", "mp4", path}));
    const int64_t recorded = QDateTime::fromString("2024-05-01T10:00:00Z", Qt::ISODate).toMSecsSinceEpoch();

    // The first file also opens the project's media; neither that reload nor the second file probes
    // anything twice.
    awaitTask(s.state().addVideoPaths({a}, std::nullopt));
    EXPECT_EQ(s.ffmpegRuns, QStringList{"a.mp4"}) << "one report for the audio check and the probe";
    EXPECT_EQ(s.state().containerProbeRuns(), 1);
    s.project.setPlaying(true);
    // Adding paths needs the report for its audio check, so it is read even while playing, and the
    // probe reuses it. Nothing is left to do after the pause, unlike a direct importVideoFile in
    // the next test.
    awaitTask(s.state().addVideoPaths({b}, std::nullopt));
    s.project.setPlaying(false);
    EXPECT_EQ(s.ffmpegRuns, (QStringList{"a.mp4", "b.mov"}));
    EXPECT_EQ(s.state().containerProbeRuns(), 2);
    ASSERT_EQ(s.project.timeline().videoClips.size(), 2u);
    for (const VideoClip& clip : s.project.timeline().videoClips) {
        const MediaAsset* asset = s.project.assetById(clip.assetId);
        EXPECT_EQ(asset->recordingStartEpochMs, recorded) << "the report read while playing serves at once: " << asset->filePath.toStdString();
        EXPECT_EQ(asset->sourceWidth, 160);
        EXPECT_FALSE(s.state().deferredProbeAssetIds().contains(asset->assetId));
    }

    // A reload and a second import of a file in the project keep what the assets store.
    awaitTask(s.state().reloadLoadedProjectMedia());
    awaitTask(s.state().importVideoFile(a, std::nullopt));
    EXPECT_EQ(s.state().containerProbeRuns(), 2);
    EXPECT_EQ(s.ffmpegRuns.size(), 2);
    // A file that changed on disk is looked at again.
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25", "-t", "3", "-pix_fmt", "yuv420p", "-f", "mp4", a}));
    awaitTask(s.state().reloadLoadedProjectMedia());
    // Up by exactly one: the changed file is probed again, and the untouched second one is not.
    EXPECT_EQ(s.state().containerProbeRuns(), 3);

    // A file with sound and no picture goes to the audio import on the same single report.
    const QString tone = s.support.filePath("tone.mp4");
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "sine=frequency=440:duration=2", "-c:a", "aac", tone}));
    // The report now lists a sound stream and no video stream, and that is what sends the file to
    // the audio import. The count of video clips must stay at two.
    s.ffmpegReport = QStringLiteral("  Duration: 00:00:02.00, start: 0.0\n  Stream #0:0: Audio: aac (LC), 44100 Hz, mono\n");
    awaitTask(s.state().addVideoPaths({tone}, std::nullopt));
    EXPECT_EQ(s.ffmpegRuns.last(), "tone.mp4");
    EXPECT_EQ(s.ffmpegRuns.size(), 3);
    EXPECT_EQ(s.project.timeline().audioClips.size(), 1u);
    EXPECT_EQ(s.project.timeline().videoClips.size(), 2u);
}

TEST(MediaImport, AnImportDuringPlaybackReadsItsRecordingStartAfterThePause) {
    Screen s;
    s.ffmpegReport = QStringLiteral("  Duration: 00:00:02.00, start: 0.0\n  creation_time   : 2024-05-01T10:00:00.000000Z\n"
                                    "  Stream #0:0: Video: h264, yuv420p, 160x90, 25 fps\n");
    VideoWorkspace& w = s.make();
    (void)w;
    const QString clip = s.support.filePath("playing.mp4");
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25", "-t", "2", "-pix_fmt", "yuv420p", clip}));
    // A GPS track covering the recording.
    const QString gpx = s.support.filePath("ride.gpx");
    QByteArray text = "<?xml version=\"1.0\"?><gpx version=\"1.1\" creator=\"test\"><trk><trkseg>";
    // Seconds run from 55 and stop at 59, so i = 0 gives 09:59:55 and i = 7 gives 09:59:59. With
    // the second loop the track reaches from 5 s before the recording starts to 9 s after, which
    // covers its 2 s.
    for (int i = 0; i < 10; ++i)
        text += QStringLiteral("<trkpt lat=\"47.%1\" lon=\"8.5\"><ele>400</ele><time>2024-05-01T09:59:%2Z</time></trkpt>")
                    .arg(1000 + i)
                    .arg(55 + i > 59 ? 59 : 55 + i, 2, 10, QLatin1Char('0'))
                    .toUtf8();
    for (int i = 0; i < 10; ++i)
        text += QStringLiteral("<trkpt lat=\"47.%1\" lon=\"8.5\"><ele>400</ele><time>2024-05-01T10:00:%2Z</time></trkpt>")
                    .arg(2000 + i)
                    .arg(i, 2, 10, QLatin1Char('0'))
                    .toUtf8();
    text += "</trkseg></trk></gpx>";
    writeStubFile(gpx, text);
    ASSERT_TRUE(awaitTask(s.project.importGpxFile(gpx)).has_value());

    // Set before the import, so that reading the recording start is put off. The asset is then
    // listed as deferred and has no start time yet.
    s.project.setPlaying(true);
    const std::optional<QString> clipId = awaitTask(s.state().importVideoFile(clip, std::nullopt));
    ASSERT_TRUE(clipId.has_value());
    const QString assetId = s.project.videoClipById(*clipId)->assetId;
    EXPECT_TRUE(s.ffmpegRuns.isEmpty()) << "no ffmpeg while playing";
    EXPECT_FALSE(s.project.assetById(assetId)->recordingStartEpochMs.has_value());
    EXPECT_TRUE(s.state().deferredProbeAssetIds().contains(assetId));
    s.project.setPlaying(false);
    ASSERT_TRUE(waitUntil([&] { return s.project.assetById(assetId)->recordingStartEpochMs.has_value(); }));
    EXPECT_EQ(s.ffmpegRuns, QStringList{"playing.mp4"});
    // Matching by time needs the recording start, so the question can come only after the deferred
    // probe. The scripted yes then leads to the message checked below.
    ASSERT_TRUE(waitUntil([&] { return s.gpsQuestions.contains("Use 1 matching GPS source for this video?"); }));
    ASSERT_TRUE(waitUntil([&] { return s.messages.contains("GPS combined with playing.mp4."); }));
}

// ---- Open and create

// The library's entries once the saves made so far are written, looked up by project id.
static std::function<SavedProjectInfo(const QString&)> savedProjectsOf(ProjectLibraryState& library) {
    // Flushes before refreshing, because a save still in the queue would be missing from the
    // listing. The returned function keeps a reference to the library, so the library must outlive
    // it, and an id it does not find gives an empty entry.
    awaitTask(library.flushSaves());
    awaitTask(library.refresh());
    return [&library](const QString& id) {
        for (const SavedProjectInfo& info : library.projects())
            if (info.projectId == id) return info;
        return SavedProjectInfo{};
    };
}

TEST(ProjectFlows, NewProjectAsksOnlyWithClipsAndSavesTheEditsFirst) {
    Screen s;
    s.make();
    // Only audio clips: no question, but the pending edit is saved first.
    Project audioOnly;
    audioOnly.projectId = "audio";
    audioOnly.name = "Voice";
    AudioClip voice;
    voice.id = "v";
    audioOnly.timeline.audioClips = {voice};
    s.project.loadProject(audioOnly);
    s.project.setProjectName("Voice edited");
    // Renaming alone leaves an autosave waiting. Creating a project now has to write that edit
    // first, or it would be lost with the old project.
    ASSERT_TRUE(s.state().autosavePending());
    awaitTask(s.state().createNewProject());
    EXPECT_EQ(s.newProjectQuestions, 0);
    ASSERT_FALSE(s.saves.empty());
    EXPECT_EQ(s.saves.front().project.name, "Voice edited");
    EXPECT_EQ(s.project.projectName(), "Untitled Project");
    EXPECT_EQ(s.messages.last(), "New project created.");

    Project withClip;
    withClip.projectId = "clips";
    withClip.assets = {mediaAsset("a")};
    withClip.timeline.videoClips = {videoClip("c", 0, 0, 1000, 0, "a")};
    s.project.loadProject(withClip);
    // Emptied so that the next check can only be met by a save made during this attempt.
    s.saves.clear();
    s.confirmNewProject = false;
    awaitTask(s.state().createNewProject());
    EXPECT_EQ(s.newProjectQuestions, 1);
    EXPECT_FALSE(s.saves.empty()) << "saved before asking";
    EXPECT_EQ(s.project.projectId(), "clips") << "Cancel leaves it";
    s.confirmNewProject = true;
    // The player still holds the old project's 12 s file; the new project's transport shows none of it.
    emit s.player->durationChanged(12000);
    awaitTask(s.state().createNewProject());
    EXPECT_EQ(s.project.projectName(), "Untitled Project");
    EXPECT_TRUE(s.project.timeline().videoClips.empty());
    // Autosaving is held back while projects are switched. It has to be released at the end, or
    // edits to the new project would not be saved.
    EXPECT_FALSE(s.state().autosaveSuspended());
    EXPECT_EQ(s.state().playbackLengthMs(), 0);
}

TEST(ProjectFlows, OpeningASavedProjectWithoutChangesLeavesItsFileAndItsTimeAlone) {
    Screen s(true);
    s.make();
    Project saved = projectOnPlaceholderFiles(s.support.path(), {videoClip("c", 0, 0, 8000, 0, "a")});
    saved.projectId = "trip";
    saved.name = "Trip";
    awaitTask(s.library->queueSave(saved, {}));
    awaitTask(s.library->flushSaves());
    awaitTask(s.library->refresh());
    ASSERT_EQ(s.library->projects().size(), 1u);
    const SavedProjectInfo entry = s.library->projects().front();
    const QString path = s.library->repository().projectPath("trip");
    // Dated two minutes back, so that a rewrite would show as a different time even where the file
    // system stores times coarsely.
    setModifiedSecondsAgo(path, 120);
    const QDateTime stamped = QFileInfo(path).lastModified();
    const auto fileBytes = [&] {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    };
    const QByteArray bytes = fileBytes();

    awaitTask(s.state().openSavedProjectFlow(entry, true, true));
    ASSERT_EQ(s.project.projectId(), "trip");
    // What the editor does by itself after an open asks for an autosave without changing the project.
    s.project.markEdited();
    s.studio.installOverlaySettings(s.studio.overlaySettings());
    // Waits out the autosave delay with 600 ms to spare, so that an unwanted autosave would have
    // run by now. The flushes after it bring out one that is still pending or queued.
    settle(VideoWorkspaceState::autosaveDelayMs + 600);
    awaitTask(s.state().flushPendingWork());
    awaitTask(s.library->flushSaves());
    // The time is checked as well as the bytes, since writing the same content again would leave
    // the bytes equal and still move the time.
    EXPECT_EQ(QFileInfo(path).lastModified(), stamped);
    EXPECT_EQ(fileBytes(), bytes);

    // A real edit is saved as before.
    s.project.setProjectName("Trip edited");
    awaitTask(s.state().flushPendingWork());
    awaitTask(s.library->flushSaves());
    EXPECT_NE(QFileInfo(path).lastModified(), stamped);
    EXPECT_EQ(awaitTask(s.library->openProject("trip"))->name, "Trip edited");
}

TEST(ProjectFlows, OpeningAnotherProjectKeepsTheLastEditAndReportsHowItOpened) {
    Screen s(true);
    s.make();
    // Two saved projects.
    for (const QString name : {"Trip", "Other"}) {
        Project p;
        p.projectId = name.toLower();
        p.name = name;
        awaitTask(s.library->queueSave(p, {}));
    }
    const auto entry = savedProjectsOf(*s.library);
    awaitTask(s.state().openSavedProjectFlow(entry("trip"), true, true));
    EXPECT_EQ(s.messages.last(), "Opened \"Trip\".");
    s.project.setProjectName("Trip edited");
    // Confirms that the rename has not been written yet; otherwise the check after the switch
    // would prove nothing about saving on the way out.
    ASSERT_TRUE(s.state().autosavePending());
    awaitTask(s.state().openSavedProjectFlow(entry("other"), true, true));
    EXPECT_EQ(s.project.projectId(), "other");
    EXPECT_EQ(s.messages.last(), "Opened \"Other\".");
    awaitTask(s.library->flushSaves());
    const std::optional<Project> trip = awaitTask(s.library->openProject("trip"));
    ASSERT_TRUE(trip.has_value());
    EXPECT_EQ(trip->name, "Trip edited") << "the edit made just before the switch was saved";

    SavedProjectInfo broken = entry("trip");
    // An entry whose id has no file behind it. Opening fails, and the failure must also release
    // autosaving, which the last check covers.
    broken.projectId = "nothing-here";
    awaitTask(s.state().openSavedProjectFlow(broken, true, true));
    EXPECT_EQ(s.messages.last(), "Could not open project.");
    EXPECT_FALSE(s.state().autosaveSuspended());
}

// A project whose files moved opens with its "Link media" dialog over its own, empty stage: the
// picture of the project open before is gone by the time the dialog asks.
TEST(ProjectFlows, TheLinkMediaDialogOpensOverItsOwnProject) {
    Screen s(true);
    QStringList callsWhenAsked;
    bool textureHeldWhenAsked = true;
    int asked = 0;
    s.services = [&](VideoWorkspaceState::Services& services) {
        // Takes its notes at the moment the question is asked, since later the player and the
        // texture may look different. Returning no project means the user linked nothing, and the
        // project opens all the same.
        services.openMissingMediaDialog = [&](QWidget*, Project) -> QCoro::Task<std::optional<Project>> {
            ++asked;
            callsWhenAsked = s.player ? s.player->calls : QStringList();
            textureHeldWhenAsked = s.workspace->textureView()->holdsFrame();
            co_return std::nullopt;
        };
    };
    s.make();
    const auto saveProject = [&](const QString& id, const QString& path) {
        Project p;
        p.projectId = id;
        p.name = id;
        MediaAsset asset = testkit::mediaAsset(id + "-asset");
        asset.filePath = path;
        p.assets = {asset};
        p.timeline.videoClips = {testkit::videoClip(id + "-clip", 0, 0, 1000, 0, asset.assetId)};
        awaitTask(s.library->queueSave(p, {}));
    };
    saveProject("shown", testkit::fixtureVideoPath());
    // Nothing is created at this path, so the second project's media is missing and the dialog has
    // to come up.
    saveProject("moved", s.support.filePath("gone/GX010001.MP4"));
    const auto entry = savedProjectsOf(*s.library);
    awaitTask(s.state().openSavedProjectFlow(entry("shown"), true, false));
    ASSERT_NE(s.player, nullptr);
    // Makes sure that the first project really opened a file in the player. Without that, an empty
    // stage later would say nothing about having been cleared.
    ASSERT_TRUE(std::any_of(s.player->calls.begin(), s.player->calls.end(), [](const QString& c) { return c.startsWith("open ["); }));
    EXPECT_EQ(asked, 0);
    // Cleared so that a "stop" found later belongs to the second opening.
    s.player->calls.clear();

    awaitTask(s.state().openSavedProjectFlow(entry("moved"), true, false));
    EXPECT_EQ(asked, 1);
    EXPECT_TRUE(callsWhenAsked.contains("stop")) << callsWhenAsked.join(", ").toStdString();
    EXPECT_FALSE(textureHeldWhenAsked);
    EXPECT_EQ(s.project.projectId(), "moved");
}

// Files named on the command line land in the project the start-up reopens; a new project takes
// them only when the library holds none.
TEST(ProjectFlows, FilesNamedAtStartGoIntoTheProjectThatIsOpen) {
    for (const bool librarySaved : {true, false}) {
        Screen s(true);
        s.services = [](VideoWorkspaceState::Services& services) { services.runFfmpegInfo = {}; };  // the real ffmpeg
        s.make();
        // The start-up step does nothing here, so it is openLaunchFiles that has to bring up the
        // latest project before it adds the file.
        s.state().startupReopen = [] {};
        const QString ride = s.support.filePath("ride.mp4");
        ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=160x90:rate=25", "-t", "2", "-pix_fmt", "yuv420p", "-f",
                                     "mp4", ride}));
        const QString fresh = s.project.projectId();
        if (librarySaved) {
            Project p;
            p.projectId = "latest";
            p.name = "Coast run";
            MediaAsset asset = testkit::mediaAsset("latest-asset");
            asset.filePath = testkit::fixtureVideoPath();
            p.assets = {asset};
            p.timeline.videoClips = {testkit::videoClip("latest-clip", 0, 0, 1000, 0, asset.assetId)};
            awaitTask(s.library->queueSave(p, {}));
        }
        awaitTask(s.state().openLaunchFiles({ride}));
        const auto& clips = s.project.timeline().videoClips;
        if (librarySaved) {
            EXPECT_EQ(s.project.projectId(), "latest");
            EXPECT_EQ(s.project.projectName(), "Coast run");
            // The saved clip and the added one. With an empty library the project that was already
            // there keeps its id and holds just the added clip.
            ASSERT_EQ(clips.size(), 2u);
        } else {
            EXPECT_EQ(s.project.projectId(), fresh);
            ASSERT_EQ(clips.size(), 1u);
        }
        const bool imported = std::any_of(clips.begin(), clips.end(), [&](const VideoClip& c) {
            const MediaAsset* a = s.project.assetById(c.assetId);
            return a && a->filePath == ride;
        });
        EXPECT_TRUE(imported) << librarySaved;
    }
}

TEST(ProjectFlows, StartUpOpensNothingFromAnEmptyLibrary) {
    Screen s(true);
    s.make();
    // An empty library is no failure: no message is shown and the timeline stays empty.
    awaitTask(s.state().reopenLatestProject());
    EXPECT_TRUE(s.messages.isEmpty());
    EXPECT_TRUE(s.project.timeline().videoClips.empty());
}

// ---- Telemetry actions

TEST(TelemetryActions, PublishedWhileMountedTipsRepairGateAndExportMessages) {
    Screen s;
    int sensorDialogs = 0;
    std::optional<bool> sensorDialogDataset;
    s.services = [&](VideoWorkspaceState::Services& services) {
        // As the dialog's export button would: the workspace's export, awaited.
        services.showTelemetryDialog = [&](QWidget*, std::optional<TelemetryDataset> dataset, TelemetryState&,
                                           std::function<QCoro::Task<void>()> exportTelemetry, std::function<QCoro::Task<void>()>,
                                           std::function<QCoro::Task<void>()>) -> QCoro::Task<void> {
            ++sensorDialogs;
            sensorDialogDataset = dataset.has_value();
            QCoro::Task<void> exporting = exportTelemetry();
            co_await std::move(exporting);
        };
    };
    {
        VideoWorkspace& w = s.make();
        ASSERT_NE(s.telemetry.helpActions.value(), nullptr);
        const auto actions = s.telemetry.helpActions.value();
        awaitTask(actions->openTips(&w));
        EXPECT_EQ(s.webPaths, QStringList{"/docs/gopro-telemetry-capture-tips"});
        EXPECT_TRUE(s.analytics.names().contains("tips_link_clicked"));
        s.webPathOpens = false;
        awaitTask(actions->openTips(&w));
        EXPECT_EQ(s.messages.last(), "Could not open telemetry tips.");
        // With an error text from the account, that text replaces the general message of the
        // attempt before.
        s.accountError = "The browser could not be opened.";
        awaitTask(actions->openTips(&w));
        EXPECT_EQ(s.messages.last(), "The browser could not be opened.");

        UpdateStatusSnapshot status;
        status.featureGates[UpdateFeature::telemetryRepair] = {UpdateFeature::telemetryRepair, true, std::nullopt};
        s.updates.setSnapshot(status);
        // The feature gate stops the repair and offers an update instead. The message is stored
        // with its action, and calling the action below stands for the click that starts the
        // installation.
        awaitTask(actions->repair(&w));
        EXPECT_EQ(s.messages.last(), "Telemetry repair requires a newer app version. [Install now]");
        ASSERT_TRUE(s.actionMessage);
        s.actionMessage();
        ASSERT_TRUE(waitUntil([&] { return s.updates.installs == 1; }));

        // Without telemetry the export ends before it asks for a mode, so the number of questions
        // stays at 0.
        awaitTask(s.state().exportTelemetry(&w));
        EXPECT_EQ(s.messages.last(), "Load telemetry before exporting raw data.");
        EXPECT_EQ(s.modeQuestions, 0);
        // The export started from the dialog gives the same text as the one above. The count shows
        // that a new message arrived and the old one is not being read again.
        const qsizetype messagesBefore = s.messages.size();
        awaitTask(actions->openSensorsDialog(nullptr));
        EXPECT_EQ(sensorDialogs, 1);
        EXPECT_EQ(sensorDialogDataset, false);
        EXPECT_EQ(s.messages.size(), messagesBefore + 1);
        EXPECT_EQ(s.messages.last(), "Load telemetry before exporting raw data.");
        ASSERT_TRUE(s.analytics.names().contains("telemetry_dialog_opened"));
        const AnalyticsEvent& opened = *std::find_if(s.analytics.events.begin(), s.analytics.events.end(),
                                                     [](const AnalyticsEvent& e) { return e.name == "telemetry_dialog_opened"; });
        EXPECT_EQ(opened.properties.value("telemetry_mode").toString(), "original");
        EXPECT_EQ(opened.properties.value("has_telemetry").toBool(), false);
    }
    // Deleted early to see the published actions withdrawn. The pointer is set to null so that the
    // Screen's destructor does not delete it a second time.
    delete s.workspace;
    s.workspace = nullptr;
    EXPECT_EQ(s.telemetry.helpActions.value(), nullptr) << "cleared at disposal";
}

TEST(TelemetryActions, TheSensorsDialogOpensOverTheWorkspaceAndExportsOnceClosed) {
    Screen s;
    VideoWorkspace& w = s.make();
    const auto actions = s.telemetry.helpActions.value();
    ASSERT_NE(actions, nullptr);
    // The task is kept and not awaited yet: it finishes only when the dialog closes, and the test
    // has to press a button in the dialog first.
    QCoro::Task<void> opening = actions->openSensorsDialog(nullptr);
    TelemetryAvailabilityDialog* dialog = nullptr;
    ASSERT_TRUE(waitUntil([&] {
        for (auto* shown : w.window()->findChildren<TelemetryAvailabilityDialog*>())
            if (shown->isVisible()) dialog = shown;
        return dialog != nullptr;
    }));
    EXPECT_TRUE(dialog->findChild<QWidget*>("telemetry-sensors-empty")->isVisible());
    auto* exportButton = dialog->findChild<QPushButton*>("telemetry-dialog-export");
    EXPECT_EQ(exportButton->text(), "Export Raw Telemetry");
    // The dialog may be deleted as it closes, so the later check accepts either a null pointer or
    // a hidden dialog.
    QPointer<QDialog> guard(dialog);
    QTest::mouseClick(exportButton, Qt::LeftButton);
    awaitTask(std::move(opening));
    EXPECT_TRUE(!guard || !guard->isVisible());
    EXPECT_EQ(s.messages.last(), "Load telemetry before exporting raw data.");
}

// ---- The whole column

TEST(VideoWorkspaceScreen, LaysOutHeaderStageControlsAndTray) {
    Screen s;
    VideoWorkspace& w = s.make({1100, 900});
    s.project.setProjectName("Alps");
    s.studio.moveOverlayToVideo("heading", {0.5, 0.5});
    s.studio.setOverlaySurface("heading");
    ASSERT_TRUE(waitUntil([&] { return w.tray()->isVisible(); }));
    settle(50);
    EXPECT_EQ(w.header()->y(), 0);
    // The stage begins 12 px below the header. The lines after it walk down the column and show
    // that stage, controls and tray follow each other without a gap or an overlap.
    EXPECT_EQ(w.stageSpace().top(), w.header()->height() + 12);
    // The bottom of an integer rectangle is its last row of pixels, so the next widget starts one
    // further down.
    EXPECT_EQ(w.controls()->geometry().top(), w.stageSpace().bottom() + 1);
    EXPECT_EQ(w.tray()->geometry().top(), w.controls()->geometry().bottom() + 1);
    EXPECT_EQ(w.tray()->geometry().bottom(), w.height() - 1);
    const QRectF frame = w.frameRect();
    EXPECT_NEAR(frame.width() / frame.height(), 16.0 / 9.0, 0.01);
    EXPECT_EQ(w.stageMessage()->geometry(), frame.toAlignedRect());
    w.grab().save(screenshotPathInVideoWorkspaceScreen("workspace"));
    // The teleprompter takes 340 px beside the stage while a recording shows it.
    s.recording.setTeleprompterEnabled(true);
    // The phase is set directly, without recording anything. The countdown shows the teleprompter
    // and its own overlay together, and the stage keeps 1100 - 16 - 340 = 744 px.
    s.recording.setPhaseForTesting(RecordingPhase::countdown);
    ASSERT_TRUE(waitUntil([&] { return w.teleprompter()->isVisible(); }));
    EXPECT_EQ(w.teleprompter()->width(), 340);
    EXPECT_EQ(w.stageSpace().width(), w.width() - 16 - 340);
    EXPECT_TRUE(w.countdown()->isVisible());
    s.recording.setPhaseForTesting(RecordingPhase::idle);
    // Full screen: the stage and the full-screen controls fill the column.
    s.windows.full = true;
    s.state().onWindowEnterFullScreen();
    ASSERT_TRUE(waitUntil([&] { return w.header()->isHidden(); }));
    EXPECT_TRUE(w.tray()->isHidden());
    EXPECT_EQ(w.stageSpace().top(), 0);
    EXPECT_EQ(w.controls()->fullScreenButton()->toolTip(), "Exit fullscreen");
}

// ---- Overlay views while playing

namespace {

// Widgets made under the stage's overlay layer or the tray, and paint events that reach the given ones.
class OverlayViewWatch : public QObject {
public:
    // Installed on the application, the filter sees events before their receivers do, so widgets
    // made later are caught without registering each parent. It has to be gone before the
    // workspace it refers to.
    OverlayViewWatch(VideoWorkspace& w) : w_(w) { qApp->installEventFilter(this); }
    ~OverlayViewWatch() override { qApp->removeEventFilter(this); }
    int made = 0;
    std::map<QObject*, int> paints;
    // Starts the count at 0. Paint events of objects that were not named here are ignored.
    void watchPaints(QObject* o) { paints[o] = 0; }

    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::ChildAdded) {
            auto* child = static_cast<QChildEvent*>(event)->child();
            // A child is announced while it is still being constructed, so its final class is not
            // known yet. The widget flag is already set, which is why it is tested instead of
            // using a Qt cast on the child.
            auto* widget = child && child->isWidgetType() ? static_cast<QWidget*>(child) : nullptr;
            auto* parent = qobject_cast<QWidget*>(watched);
            QWidget* layer = w_.stageLayers()->overlayLayer();
            if (widget && parent && (parent == layer || layer->isAncestorOf(parent) || w_.tray()->isAncestorOf(parent)))
                ++made;
        }
        if (event->type() == QEvent::Paint) {
            const auto it = paints.find(watched);
            if (it != paints.end()) ++it->second;
        }
        // Lets each event go on to its receiver; the filter counts and changes nothing.
        return false;
    }

private:
    VideoWorkspace& w_;
};

}  // namespace

TEST(StageOverlayViews, PlayingKeepsEveryViewAndTheRepaintRuleDecides) {
    Screen s;
    VideoWorkspace& w = s.make({1920, 1080});
    const QStringList onStage{"airspeed", "altitude", "heading"};
    const QStringList inTray{"attitude", "turnCoordinator", "verticalSpeed", "map", "stopwatch"};
    for (int i = 0; i < onStage.size(); ++i) s.studio.moveOverlayToVideo(onStage[i], {0.15 + 0.3 * i, 0.2});
    for (const QString& id : inTray) {
        s.studio.moveOverlayToVideo(id, {0.5, 0.5});
        s.studio.setOverlaySurface(id);
    }
    StageOverlayLayer* layer = w.stageLayers()->overlayLayer();
    ASSERT_TRUE(waitUntil([&] { return layer->cards().size() == 3 && w.tray()->cards().size() == 5; }));
    const auto frameAt = [&](int frame) {
        const double ms = 1000 + frame * 33.3;
        // Stands for one frame of playback at about 30 per second: the time advances by 33.3 ms,
        // then the rebuild and the events run at once, without a player.
        s.state().playbackView.setValue(PlaybackViewState{int64_t(ms), ms});
        w.rebuildScreen();
        QCoreApplication::processEvents();
    };
    // The first frame may still create views and paint them. It settles before the surfaces are
    // listed and the watch is installed, so that the counts begin from a finished screen.
    frameAt(0);
    settle(50);

    const auto surfaces = [&] {
        std::vector<PaintSurface*> out;
        for (VideoOverlayCard* card : layer->cards())
            for (PaintSurface* surface : card->findChildren<PaintSurface*>()) out.push_back(surface);
        return out;
    };
    const std::vector<PaintSurface*> before = surfaces();
    ASSERT_EQ(before.size(), 3u);
    OverlayViewWatch watch(w);
    for (PaintSurface* surface : before) watch.watchPaints(surface);
    for (TrayOverlayCard* card : w.tray()->cards()) watch.watchPaints(card);
    // Nothing the header shows changes with the time.
    watch.watchPaints(w.header());
    for (int frame = 1; frame <= 100; ++frame) frameAt(frame);
    settle(50);
    EXPECT_EQ(watch.made, 0) << "no content widget or paint surface is made after the first frame";
    // Compares the pointers, so a surface that was replaced by an equal new one would be noticed.
    EXPECT_EQ(surfaces(), before);
    // No telemetry: each new time brings the same snapshot, which no gauge draws differently.
    for (const auto& [object, count] : watch.paints) EXPECT_EQ(count, 0) << object->objectName().toStdString();

    // New settings reach the same surfaces, and the rule has them draw again.
    AviationOverlaySettings settings = s.studio.overlaySettings();
    // Switches to the other unit whichever one is the default, so the settings are sure to differ.
    settings.airspeedUnit = settings.airspeedUnit == AviationAirspeedUnit::kph ? AviationAirspeedUnit::mph : AviationAirspeedUnit::kph;
    s.studio.installOverlaySettings(settings);
    frameAt(101);
    settle(50);
    EXPECT_EQ(surfaces(), before);
    EXPECT_EQ(watch.made, 0);
    ASSERT_NE(layer->card("airspeed"), nullptr);
    PaintSurface* airspeed = layer->card("airspeed")->findChild<PaintSurface*>();
    // The count was 0 after the hundred frames, so a paint seen now comes from the new settings.
    EXPECT_GT(watch.paints[airspeed], 0) << "the airspeed gauge draws its new unit";
    w.grab().save(screenshotPathInVideoWorkspaceScreen("overlays-while-playing"));
}

// ---- As a new user: pick the camera file on the empty stage, it plays; drop another clip on it.

TEST(VideoWorkspaceScreen, APickedCameraFilePlaysAndADroppedClipJoinsIt) {
    if (!initializeMediaPlayerLayer()) GTEST_SKIP() << "libmpv is not available";
    // This test does not use Screen, so it sets up the same order itself: the ready flag, the
    // objects the registry points to, the registry, then the window and the shell. The flag is
    // taken back at the very end.
    setWindowManagerReady(true);
    ScopedSupportDir support;
    RecordingAnalytics analytics;
    FakeUpdateState updates;
    updates.setSeenWhatsNewVersion("1.4.0");
    AppMenuState menu;
    SubprocessRegistry processes;
    WindowManager windows;
    SharedStateRegistry registry{&analytics, &updates, &menu};
    registry.setCreate<OverlayExportController>([&] { return new OverlayExportController(&analytics, &processes, false); });
    VideoWorkspaceState::Services services;
    services.makePlayer = MpvPreviewPlayer::factory({{"ao", "null"}});
    services.decideDecoding = [] { return PreviewDecodeDecision{false}; };
    // Answers the file picker with the fixture video, so a click on the empty stage goes through
    // the same import as a user's choice.
    services.pickVideoFile = [](QWidget*) -> QCoro::Task<std::optional<QString>> { co_return fixtureVideoPath(); };
    QStringList messages;
    services.showMessage = [&](const QString& text) { messages << text; };
    auto* window = new QWidget();
    windows.attach(window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    StudioShell* shell = makeStudioShell(registry, windows, processes, window, std::move(services));
    layout->addWidget(shell);
    window->resize(1400, 900);
    window->show();
    settle(100);
    VideoWorkspace* w = shell->workspace();
    ProjectState& project = registry.lookup<ProjectState>();

    ASSERT_TRUE(waitUntil([&] { return w->stageMessage()->isVisible(); }));
    QTest::mouseClick(w->stageMessage(), Qt::LeftButton, {}, w->stageMessage()->rect().center());
    // Waits for the clip on the timeline and for the file in the player, since the import and the
    // opening finish separately. The longer limit leaves room for real probing and decoding.
    ASSERT_TRUE(waitUntil([&] { return project.timeline().videoClips.size() == 1 && w->state().currentFilePath().has_value(); }, 30000));
    EXPECT_EQ(project.assets().front().sourceWidth, 854);
    auto* player = static_cast<MpvPreviewPlayer*>(w->state().player());
    ASSERT_TRUE(waitUntil([&] { return player->framesRendered() > 0 && w->videoView()->framePaints() > 0; }, 30000));
    // Taken before playback starts. Half a second of playing must change the picture, which shows
    // that frames reach the screen and not merely that the clock runs.
    const QImage first = w->videoView()->grab().toImage();
    awaitTask(project.togglePlayback());
    ASSERT_TRUE(waitUntil([&] { return w->state().playbackView.value().timelineMs > 500; }, 30000)) << "the playhead moves";
    const QImage later = w->videoView()->grab().toImage();
    EXPECT_NE(first, later) << "the stage's pixels change";
    awaitTask(project.pausePreview());
    w->grab().save(screenshotPathInVideoWorkspaceScreen("shell-with-camera-file"));

    const QString extra = support.filePath("extra.mp4");
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "testsrc=size=320x180:rate=25", "-t", "2", "-pix_fmt", "yuv420p", extra}));
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(extra)});
    sendDrop(w, w->frameRect().center(), &files, false);
    ASSERT_TRUE(waitUntil([&] { return project.timeline().videoClips.size() == 2; }, 30000));
    // Deleted by hand while the registry, processes and services above still exist. The wait after
    // it lets work that the shell left running come to an end before those locals go.
    delete window;
    settle(300);
    setWindowManagerReady(false);
}
