// The overlay library's tiles and drag, the selected overlay's card and the rows every settings
// card shares, driven through their widgets.
#include "app/state/telemetry_state.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/widgets/inspector/overlay_panels.h"
#include "app/widgets/common/overlay_preview_samples.h"
#include "app/widgets/inspector/overlay_setting_rows.h"
#include "tests/support/manual_delay_timers.h"
#include "tests/support/project_state_harness.h"
#include "tests/support/qt_printers.h"
#include "tests/support/studio_harness.h"
#include "tests/support/timeline_builders.h"
#include "tests/support/widget_lookup.h"

#include <QDir>
#include <QDrag>
#include <QEnterEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {


// Drives the overlay library's tiles and their drag feedback, then the small setting rows and the
// selected overlay's card, checking what each shows and what its callbacks receive. The library
// tests build a panel over the fixture's studio, telemetry and project state, while the row tests
// stand alone and collect callback values in vectors. Drags go through a replaceable runner, so a
// test can look at the feedback while the drag is under way, and the project's drop hover flag
// hides and restores that feedback. The analytics recorder is declared before the telemetry state
// because its address is passed to that state's constructor.
struct OverlayLibraryTiles : ::testing::Test {
    testkit::StudioHarness studio;
    testkit::RecordingAnalytics telemetryAnalytics;
    TelemetryState telemetry{&telemetryAnalytics};
    testkit::ProjectStateHarness project;
};

TEST_F(OverlayLibraryTiles, AviationListsItsSevenGaugesAndTheTablesPickIconsInsetsAndEdges) {
    // The filter lives in the studio state, so it narrows both the list read here and the tiles of
    // the panel built further down.
    studio.state.setGaugesCategoryFilter(OverlayCategoryId::aviation);
    std::vector<QString> ids;
    for (const OverlayDefinition& d : visibleOverlayDefinitions(studio.state)) ids.push_back(d.id);
    // Vectors compare element by element, so this fixes the order of the gauges as well as their
    // number.
    EXPECT_EQ(ids, (std::vector<QString>{"airspeed", "attitude", "altitude", "heading", "turnCoordinator", "verticalSpeed",
                                         "fighterHud"}));

    // The lookups take an id from any category, so the table reaches beyond aviation. Insets are
    // left, top, right, bottom: {4, 8, 4, 8} leaves 8 above and below.
    const struct {
        const char* id;
        const char* icon;
        QMargins inset;
    } rows[] = {
        {"airspeed", "speed", {4, 4, 4, 4}},          {"snowSpeedRibbon", "speed", {6, 6, 6, 6}},
        {"attitude", "flight", {4, 4, 4, 4}},         {"snowDescentRail", "terrain", {5, 4, 5, 4}},
        {"dirtbikeCompass", "explore", {4, 8, 4, 8}}, {"turnCoordinator", "rotate_right", {4, 4, 4, 4}},
        {"snowDescentRate", "vertical_align_center", {5, 4, 5, 4}},
        {"fighterHud", "center_focus_strong", {6, 6, 6, 6}}, {"dirtbikeTrip", "route", {4, 8, 4, 8}},
        {"dirtbikeEndurance", "dashboard_customize", {4, 8, 4, 8}}, {"trackOutline", "map", {6, 6, 6, 6}},
        {"snowSlopeAngle", "show_chart", {4, 4, 4, 4}}, {"fourByFourPitch", "swap_vert_circle", {4, 4, 4, 4}},
        {"fourByFourRoll", "swap_horizontal_circle", {4, 4, 4, 4}}, {"textOverlay", "title", {6, 6, 6, 6}},
        {"stopwatch", "timer", {4, 4, 4, 4}},         {"carGForce", "auto_awesome_motion", {4, 4, 4, 4}},
        {"lapTimer", "auto_awesome_motion", {4, 8, 4, 8}}, {"map", "auto_awesome_motion", {6, 6, 6, 6}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(overlayIconFor(row.id), row.icon) << row.id;
        EXPECT_EQ(overlayLibrarySwatchInsets(row.id), row.inset) << row.id;
        EXPECT_FALSE(QIcon(QStringLiteral(":/kestrovan/icons/%1.svg").arg(row.icon)).isNull()) << row.icon;
    }

    // Each tile is edged in its category's accent at 45 %, its label on one line at the foot.
    OverlayPanel panel(studio.state, telemetry, project.state);
    panel.resize(320, 1400);
    panel.show();
    testkit::settleScreen();
    for (OverlayLibraryTile* tile : panel.list()->visibleTiles()) {
        const QImage image = tile->grab().toImage();
        // The middle of the top pixel row lies on the tile's frame, away from the corners.
        const QColor edge = image.pixelColor(image.width() / 2, 0);
        const QColor accent = categoryAccentColor(tile->definition().category);
        // Checked before the hue, since a nearly black or grey pixel has no dependable hue to
        // compare.
        EXPECT_GT(edge.green() + edge.red() + edge.blue(), 80) << tile->definition().id.toStdString();
        // Hue runs from 0 to 1 here, so 0.06 allows about 22 degrees of shift for the accent being
        // blended with what lies behind it.
        EXPECT_NEAR(edge.hueF(), accent.hueF(), 0.06) << tile->definition().id.toStdString();
        EXPECT_FALSE(tile->label()->wordWrap());
        EXPECT_GT(tile->label()->geometry().top(), tile->swatchRect().bottom());
    }
    panel.grab().save(testkit::screenPicturePath("overlay_settings", "library-aviation"));
}

TEST_F(OverlayLibraryTiles, TheDragFeedbackIsTheSwatchCentredOnThePointerAndHidesOverTheDropTarget) {
    OverlayPanel panel(studio.state, telemetry, project.state);
    panel.resize(320, 1400);
    panel.show();
    testkit::settleScreen();
    panel.list()->grab().save(testkit::screenPicturePath("overlay_settings", "library-all"));
    for (const char* id : {"attitude", "dirtbikeTrip"}) {
        OverlayLibraryTile* tile = nullptr;
        for (OverlayLibraryTile* t : panel.list()->visibleTiles()) {
            if (t->definition().id == id) tile = t;
        }
        ASSERT_NE(tile, nullptr);
        // The two ids cover both swatch shapes: a square of 132 by 132 and a 3:2 box of 156 by
        // 104.
        const QSize box = QString(id) == "attitude" ? QSize(132, 132) : QSize(156, 104);
        // Clears itself when the feedback widget is deleted, which the check after the drag relies
        // on.
        QPointer<OverlayLibraryDragFeedback> seen;
        std::optional<OverlayTimelineDragPayload> carried;
        QSize sizeShown, sizeOverTarget, sizeAfterLeaving;
        QPoint centre;
        // Starts as true so that a runner that was not called, or that returned early, fails the
        // check below.
        bool visibleOverTarget = true;
        // The runner is static and so shared by all tiles. Its lambda captures this iteration's
        // locals by reference, so it has to be taken out again before they go out of scope.
        OverlayLibraryTile::setDragRunner([&](QDrag& drag) {
            // The mime data belongs to the drag, so the payload is copied out while the drag still
            // exists.
            carried = OverlayTimelineDragPayload::readFrom(*drag.mimeData());
            seen = tile->dragFeedback();
            // Leaving early keeps the sizes at their invalid default of -1 by -1, so the size
            // checks after the drag fail.
            if (!seen) return;
            sizeShown = seen->feedbackSize();
            centre = seen->mapToGlobal(QPoint(sizeShown.width() / 2, sizeShown.height() / 2));
            EXPECT_EQ(seen->window(), tile->window()) << "inside the editor's window";
            project.state.overlayPreviewDropHoverActive.setValue(true);  // over the preview's drop target
            sizeOverTarget = seen->feedbackSize();
            visibleOverTarget = seen->isVisible();
            project.state.overlayPreviewDropHoverActive.setValue(false);  // left it again
            sizeAfterLeaving = seen->feedbackSize();
        });
        // The point is the grab position inside the tile. The feedback's centre is later compared
        // with the same point mapped to the screen.
        tile->startDrag(QPoint(30, 40));
        OverlayLibraryTile::setDragRunner({});
        ASSERT_TRUE(carried) << id;
        EXPECT_EQ(carried->overlayId, id);
        // A tile dragged from the library carries an id and leaves the optional text and offset
        // unset.
        EXPECT_FALSE(carried->text.has_value());
        EXPECT_FALSE(carried->offset.has_value());
        EXPECT_EQ(sizeShown, box) << id;
        EXPECT_EQ(centre, tile->mapToGlobal(QPoint(30, 40))) << id;
        EXPECT_EQ(sizeOverTarget, QSize(0, 0)) << id;
        EXPECT_FALSE(visibleOverTarget) << id;
        EXPECT_EQ(sizeAfterLeaving, box) << id;
        EXPECT_TRUE(seen.isNull()) << "the feedback goes with the drag";
        EXPECT_FALSE(project.state.overlayPreviewDropHoverActive.value());
    }

    // The feedback draws the unframed swatch at 82 %: no accent frame at its edge.
    OverlayLibraryDragFeedback feedback(*overlayDefinitionById(QStringLiteral("airspeed")), nullptr);
    feedback.begin(QPoint(500, 500));
    // Lets mouse events pass to the widgets beneath, which matters because the feedback sits right
    // under the pointer.
    EXPECT_TRUE(feedback.testAttribute(Qt::WA_TransparentForMouseEvents));
    const QImage picture = feedback.grab().toImage();
    // grab() yields device pixels, so at a pixel ratio of 2 the picture measures 264 by 264.
    EXPECT_EQ(picture.size(), QSize(132, 132) * picture.devicePixelRatio());
    EXPECT_DOUBLE_EQ(OverlayLibraryDragFeedback::opacity, 0.82);
}

TEST(NumericSettingFieldTest, CommitsOnlyFiniteNumbersOnReturnAndKeepsTypingUntilTheShownNumberChanges) {
    std::vector<double> committed;
    std::function<double(double)> normalise = [](double v) { return v; };
    // The callback is built before the field it has to update, so it reaches the field through
    // this pointer, which must be set before anything is committed.
    NumericSettingField* fieldRef = nullptr;
    NumericSettingField field(QStringLiteral("Scale Min"), [&](double v) {
        committed.push_back(v);
        // Calls back into the field in the middle of its commit, so setValue has to cope with
        // being entered from there.
        fieldRef->setValue(normalise(v));  // the receiver stores and the card rebuilds
    });
    fieldRef = &field;
    field.setValue(47.5);
    field.show();
    EXPECT_EQ(field.field()->text(), "48");
    // The identity joins the label and the number as shown, so it changes only when the rounded
    // number does: 47.5 and 48 share one.
    EXPECT_EQ(field.identity(), "Scale Min-48");
    EXPECT_EQ(field.width(), 110);

    const struct {
        const char* typed;
        bool submit;
        std::optional<double> expected;
    } cases[] = {
        {"abc", true, std::nullopt}, {"NaN", true, std::nullopt}, {"Infinity", true, std::nullopt},
        {"-inf", true, std::nullopt}, {"130", false, std::nullopt}, {" 120 ", true, 120.0},
    };
    for (const auto& c : cases) {
        committed.clear();
        // Starts each case from an empty field, so the typed characters are all it holds.
        field.field()->setText(QString());
        QTest::keyClicks(field.field(), c.typed);
        if (c.submit) QTest::keyClick(field.field(), Qt::Key_Return);
        if (c.expected) {
            ASSERT_EQ(committed.size(), 1u) << c.typed;
            EXPECT_EQ(committed[0], *c.expected);
        } else {
            EXPECT_TRUE(committed.empty()) << c.typed;
            EXPECT_EQ(field.field()->text(), c.typed) << "the typed text stays";
        }
    }
    // The one accepted case came last: " 120 " was trimmed and read as 120, and the shown number
    // went from 48 to 120, which replaced the typed text.
    EXPECT_EQ(field.field()->text(), "120");

    // Normalised to another whole number: the field is replaced with it.
    normalise = [](double) { return 450.0; };
    // The commit of 600 is answered with 450. The field showed 120 before, so its text is
    // replaced. The 450.2 that follows is answered with 450 again, the number already shown, and
    // the typed text is left alone.
    field.field()->setText("600");
    QTest::keyClick(field.field(), Qt::Key_Return);
    testkit::settleScreen();
    EXPECT_EQ(field.field()->text(), "450");
    // Normalised back to the number shown: what was typed stays.
    field.field()->setText("450.2");
    QTest::keyClick(field.field(), Qt::Key_Return);
    testkit::settleScreen();
    EXPECT_EQ(field.field()->text(), "450.2");
}

TEST(SpeedometerToggleRowTest, ShowsItsLabelAndPassesTheNewValue) {
    std::vector<bool> changes;
    SpeedometerToggleRow row(QStringLiteral("Show speed readout"), [&](bool on) { changes.push_back(on); });
    row.setValue(true);
    EXPECT_TRUE(row.toggle()->isChecked());
    // If showing a stored value called the callback, each refresh of the card would be written
    // back as a user's change.
    EXPECT_TRUE(changes.empty()) << "showing a value tells nobody";
    EXPECT_TRUE(testkit::visibleLabelTexts(&row).contains("Show speed readout"));
    QTest::mouseClick(row.toggle(), Qt::LeftButton);
    // The callback receives the state after the click: the switch was on, so one click passes
    // false.
    EXPECT_EQ(changes, std::vector<bool>{false});
}

TEST(DataRangeSelectorTest, ChoosesARangeShowsItsTipAfter250MsAndIsDisabledWithoutAnAction) {
    testkit::ManualDelayTimers timers;
    std::vector<OverlayDataRange> chosen;
    DataRangeSelector selector(QStringLiteral("Data range"), [&](OverlayDataRange r) { chosen.push_back(r); }, nullptr, timers);
    selector.setRange(OverlayDataRange::overlaySpan);
    selector.show();
    EXPECT_TRUE(selector.choice()->segment(0)->isChecked());
    QTest::mouseClick(selector.choice()->segment(0), Qt::LeftButton);  // the chosen one again
    QTest::mouseClick(selector.choice()->segment(1), Qt::LeftButton);
    // The click on the segment already chosen passes nothing on; the click on the other passes its
    // range once.
    EXPECT_EQ(chosen, std::vector<OverlayDataRange>{OverlayDataRange::fullRecording});
    EXPECT_TRUE(selector.choice()->segment(0)->isChecked()) << "the stored value decides until it changes";

    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QCoreApplication::sendEvent(selector.infoIcon(), &enter);
    timers.advance(249);
    // Either form is accepted here: the tip has not been created yet, or it exists and is hidden.
    EXPECT_TRUE(!selector.infoTip() || !selector.infoTip()->isVisible());
    // 249 + 1 reaches the 250 ms delay exactly. The timers move by hand, so no real time passes.
    timers.advance(1);
    ASSERT_TRUE(selector.infoTip());
    EXPECT_TRUE(selector.infoTip()->isVisible());
    EXPECT_LE(selector.infoTip()->width(), 260);
    EXPECT_TRUE(selector.infoTip()->text().startsWith("Choose which GPS data this overlay uses."));
    EXPECT_TRUE(selector.infoTip()->text().contains("<b>Full recording: </b>use the whole connected recording"));
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(selector.infoIcon(), &leave);
    // The tip goes at once on leaving; the timers are not advanced in between.
    EXPECT_FALSE(selector.infoTip()->isVisible());

    // An empty callback means the range cannot be changed here: the choice is disabled but still
    // shows which range is set.
    DataRangeSelector fixed(QStringLiteral("Data range"), {}, nullptr, timers);
    fixed.setRange(OverlayDataRange::fullRecording);
    EXPECT_FALSE(fixed.choice()->isEnabled());
    EXPECT_TRUE(fixed.choice()->segment(1)->isChecked());
}

TEST_F(OverlayLibraryTiles, TheSelectedCardShowsIconTitleRemoveAndTheDataRangeOnlyWhereGiven) {
    const OverlayClip clip = testkit::overlayClip("c1", 0, 0, 5000, "dirtbikeSpeed");
    int removed = 0;
    // The two callbacks at the end are the remove action and the data range action; the second is
    // left empty, which disables the range choice checked below.
    SelectedOverlaySettings card(*overlayDefinitionById(QStringLiteral("dirtbikeSpeed")), clip, nullptr, true, [&] { ++removed; }, {});
    card.resize(340, 200);
    card.show();
    EXPECT_EQ(card.icon()->objectName(), "overlay-icon-speed");
    // Compares the first four characters, so a title shortened at its end still matches.
    EXPECT_TRUE(card.title()->text().startsWith(overlayDefinitionById(QStringLiteral("dirtbikeSpeed"))->label.left(4)));
    ASSERT_NE(card.removeButton(), nullptr);
    EXPECT_EQ(card.removeButton()->toolTip(), "Remove overlay clip");
    QTest::mouseClick(card.removeButton(), Qt::LeftButton);
    EXPECT_EQ(removed, 1);
    ASSERT_NE(card.dataRange(), nullptr);
    EXPECT_FALSE(card.dataRange()->choice()->isEnabled()) << "no data range action";

    SelectedOverlaySettings bare(*overlayDefinitionById(QStringLiteral("dirtbikeSpeed")), std::nullopt, nullptr, true, {}, {});
    // Without a remove action the button is not created at all, rather than created and hidden.
    EXPECT_EQ(bare.removeButton(), nullptr);
    EXPECT_EQ(bare.dataRange(), nullptr) << "no clip, no data range";
}

}  // namespace
}  // namespace kestrovan
