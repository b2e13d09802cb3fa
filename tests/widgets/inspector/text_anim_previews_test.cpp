// The hover tile and the looping preview, their fitting, and the text panel's start-up hooks.
#include "app/account/billing_state.h"
#include "app/ai/ai_text_state.h"
#include "app/state/studio_state.h"
#include "app/widgets/inspector/text_anim_previews.h"
#include "app/overlays/text_overlay_painter.h"
#include "app/widgets/inspector/text_panel.h"
#include "tests/support/qt_printers.h"
#include "tests/support/recording_analytics.h"

#include <QApplication>
#include <QEnterEvent>
#include <QVariantAnimation>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// Handling an event can post further ones, so one round could stop before a shown widget has been
// laid out and painted.
void settlePreviewEvents() {
    for (int i = 0; i < 4; ++i) QCoreApplication::processEvents();
}

TextOverlayData previewTitle(const QString& content) { return defaultTextOverlay().copyWith({.content = content}); }

// The font size is the smaller of a height limit and a width limit, but at least 4. A box 60 high
// allows 0.36 * 60 / 1.2 = 18; one 8 high would allow 2.4, so the floor applies. The 200 wide
// letters reach the same floor through the width.
TEST(TextPreviewFitTest, TheSmallerLimitWinsWithinItsBounds) {
    const TextOverlayData title = previewTitle("Hi");
    const double size = fittedPreviewFontSize(title, QSizeF(200, 60));
    EXPECT_NEAR(size, 0.36 * 60 / 1.2, 1e-9) << "a short title is bound by the height";
    EXPECT_DOUBLE_EQ(fittedPreviewFontSize(title, QSizeF(200, 8)), 4) << "a box too low for the range takes the floor";
    EXPECT_DOUBLE_EQ(fittedPreviewFontSize(previewTitle(QString(200, 'W')), QSizeF(200, 60)), 4);
    // Padding and decoration enter both limits twice.
    TextBackgroundStyle box;
    box.paddingEm = 0.5;
    // Both sides count: 2 * 0.5 em of padding and 2 * 0.1 em of stroke raise the line from 1.2 to
    // 2.4 em, so the size is 21.6 / 2.4 = 9. The box is 2000 wide so that the height stays the
    // limit.
    const TextOverlayData boxed = title.copyWith({.style = title.style.copyWith({.strokeWidthEm = 0.1, .background = setValue(box)})});
    EXPECT_NEAR(fittedPreviewFontSize(boxed, QSizeF(2000, 60)), 0.36 * 60 / (1.2 + 1 + 0.2), 1e-9);
    EXPECT_NEAR(textPreviewWidthPerFontSize(title, QSizeF(200, 60)), size / 0.07, 1e-9);
}

// A split after a hyphen leaves the hyphen on the first line. In the same box an unbroken word of
// ten letters is halved into 5 + 5, while one of nine stays whole. Text that already has a line
// break comes back unchanged.
TEST(TextPreviewFitTest, TwoLineVariantsOnlyWhenASplitFitsLarger) {
    const QSizeF box(200, 60);
    EXPECT_EQ(widestTextVariant(previewTitle("Go"), box).content, "Go") << "fits at 13 px or more";
    EXPECT_EQ(widestTextVariant(previewTitle("Mountain-biking adventures everywhere"), box).content.count('\n'), 1);
    EXPECT_EQ(widestTextVariant(previewTitle("Downhill-racing"), QSizeF(90, 200)).content, "Downhill-\nracing");
    EXPECT_EQ(widestTextVariant(previewTitle("ABCDEFGHIJ"), QSizeF(60, 60)).content, "ABCDE\nFGHIJ");
    EXPECT_EQ(widestTextVariant(previewTitle("ABCDEFGHI"), QSizeF(60, 60)).content, "ABCDEFGHI");
    EXPECT_EQ(widestTextVariant(previewTitle("one two three four five six\nseven"), box).content, "one two three four five six\nseven");
}

// Without an animation the loop lasts 3000 ms. With one it lasts 2000 ms more than its two phases:
// 800 + 400 + 2000 = 3200, then 1000 + 400 + 2000 = 3400.
TEST(AnimatedAiTextPreviewTest, LoopLengthFollowsThePhasesAndRestarts) {
    AnimatedAiTextPreview preview(previewTitle("Loop"));
    EXPECT_DOUBLE_EQ(preview.loopDurationMs(), 3000);
    TextAiAnim anim;
    anim.inPhase.durationMs = 800;
    anim.outPhase.durationMs = 400;
    preview.resize(200, 60);
    preview.show();
    settlePreviewEvents();
    preview.setData(previewTitle("Loop").copyWith({.aiAnim = setValue(anim)}));
    EXPECT_DOUBLE_EQ(preview.loopDurationMs(), 3200);
    EXPECT_EQ(preview.clock()->duration(), 3200);
    // Half-way through the loop, a clock that merely changed its length would still read about
    // 1600, so the check below can tell a restart.
    preview.clock()->setCurrentTime(1600);
    anim.inPhase.durationMs = 1000;
    preview.setData(previewTitle("Loop").copyWith({.aiAnim = setValue(anim)}));
    EXPECT_EQ(preview.clock()->duration(), 3400);
    EXPECT_LT(preview.clock()->currentTime(), 100) << "a new length restarts the loop";
    EXPECT_EQ(preview.clock()->state(), QAbstractAnimation::Running);
    preview.hide();
    EXPECT_NE(preview.clock()->state(), QAbstractAnimation::Running) << "it runs only while shown";
}

TEST(AnimatedAiTextPreviewTest, PaintsTheFittedTitleAtTheClockTime) {
    std::vector<double> seenTimes;
    setTextAiPaintRoad([&](const TextOverlayPainter& painter, QPainter&, QSizeF, const TextAiAnim&) {
        seenTimes.push_back(painter.timing().clipLocalMs);
    });
    AnimatedAiTextPreview preview(previewTitle("Road").copyWith({.aiAnim = setValue(TextAiAnim{})}));
    preview.resize(200, 60);
    preview.show();
    settlePreviewEvents();
    // A running clock would move on before the paint; a paused one still reads 1500 when grab()
    // renders the widget.
    preview.clock()->pause();
    preview.clock()->setCurrentTime(1500);
    preview.grab();
    // The hook outlives the preview and holds seenTimes by reference, so it must go before the
    // vector does and before the ASSERT can leave the test early.
    setTextAiPaintRoad(nullptr);
    ASSERT_FALSE(seenTimes.empty());
    EXPECT_NEAR(seenTimes.back(), 1500, 1);
    EXPECT_NEAR(preview.referenceHeight(), fittedPreviewFontSize(preview.shownData(), QSizeF(200, 60)) / 0.07, 1e-9);
}

TEST(TextAnimPreviewTileTest, HoverSweepHoldsItsEndsAndLeavingRestsAtOnce) {
    TextAnimPreviewTile tile({.label = "Fade", .data = previewTitle("Text"), .clipDurationMs = 1800, .sweepDurationMs = 1800,
                              .sweepStartMs = 0, .restMs = 400},
                             nullptr);
    tile.show();
    settlePreviewEvents();
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(&tile, &leave);  // wherever the platform put the pointer
    // The sweep need not exist before the first hover, so a null pointer counts as rest too.
    EXPECT_TRUE(!tile.sweep() || tile.sweep()->state() != QAbstractAnimation::Running) << "no animation runs at rest";
    EXPECT_DOUBLE_EQ(tile.clipLocalMs(), 400);
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(&tile, &enter);
    ASSERT_NE(tile.sweep(), nullptr);
    tile.sweep()->pause();
    struct Case {
        int atMs;
        double clipMs;
    };
    // The clip time holds at both ends and runs in between: 216 ms, 12 % of the 1800 ms sweep,
    // still reads 0, the middle maps to the middle, and 1600 already reads the full 1800.
    for (const Case& c : {Case{100, 0}, Case{216, 0}, Case{900, 900}, Case{1600, 1800}, Case{1700, 1800}}) {
        tile.sweep()->setCurrentTime(c.atMs);
        EXPECT_NEAR(tile.clipLocalMs(), c.clipMs, 1) << c.atMs;
    }
    QApplication::sendEvent(&tile, &leave);
    EXPECT_DOUBLE_EQ(tile.clipLocalMs(), 400);
    EXPECT_NE(tile.sweep()->state(), QAbstractAnimation::Running);
    QApplication::sendEvent(&tile, &enter);
    EXPECT_LT(tile.sweep()->currentTime(), 50) << "re-entering starts from the first frame";
}

TEST(TextAnimPreviewTileTest, TinyTitlesPreviewAtTheSmallestFraction) {
    TextOverlayData title = previewTitle("Text");
    title = title.copyWith({.style = title.style.copyWith({.fontSizeFrac = 0.01})});
    TextAnimPreviewTile small({.label = "Fade", .data = title}, nullptr);
    EXPECT_DOUBLE_EQ(small.referenceHeight(), 850);
    title = title.copyWith({.style = title.style.copyWith({.fontSizeFrac = 0.1})});
    TextAnimPreviewTile large({.label = "Fade", .data = title}, nullptr);
    EXPECT_DOUBLE_EQ(large.referenceHeight(), 170);
}

// Answers the panel's questions from plain fields and counts the refreshes. The base gets null for
// both of its arguments, so the overrides never call into it.
class ScriptedAiTextState final : public AiTextState {
public:
    ScriptedAiTextState() : AiTextState(nullptr, nullptr) {}
    QCoro::Task<void> refresh() override {
        ++refreshes;
        co_return;
    }
    bool hasDrafts() const override { return drafts; }
    bool isStartingSession() const override { return starting; }
    QString brief() const override { return briefText; }
    int refreshes = 0;
    bool drafts = false, starting = false;
    QString briefText;
};

// Both panels share one state, so a count still at 1 shows that the second, never shown, asked for
// nothing.
TEST(TextPanelHooksTest, RefreshesAfterTheFirstFrameOnlyWhileShown) {
    testkit::RecordingAnalytics analytics;
    StudioState studio(&analytics);
    ScriptedAiTextState ai;
    TextPanel shown(studio, {.aiText = &ai});
    shown.show();
    settlePreviewEvents();
    EXPECT_EQ(ai.refreshes, 1);
    TextPanel hidden(studio, {.aiText = &ai});
    settlePreviewEvents();
    EXPECT_EQ(ai.refreshes, 1);
}

TEST(TextPanelHooksTest, ComposerOpensForAStartingSessionDraftsOrABrief) {
    testkit::RecordingAnalytics analytics;
    StudioState studio(&analytics);
    struct Case {
        bool starting, drafts;
        const char* brief;
        bool open;
    };
    for (const Case& c : {Case{false, false, "", false}, Case{true, false, "", true}, Case{false, true, "", true},
                          Case{false, false, "sunset title", true}}) {
        ScriptedAiTextState ai;
        ai.starting = c.starting;
        ai.drafts = c.drafts;
        ai.briefText = c.brief;
        TextPanel panel(studio, {.aiText = &ai});
        EXPECT_EQ(panel.composerOpen(), c.open);
        EXPECT_TRUE(panel.dependenciesSeen());
        // A panel that asked again on the signal would now get a different answer; the composer
        // keeps what was decided at construction.
        ai.drafts = !ai.drafts;
        emit ai.changed();
        EXPECT_EQ(panel.composerOpen(), c.open) << "decided once";
    }
    TextPanel plain(studio);
    EXPECT_FALSE(plain.composerOpen());
}

}  // namespace
}  // namespace kestrovan
