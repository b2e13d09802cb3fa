// The Motion tab: classic choices carried into the AI animation, loop behaviours, sequencing and
// durations, driven through the real tiles, chips, sliders and fields.
#include "app/text_ai/text_ai_compiled_animation.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/inspector/text_anim_previews.h"
#include "app/widgets/inspector/text_clip_edits.h"
#include "app/widgets/inspector/text_editor_fields.h"
#include "app/widgets/inspector/text_editor_tabs.h"
#include "tests/support/qt_printers.h"
#include "tests/widgets/inspector/text_editor_rig.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::TextEditorRig;

// Opens the tab before the slot, since the slot buttons live on the Motion tab. The settle at the
// end lets show, hide and layout events run, so the visibility checks that follow see the final
// state.
void openMotion(TextEditorRig& rig, TextAnimSlot slot = TextAnimSlot::animIn) {
    QTest::mouseClick(rig.editor->tabButton(TextEditorTab::motion), Qt::LeftButton);
    QTest::mouseClick(rig.editor->motionTab()->slotButton(slot), Qt::LeftButton);
    rig.settle();
}

// Presses a fixed point near the tile's top left corner; without a point QTest would press the
// centre.
void tapTile(TextAnimPreviewTile* tile) { QTest::mouseClick(tile, Qt::LeftButton, {}, QPoint(20, 20)); }

// The handle counts grid steps, so the value first becomes a share of the slider's range: a value
// midway between minimum and maximum lands on half of the steps. The range is read at each call,
// which matters because the transition slider's maximum moves with the rate.
void releaseMotionSliderAt(CommitOnReleaseSlider* slider, double value) {
    const double share = (value - slider->minimum()) / (slider->maximum() - slider->minimum());
    slider->row()->slider()->setValue(int(std::lround(share * InspectorSliderRow::steps)));
}

// Only the content and the AI animation differ from the default title. A test that needs a
// particular classic choice sets it on the result.
TextOverlayData aiTitle(const TextAiAnim& anim, const QString& content = "Hello world") {
    return defaultTextOverlay().copyWith({.content = content, .aiAnim = setValue(anim)});
}

// This title has no AI animation, so a tile tap changes just the kind in the classic spec. The
// unusual 1200 ms and left direction would show up at once if the tap reset the spec to defaults.
TEST(TextEditorMotionTabTest, ClassicTypewriterKeepsDurationAndDirectionAndTheField) {
    TextOverlayData data = defaultTextOverlay();
    TextOverlayAnimations animations = data.animations;
    animations.inAnim = {TextAnimKind::fade, 1200, TextAnimDirection::left};
    TextEditorRig rig(data.copyWith({.animations = animations}));
    openMotion(rig);
    TextEditorMotionTab* tab = rig.editor->motionTab();
    ASSERT_EQ(tab->kindTiles().size(), 13u);
    EXPECT_TRUE(tab->kindTile(TextAnimKind::fade)->config().selected);
    tapTile(tab->kindTile(TextAnimKind::typewriter));
    EXPECT_EQ(rig.text().animations.inAnim, (TextAnimSpec{TextAnimKind::typewriter, 1200, TextAnimDirection::left}));
    EXPECT_EQ(rig.studio.settingReports(), QStringList{"textOverlay/animation_in=typewriter"});
    EXPECT_TRUE(tab->durationField(true)->isVisible());
    EXPECT_FALSE(tab->sequencingCard()->isVisible());
    rig.screenshot("3-motion-tab");
}

// Each tap on a kind tile writes the classic kind and rebuilds the AI phase's unit, preset and
// timing to match. The phase starts as a word preset with a scale track of its own, so the test
// can tell what is replaced from what is carried over.
TEST(TextEditorMotionTabTest, AiPhasesFollowTheClassicChoice) {
    TextAiAnim anim;
    anim.inPhase = TextAiPhase::withPreset("wordSwapPopIn").copyWith({.unit = TextAiUnit::word, .props = std::vector<TextAiTrack>{{"scale", "1"}}});
    TextOverlayData data = aiTitle(anim);
    TextOverlayAnimations animations = data.animations;
    // The classic kind starts at pop, so the tap on Fade is a real change and not a repeat of the
    // selected kind.
    animations.inAnim.kind = TextAnimKind::pop;
    TextEditorRig rig(data.copyWith({.animations = animations}));
    openMotion(rig);
    TextEditorMotionTab* tab = rig.editor->motionTab();
    EXPECT_TRUE(tab->sequencingCard()->isVisible());

    tapTile(tab->kindTile(TextAnimKind::fade));
    TextAiPhase in = rig.text().aiAnim->inPhase;
    // Fade moves the title as one block. With a single unit there is nothing to sequence, so the
    // timing is cleared and the sequencing card goes away.
    EXPECT_EQ(in.unit, TextAiUnit::block);
    EXPECT_EQ(in.preset, QStringLiteral("fadeIn"));
    EXPECT_FALSE(in.timing.has_value());
    // The phase has to run as long as the classic animation, so the two durations are compared
    // with each other and not with a fixed number.
    EXPECT_EQ(in.durationMs, rig.text().animations.inAnim.durationMs);
    EXPECT_EQ(in.direction, TextAiDirection::up);
    // The title's own scale track survives the change of kind, unlike the opacity track that None
    // writes in the next test.
    EXPECT_EQ(in.props, (std::vector<TextAiTrack>{{"scale", "1"}}));
    EXPECT_FALSE(tab->sequencingCard()->isVisible());

    tapTile(tab->kindTile(TextAnimKind::typewriter));
    in = rig.text().aiAnim->inPhase;
    // Typewriter works per character with a fixed timing of 70 ms between starts and 70 ms per
    // transition. The total then follows from the number of characters, so the duration field
    // gives way to the sequencing card.
    EXPECT_EQ(in.unit, TextAiUnit::character);
    EXPECT_EQ(in.preset, QStringLiteral("typeOnIn"));
    EXPECT_EQ(in.timing, (TextAiPhaseTiming{70, 70}));
    EXPECT_FALSE(tab->durationField(true)->isVisible());
    EXPECT_TRUE(tab->sequencingCard()->isVisible());
    EXPECT_TRUE(tab->fixedRate()->toggle()->isChecked());
    EXPECT_EQ(tab->fixedRate()->findChild<QLabel*>()->text(), "Fixed character rate");

    // A Slide direction change rewrites the phase and reports nothing.
    tapTile(tab->kindTile(TextAnimKind::slide));
    // Drops the reports of the taps so far, so the empty list checked below speaks for the
    // direction click alone.
    rig.studio.forget();
    ASSERT_TRUE(tab->directionRow()->isVisible());
    QTest::mouseClick(tab->directionChip(TextAnimDirection::left), Qt::LeftButton);
    EXPECT_EQ(rig.text().aiAnim->inPhase.direction, TextAiDirection::left);
    EXPECT_EQ(rig.text().aiAnim->inPhase.preset, QStringLiteral("slideIn"));
    EXPECT_TRUE(rig.studio.settingReports().isEmpty());

    // Tapping the selected kind again: no rewrite, no undo step, still reported.
    const size_t steps = rig.undoSteps();
    tapTile(tab->kindTile(TextAnimKind::slide));
    EXPECT_EQ(rig.undoSteps(), steps);
    EXPECT_EQ(rig.studio.settingReports(), QStringList{"textOverlay/animation_in=slide"});
}

// None still names the fade preset but adds an opacity track fixed at 1, which keeps the title
// opaque. The next kind must remove that track, or its own fade would stay without effect.
TEST(TextEditorMotionTabTest, NoneGivesTheSingleOpacityTrackAndAnotherKindDropsItAgain) {
    TextEditorRig rig(aiTitle(TextAiAnim{}));
    openMotion(rig, TextAnimSlot::animOut);
    TextEditorMotionTab* tab = rig.editor->motionTab();
    tapTile(tab->kindTile(TextAnimKind::none));
    EXPECT_EQ(rig.text().aiAnim->outPhase.preset, QStringLiteral("fadeOut"));
    EXPECT_EQ(rig.text().aiAnim->outPhase.props, (std::vector<TextAiTrack>{{"opacity", "1"}}));
    // The argument picks the slot: false asks for the out duration field, true for the in one.
    // None has no duration to edit.
    EXPECT_FALSE(tab->durationField(false)->isVisible());
    tapTile(tab->kindTile(TextAnimKind::pop));
    EXPECT_EQ(rig.text().aiAnim->outPhase.preset, QStringLiteral("popOut"));
    EXPECT_TRUE(rig.text().aiAnim->outPhase.props.empty());

    // In None then Fade: the fade acts again.
    QTest::mouseClick(tab->slotButton(TextAnimSlot::animIn), Qt::LeftButton);
    tapTile(tab->kindTile(TextAnimKind::none));
    tapTile(tab->kindTile(TextAnimKind::fade));
    ASSERT_TRUE(rig.text().aiAnim->inPhase.props.empty());
    const TextAiCompiledAnimation compiled = TextAiCompiledAnimation::compile(*rig.text().aiAnim);
    const TextAiFramePhase halfway{TextAiRenderPhase::inPhase, 0.5, 250, 250};
    // The fallback is 1, so a phase that no longer drives opacity would read as fully opaque and
    // fail. Halfway through the fade the opacity must lie between 0.45 and 0.55.
    EXPECT_NEAR(compiled.unitStateAt(TextAiGlyphUnits{}, halfway, TextAiLayoutMetrics{2}).valueOr(TextAiProperty::opacity, 1), 0.5, 0.05);
    // Undo brings back the track None wrote.
    rig.project.state.undo();
    // One undo is enough because the tap on Fade was a single step; it restores the phase as None
    // left it.
    EXPECT_EQ(rig.text().aiAnim->inPhase.props, (std::vector<TextAiTrack>{{"opacity", "1"}}));
}

// The AI animation keeps a list of behaviours, and a loop tile owns just one of them. A tap
// removes the behaviour of the old loop kind, leaves the others alone and appends the new one at
// the end.
TEST(TextEditorMotionTabTest, LoopKindsRewriteTheirBehaviourAfterTheOthers) {
    TextAiAnim anim;
    anim.behaviors = {TextAiBehavior{.name = "heartbeatThump"}, TextAiBehavior{.name = "wordPulse", .intensity = 1.5}};
    TextOverlayData data = aiTitle(anim);
    TextOverlayAnimations animations = data.animations;
    // The classic loop is pulse, whose behaviour in the list is heartbeatThump. That is the entry
    // the tap on Wave has to replace.
    animations.loopAnim = {TextLoopKind::pulse, TextLoopSpeed::normal};
    TextEditorRig rig(data.copyWith({.animations = animations}));
    openMotion(rig, TextAnimSlot::loop);
    TextEditorMotionTab* tab = rig.editor->motionTab();
    ASSERT_EQ(tab->loopTiles().size(), 7u);
    tapTile(tab->loopTile(TextLoopKind::wave));
    std::vector<TextAiBehavior> behaviors = rig.text().aiAnim->behaviors;
    ASSERT_EQ(behaviors.size(), 2u);
    // With heartbeatThump gone, wordPulse moves from index 1 to index 0 and flagRipple follows it.
    EXPECT_EQ(behaviors[0].name, "wordPulse");
    EXPECT_EQ(behaviors[1], (TextAiBehavior{.name = "flagRipple", .intensity = 1, .speed = 1}));
    QTest::mouseClick(tab->speedChip(TextLoopSpeed::fast), Qt::LeftButton);
    // The loop's behaviour is the last in the list, so back() finds it. Normal speed was written
    // as 1, fast becomes 1.6.
    EXPECT_DOUBLE_EQ(rig.text().aiAnim->behaviors.back().speed, 1.6);
    const size_t steps = rig.undoSteps();
    QTest::mouseClick(tab->speedChip(TextLoopSpeed::fast), Qt::LeftButton);
    // Choosing the speed already set adds no undo step, yet it is reported, which is why the fast
    // speed appears twice in the list below.
    EXPECT_EQ(rig.undoSteps(), steps);
    tapTile(tab->loopTile(TextLoopKind::none));
    // None takes out flagRipple and leaves wordPulse. Without a loop there is no speed to choose,
    // so that row hides.
    EXPECT_EQ(rig.text().aiAnim->behaviors.size(), 1u);
    EXPECT_FALSE(tab->speedRow()->isVisible());
    EXPECT_EQ(rig.studio.settingReports(),
              (QStringList{"textOverlay/animation_loop=wave", "textOverlay/animation_loop_speed=fast",
                           "textOverlay/animation_loop_speed=fast", "textOverlay/animation_loop=none"}));
}

// The rate slider works in units per second while the phase stores the interval in milliseconds,
// so each check converts by 1000 / rate. The steps build on each other: the interval set last
// decides the range of the transition slider.
TEST(TextEditorMotionTabTest, SequencingRatesRangesNoteAndOrder) {
    TextAiAnim anim;
    // The timing holds the interval first and the transition second: a new character every 400 ms,
    // each taking 160 ms to appear.
    anim.inPhase = anim.inPhase.copyWith({.unit = TextAiUnit::character, .preset = setValue<QString>("typeOnIn"),
                                          .timing = setValue(TextAiPhaseTiming{400, 160})});
    TextEditorRig rig(aiTitle(anim, "Hello world!"));
    openMotion(rig);
    TextEditorMotionTab* tab = rig.editor->motionTab();
    // The transition range depends on the interval: 800 here is twice the 400 ms interval. Near an
    // interval of 1000 ms, further down, the maximum is 1500 and no longer twice as much.
    EXPECT_DOUBLE_EQ(tab->transitionSlider()->maximum(), 800);
    EXPECT_DOUBLE_EQ(tab->rateSlider()->maximum(), 30);
    releaseMotionSliderAt(tab->rateSlider(), 30);
    // 1000 / 30 is 33.3, stored as a whole 33 ms. At the slow end 1000 / 0.25 gives 4000 ms.
    EXPECT_EQ(rig.text().aiAnim->inPhase.timing->intervalMs, 33);
    releaseMotionSliderAt(tab->rateSlider(), 0.25);
    EXPECT_EQ(rig.text().aiAnim->inPhase.timing->intervalMs, 4000);
    // The slider moves over a fine grid, so values between its stops land within a percent.
    releaseMotionSliderAt(tab->rateSlider(), 1);
    EXPECT_NEAR(rig.text().aiAnim->inPhase.timing->intervalMs, 1000, 10);
    EXPECT_DOUBLE_EQ(tab->transitionSlider()->maximum(), 1500);
    releaseMotionSliderAt(tab->transitionSlider(), 70);
    // 1000 / 70 is about 14.29 characters per second, which brings the interval back to about 70
    // ms. The grid may miss by a little, hence the tolerance of 1 ms below.
    releaseMotionSliderAt(tab->rateSlider(), 1000.0 / 70);
    const TextAiPhaseTiming timing = *rig.text().aiAnim->inPhase.timing;
    EXPECT_NEAR(timing.intervalMs, 70, 1);
    EXPECT_NEAR(timing.transitionMs, 70, 1);
    // "Hello world!" has 12 characters, but the space is not a unit, so the note counts 11. It is
    // built from the stored timing, so the rounding of the slider grid cannot make the two texts
    // differ.
    EXPECT_EQ(tab->sequenceNoteLabel()->text(), sequenceNote(11, TextAiUnit::character, timing));
    QTest::mouseClick(tab->orderChip(TextAiOrder::centerOut), Qt::LeftButton);
    EXPECT_EQ(rig.text().aiAnim->inPhase.order, TextAiOrder::centerOut);
    QTest::mouseClick(tab->fixedRate()->toggle(), Qt::LeftButton);
    // Switching the fixed rate off clears the timing as a whole, and the rate slider goes with it.
    EXPECT_FALSE(rig.text().aiAnim->inPhase.timing.has_value());
    EXPECT_FALSE(tab->rateSlider()->isVisible());
    EXPECT_EQ(rig.studio.settingReports().last(), "textOverlay/sequence_fixed_rate=false");
    EXPECT_TRUE(rig.studio.settingReports().contains("textOverlay/sequence_order=centerOut"));
    // Slider changes are reported with nothing after the equals sign, while the order and the
    // switch name their new value.
    EXPECT_TRUE(rig.studio.settingReports().contains("textOverlay/sequence_rate="));
    EXPECT_TRUE(rig.studio.settingReports().contains("textOverlay/sequence_transition="));
}

// The counting rules differ by unit: a run of spaces makes no empty word, an empty line counts as
// a line, and characters leave out white space but include punctuation.
TEST(TextEditorMotionTabTest, UnitsAreCountedAsTheSequenceSeesThem) {
    EXPECT_EQ(countSequenceUnits("one two  three", TextAiUnit::word), 3);
    EXPECT_EQ(countSequenceUnits("one\n\ntwo", TextAiUnit::line), 3);
    EXPECT_EQ(countSequenceUnits("ab !", TextAiUnit::character), 3);
    // The last unit starts after 11 intervals and then needs its own transition: 11 * 70 + 70 =
    // 840 ms, shown as 0.84 sec.
    EXPECT_EQ(sequenceNote(12, TextAiUnit::character, {70, 70}),
              "12 characters \u00B7 completes in 0.84 sec. A shorter overlay cuts off remaining units.");
    // A single unit starts at once, so the 333 ms interval drops out and just the 220 ms
    // transition remains. The noun is singular too.
    EXPECT_EQ(sequenceNote(1, TextAiUnit::word, {333, 220}), "1 word \u00B7 completes in 0.22 sec. A shorter overlay cuts off remaining units.");

    TextAiAnim anim;
    anim.inPhase = anim.inPhase.copyWith({.unit = TextAiUnit::word, .timing = setValue(TextAiPhaseTiming{333, 220})});
    // The spaces around the word do not count, so this title is one unit. The card stays, but the
    // order row hides because one unit has no order to choose.
    TextEditorRig single(aiTitle(anim, "  Solo "));
    openMotion(single);
    EXPECT_TRUE(single.editor->motionTab()->sequencingCard()->isVisible());
    EXPECT_FALSE(single.editor->motionTab()->orderRow()->isVisible());
    // Words have a lower top rate than characters: 8 per second against 30.
    EXPECT_DOUBLE_EQ(single.editor->motionTab()->rateSlider()->maximum(), 8);
}

// The field takes seconds and the model stores milliseconds, so 1.25 becomes 1250 in both the
// classic spec and the AI phase.
TEST(TextEditorMotionTabTest, InDurationWritesClassicAndAiPhaseInOneStep) {
    TextAiAnim anim;
    anim.inPhase = TextAiPhase::withPreset("popIn");
    TextEditorRig rig(aiTitle(anim));
    openMotion(rig);
    QLineEdit* input = rig.editor->findChild<QLineEdit*>("text-in-duration-seconds-input");
    ASSERT_NE(input, nullptr);
    ASSERT_TRUE(input->isVisible());
    input->setFocus();
    // Selects the old text so that typing replaces it and does not add to it.
    input->selectAll();
    QTest::keyClicks(input, "1.25");
    QTest::keyClick(input, Qt::Key_Return);
    EXPECT_EQ(rig.text().animations.inAnim.durationMs, 1250);
    EXPECT_EQ(rig.text().aiAnim->inPhase.durationMs, 1250);
    EXPECT_EQ(rig.text().aiAnim->inPhase.preset, QStringLiteral("popIn"));
    // One step covers both writes, so a single undo takes them back together. It also shows that
    // the separate key presses made no steps of their own.
    EXPECT_EQ(rig.undoSteps(), 1u);
    EXPECT_EQ(rig.studio.settingReports(), QStringList{"textOverlay/animation_in_duration="});
}

// The commit is called directly because the card with the sequencing controls is hidden for such a
// title. It must not create an AI animation or leave an undo step behind.
TEST(TextEditorMotionTabTest, WithoutAnAiAnimationPhaseCommitsWriteNothing) {
    TextEditorRig rig;
    openMotion(rig);
    rig.editor->motionTab()->commitAiPhase(true, TextAiPhase::withPreset("popIn"), "sequence_order");
    EXPECT_EQ(rig.undoSteps(), 0u);
    EXPECT_FALSE(rig.editor->motionTab()->sequencingCard()->isVisible());
}

}  // namespace
}  // namespace kestrovan
