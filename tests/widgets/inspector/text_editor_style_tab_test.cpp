// The Style tab: preset tiles painted by the title painter, the collapsible sections and their
// switches, swatches and sliders, through the real widgets.
#include "app/models/text_style_presets.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/inspector/text_clip_edits.h"
#include "app/widgets/inspector/text_editor_fields.h"
#include "app/widgets/inspector/text_editor_tabs.h"
#include "tests/support/qt_printers.h"
#include "tests/widgets/inspector/text_editor_rig.h"

#include <QCheckBox>
#include <QLabel>
#include <QSlider>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

using testkit::TextEditorRig;

// Returns a reference, so there is no empty result to give; an unknown id throws and fails the
// test.
const TextStylePreset& stylePresetNamed(const QString& id) {
    for (const TextStylePreset& preset : textStylePresets()) {
        if (preset.id == id) return preset;
    }
    throw std::runtime_error("no such preset");
}

// Returns null when no tile carries the id, so pass the id of a preset that exists.
TextStylePresetTile* presetTile(TextEditorRig& rig, const QString& id) {
    for (TextStylePresetTile* tile : rig.editor->styleTab()->presetTiles()) {
        if (tile->presetId() == id) return tile;
    }
    return nullptr;
}

// Settles after the click so that the tab's contents are laid out and visible before a test uses
// them.
void openStyleTab(TextEditorRig& rig) {
    QTest::mouseClick(rig.editor->tabButton(TextEditorTab::style), Qt::LeftButton);
    rig.settle();
}

// Releases the slider at `value` as a key step would: one begin, move and end.
void releaseSliderAt(CommitOnReleaseSlider* slider, double value) {
    QSlider* handle = slider->row()->slider();
    // Turns the value into a share of the range and then into the nearest grid step, because the
    // handle counts steps and not the slider's own units.
    const double share = (value - slider->minimum()) / (slider->maximum() - slider->minimum());
    handle->setValue(int(std::lround(share * InspectorSliderRow::steps)));
}

// Colours are ARGB numbers and just the lower 24 bits decide the name, so half transparent white
// is still White. The match is exact: 0x000001 is one step from black and gets its hex form, with
// leading zeros kept.
TEST(TextStyleNamesTest, ColorNamesIgnoreAlphaAndFallBackToHex) {
    EXPECT_EQ(colorName(0xFF22D3EE), "#22D3EE");
    EXPECT_EQ(colorName(0x80FFFFFF), "White");
    EXPECT_EQ(colorName(0x330F172A), "Navy");
    EXPECT_EQ(colorName(0xFF000001), "#000001");
}

// A tile is selected by comparing styles, not by the stored preset id. Changing the padding leaves
// the id at pill, yet the pill tile loses its selection.
TEST(TextEditorStyleTabTest, TenPresetTilesSelectOnlyWhileTheStyleMatchesAndApplyOnTap) {
    const TextStylePreset& pill = stylePresetNamed("pill");
    TextEditorRig rig(applyTextStylePreset(defaultTextOverlay(), pill));
    openStyleTab(rig);
    ASSERT_EQ(rig.editor->styleTab()->presetTiles().size(), 10u);
    EXPECT_TRUE(presetTile(rig, "pill")->isChecked());
    EXPECT_FALSE(presetTile(rig, "clean")->isChecked());
    rig.editor->setExpandedSection(TextStyleSection::background);
    releaseSliderAt(rig.editor->styleTab()->slider("Box padding"), 1.0);
    EXPECT_DOUBLE_EQ(rig.text().style.background->paddingEm, 1.0);
    EXPECT_EQ(rig.text().presetId, QStringLiteral("pill"));
    // Checks every tile, because the changed style must not light up another preset either.
    for (TextStylePresetTile* tile : rig.editor->styleTab()->presetTiles()) EXPECT_FALSE(tile->isChecked()) << tile->presetId().toStdString();
    rig.screenshot("2-style-tab");
}

// A preset may bring classic animations of its own. Clean leaves the title's animations as they
// are, Banner carries a set that replaces them, and the AI animation is left alone by both.
TEST(TextEditorStyleTabTest, BannerReplacesClassicAnimationsCleanKeepsThemNeitherTouchesAiAnimation) {
    TextAiAnim anim;
    anim.behaviors = {TextAiBehavior{.name = "floatDrift"}};
    TextOverlayData start = defaultTextOverlay().copyWith({.aiAnim = setValue(anim)});
    TextOverlayAnimations custom = start.animations;
    // Spin is set by hand so that the check after Clean can tell a kept animation from a replaced
    // one.
    custom.inAnim.kind = TextAnimKind::spin;
    start = start.copyWith({.animations = custom});
    TextEditorRig rig(start);
    openStyleTab(rig);
    QTest::mouseClick(presetTile(rig, "clean"), Qt::LeftButton);
    EXPECT_EQ(rig.text().animations.inAnim.kind, TextAnimKind::spin);
    EXPECT_EQ(rig.text().style, stylePresetNamed("clean").style);
    const TextStylePreset& banner = stylePresetNamed("banner");
    // Stops here if Banner has no animations, because the optional is dereferenced below.
    ASSERT_TRUE(banner.animations.has_value());
    QTest::mouseClick(presetTile(rig, "banner"), Qt::LeftButton);
    EXPECT_EQ(rig.text().animations, *banner.animations);
    EXPECT_EQ(*rig.text().aiAnim, anim);
    EXPECT_TRUE(presetTile(rig, "banner")->isChecked());
    EXPECT_EQ(rig.studio.settingReports(), (QStringList{"textOverlay/preset=clean", "textOverlay/preset=banner"}));
}

TEST(TextEditorStyleTabTest, PresetTilePaintsAaAndShowsItsTooltipAfter300Ms) {
    TextEditorRig rig(applyTextStylePreset(defaultTextOverlay(), stylePresetNamed("pill")));
    openStyleTab(rig);
    TextStylePresetTile* tile = presetTile(rig, "pill");
    const QImage picture = tile->grab().toImage();
    int lit = 0;
    for (int y = 0; y < picture.height(); ++y) {
        // Each comparison adds 1 for a bright pixel, so the sum counts the pixels with a grey
        // value above 150.
        for (int x = 0; x < picture.width(); ++x) lit += qGray(picture.pixel(x, y)) > 150;
    }
    EXPECT_GT(lit, 20) << "the tile shows its painted Aa";
    // The event is sent straight to the tile, so the test does not depend on where the real
    // pointer is.
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QApplication::sendEvent(tile, &enter);
    // 299 ms and then 1 ms more test both sides of the 300 ms limit. The clock is moved by hand,
    // so no real time passes.
    rig.timers.advance(299);
    EXPECT_FALSE(tile->tooltipShown());
    rig.timers.advance(1);
    EXPECT_TRUE(tile->tooltipShown());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(tile, &leave);
    // Leaving hides the tooltip at once; the clock is not advanced in between.
    EXPECT_FALSE(tile->tooltipShown());
}

// A click on the header of a section that is off switches it on and opens it, which closes the
// section open before. Once it is on, the header just opens and closes it.
TEST(TextEditorStyleTabTest, OneSectionAtATimeAndTheBackgroundHeaderSwitchesItOn) {
    TextEditorRig rig;
    openStyleTab(rig);
    TextEditorStyleTab* tab = rig.editor->styleTab();
    EXPECT_TRUE(tab->section(TextStyleSection::fill)->expanded());
    QTest::mouseClick(tab->section(TextStyleSection::background)->header(), Qt::LeftButton);
    ASSERT_TRUE(rig.text().style.background.has_value());
    // The alpha byte 0x8C is 140, and 140 / 255 is 0.549, which the summary below shows as 55%.
    EXPECT_EQ(*rig.text().style.background, (TextBackgroundStyle{0x8C0F172A, 0.35, 0.3, false, "rect"}));
    EXPECT_TRUE(tab->section(TextStyleSection::background)->expanded());
    EXPECT_FALSE(tab->section(TextStyleSection::fill)->expanded());
    EXPECT_EQ(tab->section(TextStyleSection::background)->summary()->text(), "Rectangle \u00B7 55%");
    EXPECT_EQ(tab->section(TextStyleSection::background)->header()->accessibleName(),
              "Background style settings, Rectangle \u00B7 55%");
    QTest::mouseClick(tab->section(TextStyleSection::background)->header(), Qt::LeftButton);
    EXPECT_FALSE(tab->section(TextStyleSection::background)->expanded());
    EXPECT_TRUE(rig.text().style.background.has_value()) << "a tap on an enabled section only collapses it";
    // Just the switching on is reported; collapsing the section changes no setting.
    EXPECT_EQ(rig.studio.settingReports(), QStringList{"textOverlay/background=true"});
}

// The switch writes a width and not a flag: on means 0.04 em, off means 0. Switching off also
// closes the section and opens no other in its place.
TEST(TextEditorStyleTabTest, OutlineSwitchWritesTypedWidthsAndCollapsesAllWhenOff) {
    TextEditorRig rig;
    openStyleTab(rig);
    TextStyleSectionCard* outline = rig.editor->styleTab()->section(TextStyleSection::outline);
    QTest::mouseClick(outline->enabledSwitch(), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(rig.text().style.strokeWidthEm, 0.04);
    EXPECT_TRUE(outline->expanded());
    // The summary shows hundredths of an em, so a width of 0.04 reads as 4.
    EXPECT_EQ(outline->summary()->text(), "Black \u00B7 4");
    QTest::mouseClick(outline->enabledSwitch(), Qt::LeftButton);
    EXPECT_EQ(rig.text().style.strokeWidthEm, 0);
    EXPECT_EQ(rig.editor->expandedSection(), std::nullopt);
    EXPECT_EQ(outline->summary()->text(), "Off");
    EXPECT_EQ(rig.studio.settingReports(), (QStringList{"textOverlay/stroke_width=0.04", "textOverlay/stroke_width=0"}));
}

// Colour and opacity share one number. The swatches compare and replace the lower 24 bits, while
// the alpha byte belongs to the opacity slider.
TEST(TextEditorStyleTabTest, SwatchesIgnoreAlphaAndBackgroundRowsKeepIt) {
    TextBackgroundStyle box;
    box.color = 0x330F172A;
    TextEditorRig rig(defaultTextOverlay().copyWith({.style = defaultTextOverlay().style.copyWith({.background = setValue(box)})}));
    openStyleTab(rig);
    rig.editor->setExpandedSection(TextStyleSection::background);
    TextEditorStyleTab* tab = rig.editor->styleTab();
    TextSwatchRow* row = tab->swatchRow("background");
    EXPECT_TRUE(row->swatch("Navy")->isChecked());
    EXPECT_FALSE(row->swatch("Black")->isChecked());
    CommitOnReleaseSlider* opacity = tab->slider("Box opacity");
    // The alpha byte 0x33 is 51, and 51 / 255 is 0.2, so the title reads 20%.
    EXPECT_EQ(opacity->title()->text(), "Box opacity: 20%");
    EXPECT_NEAR(opacity->row()->value(), 0.2, 1e-3);
    QTest::mouseClick(row->swatch("Red"), Qt::LeftButton);
    // Red replaces the colour bits and leaves the alpha byte at 0x33, so picking a swatch does not
    // change the box's opacity.
    EXPECT_EQ(rig.text().style.background->color, 0x33EF4444);

    // An alpha of 0x0D is 13, and 13 / 255 is about 0.05, which is below the slider's lowest value
    // of 0.1.
    box.color = 0x0D0F172A;
    TextEditorRig faint(defaultTextOverlay().copyWith({.style = defaultTextOverlay().style.copyWith({.background = setValue(box)})}));
    openStyleTab(faint);
    faint.editor->setExpandedSection(TextStyleSection::background);
    CommitOnReleaseSlider* faintOpacity = faint.editor->styleTab()->slider("Box opacity");
    EXPECT_NEAR(faintOpacity->row()->value(), 0.1, 1e-3) << "the thumb stops at the slider's floor";
    EXPECT_EQ(faintOpacity->title()->text(), "Box opacity: 5%");
    EXPECT_EQ(faint.editor->styleTab()->section(TextStyleSection::background)->summary()->text(), "Rectangle \u00B7 5%");
    // The thumb rests at 0.1 while the title and summary show the stored 5%. Showing the section
    // must not write the thumb's position back to the clip.
    EXPECT_EQ(faint.undoSteps(), 0u);
}

// An angle that was never set is shown as 90 but stays unset in the style. Opening the tab
// therefore leaves no undo step; the value is written when the slider is released.
TEST(TextEditorStyleTabTest, AnUnsetGradientAngleShows90AndWritesOnlyOnRelease) {
    TextEditorRig rig(defaultTextOverlay().copyWith({.style = defaultTextOverlay().style.copyWith({.fillGradientColor = setValue<int64_t>(0xFFA78BFA)})}));
    openStyleTab(rig);
    CommitOnReleaseSlider* angle = rig.editor->styleTab()->slider("Gradient angle");
    ASSERT_TRUE(angle->isVisible());
    EXPECT_EQ(angle->title()->text(), "Gradient angle: 90\u00B0");
    EXPECT_EQ(rig.undoSteps(), 0u);
    EXPECT_FALSE(rig.text().style.gradientAngleDeg.has_value());
    releaseSliderAt(angle, 180);
    // The grid has no stop at every exact angle, so the written value may be off by up to half a
    // degree.
    EXPECT_NEAR(*rig.text().style.gradientAngleDeg, 180, 0.5);
    EXPECT_EQ(rig.studio.settingReports(), QStringList{"textOverlay/gradient_angle="});
}

// Each row of the table gives a title and whether the section and its two switches should show. A
// word pulse uses the accent colour and a highlightProgress track uses the highlight colour.
TEST(TextEditorStyleTabTest, EmphasisSectionAppearsOnlyForAiAnimationsThatUseItsColours) {
    TextAiAnim pulse;
    pulse.behaviors = {TextAiBehavior{.name = "wordPulse"}};
    TextAiAnim highlight;
    highlight.inPhase.props = {TextAiTrack{"highlightProgress", "p"}};
    // A lower third box without an AI animation covers the case where the shape alone must not
    // bring up the section.
    TextBackgroundStyle lowerThird;
    lowerThird.shape = "lowerThird";
    const TextOverlayData classicLowerThird =
        defaultTextOverlay().copyWith({.style = defaultTextOverlay().style.copyWith({.background = setValue(lowerThird)})});
    struct Case {
        const char* name;
        TextOverlayData data;
        bool section, accent, highlight;
    };
    const Case cases[] = {
        {"word pulse", defaultTextOverlay().copyWith({.aiAnim = setValue(pulse)}), true, true, false},
        {"highlight track", defaultTextOverlay().copyWith({.aiAnim = setValue(highlight)}), true, false, true},
        {"classic lower third", classicLowerThird, false, false, false},
        {"classic", defaultTextOverlay(), false, false, false},
    };
    for (const Case& c : cases) {
        TextEditorRig rig(c.data);
        openStyleTab(rig);
        // Opens the section first: in Qt a widget inside a hidden parent counts as not visible, so
        // a closed section would hide the rows in each case.
        rig.editor->setExpandedSection(TextStyleSection::emphasis);
        TextEditorStyleTab* tab = rig.editor->styleTab();
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tab->section(TextStyleSection::emphasis)->isVisible(), c.section);
        EXPECT_EQ(tab->switchRow("accent")->isVisible(), c.accent);
        EXPECT_EQ(tab->switchRow("highlight")->isVisible(), c.highlight);
    }
    // Goes back to the word pulse title, the case where the accent switch can be clicked.
    TextEditorRig rig(cases[0].data);
    openStyleTab(rig);
    rig.editor->setExpandedSection(TextStyleSection::emphasis);
    QTest::mouseClick(rig.editor->styleTab()->switchRow("accent")->toggle(), Qt::LeftButton);
    // Switching the accent on writes a starting colour. It has no name in the palette, so the
    // summary shows its hex form.
    EXPECT_EQ(rig.text().style.accentColor, std::optional<int64_t>(0xFF22D3EE));
    EXPECT_EQ(rig.editor->styleTab()->section(TextStyleSection::emphasis)->summary()->text(), "Accent #22D3EE");
}

}  // namespace
}  // namespace kestrovan
