/*
 * Drives the AI text composer as a user would, with typed keys and mouse clicks, against a test
 * server, and checks the widgets, the shared AI state and the project timeline after each step. A
 * rig holds the server, the states and a shown window with the composer in it. A typical path runs
 * from the brief through generated drafts to preview, refinement and saving, and then back or to a
 * fresh start. Server work finishes asynchronously, so the tests wait on state flags before they
 * look at results. Failures are produced by writing rules to the server, which stay in force until
 * they are replaced.
 */
#include "app/widgets/inspector/ai_text_composer.h"

#include "app/ai/ai_text_state.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/widgets/inspector/ai_identity.h"
#include "app/widgets/common/message_bar.h"
#include "tests/ai/ai_test_server.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/wait_until.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;
using testkit::AiTestServer;
using testkit::awaitTask;
using testkit::waitUntil;

// Flushes pending layouts before the wait so that the picture shows final positions. Whether the
// file could be written is not checked, so a missing picture does not fail a test.
void saveComposerShot(QWidget& widget, const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/ai_text_composer";
    QDir().mkpath(dir);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QTest::qWait(450);  // past the collapse and fade animations
    widget.grab().save(dir + "/" + name + ".png");
}

// Builds the whole surroundings of one composer. Tests act through the helpers or directly on the
// states, and the composer is expected to follow either way.
struct ComposerRig {
    // With withVideo false the timeline has no video clip, which is the case where previewing a
    // draft has no footage to run on.
    explicit ComposerRig(bool withVideo = true) {
        project.loadClips(withVideo ? std::vector<VideoClip>{testkit::videoClip("v1", 0, 0, 20000)} : std::vector<VideoClip>{});
        // The counting workspace receives the project's workspace calls, which is how a test can
        // tell that a preview moved the playhead.
        project.state.installWorkspaceCallbacks(ProjectState::WorkspaceCallbacks::over(workspace, workspace), &workspace);
        ai = std::make_unique<AiTextState>(&analytics, server.account.get());
        window = std::make_unique<QWidget>();
        window->resize(360, 900);
        composer = new AiTextComposer(*ai, &studio, &project.state, [this] { ++closes; }, window.get());
        composer->setGeometry(0, 0, 320, 900);
        window->show();
        // EXPECT is used because the ASSERT macros contain a return statement that a constructor
        // cannot compile.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }

    // Finds a control by object name and type, preferring a match on the page now shown, then
    // falling back to the first match. A result that is not null can therefore still be hidden,
    // and callers check isVisible themselves where it matters. Null means that no widget has the
    // name.
    template <typename T = QAbstractButton>
    T* control(const QString& name, QWidget* in = nullptr) const {
        // Both views carry the error row: the one on the page shown counts.
        const QList<T*> found = (in ? in : static_cast<QWidget*>(composer))->findChildren<T*>(name);
        // The parent is tested too, so a control that is itself hidden but sits on the shown page
        // wins over its twin on the other page.
        for (T* widget : found)
            if (widget->isVisibleTo(window.get()) || widget->parentWidget()->isVisibleTo(window.get())) return widget;
        return found.isEmpty() ? nullptr : found.front();
    }
    // Fails when the button is missing or disabled, because a click on it would silently do
    // nothing. A failed ASSERT leaves this helper but not the calling test.
    void click(const QString& name, QWidget* in = nullptr) {
        QAbstractButton* button = control(name, in);
        ASSERT_NE(button, nullptr) << name.toStdString();
        ASSERT_TRUE(button->isEnabled()) << name.toStdString();
        // A click lands where the pointer is: let pending layouts settle and bring the button into the
        // scrolled view first.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        composer->scrollArea()->ensureWidgetVisible(button, 0, 0);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTest::mouseClick(button, Qt::LeftButton);
    }
    QString message() const {
        MessageBar* bar = MessageBar::current(window.get());
        return bar ? bar->text() : QString();
    }
    // Closed dialogs may still be children of the window until Qt deletes them, so visibility
    // decides which one counts.
    QDialog* shownDialog() const {
        for (QDialog* dialog : window->findChildren<QDialog*>(QStringLiteral("ai-text-start-fresh-dialog")))
            if (dialog->isVisible()) return dialog;
        return nullptr;
    }
    void answerStartFresh(const QString& button) {
        // Leaving here on a timeout also keeps the next line from using a null dialog.
        ASSERT_TRUE(waitUntil([&] { return shownDialog() != nullptr; }, 5000));
        QTest::mouseClick(shownDialog()->findChild<QPushButton*>(button), Qt::LeftButton);
    }
    // Types after whatever the brief field already holds, so " again" following "blocked brief"
    // sends "blocked brief again". True means that the start has ended, not that it produced
    // drafts: a start with failures only returns true as well.
    bool generate(const QString& brief) {
        composer->briefField()->setFocus();
        QTest::keyClicks(composer->briefField(), brief);
        QTest::mouseClick(composer->generateButton(), Qt::LeftButton);
        return waitUntil([&] { return !ai->isStartingSession(); }, 20000);
    }
    // Returns the first overlay clip whose id the project lists as a preview, or null when there
    // is none. Look it up again after a timeline change instead of keeping the pointer.
    const OverlayClip* previewClip() const {
        for (const OverlayClip& clip : project.state.timeline().overlayClips)
            if (project.state.previewOverlayClipIds().count(clip.clipId)) return &clip;
        return nullptr;
    }

    // Members are destroyed from the bottom up: the window goes first and takes the composer with
    // it, then the AI state, then the project, studio and server they refer to. Keep the window
    // below the states.
    AiTestServer server;
    testkit::RecordingAnalytics analytics;
    StudioState studio{nullptr};
    testkit::ProjectStateHarness project;
    testkit::ProjectStateHarness::CountingWorkspace workspace{project};
    std::unique_ptr<AiTextState> ai;
    std::unique_ptr<QWidget> window;
    QPointer<AiTextComposer> composer;
    int closes = 0;
};

TEST(AiTextComposer, BriefToPreviewRefineAndSave) {
    ComposerRig r;
    EXPECT_FALSE(r.composer->showsSessionView());
    EXPECT_EQ(r.composer->briefField()->placeholderText(), r.composer->briefPlaceholder());
    EXPECT_FALSE(r.control<QWidget>("ai-text-sign-in")->isVisible());
    saveComposerShot(*r.composer, "brief");

    ASSERT_TRUE(r.generate(QStringLiteral("Neon \"Night Ride\" title that flickers")));
    // The counter includes quotes and spaces: 4 + 1 + 12 + 1 + 5 + 1 + 4 + 1 + 8 = 37.
    EXPECT_EQ(r.control<QLabel>("ai-text-brief-counter")->text(), "37/2000");
    ASSERT_TRUE(r.composer->showsSessionView());
    // The quoted words of the brief become the sample text, which the three drafts share.
    EXPECT_EQ(r.composer->previewCopyField()->text(), "Night Ride");
    for (const char* key : {"a", "b", "c"}) {
        DraftCard* card = r.composer->resultCard(QString::fromLatin1(key));
        ASSERT_NE(card, nullptr) << key;
        EXPECT_EQ(card->objectName(), QStringLiteral("ai-text-result-") + key);
        EXPECT_EQ(card->preview()->text().content, "Night Ride");
    }
    EXPECT_EQ(r.control("save-ai-text")->text(), "Save unsaved designs");
    saveComposerShot(*r.composer, "session");

    // Preview draft a over the footage: a temporary clip, the preview sought to it, the overlay panel open.
    DraftCard* a = r.composer->resultCard("a");
    r.click("preview-ai-text-a", a);
    EXPECT_EQ(r.project.state.previewDraftId(), "a");
    ASSERT_NE(r.previewClip(), nullptr);
    EXPECT_EQ(r.previewClip()->text->content, "Night Ride");
    EXPECT_EQ(r.workspace.h.seeks, 1);
    EXPECT_EQ(r.studio.rightPanel(), "overlay");
    EXPECT_EQ(r.control("preview-ai-text-a", a)->text(), "Stop");

    // Each keystroke reaches every card and the clip on the timeline.
    ASSERT_TRUE(awaitTask(r.ai->saveDraft("c")).has_value());
    // Draft c is saved before the text changes, so that the keystroke below can turn its button
    // from "Saved" back to "Save": a draft counts as saved for one sample text.
    EXPECT_EQ(r.control("save-ai-text-c", r.composer->resultCard("c"))->text(), "Saved");
    r.composer->previewCopyField()->setFocus();
    QTest::keyClicks(r.composer->previewCopyField(), "!");
    EXPECT_EQ(r.ai->sampleText(), "Night Ride!");
    EXPECT_EQ(r.previewClip()->text->content, "Night Ride!");
    EXPECT_EQ(r.composer->resultCard("b")->preview()->text().content, "Night Ride!");
    EXPECT_EQ(r.control("save-ai-text-c", r.composer->resultCard("c"))->text(), "Save");

    // Refine b: it moves into the refining section.
    r.click("select-refine-ai-text-b", r.composer->resultCard("b"));
    EXPECT_EQ(r.ai->selectedDraftKey(), "b");
    ASSERT_NE(r.control<QWidget>("ai-text-refining-b"), nullptr);
    ASSERT_NE(r.control<DraftCard>("ai-text-refinement-card-b"), nullptr);
    // The card in the refining section carries the same button name, so the search is limited to
    // that card; b is already selected and cannot be selected again.
    EXPECT_FALSE(r.control("select-refine-ai-text-b", r.composer->refinementCard())->isEnabled());
    EXPECT_FALSE(r.control("refine-ai-text")->isEnabled());  // nothing typed yet
    EXPECT_TRUE(r.composer->refinementField()->placeholderText().startsWith("Try: “Push the Neon Night Ride"));
    r.composer->refinementField()->setFocus();
    QTest::keyClicks(r.composer->refinementField(), "make it bigger");
    r.click("refine-ai-text");
    ASSERT_TRUE(waitUntil([&] { return !r.ai->isRefining(); }, 20000));
    // One refinement adds two entries, the typed request and the reply.
    EXPECT_EQ(r.ai->history().size(), 2u);
    EXPECT_TRUE(r.composer->refinementField()->toPlainText().isEmpty());
    // One of 15 turns is used, which leaves 14.
    EXPECT_EQ(r.control<QLabel>("ai-text-refinement-caption")->text(), "14 refinements included");
    EXPECT_EQ(r.control<QLabel>("ai-text-last-reply")->text(), r.ai->history().back().content);
    // The wait inside this call also lets the entrance and collapse animations end, and the two
    // checks after it depend on that.
    saveComposerShot(*r.composer, "refining");
    EXPECT_EQ(r.composer->refiningSection()->graphicsEffect(), nullptr);  // the entrance is over
    EXPECT_EQ(r.composer->resultCard("b")->parentWidget()->height(), 0);   // its place in the list collapsed

    // Saving the previewed draft keeps its clip as an ordinary clip of the saved design.
    r.click("save-ai-text-a", r.composer->resultCard("a"));
    ASSERT_TRUE(waitUntil([&] { return r.ai->isDraftSaved("a") && !r.ai->isSaving(); }, 20000));
    // The newest design comes first: c was saved earlier, yet the front entry is the one just made
    // from a.
    const AiTextSavedMedia saved = r.ai->saved().front();
    EXPECT_EQ(r.message(), QStringLiteral("Saved “%1” to AI Studio Text.").arg(saved.title));
    EXPECT_FALSE(r.project.state.previewDraftId().has_value());
    // The preview has ended, so the clip is found by the id of the saved design and no longer by
    // the preview ids.
    bool placed = false;
    for (const OverlayClip& clip : r.project.state.timeline().overlayClips)
        placed = placed || (clip.text && clip.text->sourceAiMediaId == saved.id);
    EXPECT_TRUE(placed);

    // Save all saves the two others; the library lists three, and one can be deleted again.
    r.click("save-ai-text");
    ASSERT_TRUE(waitUntil([&] { return r.ai->savedKeys().size() == 3 && !r.ai->isSaving(); }, 20000));
    // The two are b, never saved so far, and c, whose text changed after its first save; a is up
    // to date and is skipped.
    EXPECT_EQ(r.message(), "Saved 2 new designs to AI Studio Text.");
    EXPECT_FALSE(r.control("save-ai-text")->isEnabled());
    // Four designs exist at this point: the old c, a, b and the new c. Deleting a leaves three.
    EXPECT_TRUE(awaitTask(r.ai->deleteSaved(saved.id)));
    EXPECT_EQ(r.ai->saved().size(), 3u);  // c was saved twice: before and after the new copy

    // Back: the preview clips go and the close action runs; the session stays for the next opening.
    r.click("preview-ai-text-b", r.composer->refinementCard());
    ASSERT_NE(r.previewClip(), nullptr);
    r.click("ai-text-composer-back");
    EXPECT_EQ(r.closes, 1);
    EXPECT_EQ(r.previewClip(), nullptr);
    EXPECT_TRUE(r.ai->hasDrafts());
}

TEST(AiTextComposer, StartFreshAsksBeforeDroppingUnsavedDesigns) {
    ComposerRig r;
    ASSERT_TRUE(r.generate(QStringLiteral("gold title")));
    // Kept to show later that a fresh start offers a different example brief.
    const QString firstPlaceholder = r.composer->briefPlaceholder();

    r.click("start-fresh-ai-text");
    r.answerStartFresh("start-fresh-keep-editing");
    ASSERT_TRUE(waitUntil([&] { return r.shownDialog() == nullptr; }, 5000));
    // Gives a late discard time to happen, so the check below cannot pass merely by being early.
    QTest::qWait(50);
    EXPECT_TRUE(r.ai->hasDrafts());

    // A preview is left running on purpose, since discarding the session has to remove its clip
    // too.
    r.click("preview-ai-text-a", r.composer->resultCard("a"));
    r.click("start-fresh-ai-text");
    r.answerStartFresh("start-fresh-discard");
    ASSERT_TRUE(waitUntil([&] { return !r.ai->hasDrafts(); }, 5000));
    EXPECT_FALSE(r.composer->showsSessionView());
    EXPECT_EQ(r.previewClip(), nullptr);
    EXPECT_TRUE(r.composer->briefField()->toPlainText().isEmpty());
    EXPECT_NE(r.composer->briefPlaceholder(), firstPlaceholder);
    EXPECT_TRUE(r.ai->saved().empty());

    // A failing save in "Save all & start fresh" keeps the session.
    ASSERT_TRUE(r.generate(QStringLiteral("ice title")));
    // The message in this answer is the text that the error notice has to show.
    r.server.writeRules(Json::array({testkit::aiFaultRule("POST", "/api/ai/layers/save", 500,
                                                          Json::parse(R"({"error": {"message": "Library offline.", "code": "internal_error"}})"), 1)}));
    r.click("start-fresh-ai-text");
    r.answerStartFresh("start-fresh-save");
    // The error alone is not enough to wait for, as saving may still be running when it is set.
    ASSERT_TRUE(waitUntil([&] { return r.ai->errorMessage().has_value() && !r.ai->isSaving(); }, 20000));
    EXPECT_TRUE(r.ai->hasDrafts());
    bool failureShown = false;
    // Both views have an error notice, so one that is visible and has the right text is enough.
    for (ErrorNotice* notice : r.composer->findChildren<ErrorNotice*>())
        failureShown = failureShown || (notice->isVisible() && notice->text() == "Library offline.");
    EXPECT_TRUE(failureShown);

    r.server.writeRules(Json::array());
    r.click("start-fresh-ai-text");
    r.answerStartFresh("start-fresh-save");
    ASSERT_TRUE(waitUntil([&] { return !r.ai->hasDrafts(); }, 20000));
    // The library was empty before this session, so three designs mean that the failed attempt
    // left no duplicates behind.
    EXPECT_EQ(r.ai->saved().size(), 3u);
    EXPECT_EQ(r.message(), "Saved the designs. Starting fresh.");

    // With one draft saved, nothing is asked.
    ASSERT_TRUE(r.generate(QStringLiteral("smoke title")));
    ASSERT_TRUE(awaitTask(r.ai->saveDraft("b")).has_value());
    r.click("start-fresh-ai-text");
    ASSERT_TRUE(waitUntil([&] { return !r.ai->hasDrafts(); }, 5000));
    EXPECT_EQ(r.shownDialog(), nullptr);
}

TEST(AiTextComposer, BriefViewShowsSignInOfflineAndFailedStarts) {
    ComposerRig r(false);
    // Failures only: the brief view stays with the brief kept.
    r.server.writeRules(Json::array({testkit::aiFaultRule(
        "POST", "/api/ai/layers/start", 200,
        Json::parse(R"({"sessionId": "s1", "drafts": [], "failures": [{"code": "safety_refusal"}]})"), 1)}));
    ASSERT_TRUE(r.generate(QStringLiteral("blocked brief")));
    EXPECT_FALSE(r.composer->showsSessionView());
    EXPECT_EQ(r.composer->briefField()->toPlainText(), "blocked brief");

    // A lost connection: the offline notice with its retry, and generating is off until a retry works.
    Json cut = Json::object();
    cut["method"] = "POST";
    cut["path"] = "/api/ai/layers/start";
    cut["closeWithoutAnswer"] = true;  // every time: the network layer may try a closed exchange again
    r.server.writeRules(Json::array({cut}));
    // Clicked directly, because the rejected brief is still in the field and generate() would type
    // into it again.
    QTest::mouseClick(r.composer->generateButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return r.ai->isOffline(); }, 20000));
    auto* notice = r.control<ErrorNotice>("ai-text-error-notice");
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), "AI Studio is offline. Check your connection and try again.");
    EXPECT_TRUE(r.control("retry-ai-text-connection")->isVisible());
    EXPECT_FALSE(r.composer->generateButton()->isEnabled());
    // The rule that cuts connections is still in force but matches the start path alone, so the
    // retry, which reloads the library, gets through.
    r.click("retry-ai-text-connection");
    ASSERT_TRUE(waitUntil([&] { return !r.ai->isLoading() && !r.ai->isOffline(); }, 20000));
    EXPECT_TRUE(r.composer->generateButton()->isEnabled());
    EXPECT_FALSE(notice->isVisible());

    // No video: the preview buttons are off, and asking anyway says why.
    r.server.writeRules(Json::array());
    ASSERT_TRUE(r.generate(QStringLiteral(" again")));
    ASSERT_TRUE(r.composer->showsSessionView());
    EXPECT_FALSE(r.control("preview-ai-text-a", r.composer->resultCard("a"))->isEnabled());
    // Called directly, as click() refuses a disabled button.
    r.composer->previewDraft(r.ai->drafts().front());
    EXPECT_EQ(r.message(), "Add a video to preview this design on your footage.");

    // Signed out: the notice and its button, which opens the account panel.
    r.ai->resetComposer();
    awaitTask(r.server.account->signOut());
    EXPECT_TRUE(r.control<QWidget>("ai-text-sign-in")->isVisible());
    EXPECT_FALSE(r.composer->generateButton()->isEnabled());
    r.click("ai-text-sign-in");
    EXPECT_EQ(r.studio.rightPanel(), "account");
}

TEST(AiTextComposer, AResumedDesignIsSavedUntilItChanges) {
    ComposerRig r;
    // The session is started on the state, not through the widgets, so this also shows that the
    // composer follows changes made elsewhere.
    ASSERT_TRUE(awaitTask(r.ai->startSession(QStringLiteral("summit title"))));
    std::optional<AiTextSavedMedia> design = awaitTask(r.ai->saveDraft(QStringLiteral("c")));
    ASSERT_TRUE(design.has_value());
    // Changing the local copy is enough to resume with the whole allowance spent: 15 - 15 leaves 0
    // refinements and a disabled field.
    design->refinementTurnsUsed = 15;
    ASSERT_TRUE(r.ai->resumeSaved(*design));
    ASSERT_TRUE(r.composer->showsSessionView());
    EXPECT_EQ(r.control<QLabel>("ai-text-treatment")->text(), "Continue refining this saved AI Studio Text design.");
    QAbstractButton* save = r.control("save-ai-text");
    EXPECT_EQ(save->text(), "Save as new AI Text");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_EQ(r.control<QLabel>("ai-text-refinement-caption")->text(), "0 refinements included");
    EXPECT_FALSE(r.composer->refinementField()->isEnabled());
    ASSERT_NE(r.composer->refinementCard(), nullptr);
    EXPECT_EQ(r.composer->refinementCard()->objectName(), "ai-text-refinement-card-c");
    EXPECT_DOUBLE_EQ(r.composer->refinementCard()->borderWidth(), 1.5);

    // A changed sample text makes it unsaved again; saving it adds a new design.
    r.composer->previewCopyField()->setFocus();
    QTest::keyClicks(r.composer->previewCopyField(), "s");
    ASSERT_TRUE(save->isEnabled());
    r.click("save-ai-text");
    ASSERT_TRUE(waitUntil([&] { return r.ai->isDraftSaved("c") && !r.ai->isSaving(); }, 20000));
    EXPECT_EQ(r.message(), "Saved a new design to AI Studio Text.");
    // The original design stays next to the new one; saving a resumed design does not overwrite
    // it.
    EXPECT_EQ(r.ai->saved().size(), 2u);

    // The composer going away takes its preview clip with it.
    r.click("preview-ai-text-c", r.composer->refinementCard());
    ASSERT_NE(r.previewClip(), nullptr);
    // The QPointer becomes null and the window drops the child, so the rig's teardown does not
    // delete it twice.
    delete r.composer;
    EXPECT_EQ(r.previewClip(), nullptr);
    EXPECT_TRUE(r.ai->hasDrafts());
}

TEST(AiTextComposer, TheBriefKeepsToTwoThousandCharacters) {
    ComposerRig r;
    // Set in one go instead of typed, which shows that the limit also holds for text that arrives
    // as a block: 2100 characters are cut to 2000.
    r.composer->briefField()->setPlainText(QString(2100, QLatin1Char('x')));
    EXPECT_EQ(r.composer->briefField()->toPlainText().size(), 2000);
    EXPECT_EQ(r.control<QLabel>("ai-text-brief-counter")->text(), "2000/2000");
    EXPECT_EQ(r.composer->previewCopyField()->maxLength(), 200);
}

}  // namespace
}  // namespace kestrovan
