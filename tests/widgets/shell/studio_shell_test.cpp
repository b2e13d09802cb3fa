/*
 * Runs the whole studio shell in a real window and checks how it answers changes of studio state,
 * window size, focus and full-screen signals. Tests act through the shared states in the registry
 * or by clicking widgets, then read geometry, pixels, object names or recorded analytics. Sizes
 * that slide need the event loop to run before they are final, so most checks follow a settle or a
 * timed wait. The closing tests start child processes or a pending edit, close the window and wait
 * for the window manager's destroyed signal, because the close finishes later on the event loop.
 */
#include "app/widgets/shell/studio_shell.h"
#include "app/util/background_task.h"
#include "app/widgets/workspace/video_workspace.h"
#include "app/widgets/workspace/workspace_header_bar.h"

#include "app/export/export_canceled.h"
#include "app/export/export_controller.h"
#include "app/main/kestrovan_desktop_app.h"
#include "app/main/shared_state_registry.h"
#include "app/widgets/common/window_manager.h"
#include "app/state/app_menu_state.h"
#include "app/state/project_library_state.h"
#include "app/state/project_state.h"
#include "app/timeline/project_storage.h"
#include "app/state/studio_state.h"
#include "app/state/update_state.h"
#include "app/diagnostics/subprocess_registry.h"
#include "app/widgets/shell/icon_rail.h"
#include "app/widgets/common/panel_header.h"
#include "app/widgets/inspector/placeholder_panels.h"
#include "app/widgets/timeline_panel/timeline_panel.h"
#include "app/widgets/workspace/video_workspace.h"
#include "tests/support/recording_analytics.h"
#include "tests/support/timeline_builders.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QFontMetricsF>
#include <QKeySequence>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <QScrollArea>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace kestrovan;

namespace {

// The body runs at least once, so the default of 0 still handles pending events. A larger value
// keeps pumping until that many milliseconds have passed; tests pass 400 where panel widths must
// be final. The extra pass at the end picks up events posted by the last round.
void settleInStudioShell(int ms = 0) {
    QDeadlineTimer deadline(ms);
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    } while (!deadline.hasExpired());
    QCoreApplication::processEvents();
}

using testkit::waitUntil;

// A window holding the shell, with its own window manager and process registry.
struct ShellHarness {
    explicit ShellHarness(QSize size = {1400, 900}, bool managerReady = true) {
        setWindowManagerReady(managerReady);
        // Registered before the shell receives the registry, so whoever looks the controller up
        // gets one tied to this harness's analytics and process registry. The closing tests
        // inspect both.
        registry.setCreate<OverlayExportController>([this] { return new OverlayExportController(&analytics, &processes, false); });
        window = new QWidget();
        windows.attach(window);
        auto* layout = new QVBoxLayout(window);
        layout->setContentsMargins(0, 0, 0, 0);
        shell = makeStudioShell(registry, windows, processes, window);
        layout->addWidget(shell);
        window->resize(size);
        window->show();
        settleInStudioShell();
    }
    ~ShellHarness() {
        // The window must go while the states it uses are still alive, hence here and not with the
        // members. After a closing test the QPointer is already null, and deleting null does
        // nothing.
        delete window;
        // The flag is not part of the harness, so it is put back for whichever test runs next.
        setWindowManagerReady(false);
    }
    StudioState& studio() { return registry.lookup<StudioState>(); }
    void resizeShell(int height) {
        window->resize(window->width(), height);
        settleInStudioShell();
    }

    // Members are destroyed in reverse order. The support directory comes first so that it
    // outlasts the others, and registry stays below analytics, updates and menu because it is
    // given their addresses.
    testkit::ScopedSupportDir support;
    testkit::RecordingAnalytics analytics;
    UpdateState updates{&analytics};
    AppMenuState menu;
    SubprocessRegistry processes;
    WindowManager windows;
    SharedStateRegistry registry{&analytics, &updates, &menu};
    QPointer<QWidget> window;
    StudioShell* shell = nullptr;
};

// Renders the widget into an image and reads one pixel. The point equals widget coordinates only
// at a device pixel ratio of 1.
QColor pixelAt(QWidget* widget, QPoint point) { return widget->grab().toImage().pixelColor(point); }

}  // namespace

TEST(StudioShell, MaximumTimelineHeightFollowsTheShellHeight) {
    // Heights of 900 and 700 both give 48 percent of the shell. At 1200 that share would be 576,
    // but the result stops at 520; at 500 it would be 240, but the result is 220.
    const std::pair<double, double> cases[] = {{900, 432}, {500, 220}, {1200, 520}, {700, 336}};
    for (const auto& [shell, maximum] : cases) EXPECT_DOUBLE_EQ(StudioShell::maxTimelineHeight(shell), maximum) << shell;
}

TEST(StudioShell, TimelineHeightIsClampedShownAndThenStored) {
    // Without the window's 640 minimum, so the shell can be made as low as 500.
    ShellHarness h({1400, 1200}, false);
    EXPECT_DOUBLE_EQ(h.shell->storedTimelineHeight(), 260);
    // From 260 the drag asks for 660, which a shell 1200 high cuts to its maximum of 520.
    h.shell->dragTimelineHandle(-400);  // up by 400
    EXPECT_DOUBLE_EQ(h.shell->storedTimelineHeight(), 520);
    EXPECT_EQ(h.shell->timeline()->height(), 520);
    EXPECT_EQ(h.shell->resizeHandle()->objectName(), "timeline-resize-handle");
    // QRect::bottom() is the last row inside the rectangle, so adding 1 gives the row where the
    // timeline must start, with no gap or overlap.
    EXPECT_EQ(h.shell->resizeHandle()->geometry().bottom() + 1, h.shell->timeline()->y());

    // A lower shell shows the timeline at its new maximum, then stores that height.
    h.resizeShell(900);
    EXPECT_EQ(h.shell->timeline()->height(), 432);
    EXPECT_DOUBLE_EQ(h.shell->storedTimelineHeight(), 432);

    // A drag of a fraction of a pixel must not creep into the stored height as 431.7.
    h.shell->dragTimelineHandle(0.3);
    EXPECT_DOUBLE_EQ(h.shell->storedTimelineHeight(), 432);
    h.shell->doubleTapTimelineHandle();
    EXPECT_DOUBLE_EQ(h.shell->storedTimelineHeight(), 260);

    h.resizeShell(500);
    EXPECT_EQ(h.shell->timeline()->height(), 220);
    // The double tap goes back to 260 where that fits, as above, but this shell allows only 220,
    // so the limit wins over the default.
    h.shell->doubleTapTimelineHandle();
    EXPECT_DOUBLE_EQ(h.shell->storedTimelineHeight(), 220);
}

// Panels take their room from the workspace: the window keeps its size and its minimum whichever
// panels open or close, and the stage gives way.
TEST(StudioShell, OpeningPanelsKeepsTheWindowSize) {
    ShellHarness h({1100, 800});
    // Remembered so that closing both panels can be shown to give back exactly this width.
    const int fullWorkspace = h.shell->workspace()->width();
    h.studio().toggleGaugesPanel();
    settleInStudioShell(400);
    EXPECT_EQ(h.window->minimumSize(), QSize(1024, 640));
    EXPECT_EQ(h.window->width(), 1100);
    h.studio().toggleRightPanel("export");
    settleInStudioShell(400);
    EXPECT_EQ(h.window->minimumSize(), QSize(1024, 640));
    EXPECT_EQ(h.window->width(), 1100);
    // 1,100 px cannot hold both panels beside a usable workspace: the workspace keeps its smallest
    // width and the frame scrolls sideways inside the window.
    EXPECT_EQ(h.shell->workspace()->width(), StudioShell::minimumWorkspaceWidth);
    // The rail takes 76, the left panel 320 and the right panel 340, which leaves 364 of the 1,100
    // px. The frame is laid out wider than that and scrolls, while the window stays at 1,100.
    EXPECT_EQ(h.shell->frame()->width(), 76 + 320 + 340 + StudioShell::minimumWorkspaceWidth);
    EXPECT_TRUE(h.shell->scroller()->horizontalScrollBar()->isVisible());
    EXPECT_EQ(h.shell->rightStrip()->geometry().right(), h.shell->frame()->width() - 1);
    h.studio().closePanel();
    h.studio().closeRightPanel();
    settleInStudioShell(400);
    EXPECT_EQ(h.window->minimumSize(), QSize(1024, 640));
    EXPECT_EQ(h.window->width(), 1100);
    EXPECT_EQ(h.shell->workspace()->width(), fullWorkspace);
    EXPECT_FALSE(h.shell->scroller()->horizontalScrollBar()->isVisible());

    // Before the window manager is ready nothing is synchronised.
    setWindowManagerReady(false);
    // Clearing the minimum makes a synchronisation visible: if one ran, the width would no longer
    // be 0.
    h.window->setMinimumSize(0, 0);
    h.studio().toggleGaugesPanel();
    settleInStudioShell();
    EXPECT_EQ(h.window->minimumWidth(), 0);
}

TEST(StudioShell, PanelIdsMapToTheirViews) {
    ShellHarness h;
    const std::pair<const char*, const char*> right[] = {
        {"export", "ExportRightPanel"},  {"overlay", "OverlaySettingsRightPanel"}, {"audio", "AudioRightPanel"},
        {"record", "RecordRightPanel"},  {"insta360", "Insta360ReframePanel"},     {"transition", "TransitionSettingsRightPanel"},
        {"account", "AccountPanel"},     {"somethingElse", "AccountPanel"},
    };
    for (const auto& [id, view] : right) {
        h.studio().toggleRightPanel(id);
        ASSERT_NE(h.shell->rightPanelView(), nullptr) << id;
        EXPECT_EQ(h.shell->rightPanelView()->objectName(), view) << id;
        // Closing between ids matters for the last two, which share a view name: the null check
        // proves that the next view was made anew and is not a leftover.
        h.studio().closeRightPanel();
        EXPECT_EQ(h.shell->rightPanelView(), nullptr) << id;  // the content goes at once
    }
    h.studio().toggleGaugesPanel();
    EXPECT_EQ(h.shell->leftPanelView()->objectName(), "OverlayPanel");
    // The left panels are switched without closing the one before, so each toggle must replace the
    // open panel and not merely add to it.
    h.studio().toggleTextPanel();
    EXPECT_EQ(h.shell->leftPanelView()->objectName(), "TextPanel");
    h.studio().toggleTransitionsPanel();
    EXPECT_EQ(h.shell->leftPanelView()->objectName(), "TransitionsPanel");
    h.studio().toggleAiAudioPanel();
    EXPECT_EQ(h.shell->leftPanelView()->objectName(), "AiAudioPanel");
}

TEST(StudioShell, PanelsSlideInAtFullWidthAndTheFrameRebuildsOnlyForANewPair) {
    ShellHarness h;
    // Counts are compared with this starting value, since building the shell may already have
    // built the frame.
    const int builds = h.shell->frameBuilds();
    h.studio().toggleGaugesPanel();
    EXPECT_EQ(h.shell->frameBuilds(), builds + 1);
    // Mid-slide the strip is narrower than the panel, which keeps its full width and is clipped.
    EXPECT_LT(h.shell->leftStrip()->width(), 320);
    EXPECT_EQ(h.shell->leftPanelView()->width(), 320);
    EXPECT_EQ(h.shell->leftPanelView()->parentWidget(), h.shell->leftStrip());
    EXPECT_TRUE(waitUntil([&] { return h.shell->leftStrip()->width() == 320; }));
    EXPECT_EQ(h.shell->workspace()->x(), 76 + 320);

    // Same pair: no rebuild of the frame.
    h.studio().toggleTextPanel();
    h.studio().setVideoSize(640, 480);
    h.studio().selectOverlay("airspeed");
    EXPECT_EQ(h.shell->frameBuilds(), builds + 1);
    h.studio().openAccountPanel();
    EXPECT_EQ(h.shell->frameBuilds(), builds + 2);
    h.studio().toggleRightPanel("export");  // another right id is another pair
    EXPECT_EQ(h.shell->frameBuilds(), builds + 3);
    EXPECT_TRUE(waitUntil([&] { return h.shell->rightStrip()->width() == 340; }));
    EXPECT_EQ(h.shell->rightPanelView()->x(), 0);

    // Painted: panel surface in the left strip, the screen background in the workspace.
    const QImage frame = h.shell->grab().toImage();
    EXPECT_EQ(frame.pixelColor(76 + 8, 200), QColor(0x0F, 0x15, 0x20));  // the body's margin
    // (Between the workspace's header card and its stage.)
    EXPECT_EQ(frame.pixelColor(76 + 320 + 20, h.shell->workspace()->header()->height() + 6), QColor(0x07, 0x0B, 0x14));
}

TEST(StudioShell, FullScreenShowsOnlyTheSameWorkspace) {
    ShellHarness h;
    VideoWorkspace* workspace = h.shell->workspace();
    // The signal is emitted directly, so the shell's reaction is tested without asking the
    // platform for a real full-screen window.
    emit h.windows.enteredFullScreen();
    EXPECT_TRUE(h.shell->isFullScreen());
    EXPECT_FALSE(h.shell->iconRail()->isVisible());
    EXPECT_FALSE(h.shell->timeline()->isVisible());
    EXPECT_EQ(workspace->geometry(), h.shell->rect());
    emit h.windows.leftFullScreen();
    EXPECT_FALSE(h.shell->isFullScreen());
    // The pointer taken before the switch must still be the shell's workspace: full screen moves
    // the same object and does not create a second one.
    EXPECT_EQ(h.shell->workspace(), workspace);
    EXPECT_EQ(workspace->key(), "studio-workspace");
    EXPECT_TRUE(h.shell->iconRail()->isVisible());
    EXPECT_LT(workspace->height(), h.shell->height());
}

TEST(StudioShell, ClosingCancelsTheExportKillsTheChildrenThenDestroysTheWindow) {
    ShellHarness h;
    // One child carries the export tag and one does not, to show that closing ends both. They
    // sleep for 30 seconds, longer than the 20 second wait below, so that wait cannot pass merely
    // because they ended by themselves.
    std::shared_ptr<QProcess> exportChild =
        h.processes.start("sh", {"-c", "sleep 30"}, SubprocessTag::exportRun, {.reportFailure = false});
    std::shared_ptr<QProcess> other = h.processes.start("sh", {"-c", "sleep 30"}, SubprocessTag::waveform, {.reportFailure = false});
    ASSERT_TRUE(exportChild->waitForStarted(5000));
    ASSERT_TRUE(other->waitForStarted(5000));
    int destroyed = 0;
    QObject::connect(&h.windows, &WindowManager::windowDestroyed, [&destroyed] { ++destroyed; });

    h.window->close();  // intercepted
    ASSERT_TRUE(waitUntil([&] { return destroyed == 1; }, 20000));
    EXPECT_TRUE(h.analytics.names().contains("export_cancel_requested"));
    EXPECT_TRUE(waitUntil([&] { return exportChild->state() == QProcess::NotRunning && other->state() == QProcess::NotRunning; }));
    settleInStudioShell();
    // The QPointer is null only once the widget has really been deleted, which is more than the
    // signal alone proves.
    EXPECT_EQ(h.window, nullptr);
}

TEST(StudioShell, AnEditMadeJustBeforeTheWindowClosesIsSaved) {
    ShellHarness h;
    ProjectState& project = h.registry.lookup<ProjectState>();
    Project p;
    p.projectId = "closing";
    p.name = "Before";
    project.loadProject(p);
    settleInStudioShell();
    project.setProjectName("Edited right before closing");
    int destroyed = 0;
    QObject::connect(&h.windows, &WindowManager::windowDestroyed, [&destroyed] { ++destroyed; });
    h.window->close();  // within the 900 ms of the autosave
    ASSERT_TRUE(waitUntil([&] { return destroyed == 1; }, 20000));
    const QString path = h.registry.lookup<ProjectLibraryState>().repository().projectPath("closing");
    // Read back from the file on disk, because the state in memory would hold the new name even if
    // nothing had been saved.
    EXPECT_EQ(readStoredProject(path).project.name, "Edited right before closing");
}

TEST(StudioShell, ClosingDuringAnExportEndsTheRunAsCanceled) {
    ShellHarness h;
    OverlayExportController& controller = h.registry.lookup<OverlayExportController>();
    controller.beginRun();
    // A run waiting on one of its ffmpeg stages, as every road does between frames and stages.
    enum class Ending { running, canceled, failed, finished } ending = Ending::running;
    const QStringList stage{"-c", "sleep 30"};
    // The coroutine reaches its captures through the lambda object, so the lambda is kept in a
    // named variable that lives until the run has ended. Calling a temporary lambda here would
    // leave the resumed coroutine with dangling references.
    auto run = [&]() -> QCoro::Task<void> {
        try {
            // Closing has to surface here as ExportCanceled. A stage whose process is ended could
            // also look like an ordinary failure, so the three endings are recorded separately.
            co_await controller.runFfmpegStage(QStringLiteral("sh"), stage, QStringLiteral("audio mix"));
            ending = Ending::finished;
        } catch (const ExportCanceled&) {
            ending = Ending::canceled;
        } catch (...) {
            ending = Ending::failed;
        }
    };
    runInBackground(run(), "Closing");
    // The run has gone as far as its co_await and is suspended there, so the close below meets an
    // export that is really in progress.
    ASSERT_EQ(ending, Ending::running);
    int destroyed = 0;
    QObject::connect(&h.windows, &WindowManager::windowDestroyed, [&destroyed] { ++destroyed; });

    h.window->close();
    ASSERT_TRUE(waitUntil([&] { return ending != Ending::running; }, 20000));
    EXPECT_EQ(ending, Ending::canceled);
    EXPECT_TRUE(controller.cancelRequested());
    EXPECT_TRUE(h.analytics.names().contains("export_cancel_requested"));
    // The close runs to its end before the window manager and the registry go.
    EXPECT_TRUE(waitUntil([&] { return destroyed == 1; }, 20000));
}

TEST(StudioShell, RailEntriesToggleTheLeftPanelsAndReport) {
    ShellHarness h;
    IconRail* rail = h.shell->iconRail();
    ASSERT_EQ(rail->entries().size(), 4);
    EXPECT_EQ(rail->width(), 76);
    for (RailEntry* entry : rail->entries()) {
        EXPECT_EQ(entry->size(), QSize(76, 60));
        // Each label fits on one line of the entry's label area (2 px margins on either side).
        const QFontMetricsF metrics(RailEntry::labelFont(entry->font()));
        EXPECT_LE(metrics.horizontalAdvance(entry->label()), 76 - 4) << entry->label().toStdString();
    }

    rail->entry("Gauges")->click();
    EXPECT_TRUE(rail->entry("Gauges")->isSelected());
    EXPECT_EQ(rail->entry("Gauges")->foreground(), QColor(0x22, 0xD3, 0xEE));
    EXPECT_EQ(rail->entry("Text")->foreground(), QColor(0x64, 0x74, 0x8B));
    settleInStudioShell(200);
    // The accent bar at the selected entry's left edge.
    EXPECT_EQ(pixelAt(rail->entry("Gauges"), {1, 30}), QColor(0x22, 0xD3, 0xEE));
    EXPECT_NE(pixelAt(rail->entry("Text"), {1, 30}), QColor(0x22, 0xD3, 0xEE));

    rail->entry("Gauges")->click();
    // Opening from the rail reports the category as all, while closing reports gauges, so the two
    // events are checked by index.
    ASSERT_EQ(h.analytics.names(), (QStringList{"overlay_panel_opened", "overlay_panel_closed"}));
    EXPECT_EQ(h.analytics.events[0].properties.value("overlay_category").toString(), "all");
    EXPECT_EQ(h.analytics.events[0].properties.value("selection_source").toString(), "icon_rail");
    EXPECT_EQ(h.analytics.events[1].properties.value("overlay_category").toString(), "gauges");

    // This click opens Gauges again, so the click on Text has to replace an open panel and move
    // the selection with it.
    rail->entry("Gauges")->click();
    rail->entry("Text")->click();
    EXPECT_EQ(h.studio().leftPanel(), QString("text"));
    EXPECT_FALSE(rail->entry("Gauges")->isSelected());
    // Cleared so that the list below covers just the next three clicks.
    h.analytics.events.clear();
    rail->entry("Transitions")->click();
    rail->entry("Transitions")->click();
    rail->entry("Audio")->click();
    // The Audio panel reports its own opening.
    EXPECT_EQ(h.analytics.names(), (QStringList{"transitions_panel_opened", "transitions_panel_closed", "ai_audio_panel_opened"}));
    EXPECT_EQ(h.studio().leftPanel(), QString("aiAudio"));
}

TEST(StudioShell, PanelHeadersCarryTheirTitlesAndClose) {
    ShellHarness h;
    const std::pair<std::function<void(StudioState&)>, QString> left[] = {
        {[](StudioState& s) { s.toggleGaugesPanel(); }, "Gauges"},
        {[](StudioState& s) { s.toggleTransitionsPanel(); }, "Transitions"},
    };
    for (const auto& [open, title] : left) {
        open(h.studio());
        auto* header = h.shell->leftPanelView()->findChild<PanelHeader*>();
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->title(), title);
        EXPECT_EQ(header->height(), 48);
        EXPECT_EQ(header->closeButton()->size(), QSize(28, 28));
        header->closeButton()->click();
        // Checked with no events processed after the click, so the close button must update the
        // studio state at once.
        EXPECT_EQ(h.studio().leftPanel(), std::nullopt);
    }
    const std::pair<const char*, QString> right[] = {{"transition", "Transition"}, {"record", "Record"}, {"insta360", "Clip Reframe"},
                                                  {"export", "Export"}, {"overlay", "Overlay Settings"}};
    for (const auto& [id, title] : right) {
        h.studio().toggleRightPanel(id);
        auto* header = h.shell->rightPanelView()->findChild<PanelHeader*>();
        ASSERT_NE(header, nullptr);
        EXPECT_EQ(header->title(), title);
        header->closeButton()->click();
        EXPECT_EQ(h.studio().rightPanel(), std::nullopt);
    }
}

TEST(StudioShell, UndoAndRedoKeysReachTheProjectWhereverTheFocusIsExceptInATextField) {
    ShellHarness h;
    ProjectState& project = h.registry.lookup<ProjectState>();
    Project p;
    p.projectId = "keys";
    AudioTrack track;
    track.id = "track";
    p.timeline.audioTracks = {track};
    p.timeline.audioClips = {testkit::audioClip("sound", 0, 4000)};
    project.loadProject(p);
    project.selectAudioClip(QStringLiteral("sound"));
    h.studio().toggleRightPanel(QStringLiteral("audio"));
    settleInStudioShell(400);
    // Widgets receive keyboard focus only in an active window, so the setFocus calls below depend
    // on this.
    QApplication::setActiveWindow(h.window);
    ASSERT_TRUE(h.shell->rightPanelView());
    auto* slider = h.shell->rightPanelView()->findChild<QSlider*>();
    auto* nameField = h.shell->rightPanelView()->findChild<QLineEdit*>();
    ASSERT_TRUE(slider && nameField);
    // This is the edit that the keys undo and redo: the volume goes from 1.0 to 0.5.
    project.setAudioClipVolume(QStringLiteral("sound"), 0.5);
    const auto volume = [&] { return project.audioClipById(QStringLiteral("sound"))->volume; };

    // Undo gives 1.0, Ctrl+Y brings 0.5 back, undo gives 1.0 again and Ctrl+Shift+Z redoes it. The
    // list ends at 0.5 with the edit in place, so every focus widget starts from the same state.
    const struct {
        QKeyCombination key;
        double volumeAfter;
    } keys[] = {{Qt::CTRL | Qt::Key_Z, 1.0}, {Qt::CTRL | Qt::Key_Y, 0.5}, {Qt::CTRL | Qt::Key_Z, 1.0}, {Qt::CTRL | Qt::SHIFT | Qt::Key_Z, 0.5}};
    // A side panel's slider, then its button, then the timeline hold the focus in turn.
    for (QWidget* focused : {static_cast<QWidget*>(slider), static_cast<QWidget*>(h.shell->rightPanelView()->findChild<QPushButton*>()),
                             static_cast<QWidget*>(h.shell->timeline())}) {
        ASSERT_TRUE(focused);
        focused->setFocus();
        settleInStudioShell();
        for (const auto& k : keys) {
            QTest::keyClick(focused, k.key.key(), k.key.keyboardModifiers());
            settleInStudioShell();
            EXPECT_DOUBLE_EQ(volume(), k.volumeAfter) << focused->metaObject()->className() << " " << QKeySequence(k.key).toString().toStdString();
        }
    }
    // A text field keeps the keys for its own text.
    nameField->setFocus();
    // The typed letter gives the field something of its own to undo. If Ctrl+Z reached the project
    // instead, the volume would go back to 1.0.
    QTest::keyClicks(nameField, "x");
    QTest::keyClick(nameField, Qt::Key_Z, Qt::ControlModifier);
    settleInStudioShell();
    EXPECT_DOUBLE_EQ(volume(), 0.5);
    EXPECT_TRUE(project.canUndo());
}
