/*
 * Checks what happens when an export needs a media file that is missing or could not be read.
 * Recovery looks at the files the timeline reads, offers a relink dialog and merges the answer
 * into the project, provided the project has not changed meanwhile. The fixture wires a real
 * controller, project and studio to a fake environment and a scripted dialog. Some tests call the
 * recovery directly, others go through startExport or relinkAndExport, where an opened folder
 * chooser is the sign that the export got past recovery.
 */
#include "app/export/export_controller.h"
#include "app/export/export_entry.h"
#include "app/export/export_environment.h"
#include "app/export/export_media_recovery.h"
#include "app/main/export_job_builder.h"
#include "app/state/studio_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "tests/support/await_task.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// Stands in for the user interface around an export. It counts folder choosers and keeps the text
// of each message, dropping the optional string and the callback that come with it.
class FakeEnvironment final : public ExportEnvironment {
public:
    bool signedIn() const override { return true; }
    ExportFeatureGate compositeExportGate() const override { return {}; }
    void installUpdate() override {}
    QCoro::Task<std::optional<QString>> chooseExportFolder() override {
        ++chooserOpened;
        co_return std::nullopt;  // the run stops here, silently
    }
    bool mounted() const override { return true; }
    void showMessage(const QString& text, const std::optional<QString>&, std::function<void()>) override { messages << text; }
    int chooserOpened = 0;
    QStringList messages;
};

// The services hold pointers to the fixture's members and lambdas that capture it, so they may be
// used only while the fixture lives.
class MediaRecovery : public ::testing::Test {
protected:
    void SetUp() override {
        present = touch(QStringLiteral("present.mp4"));
        music = touch(QStringLiteral("music.m4a"));
        services.controller = &controller;
        services.environment = &environment;
        services.project = &project.state;
        services.status = &studio;
        services.takeJob = [this] { return takeExportJob(project.state, &studio, nullptr); };
        // The scripted dialog records what it was given, then runs duringDialog, then asks answer
        // for the result. That order lets a test change the project while the dialog is open. With
        // no answer set it returns nothing, like a dialog that was closed.
        services.openMissingMediaDialog = [this](Project working, QStringList unreadable) -> QCoro::Task<std::optional<Project>> {
            ++dialogs;
            dialogProject = working;
            dialogUnreadable = unreadable;
            if (duringDialog) duringDialog();
            co_return answer ? std::optional<Project>(answer(working)) : std::nullopt;
        };
    }

    // One byte is enough, as these tests depend on the file being there and not on its contents.
    // The file is closed on return, so it is complete for the code that looks at it.
    QString touch(const QString& name) {
        const QString path = support.filePath(name);
        QFile file(path);
        file.open(QIODevice::WriteOnly);
        file.write("x");
        return path;
    }

    // One placed clip, one imported but unplaced video, and audio on a muted and an unmuted track.
    void load(const QString& placedPath, const QString& mutedMusicPath, const QString& liveMusicPath) {
        // The placed video covers 0 to 4000 ms. The unplaced one always points into a folder that
        // does not exist, so each test also shows that a missing file nobody reads is ignored.
        MediaAsset placed = testkit::mediaAsset(QStringLiteral("placed"));
        placed.filePath = placedPath;
        MediaAsset unplaced = testkit::mediaAsset(QStringLiteral("unplaced"));
        unplaced.filePath = support.filePath(QStringLiteral("gone/unplaced.mp4"));
        AudioAsset mutedAsset{QStringLiteral("mutedMusic")};
        mutedAsset.sourcePath = mutedMusicPath;
        AudioAsset liveAsset{QStringLiteral("liveMusic")};
        liveAsset.sourcePath = liveMusicPath;
        Project p;
        p.projectId = QStringLiteral("project");
        p.assets = {placed, unplaced};
        p.audioAssets = {mutedAsset, liveAsset};
        p.timeline.videoClips = {testkit::videoClip(QStringLiteral("c"), 0, 0, 4000, 0, QStringLiteral("placed"))};
        AudioTrack muted;
        muted.id = QStringLiteral("t1");
        muted.muted = true;
        AudioTrack live;
        live.id = QStringLiteral("t2");
        p.timeline.audioTracks = {muted, live};
        AudioClip onMuted;
        onMuted.id = QStringLiteral("a1");
        onMuted.trackId = QStringLiteral("t1");
        onMuted.assetId = QStringLiteral("mutedMusic");
        onMuted.durationMs = 1000;
        // The copy takes over the 1000 ms duration, so this clip plays from 2000 to 3000 ms on the
        // unmuted track.
        AudioClip onLive = onMuted;
        onLive.id = QStringLiteral("a2");
        onLive.trackId = QStringLiteral("t2");
        onLive.assetId = QStringLiteral("liveMusic");
        onLive.timelineStartMs = 2000;
        p.timeline.audioClips = {onMuted, onLive};
        project.state.loadProject(p);
    }

    // With an empty list only missing files count. A path in the list is treated as unusable even
    // though the file exists.
    QCoro::Task<bool> recover(QStringList unreadable = {}) {
        return recoverExportMedia(controller, environment, project.state, {}, services.openMissingMediaDialog, unreadable);
    }

    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    testkit::FakeCrashReporting crashes;
    SubprocessRegistry registry;
    // Declared after the analytics and the registry it points to, so it is destroyed before them.
    OverlayExportController controller{&analytics, &registry, false};
    testkit::ProjectStateHarness project;
    StudioState studio;
    FakeEnvironment environment;
    ExportServices services;
    QString present, music;
    int dialogs = 0;
    Project dialogProject;
    QStringList dialogUnreadable;
    std::function<void()> duringDialog;
    std::function<Project(Project)> answer;
};

TEST_F(MediaRecovery, OnlyMediaTheExportReadsOpensTheDialog) {
    // Everything read exists; the muted track's file and the unplaced video are missing.
    load(present, support.filePath(QStringLiteral("gone.m4a")), music);
    EXPECT_TRUE(testkit::awaitTask(recover()));
    EXPECT_EQ(dialogs, 0);

    // The unmuted track's file is missing: the dialog opens with only what the export reads.
    load(present, music, support.filePath(QStringLiteral("gone.m4a")));
    EXPECT_FALSE(testkit::awaitTask(recover()));
    EXPECT_EQ(dialogs, 1);
    // The project has two videos and two sounds, but the dialog gets one of each. The sizes are
    // asserted first because the next checks index into the lists.
    ASSERT_EQ(dialogProject.assets.size(), 1u);
    EXPECT_EQ(dialogProject.assets[0].assetId, QStringLiteral("placed"));
    ASSERT_EQ(dialogProject.audioAssets.size(), 1u);
    EXPECT_EQ(dialogProject.audioAssets[0].id, QStringLiteral("liveMusic"));
    EXPECT_TRUE(environment.messages.isEmpty());  // closed without a result: no message
}

TEST_F(MediaRecovery, RelinkReplacesOnlyTheRelinkedAssets) {
    const QString moved = touch(QStringLiteral("moved.mp4"));
    load(support.filePath(QStringLiteral("gone.mp4")), support.filePath(QStringLiteral("also-gone.m4a")), music);
    // Index 0 is the placed video, since the dialog's copy holds just the media the export reads.
    // The result must be merged asset by asset: replacing the whole list with this copy would drop
    // the unplaced video and the muted sound.
    answer = [moved](Project working) {
        working.assets[0].filePath = moved;
        return working;
    };
    EXPECT_TRUE(testkit::awaitTask(recover()));
    ASSERT_EQ(project.state.assets().size(), 2u);
    EXPECT_EQ(project.state.assetById(QStringLiteral("placed"))->filePath, moved);
    // The unplaced video and the muted track's sound were not in the dialog and stay as they were.
    EXPECT_EQ(project.state.assetById(QStringLiteral("unplaced"))->filePath, support.filePath(QStringLiteral("gone/unplaced.mp4")));
    ASSERT_EQ(project.state.audioAssets().size(), 2u);
    EXPECT_EQ(project.state.audioAssets()[0].sourcePath, support.filePath(QStringLiteral("also-gone.m4a")));

    // A relink that leaves a file missing ends quietly.
    load(support.filePath(QStringLiteral("gone.mp4")), music, music);
    // Returning the copy unchanged counts as an answer, but the file is still missing, so recovery
    // checks again and gives false.
    answer = [](Project working) { return working; };
    EXPECT_FALSE(testkit::awaitTask(recover()));
    EXPECT_TRUE(environment.messages.isEmpty());
}

TEST_F(MediaRecovery, AProjectThatChangedMeanwhileEndsTheRecovery) {
    const QString moved = touch(QStringLiteral("moved.mp4"));
    load(support.filePath(QStringLiteral("gone.mp4")), music, music);
    // The edit moves the project to a new revision while the dialog is open. The answer belongs to
    // the older state, so it is refused with a message even though the file it names exists.
    duringDialog = [this] { project.state.markEdited(); };
    answer = [moved](Project working) {
        working.assets[0].filePath = moved;
        return working;
    };
    EXPECT_FALSE(testkit::awaitTask(recover()));
    EXPECT_EQ(environment.messages, QStringList{QStringLiteral("The project changed. Please try exporting again.")});

    // A failure on a file this timeline no longer reads.
    duringDialog = nullptr;
    environment.messages.clear();
    EXPECT_FALSE(testkit::awaitTask(recover({QStringLiteral("/a/clip.mp4")})));
    EXPECT_EQ(environment.messages, QStringList{QStringLiteral("The project changed. Please try exporting again.")});
}

// A recorded failure holds the path, the project id and the edit revision. One edit changes the
// revision, and the offer is withdrawn although the path and the project are still the same.
TEST_F(MediaRecovery, RelinkIsOfferedForTheSameProjectStateOnly) {
    load(present, music, music);
    controller.setLastRelinkableFailure(RelinkableExportFailure{present, QStringLiteral("project"), project.state.editRevision.value()});
    EXPECT_TRUE(canRelinkUnreadableSource(controller, project.state));
    project.state.markEdited();
    EXPECT_FALSE(canRelinkUnreadableSource(controller, project.state));
}

TEST_F(MediaRecovery, RelinkActionExportsAgainOnlyWhenTheFileIsFound) {
    const QString moved = touch(QStringLiteral("moved.mp4"));
    load(present, music, music);
    answer = [moved](Project working) {
        working.assets[0].filePath = moved;
        return working;
    };
    // The file exists on disk; only the recorded failure marks it as unreadable. That path is
    // handed to the dialog, which would not open for a mere missing-file check.
    controller.setLastRelinkableFailure(RelinkableExportFailure{present, QStringLiteral("project"), project.state.editRevision.value()});
    testkit::awaitTask(relinkAndExport(services));
    EXPECT_EQ(dialogs, 1);
    EXPECT_EQ(dialogUnreadable, QStringList{present});
    EXPECT_EQ(environment.chooserOpened, 1);  // a new export started
    EXPECT_FALSE(controller.lastRelinkableFailure());  // cleared by the new start
    EXPECT_FALSE(controller.relinking());

    // Picking a file that does not exist ends quietly.
    controller.setLastRelinkableFailure(RelinkableExportFailure{moved, QStringLiteral("project"), project.state.editRevision.value()});
    answer = [this](Project working) {
        working.assets[0].filePath = support.filePath(QStringLiteral("nowhere.mp4"));
        return working;
    };
    testkit::awaitTask(relinkAndExport(services));
    EXPECT_EQ(environment.chooserOpened, 1);
    EXPECT_FALSE(studio.exportError());

    // An error inside the relink is shown in the export status.
    services.openMissingMediaDialog = [](Project, QStringList) -> QCoro::Task<std::optional<Project>> {
        throw std::runtime_error("dialog broke");
        co_return std::nullopt;
    };
    // The failure recorded above still stands, because the quiet end started no export that would
    // clear it. The relinking flag must drop after an exception too, or later presses would stay
    // blocked.
    testkit::awaitTask(relinkAndExport(services));
    EXPECT_EQ(studio.exportError(), QStringLiteral("Could not relink the export source. dialog broke"));
    EXPECT_FALSE(controller.relinking());
}

TEST_F(MediaRecovery, OnePressAtATime) {
    load(support.filePath(QStringLiteral("gone.mp4")), music, music);
    bool pressedAgain = false;
    duringDialog = [&] {
        // The dialog of the first press is open: a second press does nothing.
        auto second = startExport(services);
        pressedAgain = second.isReady();
    };
    testkit::awaitTask(startExport(services));
    EXPECT_TRUE(pressedAgain);
    EXPECT_EQ(dialogs, 1);
    // Closing the dialog without a result ends the first press, and the exporting flag must be
    // released so that the next press works.
    EXPECT_FALSE(controller.exporting());

    // No clips and no loaded video: the loaded-video road's guard.
    project.state.loadProject(Project{});
    testkit::awaitTask(startExport(services));
    EXPECT_EQ(environment.messages.back(), QStringLiteral("Load a video before exporting."));
}

}  // namespace
}  // namespace kestrovan
