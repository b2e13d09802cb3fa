// The text clip editor's shell and Text tab against a real project state, with a recording studio
// state above it and the content debounce moved by hand.
#include "app/models/text_overlay_fonts.h"
#include "app/state/telemetry_state.h"
#include "app/widgets/inspector/overlay_panels.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/inspector/text_clip_settings_editor.h"
#include "app/widgets/inspector/text_editor_fields.h"
#include "app/widgets/inspector/text_editor_tabs.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/studio_harness.h"
#include "tests/support/qt_printers.h"
#include "tests/widgets/inspector/text_editor_rig.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::TextEditorRig;

// The editor is shown inside the rig's visible window, because isVisible() is false for every
// child of a hidden parent and the tab check would then pass for the wrong reason.
TEST(TextClipSettingsEditorTest, AClipIdMatchingNoClipShowsAnEmptyEditor) {
    TextEditorRig rig;
    TextClipSettingsEditor stray(rig.project.state, "missing", &rig.window, rig.timers);
    stray.show();
    rig.settle();
    EXPECT_FALSE(stray.editedOverlayClip().has_value());
    EXPECT_EQ(stray.currentTextOverlay(), defaultTextOverlay());
    EXPECT_FALSE(stray.tabButton(TextEditorTab::text)->isVisible());
}

// The editor itself holds the selected tab, slot and section, so they outlast a switch to another
// tab, while an editor built for another clip starts at Text, the in slot and the fill section.
TEST(TextClipSettingsEditorTest, TabsSlotAndSectionSurviveTabSwitchesAndStartFreshForAnotherClip) {
    TextEditorRig rig;
    EXPECT_EQ(rig.editor->tabButton(TextEditorTab::text)->text(), "Text");
    EXPECT_EQ(rig.editor->tabButton(TextEditorTab::style)->text(), "Style");
    EXPECT_EQ(rig.editor->tabButton(TextEditorTab::motion)->text(), "Motion");
    QTest::mouseClick(rig.editor->tabButton(TextEditorTab::motion), Qt::LeftButton);
    QTest::mouseClick(rig.editor->motionTab()->slotButton(TextAnimSlot::loop), Qt::LeftButton);
    QTest::mouseClick(rig.editor->tabButton(TextEditorTab::style), Qt::LeftButton);
    QTest::mouseClick(rig.editor->styleTab()->section(TextStyleSection::depth)->header(), Qt::LeftButton);
    // Going through the Text tab and back makes the Motion tab leave the screen once more, so the
    // loop slot has to come from kept state.
    QTest::mouseClick(rig.editor->tabButton(TextEditorTab::text), Qt::LeftButton);
    QTest::mouseClick(rig.editor->tabButton(TextEditorTab::motion), Qt::LeftButton);
    EXPECT_EQ(rig.editor->selectedTab(), TextEditorTab::motion);
    EXPECT_EQ(rig.editor->selectedSlot(), TextAnimSlot::loop);
    EXPECT_EQ(rig.editor->expandedSection(), TextStyleSection::depth);
    EXPECT_TRUE(rig.editor->motionTab()->isVisible());
    EXPECT_FALSE(rig.editor->textTab()->isVisible());

    TextClipSettingsEditor other(rig.project.state, "t2", &rig.window, rig.timers);
    // The object name is built from the clip id; the settings panel test below finds its editors
    // by this name.
    EXPECT_EQ(other.objectName(), "text-settings-t2");
    EXPECT_EQ(other.selectedTab(), TextEditorTab::text);
    EXPECT_EQ(other.selectedSlot(), TextAnimSlot::animIn);
    EXPECT_EQ(other.expandedSection(), TextStyleSection::fill);
}

// Each change to the text restarts a 400 ms wait, and only its end writes the content to the clip.
// The result is one undo step for the whole word instead of one for each letter.
TEST(TextClipSettingsEditorTest, TypingLetterByLetterCommitsOnce400MsAfterTheLastKey) {
    TextEditorRig rig;
    QPlainTextEdit* field = rig.editor->contentField();
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    for (QChar letter : QStringLiteral("Hello")) {
        // A gap of 390 ms stays just under the wait. Five of them add up to 1950 ms, so a timer
        // that was not restarted by each key would have committed a partial word.
        rig.timers.advance(390);
        QTest::keyClick(field, letter.toLatin1());
    }
    EXPECT_EQ(rig.text().content, "Your text");
    rig.timers.advance(399);
    EXPECT_EQ(rig.text().content, "Your text");
    rig.timers.advance(1);
    EXPECT_EQ(rig.text().content, "Hello");
    EXPECT_EQ(rig.undoSteps(), 1u);
    // Nothing follows the equals sign because content is reported without its value: the report
    // tells that the text changed, not what was typed.
    EXPECT_EQ(rig.studio.settingReports(), QStringList{"textOverlay/text_content="});

    // Typing and restoring within the wait commits nothing.
    QTest::keyClick(field, '!');
    // The wait still runs here, so its end finds "Hello" again, equal to the clip's content, and
    // adds neither an undo step nor a report.
    rig.timers.advance(100);
    QTest::keyClick(field, Qt::Key_Backspace);
    rig.timers.advance(1000);
    EXPECT_EQ(rig.undoSteps(), 1u);
    EXPECT_EQ(rig.studio.settingReports().size(), 1);
}

// While the field has focus, changes to the clip from elsewhere don't overwrite it, since that
// would move the text under the user's cursor. The field catches up when it loses focus, and takes
// the clip's content instead of writing its own stale text back over the undo.
TEST(TextClipSettingsEditorTest, AnUndoWhileTypingLeavesTheFieldUntilTheFocusLeaves) {
    TextEditorRig rig;
    QPlainTextEdit* field = rig.editor->contentField();
    field->setFocus();
    QTest::keyClick(field, Qt::Key_End, Qt::ControlModifier);
    QTest::keyClicks(field, " now");
    rig.timers.advance(400);
    ASSERT_EQ(rig.text().content, "Your text now");
    // The selection is made so that the last check means something: reloading the field must also
    // drop a selection made on the old text.
    field->selectAll();
    rig.project.state.undo();
    EXPECT_EQ(rig.text().content, "Your text");
    EXPECT_EQ(field->toPlainText(), "Your text now");
    rig.other->setFocus();
    rig.settle();
    EXPECT_EQ(field->toPlainText(), "Your text");
    EXPECT_FALSE(field->textCursor().hasSelection());
}

// Text still waiting for its 400 ms must be written both when the editor is hidden first and when
// it is destroyed while visible, and in either case only once.
TEST(TextClipSettingsEditorTest, PendingTextIsKeptWhenAnotherClipIsSelectedOrThePanelCloses) {
    for (const bool destroyWithoutHide : {false, true}) {
        TextEditorRig rig;
        QPlainTextEdit* field = rig.editor->contentField();
        field->setFocus();
        field->selectAll();
        QTest::keyClicks(field, "Hello");
        rig.timers.advance(100);
        if (destroyWithoutHide) {
            delete rig.editor;
        } else {
            rig.editor->hide();  // the card list hides a replaced card, then deletes it later
            rig.editor->deleteLater();
        }
        // The rig must not keep a pointer to an editor that is gone or about to be deleted.
        rig.editor = nullptr;
        rig.settle();
        SCOPED_TRACE(destroyWithoutHide);
        EXPECT_EQ(rig.text().content, "Hello");
        EXPECT_EQ(rig.undoSteps(), 1u);
        EXPECT_EQ(rig.studio.settingReports(), QStringList{"textOverlay/text_content="});
        // This runs well past the 400 ms that were pending; a timer left armed would commit a
        // second time or reach a deleted editor.
        rig.timers.advance(1000);
        EXPECT_EQ(rig.undoSteps(), 1u);
    }
}

// The same promise one level up: the real panel swaps its editor when the selection changes and
// hides it when closing. The check follows after a few event rounds and no timed wait, so the
// commit has to come from the swap or the hiding.
TEST(TextClipSettingsEditorTest, TheSettingsPanelKeepsTextTypedJustBeforeAnotherClipOrClosing) {
    for (const bool closePanel : {false, true}) {
        testkit::ProjectStateHarness project;
        testkit::StudioHarness studio;
        TelemetryState telemetry(nullptr);
        OverlayClip a = testkit::overlayClip("a", 0, 0, 5000, "textOverlay");
        a.text = defaultTextOverlay();
        OverlayClip b = testkit::overlayClip("b", 1, 0, 5000, "textOverlay");
        b.text = defaultTextOverlay();
        project.loadClips({}, {a, b});
        project.state.selectOverlayClip(QStringLiteral("a"));
        auto* panel = new OverlaySettingsRightPanel(studio.state, telemetry, project.state);
        panel->resize(340, 1000);
        panel->show();
        QCoreApplication::processEvents();
        auto* editor = panel->findChild<TextClipSettingsEditor*>("text-settings-a");
        ASSERT_NE(editor, nullptr);
        // Counted after the setup, so that the steps compared later come from the typing alone.
        const size_t stepsBefore = project.state.undoStack().size();
        editor->contentField()->setFocus();
        editor->contentField()->selectAll();
        QTest::keyClicks(editor->contentField(), "Hello");
        if (closePanel) {
            panel->hide();
            panel->deleteLater();
        } else {
            project.state.selectOverlayClip(QStringLiteral("b"));
        }
        for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
        SCOPED_TRACE(closePanel);
        // Index 0 is clip "a", although "b" may be selected by now: the text has to reach the clip
        // it was typed for, not the current one.
        EXPECT_EQ(project.state.timeline().overlayClips[0].text->content, "Hello");
        EXPECT_EQ(project.state.undoStack().size(), stepsBefore + 1);
        EXPECT_EQ(studio.settingReports(), QStringList{"textOverlay/text_content="});
        if (!closePanel) {
            EXPECT_NE(panel->findChild<TextClipSettingsEditor*>("text-settings-b"), nullptr);
            // The panel has no parent, so the test deletes it here, while the three states it was
            // given still exist. In the other case deleteLater() has been asked to do it.
            delete panel;
        }
    }
}

// The wait started by the key press outlives the clip. When it ends, the commit finds no clip with
// this id and must leave the project alone.
TEST(TextClipSettingsEditorTest, ARemovedClipEmptiesTheEditorAndItsPendingCommitChangesNothing) {
    TextEditorRig rig;
    QPlainTextEdit* field = rig.editor->contentField();
    field->setFocus();
    QTest::keyClicks(field, "x");
    rig.project.state.removeOverlayClip("t1");
    // Read after the removal, which may add a step of its own; only steps added by the late commit
    // would show.
    const size_t steps = rig.undoSteps();
    rig.timers.advance(400);
    EXPECT_EQ(rig.undoSteps(), steps);
    EXPECT_FALSE(rig.editor->tabButton(TextEditorTab::text)->isVisible());
}

TEST(TextClipSettingsEditorTest, WithoutAStudioStateTheEditStandsUnreported) {
    TextEditorRig rig;
    QWidget bare;
    // This editor's parent has no studio state above it, unlike the rig's window. It is declared
    // after its parent so that it is destroyed first; the other way round, Qt would delete a child
    // that lives on the stack.
    TextClipSettingsEditor loose(rig.project.state, "t1", &bare, rig.timers);
    loose.commit(rig.text().copyWith({.content = "Loose"}), "text_content");
    EXPECT_EQ(rig.text().content, "Loose");
    // A commit without a setting changes the clip and reports nothing.
    rig.editor->commit(rig.text().copyWith({.content = "Quiet"}));
    EXPECT_EQ(rig.text().content, "Quiet");
    EXPECT_TRUE(rig.studio.settingReports().isEmpty());
}

TEST(TextClipSettingsEditorTest, FontDropDownDrawsEachLabelInItsFaceAndWritesTheId) {
    // A stored font family that the list does not offer selects "inter" in the drop-down.
    TextEditorRig rig(defaultTextOverlay().copyWith({.style = defaultTextOverlay().style.copyWith({.fontFamily = "Comic Sans"})}));
    QComboBox* fonts = rig.editor->textTab()->fontPicker();
    ASSERT_EQ(fonts->count(), 15);
    EXPECT_EQ(fonts->currentData().toString(), "inter");
    for (int index = 0; index < fonts->count(); ++index) {
        const QString id = fonts->itemData(index).toString();
        // Each entry carries its own font, and its family must match what the overlay's text style
        // yields for that id, so the list shows the face the title will get.
        EXPECT_EQ(fonts->itemData(index, Qt::FontRole).value<QFont>().family(),
                  textOverlayFontStyle(id, 0xFFFFFFFF, 500, false, 13).font(96).family())
            << id.toStdString();
    }
    const QString last = fonts->itemData(14).toString();
    fonts->setCurrentIndex(14);
    // Qt emits activated() only when the user picks an entry; setCurrentIndex() does not, so the
    // test sends the signal itself.
    emit fonts->activated(14);
    EXPECT_EQ(rig.text().style.fontFamily, last);
    EXPECT_EQ(rig.studio.settingReports(), QStringList{"textOverlay/font_family=" + last});
}

TEST(TextClipSettingsEditorTest, WeightItalicAndAlignmentChipsWriteAndReport) {
    // A weight of 700 has no chip, so none of the four is checked until one is clicked.
    TextEditorRig rig(defaultTextOverlay().copyWith({.style = defaultTextOverlay().style.copyWith({.fontWeightIndex = 700})}));
    TextEditorTextTab* tab = rig.editor->textTab();
    for (int weight : {300, 400, 600, 800}) EXPECT_FALSE(tab->weightChip(weight)->isChecked()) << weight;
    QTest::mouseClick(tab->weightChip(800), Qt::LeftButton);
    EXPECT_EQ(rig.text().style.fontWeightIndex, 800);
    EXPECT_TRUE(tab->weightChip(800)->isChecked());
    EXPECT_EQ(rig.undoSteps(), 1u);
    // A second click neither unchecks the chip nor adds an undo step, since the overlay stays
    // equal. It is still reported, which is why font_weight=800 appears twice in the list below.
    QTest::mouseClick(tab->weightChip(800), Qt::LeftButton);
    EXPECT_EQ(rig.undoSteps(), 1u) << "the same weight again adds no undo step";
    EXPECT_TRUE(tab->weightChip(800)->isChecked());
    QTest::mouseClick(tab->italicChip(), Qt::LeftButton);
    QTest::mouseClick(tab->italicChip(), Qt::LeftButton);
    QTest::mouseClick(tab->alignButton(TextOverlayAlign::left), Qt::LeftButton);
    EXPECT_EQ(rig.text().style.align, TextOverlayAlign::left);
    EXPECT_FALSE(rig.text().style.italic);
    EXPECT_EQ(rig.studio.settingReports(),
              (QStringList{"textOverlay/font_weight=800", "textOverlay/font_weight=800", "textOverlay/italic=true",
                           "textOverlay/italic=false", "textOverlay/align=left"}));
}

// Tracking needs at least two characters once outer spaces are trimmed, so "  A  " counts as one.
// Line height needs two lines of straight text. A path replaces line height and alignment with its
// own block, but keeps tracking.
TEST(TextClipSettingsEditorTest, TrackingLineHeightAndThePathBlockFollowTheContentAndLayout) {
    struct Case {
        const char* content;
        bool path;
        bool tracking, lineHeight, align, pathBlock;
    };
    const Case cases[] = {
        {"A", false, false, false, true, false},
        {"  A  ", false, false, false, true, false},
        {"AB", false, true, false, true, false},
        {"A\nB", false, true, true, true, false},
        {"A\nB", true, true, false, false, true},
    };
    for (const Case& c : cases) {
        TextOverlayData data = defaultTextOverlay().copyWith({.content = c.content});
        if (c.path) {
            TextAiAnim anim;
            anim.layout = TextAiLayout{.path = {{0.1, 0.5}, {0.5, 0.2}, {0.9, 0.5}}};
            data = data.copyWith({.aiAnim = setValue(anim)});
        }
        // A new rig for each case, so that the visibility comes from building the tab with this
        // data and not from an earlier case.
        TextEditorRig rig(data);
        TextEditorTextTab* tab = rig.editor->textTab();
        SCOPED_TRACE(c.content);
        EXPECT_EQ(tab->tracking()->isVisible(), c.tracking);
        EXPECT_EQ(tab->lineHeight()->isVisible(), c.lineHeight);
        EXPECT_EQ(tab->alignmentRow()->isVisible(), c.align);
        EXPECT_EQ(tab->pathBlock()->isVisible(), c.pathBlock);
    }
}

// Both toggles write to the same layout, so the second must keep what the first one set.
TEST(TextClipSettingsEditorTest, ThePathBlockTogglesAndRemovesThePath) {
    TextAiAnim anim;
    anim.layout = TextAiLayout{.path = {{0.1, 0.5}, {0.5, 0.2}, {0.9, 0.5}, {0.9, 0.9}}};
    anim.behaviors = {TextAiBehavior{.name = "wordPulse"}};
    TextEditorRig rig(defaultTextOverlay().copyWith({.content = "A\nB", .aiAnim = setValue(anim)}));
    TextEditorTextTab* tab = rig.editor->textTab();
    EXPECT_EQ(tab->pathPoints()->text(), "4 path points");
    QTest::mouseClick(tab->closePath()->toggle(), Qt::LeftButton);
    QTest::mouseClick(tab->orientPath()->toggle(), Qt::LeftButton);
    EXPECT_TRUE(rig.text().aiAnim->layout->closed);
    EXPECT_TRUE(rig.text().aiAnim->layout->orientToPath);
    // Going back to a straight baseline drops the whole layout, closed and orient flags included,
    // but not the behaviors. The content has two lines, so alignment and line height both come
    // back.
    QTest::mouseClick(tab->straightBaseline(), Qt::LeftButton);
    EXPECT_FALSE(rig.text().aiAnim->layout.has_value());
    EXPECT_EQ(rig.text().aiAnim->behaviors.size(), 1u) << "the rest of the animation stays";
    EXPECT_TRUE(tab->alignmentRow()->isVisible());
    EXPECT_TRUE(tab->lineHeight()->isVisible());
    EXPECT_EQ(rig.studio.settingReports(), (QStringList{"textOverlay/path_closed=true", "textOverlay/path_orient=true",
                                                        "textOverlay/path_removed=true"}));
}

TEST(TextClipSettingsEditorTest, SizeFieldWritesTheFractionAndTheTabIsSaved) {
    TextEditorRig rig;
    QLineEdit* size = rig.editor->findChild<QLineEdit*>("text-font-size-input");
    ASSERT_NE(size, nullptr);
    // Sizes are shown from 1 to 100 across the fractions 0.02 to 0.2: 0.07 reads 1 + 99 * 0.05 /
    // 0.18 = 28.5, and a typed 45 is stored as 0.02 + 0.18 * 44 / 99 = 0.1.
    EXPECT_EQ(size->text(), "28.5");
    size->setFocus();
    size->selectAll();
    QTest::keyClicks(size, "45");
    QTest::keyClick(size, Qt::Key_Return);
    EXPECT_DOUBLE_EQ(rig.text().style.fontSizeFrac, 0.1);
    EXPECT_EQ(rig.studio.settingReports(), QStringList{"textOverlay/font_size="});
    rig.screenshot("1-text-tab");
}

TEST(StudioStateTextSettingTest, ReportsForTheTextOverlayWithTypedValues) {
    testkit::StudioHarness studio;
    // A zero is a value and is reported as one; only a call without a value leaves it out.
    studio.state.trackTextOverlaySetting("stroke_width", 0);
    studio.state.trackTextOverlaySetting("stroke_width", 0.04);
    studio.state.trackTextOverlaySetting("text_content");
    EXPECT_EQ(studio.settingReports(), (QStringList{"textOverlay/stroke_width=0", "textOverlay/stroke_width=0.04",
                                                    "textOverlay/text_content="}));
    // The last event is the text_content one. The key itself must be absent, not present with an
    // empty value.
    EXPECT_FALSE(studio.analytics.events.last().properties.contains("value"));
}

}  // namespace
}  // namespace kestrovan
