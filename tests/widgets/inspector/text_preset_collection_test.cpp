/*
 * Shows the collection of text presets in a real window and checks its grid, its drags, its fitted
 * stills and its animated previews. Tests reach a tile by its preset id through the rig, then send
 * it mouse, hover or focus events. For drags, a runner set on the tile class takes the place of
 * the system's drag loop and hands the payload to a small drop target. Layout has to settle after
 * each change of size, scroll position or focus before geometry or state is read.
 */
#include "app/widgets/inspector/text_preset_collection.h"

#include "app/widgets/inspector/text_anim_previews.h"
#include "tests/support/widget_lookup.h"

#include <QApplication>
#include <QDir>
#include <QEnterEvent>
#include <QVariantAnimation>
#include <QDrag>
#include <QDropEvent>
#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QMimeData>
#include <QScrollArea>
#include <QTest>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

// Layout requests are sent first so that sizes are current when the other events run. One pass can
// post requests for nested layouts, so it is repeated.
void settlePresets() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QCoreApplication::processEvents();
    }
}

void savePresetShot(QWidget& widget, const QString& name) {
    settlePresets();
    widget.grab().save(testkit::screenPicturePath("text_panel", name));
}

// A drop target like the timeline's overlay rows: it takes the overlay payload of a drop.
class PayloadDropTarget : public QWidget {
public:
    PayloadDropTarget() { setAcceptDrops(true); }
    // Stays empty until a drop arrives, which lets a test tell a missing drop from a wrong
    // payload.
    std::optional<OverlayTimelineDragPayload> dropped;

protected:
    void dragEnterEvent(QDragEnterEvent* event) override {
        // Accepts by format alone; the payload itself is not read until the drop.
        if (event->mimeData()->hasFormat(OverlayTimelineDragPayload::mimeType())) event->acceptProposedAction();
    }
    void dragMoveEvent(QDragMoveEvent* event) override { event->acceptProposedAction(); }
    void dropEvent(QDropEvent* event) override {
        dropped = OverlayTimelineDragPayload::readFrom(*event->mimeData());
        event->acceptProposedAction();
    }
};

struct PresetRig {
    PresetRig() {
        window.resize(320, 900);
        collection = new TextPresetCollection(&window);
        // Placed by hand and not by a layout, so a test can later give the collection a new width
        // without resizing the window.
        collection->setGeometry(0, 0, 320, 900);
        window.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
        window.activateWindow();
        // Keyboard focus reaches a widget just while its window is active, and the preview test
        // depends on that.
        QApplication::setActiveWindow(&window);
        settlePresets();
    }
    // The runner belongs to the class and outlives the test, while the lambda refers to the test's
    // local variables. Clearing it keeps a later drag from calling into them.
    ~PresetRig() { TextTitleTile::setDragRunner({}); }
    // Returns null if no tile has this id.
    PresetTile* tile(const QString& id) const {
        return collection->findChild<PresetTile*>(QStringLiteral("text-creation-preset-") + id);
    }
    QWidget window;
    TextPresetCollection* collection;
};

TEST(TextPresetCollection, FifteenTilesInPresetOrderOnTwoColumnsOfCellsSlightlyTallerThanWide) {
    PresetRig r;
    const QStringList ids = {"simpleTitle",  "cleanLowerThird", "locationTag", "chapterTitle", "quoteReveal",
                             "tutorialCallout", "hookHeadline", "typewriterCursor", "kineticPop", "rollingUpdate",
                             "neonSignal", "comicBurst", "heartFloat", "flightPath", "endCard"};
    const QStringList labels = {"Simple Title", "Lower Third", "Location Tag", "Chapter Title", "Quote Reveal",
                                "Callout", "Hook Headline", "Typewriter", "Kinetic Pop", "Rolling Update",
                                "Neon Signal", "Comic Burst", "Heart Float", "Flight Path", "End Card"};
    // Must hold before the loop, which indexes 15 tiles.
    ASSERT_EQ(r.collection->tiles().size(), 15u);
    EXPECT_NE(r.collection->findChild<QLabel*>(), nullptr);
    EXPECT_EQ(r.collection->findChildren<QLabel*>().front()->text(), "Drag an overlay into the timeline");
    for (int i = 0; i < 15; ++i) {
        PresetTile* tile = r.collection->tiles()[size_t(i)];
        EXPECT_EQ(tile->objectName(), "text-creation-preset-" + ids[i]);
        EXPECT_EQ(tile->accessibleName(), labels[i] + " text preset");
        EXPECT_EQ(tile->label()->text(), labels[i]);
        EXPECT_EQ(tile->still()->objectName(), "text-creation-preview-" + ids[i]);
        // Two columns, in reading order, 8 px apart.
        EXPECT_EQ(tile->x(), i % 2 == 0 ? 0 : tile->width() + 8) << i;
        // Whole number division gives the row: tile 5 is in the right column of row 2, so its top
        // is two tile heights and two gaps down.
        EXPECT_EQ(tile->y(), (i / 2) * (tile->height() + 8)) << i;
        EXPECT_NEAR(double(tile->width()) / tile->height(), 0.92, 0.01);
    }
    // The grid's width less the gap, in two; the grid is the panel less its 12 px margins (and the
    // scroll bar).
    EXPECT_EQ(r.collection->tiles()[0]->width(), (r.collection->grid()->width() - 8) / 2);
    EXPECT_LE(r.collection->grid()->width(), 320 - 24);
    savePresetShot(*r.collection, "presets");
}

// Drags each preset in turn and compares what arrives with the preset itself. The runner is called
// while the mouse move is being handled, so it can also record how the tile looks in the middle of
// the drag.
TEST(TextPresetCollection, EachTileDragsItsOwnTitleAndPlacementOntoADropTarget) {
    PresetRig r;
    PayloadDropTarget target;
    target.resize(200, 100);
    struct Seen {
        QSize picture;
        QPoint hotSpot;
        // Starts at full opacity, so a tile that was never dimmed fails the check for 0.45.
        double dimmedTo = 1;
    };
    Seen seen;
    PresetTile* dragged = nullptr;
    TextTitleTile::setDragRunner([&](QDrag& drag) {
        seen.picture = drag.pixmap().deviceIndependentSize().toSize();
        seen.hotSpot = drag.hotSpot();
        if (auto* effect = qobject_cast<QGraphicsOpacityEffect*>(dragged->graphicsEffect())) seen.dimmedTo = effect->opacity();
        // Enter, move and drop come in the order of a real drag, all with the same mime data.
        QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &enter);
        QDragMoveEvent move(QPoint(20, 20), Qt::CopyAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &move);
        QDropEvent drop(QPointF(20, 20), Qt::CopyAction, drag.mimeData(), Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(&target, &drop);
    });
    // Offsets and sizes are fractions of the frame. This one is centred across: 0.18 + 0.64 leaves
    // 0.18 on the right.
    const TextOverlayPlacementHint centred{{0.18, 0.38}, {0.64, 0.22}};
    const TextOverlayPlacementHint lowerThird{{0.08, 0.72}, {0.56, 0.18}};
    // These four presets go to the lower third; the others use the centred placement.
    const QStringList lowerThirds = {"cleanLowerThird", "locationTag", "tutorialCallout", "rollingUpdate"};
    for (const TextCreationPreset& preset : textCreationPresets()) {
        // Set before the press, because the runner reads the tile's opacity effect through this
        // pointer.
        dragged = r.tile(preset.id);
        ASSERT_NE(dragged, nullptr) << preset.id.toStdString();
        // Clears the previous preset's payload, so a drag that never starts cannot pass with old
        // data.
        target.dropped.reset();
        // The lower tiles start outside the visible part of the scroll area, so each one is
        // scrolled into view before it is pressed.
        r.collection->scrollArea()->ensureWidgetVisible(dragged);
        settlePresets();
        // A real press and a move past the drag distance start the drag.
        QTest::mousePress(dragged, Qt::LeftButton, Qt::NoModifier, QPoint(30, 40));
        QTest::mouseMove(dragged, QPoint(30, 70));
        ASSERT_TRUE(target.dropped.has_value()) << preset.id.toStdString();
        const OverlayTimelineDragPayload& payload = *target.dropped;
        EXPECT_EQ(payload.overlayId, "textOverlay");
        ASSERT_TRUE(payload.text.has_value());
        EXPECT_EQ(*payload.text, preset.data) << preset.id.toStdString();
        EXPECT_EQ(payload.text->creationPresetId, preset.data.creationPresetId);
        EXPECT_EQ(payload.text->aiAnim == nullptr, preset.data.aiAnim == nullptr);
        const TextOverlayPlacementHint& hint = lowerThirds.contains(preset.id) ? lowerThird : centred;
        ASSERT_TRUE(payload.offset && payload.size);
        EXPECT_NEAR(payload.offset->x(), hint.offset.x(), 1e-9);
        EXPECT_NEAR(payload.offset->y(), hint.offset.y(), 1e-9);
        EXPECT_NEAR(payload.size->width(), hint.size.width(), 1e-9);
        EXPECT_NEAR(payload.size->height(), hint.size.height(), 1e-9);
        // The picture has a fixed size whatever the tile measures; 140 / 152 is 0.92, the same
        // shape as the tiles.
        EXPECT_EQ(seen.picture, QSize(140, 152));
        // The grab point keeps its place in the smaller picture.
        EXPECT_NEAR(seen.hotSpot.x(), 30.0 * 140 / dragged->width(), 1);
        EXPECT_NEAR(seen.hotSpot.y(), 40.0 * 152 / dragged->height(), 1);
        EXPECT_DOUBLE_EQ(seen.dimmedTo, 0.45);
        EXPECT_EQ(dragged->graphicsEffect(), nullptr) << "full opacity again after the drop";
        EXPECT_FALSE(dragged->isDragging());
        // Ends the press so that the next tile does not start with the button still down.
        QTest::mouseRelease(dragged, Qt::LeftButton, Qt::NoModifier, QPoint(30, 70));
    }
}

// Computes the expected text and size from the still's actual box, first breaking the lines and
// then fitting the font, and compares them with what the tile holds.
TEST(TextPresetCollection, StillsShowTheTitleAfterItsEntranceFittedToTheirBoxAndRefitOnResize) {
    PresetRig r;
    for (PresetTile* tile : r.collection->tiles()) {
        StaticAiTextPreview* still = tile->still();
        const QSizeF box = still->size();
        // Guards against a box that has not been laid out yet, where the comparisons below would
        // prove little.
        ASSERT_GT(box.width(), 50);
        const TextOverlayData expected = resplitTextVariant(tile->preset().data, box);
        EXPECT_EQ(still->shownData().content, expected.content);
        EXPECT_DOUBLE_EQ(still->referenceHeight(), textPreviewWidthPerFontSize(expected, box));
    }
    StaticAiTextPreview* still = r.tile("simpleTitle")->still();
    const double before = still->referenceHeight();
    const QSize sizeBefore = still->size();
    // The panel goes from 320 to 240 px, so the tiles and the box of each still become narrower
    // and the title has to be fitted again.
    r.collection->setGeometry(0, 0, 240, 900);
    settlePresets();
    ASSERT_NE(still->size(), sizeBefore);
    EXPECT_LT(still->referenceHeight(), before);
    EXPECT_DOUBLE_EQ(still->referenceHeight(), textPreviewWidthPerFontSize(still->shownData(), QSizeF(still->size())));
    EXPECT_NEAR(double(r.tile("simpleTitle")->width()) / r.tile("simpleTitle")->height(), 0.92, 0.01);
}

// Covers each way the rule can go: a single line is left alone however small it gets, a title of
// several lines is broken anew when it fits below 13 px, and one with plenty of room keeps its
// breaks.
TEST(TextPresetCollection, OnlyAMultiLineTitleThatFitsBelowThirteenPixelsIsBrokenAfresh) {
    TextOverlayData single;
    single.content = QStringLiteral("A long single line title for a small tile");
    TextOverlayData multi;
    multi.content = QStringLiteral("A\nlong title broken early");
    struct Case {
        const char* name;
        TextOverlayData data;
        QSizeF box;
        bool resplit;
    };
    for (const Case& c : {Case{"single line, small box", single, {120, 60}, false},
                          Case{"multi-line, narrow box", multi, {120, 200}, true},
                          Case{"multi-line, large box", multi, {4000, 3000}, false}}) {
        // The size with the original line breaks, used both for the 13 px limit and as the mark
        // the new breaks have to beat.
        const double unchanged = fittedPreviewFontSize(c.data, c.box);
        const TextOverlayData shown = resplitTextVariant(c.data, c.box);
        EXPECT_EQ(shown.content != c.data.content, c.resplit) << c.name;
        if (c.resplit) {
            EXPECT_LT(unchanged, 13) << c.name;
            EXPECT_GT(fittedPreviewFontSize(shown, c.box), unchanged) << c.name;
            EXPECT_EQ(shown.content.count('\n'), 1) << c.name;
            QString words = shown.content;
            // With line breaks turned into spaces both texts must be equal, so the words and their
            // order are unchanged. QString::replace edits in place, hence the copies.
            EXPECT_EQ(words.replace('\n', ' '), QString(c.data.content).replace('\n', ' ')) << c.name;
        }
    }
}

// Hover and keyboard focus each make a tile active, and it stays active while either holds. The
// animated preview is made on first use, then takes the still's place.
TEST(TextPresetCollection, HoverOrKeyboardFocusPlaysTheAnimatedPreview) {
    PresetRig r;
    PresetTile* tile = r.tile("neonSignal");
    ASSERT_NE(tile, nullptr);
    EXPECT_FALSE(tile->isActive());
    EXPECT_EQ(tile->animated(), nullptr) << "no animation is made before it is wanted";
    QEnterEvent enter(QPointF(10, 10), QPointF(10, 10), QPointF(10, 10));
    QCoreApplication::sendEvent(tile, &enter);
    ASSERT_TRUE(tile->isActive());
    ASSERT_NE(tile->animated(), nullptr);
    EXPECT_TRUE(tile->animated()->isVisible());
    EXPECT_FALSE(tile->still()->isVisible());
    EXPECT_EQ(tile->animated()->clock()->state(), QAbstractAnimation::Running);
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(tile, &leave);
    EXPECT_FALSE(tile->isActive());
    EXPECT_TRUE(tile->still()->isVisible());
    // The animated preview is kept after the pointer leaves, so the pointer is still valid here;
    // it is hidden and its clock no longer runs.
    EXPECT_NE(tile->animated()->clock()->state(), QAbstractAnimation::Running) << "a hidden preview stops its clock";

    // The keyboard focus does the same, and a pointer leaving keeps it while the focus stays.
    tile->setFocus(Qt::TabFocusReason);
    settlePresets();
    EXPECT_TRUE(tile->isActive());
    QCoreApplication::sendEvent(tile, &enter);
    QCoreApplication::sendEvent(tile, &leave);
    EXPECT_TRUE(tile->isActive());
    // Moving the focus to another tile takes away the last reason to play, so the first tile goes
    // back to rest and the new one starts.
    r.tile("endCard")->setFocus(Qt::TabFocusReason);
    settlePresets();
    EXPECT_FALSE(tile->isActive());
    EXPECT_TRUE(r.tile("endCard")->isActive());
}

}  // namespace
}  // namespace kestrovan
