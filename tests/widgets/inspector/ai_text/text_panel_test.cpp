/*
 * Tests the text panel from its tabs down to the saved designs: which collection is shown,
 * loading, opening the composer in place of the collections, dragging a design to the timeline,
 * editing it again and deleting it. A rig joins a test server, an AI state, an open project and a
 * project library in a temporary folder, and can build the panel at once or later. The AI state
 * outlives the panel, so a rebuilt panel shows the same tab and designs. Server rules or library
 * contents that should affect the first load have to be in place before the panel is made. Drags
 * are caught by a replacement runner and never enter the system's drag loop.
 */
#include "app/widgets/inspector/text_panel.h"

#include "app/ai/ai_text_state.h"
#include "app/state/project_library_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/background_task.h"
#include "app/widgets/inspector/ai_segmented_tabs.h"
#include "app/widgets/inspector/ai_text_composer.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/common/message_bar.h"
#include "app/widgets/common/panel_header.h"
#include "tests/ai/ai_test_server.h"
#include "tests/support/fake_crash_reporting.h"
#include "tests/support/fake_map_cache_registry.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/sample_projects.h"
#include "tests/support/wait_for_task.h"
#include "tests/support/wait_until.h"
#include "tests/support/widget_lookup.h"

#include <QDialog>
#include <QDir>
#include <QDrag>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using testkit::AiTestServer;
using testkit::awaitTask;
using testkit::waitForTask;
using testkit::waitUntil;

// One pass is not always enough: laying out a parent can post new layout requests for its
// children, so the queue is worked off three times.
void settlePanel() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

void savePanelShot(QWidget& widget, const QString& name) {
    settlePanel();
    QTest::qWait(450);  // past the composer's fades
    widget.grab().save(testkit::screenPicturePath("text_panel", name));
}

// The clip's text carries the id of the saved design it came from, and that id is what the usage
// scan before a delete can find.
OverlayClip titleClip(const QString& id, const TextOverlayData& text) {
    OverlayClip clip = testkit::overlayClip(id, 0, 0, 3000, QStringLiteral("textOverlay"));
    clip.text = text;
    return clip;
}

// Holds what the panel needs and outlives any single panel, so a test can close and reopen it on
// the same state.
struct PanelRig {
    // Pass false to prepare server rules, saved designs or another library first, then call
    // makePanel.
    explicit PanelRig(bool showNow = true) {
        library = std::make_unique<ProjectLibraryState>(
            std::make_unique<ProjectRepository>(ProjectRepository::Options{libraryDir.path(), &mapCache}));
        project.loadClips({testkit::videoClip("v1", 0, 0, 20000)});
        project.state.setProjectName(QStringLiteral("Open one"));
        project.bindWorkspace();
        ai = std::make_unique<AiTextState>(&analytics, server.account.get());
        window = std::make_unique<QWidget>();
        window->resize(360, 900);
        if (showNow) makePanel();
    }
    // The runner is shared by all tiles, and the tests' runners refer to local variables by
    // reference. Clearing it here keeps a later test from calling one whose variables are gone.
    ~PanelRig() { TextTitleTile::setDragRunner({}); }

    // Deletes the current panel, if there is one, and builds a new one on the same states.
    // Pointers to the old panel's widgets are invalid afterwards. The panel takes the library as a
    // plain pointer, so replace r.library before this call, not after it.
    void makePanel() {
        delete panel.data();
        panel = new TextPanel(studio, {.aiText = ai.get(), .project = &project.state, .library = library.get()}, window.get());
        panel->setGeometry(0, 0, 320, 900);
        panel->show();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settlePanel();
    }
    // Switches by clicking the tab, so the choice passes through the panel into the shared state
    // as it would for a user.
    AiStudioCollection* showAiStudio() {
        QTest::mouseClick(panel->tabs()->segment(1), Qt::LeftButton);
        settlePanel();
        return panel->aiStudio();
    }
    // True at once when no load is running. A test that expects a new load first has to see it
    // start.
    bool loaded() { return waitUntil([&] { return !ai->isLoading(); }, 10000); }
    // A design saved through the state, as an earlier session of the composer would have.
    AiTextSavedMedia saveOne(const QString& brief) {
        // EXPECT instead of ASSERT, since the function returns a value. On failure the caller gets
        // a default design and can notice its empty id.
        EXPECT_TRUE(awaitTask(ai->startSession(brief)));
        std::optional<AiTextSavedMedia> saved = awaitTask(ai->saveDraft(QStringLiteral("a")));
        EXPECT_TRUE(saved.has_value());
        // Drops the drafts again, so the next composer opens without this session.
        ai->resetComposer();
        return saved.value_or(AiTextSavedMedia{});
    }
    // Right-clicks the tile and returns the menu that is now visible, or null; choose() reports
    // the null case, so the two can be nested.
    QMenu* openMenu(const QString& id) {
        SavedAiTextTile* tile = panel->aiStudio()->savedTile(id);
        EXPECT_NE(tile, nullptr);
        if (!tile) return nullptr;
        QTest::mouseClick(tile, Qt::RightButton, Qt::NoModifier, QPoint(20, 20));
        settlePanel();
        for (QMenu* menu : tile->findChildren<QMenu*>(QStringLiteral("saved-ai-text-menu")))
            if (menu->isVisible()) return menu;
        return nullptr;
    }
    // Triggers the action directly instead of clicking at a position in the popup. The menu is
    // closed first, so whatever the action opens does not compete with a popup that still holds
    // the mouse.
    void choose(QMenu* menu, const QString& item) {
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions())
            if (action->text() == item) {
                menu->close();
                action->trigger();
                return;
            }
        FAIL() << "no menu item " << item.toStdString();
    }
    QDialog* deleteDialog() const {
        for (QDialog* dialog : window->findChildren<QDialog*>(QStringLiteral("ai-text-delete-dialog")))
            if (dialog->isVisible()) return dialog;
        return nullptr;
    }
    // This and answerDelete use the dialog without a null check, so wait for deleteDialog() before
    // calling them.
    QString dialogText() const { return deleteDialog()->findChild<QLabel*>(QStringLiteral("ai-text-delete-text"))->text(); }
    void answerDelete(const char* button) {
        QTest::mouseClick(deleteDialog()->findChild<QPushButton*>(QString::fromLatin1(button)), Qt::LeftButton);
    }
    QString message() const {
        MessageBar* bar = MessageBar::current(window.get());
        return bar ? bar->text() : QString();
    }
    // The trailing slash leaves out the plain list request to /api/ai/media; what is counted
    // addresses a single design.
    int deleteRequests() const { return int(server.requests("/api/ai/media/").size()); }

    // Destruction runs from the bottom up. The window with its panel goes before the AI state and
    // the library, and the library goes before the map cache and the temporary folder its
    // repository was given.
    AiTestServer server;
    testkit::RecordingAnalytics analytics;
    StudioState studio{nullptr};
    testkit::ProjectStateHarness project;
    QTemporaryDir libraryDir;
    testkit::FakeMapCacheRegistry mapCache;
    testkit::FakeCrashReporting crashReporting;
    std::unique_ptr<ProjectLibraryState> library;
    std::unique_ptr<AiTextState> ai;
    std::unique_ptr<QWidget> window;
    QPointer<TextPanel> panel;
};

TEST(TextPanelUsage, TheSentenceNamesUpToThreeProjectsAndCountsTheRest) {
    struct Case {
        QStringList names;
        const char* sentence;
    };
    for (const Case& c : {
             // No use gives an empty string, so the delete question starts without this paragraph.
             // From four names on, three are written out and the rest counted: 4 - 3 gives "1
             // more", 6 - 3 gives "3 more".
             Case{{}, ""},
             Case{{"A"}, "This saved text is used in the project “A”.\n\n"},
             Case{{"A", "B"}, "This saved text is used in 2 projects: “A”, “B”.\n\n"},
             Case{{"A", "B", "C"}, "This saved text is used in 3 projects: “A”, “B”, “C”.\n\n"},
             Case{{"A", "B", "C", "D"}, "This saved text is used in 4 projects: “A”, “B”, “C”, and 1 more.\n\n"},
             Case{{"A", "B", "C", "D", "E", "F"}, "This saved text is used in 6 projects: “A”, “B”, “C”, and 3 more.\n\n"},
         }) {
        EXPECT_EQ(aiTextUsageSentence(c.names), QString::fromUtf8(c.sentence)) << c.names.join(",").toStdString();
    }
}

TEST(TextPanel, TabsFollowTheSharedCollectionAndOutliveThePanel) {
    PanelRig r;
    EXPECT_EQ(r.panel->tabs()->segment(0)->label(), "Presets");
    EXPECT_EQ(r.panel->tabs()->segment(1)->label(), "AI Studio");
    EXPECT_TRUE(r.panel->tabs()->segment(1)->isAi());
    EXPECT_EQ(r.panel->tabs()->selectedIndex(), 0);
    EXPECT_EQ(r.panel->body(), r.panel->presets());
    EXPECT_EQ(r.panel->presets()->tiles().size(), 15u);
    savePanelShot(*r.panel, "panel_presets");

    AiStudioCollection* studio = r.showAiStudio();
    ASSERT_NE(studio, nullptr);
    // The click is stored in the AI state and not just in the panel, which is what makes the
    // reopening below work.
    EXPECT_EQ(r.ai->collection(), AiTextCollection::aiStudio);
    EXPECT_EQ(r.panel->body(), studio);
    EXPECT_EQ(r.panel->tabs()->selectedIndex(), 1);

    // Closed and opened again, the panel shows what the state holds.
    r.makePanel();
    // The earlier studio pointer belongs to the deleted panel, so the collection is asked for
    // again.
    EXPECT_EQ(r.panel->tabs()->selectedIndex(), 1);
    EXPECT_EQ(r.panel->body(), r.panel->aiStudio());
    QTest::mouseClick(r.panel->tabs()->segment(0), Qt::LeftButton);
    EXPECT_EQ(r.ai->collection(), AiTextCollection::presets);
    EXPECT_EQ(r.panel->body(), r.panel->presets());

    // The header's close button closes the left panel.
    r.studio.toggleTextPanel();
    EXPECT_EQ(r.studio.leftPanel(), "text");
    r.panel->header()->findChild<QAbstractButton*>()->click();
    EXPECT_FALSE(r.studio.leftPanel().has_value());
}

TEST(TextPanel, TheFirstLoadShowsAThinBarAboveTheCreateTileAndALaterRefreshDoesNot) {
    PanelRig r(false);
    // Lets the first load end before the slow rule is written, so that the load seen below is the
    // one the panel starts.
    ASSERT_TRUE(r.loaded());
    r.server.writeRules(Json::array({testkit::aiSlowRule("GET", "/api/ai/media", 1500)}));
    r.makePanel();
    AiStudioCollection* studio = r.showAiStudio();
    // The start has to be seen first, otherwise the wait for the end would succeed before the load
    // began.
    ASSERT_TRUE(waitUntil([&] { return r.ai->isLoading(); }, 3000));
    EXPECT_TRUE(studio->progressBar()->isVisible());
    EXPECT_FALSE(studio->retryButton()->isEnabled()) << "no second load while one runs";
    EXPECT_EQ(studio->progressBar()->height(), 2);
    // The create tile is there from the start, so a user need not wait for the library to begin a
    // design.
    ASSERT_EQ(studio->grid()->tiles().size(), 1u);
    EXPECT_EQ(studio->grid()->tiles()[0]->objectName(), "create-ai-text-tile");
    ASSERT_TRUE(r.loaded());
    EXPECT_FALSE(studio->progressBar()->isVisible());
    savePanelShot(*r.panel, "ai_studio_empty");

    // Removes the delay while a design is prepared; it is put back before the refresh.
    r.server.writeRules(Json::array());
    r.saveOne(QStringLiteral("Sunset \"Golden Hour\" title"));
    ASSERT_EQ(r.ai->saved().size(), 1u);
    r.server.writeRules(Json::array({testkit::aiSlowRule("GET", "/api/ai/media", 1000)}));
    // Started on the state without the panel. Loading is reported at once, so no wait is needed
    // before the check.
    runInBackground(r.ai->refresh(), "test refresh");
    ASSERT_TRUE(r.ai->isLoading());
    EXPECT_FALSE(studio->progressBar()->isVisible()) << "designs are listed already";
    ASSERT_TRUE(r.loaded());
    ASSERT_EQ(studio->grid()->tiles().size(), 2u);
    EXPECT_EQ(studio->grid()->tiles()[1]->objectName(), "saved-ai-text-" + r.ai->saved()[0].id);
    // Tiles are 0.92 as wide as high, two to a row.
    const QWidget* saved = studio->grid()->tiles()[1];
    // The tolerance covers the rounding of both sides to whole pixels.
    EXPECT_NEAR(double(saved->width()) / saved->height(), 0.92, 0.01);
    // The create tile fills the first column from x 0, so the design starts one tile width and the
    // 8 pixel gap further right.
    EXPECT_EQ(saved->x(), saved->width() + 8);
}

TEST(TextPanel, AUserMakesADesignInAiStudioPreviewsItSavesItAndDragsItOntoTheTimeline) {
    PanelRig r;
    AiStudioCollection* studio = r.showAiStudio();
    ASSERT_TRUE(r.loaded());
    savePanelShot(*r.panel, "ai_studio_grid_empty");

    // The create tile opens the composer in place of the collections.
    QTest::mouseClick(studio->createTile(), Qt::LeftButton);
    ASSERT_TRUE(r.panel->composerOpen());
    AiTextComposer* composer = r.panel->composer();
    EXPECT_EQ(r.panel->body(), composer);
    EXPECT_FALSE(r.panel->tabsRow()->isVisible());
    savePanelShot(*r.panel, "composer_brief");

    composer->briefField()->setFocus();
    QTest::keyClicks(composer->briefField(), QStringLiteral("Neon \"Night Ride\" title"));
    QTest::mouseClick(composer->generateButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return !r.ai->isStartingSession(); }, 20000));
    ASSERT_TRUE(composer->showsSessionView());
    savePanelShot(*r.panel, "composer_session");

    // Preview draft a on the footage, then save it: its preview clip stays on the timeline.
    DraftCard* a = composer->resultCard("a");
    ASSERT_NE(a, nullptr);
    // Clicks go to a position on screen, so the button is scrolled into view and the layout
    // settled before it is pressed; the same is done before saving.
    composer->scrollArea()->ensureWidgetVisible(a->previewButton());
    settlePanel();
    QTest::mouseClick(a->previewButton(), Qt::LeftButton);
    EXPECT_EQ(r.project.state.previewDraftId(), "a");
    composer->scrollArea()->ensureWidgetVisible(a->saveButton());
    settlePanel();
    QTest::mouseClick(a->saveButton(), Qt::LeftButton);
    // Waits for the end of the save as well as for the list, since the message is read right
    // after.
    ASSERT_TRUE(waitUntil([&] { return !r.ai->isSaving() && r.ai->saved().size() == 1; }, 10000));
    const AiTextSavedMedia design = r.ai->saved()[0];
    EXPECT_EQ(r.message(), QStringLiteral("Saved “%1” to AI Studio Text.").arg(design.title));

    // Back to the grid: the new design follows the create tile.
    QAbstractButton* back = composer->findChild<QAbstractButton*>(QStringLiteral("ai-text-composer-back"));
    ASSERT_NE(back, nullptr);
    QTest::mouseClick(back, Qt::LeftButton);
    settlePanel();
    EXPECT_FALSE(r.panel->composerOpen());
    EXPECT_TRUE(r.panel->tabsRow()->isVisible());
    EXPECT_EQ(r.panel->body(), studio);
    SavedAiTextTile* tile = studio->savedTile(design.id);
    ASSERT_NE(tile, nullptr);
    EXPECT_EQ(studio->grid()->tiles()[1], tile);
    EXPECT_EQ(tile->title()->text(), design.title);
    savePanelShot(*r.panel, "ai_studio_grid");

    // Dragging the tile carries the design's document; the tile stays in place at 45 %.
    std::optional<OverlayTimelineDragPayload> dropped;
    // Starts at 1 so that a missing opacity effect fails the check for 0.45 later.
    QSize picture;
    double dimmed = 1;
    // Runs in place of the real drag, which would block until a drop. The dimming has to be read
    // in here, because the tile loses the effect as soon as the drag is over.
    TextTitleTile::setDragRunner([&](QDrag& drag) {
        dropped = OverlayTimelineDragPayload::readFrom(*drag.mimeData());
        // Measured in device independent pixels, so the result does not change with the screen's
        // scale. The picture keeps the tile's shape: 140 / 0.92 is about 152.
        picture = drag.pixmap().deviceIndependentSize().toSize();
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(tile->graphicsEffect())) dimmed = effect->opacity();
    });
    QTest::mousePress(tile, Qt::LeftButton, Qt::NoModifier, QPoint(40, 40));
    // Moves 40 pixels down from the press, well past the distance at which Qt counts a press as a
    // drag.
    QTest::mouseMove(tile, QPoint(40, 80));
    QTest::mouseRelease(tile, Qt::LeftButton, Qt::NoModifier, QPoint(40, 80));
    ASSERT_TRUE(dropped.has_value());
    EXPECT_EQ(dropped->overlayId, "textOverlay");
    ASSERT_TRUE(dropped->text.has_value());
    // The payload must equal the design's own conversion, including the source id by which later
    // deletes find the copy.
    EXPECT_EQ(*dropped->text, design.toTextOverlay());
    EXPECT_EQ(dropped->text->sourceAiMediaId, design.id);
    EXPECT_FALSE(dropped->offset.has_value());
    EXPECT_EQ(picture, QSize(140, 152));
    EXPECT_DOUBLE_EQ(dimmed, 0.45);
    EXPECT_EQ(tile->graphicsEffect(), nullptr);
    EXPECT_FALSE(r.panel->composerOpen()) << "a plain press and drag opens nothing";

    // "Edit" resumes the design's session in the composer.
    r.choose(r.openMenu(design.id), QStringLiteral("Edit"));
    settlePanel();
    ASSERT_TRUE(r.panel->composerOpen());
    // Asked for again, because the composer used earlier was closed with the back button.
    composer = r.panel->composer();
    EXPECT_EQ(r.ai->resumedMediaId(), design.id);
    // Resuming brings back the saved draft alone, not the three that were generated with it.
    ASSERT_EQ(r.ai->drafts().size(), 1u);

    // One refinement of the resumed design through the composer's chat.
    composer->refinementField()->setFocus();
    QTest::keyClicks(composer->refinementField(), QStringLiteral("Make it flicker faster"));
    QAbstractButton* refine = composer->findChild<QAbstractButton*>(QStringLiteral("refine-ai-text"));
    ASSERT_NE(refine, nullptr);
    composer->scrollArea()->ensureWidgetVisible(refine);
    settlePanel();
    QTest::mouseClick(refine, Qt::LeftButton);
    // The turn count is part of the condition, so a refinement that has not begun yet is not taken
    // for one that has finished.
    ASSERT_TRUE(waitUntil([&] { return !r.ai->isRefining() && r.ai->turnsUsed() == 1; }, 10000));
    ASSERT_EQ(r.ai->history().size(), 2u);
    EXPECT_EQ(r.ai->history()[0].content, "Make it flicker faster");
    EXPECT_FALSE(r.ai->isDraftSaved(r.ai->drafts()[0].key)) << "the refined draft is a new design";
    savePanelShot(*r.panel, "composer_refined");
}

TEST(TextPanel, AnOlderDesignCannotBeResumedButStillDrags) {
    PanelRig r(false);
    ASSERT_TRUE(r.loaded());
    // This entry has an id, a title and a sample text but nothing about a session, which is what
    // makes it impossible to resume.
    Json old = Json::object();
    old["id"] = "old-1";
    old["kind"] = "layer";
    old["title"] = "Old title";
    old["sampleText"] = "Hello";
    // The list request is answered with this one design, so the rule has to be written before the
    // panel loads.
    r.server.writeRules(Json::array({testkit::aiFaultRule("GET", "/api/ai/media", 200, Json{{"media", Json::array({old})}})}));
    r.makePanel();
    AiStudioCollection* studio = r.showAiStudio();
    ASSERT_TRUE(waitUntil([&] { return studio->savedTile("old-1") != nullptr; }, 10000));
    r.choose(r.openMenu("old-1"), QStringLiteral("Edit"));
    settlePanel();
    // The refusal leaves the grid in place and explains itself in the message bar.
    EXPECT_FALSE(r.panel->composerOpen());
    EXPECT_EQ(r.panel->body(), studio);
    EXPECT_EQ(r.message(), "This older design cannot resume its AI conversation. Drag it into the timeline to edit its text "
                           "and style.");
    std::optional<OverlayTimelineDragPayload> dropped;
    TextTitleTile::setDragRunner([&](QDrag& drag) { dropped = OverlayTimelineDragPayload::readFrom(*drag.mimeData()); });
    // Started directly, as the mouse path is covered by the previous test. Even without a session
    // the design yields a text overlay with its sample text and its id.
    studio->savedTile("old-1")->startDrag(QPoint(10, 10));
    ASSERT_TRUE(dropped && dropped->text);
    EXPECT_EQ(dropped->text->content, "Hello");
    EXPECT_EQ(dropped->text->sourceAiMediaId, "old-1");
}

TEST(TextPanel, DeletingAsksWithTheProjectsThatUseTheDesignAndCancelSendsNothing) {
    PanelRig r(false);
    ASSERT_TRUE(r.loaded());
    const AiTextSavedMedia design = r.saveOne(QStringLiteral("Trail \"Ridge Run\" title"));
    // saveOne returns a design with an empty id when it fails, and the usage checks below would
    // then prove nothing.
    ASSERT_FALSE(design.id.isEmpty());
    // Saved projects: the open one under its old name, and another; the open project now has a new
    // name and uses the design on its timeline.
    Project open = testkit::sampleProject(QStringLiteral("p-open"), QStringLiteral("Old name"));
    open.timeline.overlayClips.push_back(titleClip("t1", design.toTextOverlay()));
    Project other = testkit::sampleProject(QStringLiteral("p-other"), QStringLiteral("Second"));
    other.timeline.overlayClips.push_back(titleClip("t2", design.toTextOverlay()));
    // Has no clip from the design and must not be counted: the expected total is 2 although three
    // projects are saved.
    Project unrelated = testkit::sampleProject(QStringLiteral("p-none"), QStringLiteral("Unrelated"));
    for (const Project& project : {open, other, unrelated}) ASSERT_TRUE(waitForTask(r.library->queueSave(project)).has_value());
    // Loaded first and renamed afterwards, so the new name exists in memory while the library
    // still has "Old name" under the same project id. The project must be listed once, by its
    // current name.
    r.project.state.loadProject(open);
    r.project.state.setProjectName(QStringLiteral("Current name"));

    r.makePanel();
    AiStudioCollection* studio = r.showAiStudio();
    ASSERT_TRUE(waitUntil([&] { return studio->savedTile(design.id) != nullptr; }, 10000));
    r.choose(r.openMenu(design.id), QStringLiteral("Delete"));
    // The library is scanned before the dialog opens, so it appears some time after the menu
    // choice.
    ASSERT_TRUE(waitUntil([&] { return r.deleteDialog() != nullptr; }, 10000));
    const QString text = r.dialogText();
    // The order of the two names is left open; the checks below look for each by itself.
    EXPECT_TRUE(text.startsWith("This saved text is used in 2 projects: ")) << text.toStdString();
    EXPECT_TRUE(text.contains("“Current name”")) << text.toStdString();
    EXPECT_TRUE(text.contains("“Second”")) << text.toStdString();
    EXPECT_FALSE(text.contains("Old name")) << text.toStdString();
    EXPECT_TRUE(text.contains(QStringLiteral(".\n\nDeleting “%1” from your library can’t be undone. Copies already placed in "
                                             "projects will remain unchanged, but this saved design will no longer be "
                                             "available to add again.")
                                  .arg(design.title)))
        << text.toStdString();
    // The dialog is as high as its wrapped text.
    QLabel* label = r.deleteDialog()->findChild<QLabel*>(QStringLiteral("ai-text-delete-text"));
    settlePanel();
    // A wrapping label needs more height the narrower it is; less than heightForWidth would cut
    // off the last lines of the warning.
    EXPECT_GE(label->height(), label->heightForWidth(label->width()));
    EXPECT_EQ(r.deleteDialog()->width(), 380);
    savePanelShot(*r.deleteDialog(), "delete_dialog");
    r.answerDelete("ai-text-delete-cancel");
    settlePanel();
    EXPECT_EQ(r.deleteDialog(), nullptr);
    // Cancelling must not merely keep the tile: no request may have reached the server either.
    EXPECT_EQ(r.deleteRequests(), 0);
    EXPECT_NE(studio->savedTile(design.id), nullptr);
}

TEST(TextPanel, AFailingScanStillLetsTheUserDeleteAndAFailingDeleteKeepsTheDesign) {
    PanelRig r(false);
    ASSERT_TRUE(r.loaded());
    // Saved while the server still answers normally, before the rule that refuses deletes.
    const AiTextSavedMedia design = r.saveOne(QStringLiteral("Beach \"Low Tide\" title"));
    // A library folder that is a file cannot be scanned; the open, unsaved project still counts.
    QFile blocker(r.libraryDir.path() + "/not-a-folder");
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    // Replaced while no panel exists, since the panel keeps the pointer it is given when it is
    // made.
    r.library = std::make_unique<ProjectLibraryState>(
        std::make_unique<ProjectRepository>(ProjectRepository::Options{blocker.fileName(), &r.mapCache}));
    // The design is used in the open project only, which was never written to a library, so its
    // name can come from memory alone.
    r.project.loadClips({testkit::videoClip("v1", 0, 0, 20000)}, {titleClip("t1", design.toTextOverlay())});
    r.project.state.setProjectName(QStringLiteral("Unsaved edit"));
    r.makePanel();
    AiStudioCollection* studio = r.showAiStudio();
    ASSERT_TRUE(waitUntil([&] { return studio->savedTile(design.id) != nullptr; }, 10000));

    // First a delete the server refuses: the design stays, with the notice and "Retry library".
    Json refuse = testkit::aiFaultRule("DELETE", "/api/ai/media/", 500, Json::object());
    refuse["pathPrefix"] = refuse["path"];
    refuse.erase("path");
    r.server.writeRules(Json::array({refuse}));
    r.choose(r.openMenu(design.id), QStringLiteral("Delete"));
    ASSERT_TRUE(waitUntil([&] { return r.deleteDialog() != nullptr; }, 10000));
    // The dialog is open although the scan failed. The error is kept in the library state and
    // reported exactly once, and the sentence below still names the open project.
    EXPECT_TRUE(r.library->errorText().has_value());
    ASSERT_EQ(r.crashReporting.failures.size(), 1);
    EXPECT_EQ(r.crashReporting.failures[0].operation, FailureOperation::projectList);
    EXPECT_TRUE(r.dialogText().startsWith(QStringLiteral("This saved text is used in the project “Unsaved edit”.\n\nDeleting “%1”")
                                              .arg(design.title)))
        << r.dialogText().toStdString();
    r.answerDelete("ai-text-delete-confirm");
    ASSERT_TRUE(waitUntil([&] { return studio->errorRow()->isVisible(); }, 10000));
    // The refusing answer has an empty body, so there is no server message to show and the text is
    // built from the status code.
    EXPECT_EQ(studio->errorNotice()->text(), "Request failed (500)");
    EXPECT_EQ(studio->retryButton()->text(), "Retry library");
    // The tile and the state both keep the design, so the list goes on matching what the server
    // still has.
    EXPECT_NE(studio->savedTile(design.id), nullptr);
    ASSERT_EQ(r.ai->saved().size(), 1u);
    savePanelShot(*r.panel, "ai_studio_delete_failed");

    // Then the server takes it: the tile goes and the message names the design.
    r.server.writeRules(Json::array());
    r.choose(r.openMenu(design.id), QStringLiteral("Delete"));
    ASSERT_TRUE(waitUntil([&] { return r.deleteDialog() != nullptr; }, 10000));
    r.answerDelete("ai-text-delete-confirm");
    // Waits for the message too, as the design can leave the list before the bar shows its text.
    ASSERT_TRUE(waitUntil([&] { return r.ai->saved().empty() && !r.message().isEmpty(); }, 10000));
    EXPECT_EQ(r.message(), QStringLiteral("Deleted “%1”.").arg(design.title));
    settlePanel();
    EXPECT_EQ(studio->savedTile(design.id), nullptr);
    // The create tile is the one that remains.
    EXPECT_EQ(studio->grid()->tiles().size(), 1u);
}

}  // namespace
}  // namespace kestrovan
