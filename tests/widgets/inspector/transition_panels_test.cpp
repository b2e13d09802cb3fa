// The transitions library and transition settings panels and the animated previews they share:
// preview frames painted at chosen progress values, hover-only animation, tile drags carrying the
// timeline's payload, and the settings panel driving the project's transitions.

#include "app/state/studio_state.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/timeline/transition_catalog.h"
#include "app/widgets/common/panel_header.h"
#include "app/widgets/timeline_panel/timeline_panel_state.h"
#include "app/widgets/inspector/transition_preview.h"
#include "app/widgets/inspector/transition_settings_panel.h"
#include "app/widgets/inspector/transitions_library_panel.h"

#include "tests/support/project_state_harness.h"

#include <QButtonGroup>
#include <QDir>
#include <QDrag>
#include <QEnterEvent>
#include <QGraphicsOpacityEffect>
#include <QImage>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QTest>
#include <QToolButton>
#include <QVariantAnimation>

#include <gtest/gtest.h>

#include <cmath>

namespace kestrovan {
namespace {

using testkit::ProjectStateHarness;
using testkit::videoClip;

// Checks transition previews pixel by pixel and drives the two panels through synthetic Qt events.
// Frames are painted offscreen at a fixed size and compared, at chosen points, with the two scenes
// painted alone and blended by the tests' own arithmetic. Animations are not waited for: their
// clock is set by hand, so progress can be read at an exact time. The panel tests build a studio
// state, and for the settings a loaded project too, act on a widget, call settle so that queued
// events and deletions run, and then read the widgets and the project back. Some also save
// screenshots, which no expectation reads.
QString screenshotPathInTransitionPanels(const QString& name) {
    const QString dir = QStringLiteral(KESTROVAN_BINARY_DIR) + "/test-screenshots/transition_panels";
    // Creates missing parent folders too and succeeds when the folder is already there. Saving an
    // image does not create folders, so this has to come before the path is used.
    QDir().mkpath(dir);
    return dir + "/" + name + ".png";
}

// Runs queued work to a rest without an event loop. Deferred deletions are asked for by name
// because processEvents alone does not carry out deleteLater calls made outside a running loop.
// One pass can queue more work, such as a layout after a widget was replaced, hence the three
// rounds.
void settle() {
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

// Delivers the enter event straight to the widget, so the result does not depend on where the real
// mouse pointer is. sendEvent is synchronous: the widget has reacted by the time this returns, and
// no settle is needed.
void hover(QWidget* widget) {
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), widget->mapToGlobal(QPointF(5, 5)));
    QCoreApplication::sendEvent(widget, &enter);
}

void unhover(QWidget* widget) {
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(widget, &leave);
}

// ---- Frames

constexpr int kW = 200;
// 200 by 148 is a ratio of about 1.351, close to the 1.35 the library tiles are checked for. Probe
// points and expected offsets in the frame tests are worked out for this size, so changing it
// means recalculating them.
constexpr int kH = 148;

// Paints into a fresh image of the shared size and format, so that the results of two calls can be
// compared at the same pixel coordinates.
QImage paintImage(const std::function<void(QPainter&)>& paint) {
    QImage image(kW, kH, QImage::Format_ARGB32_Premultiplied);
    image.fill(QColor(255, 0, 255));  // anything left unpainted shows
    QPainter painter(&image);
    paint(painter);
    return image;
}

QImage frameImage(TimelineTransitionKind kind, double t) {
    return paintImage([&](QPainter& p) { TransitionPreviewFrame{kind, t, kW, kH}.paint(p, QSizeF(kW, kH)); });
}

// Painted on first use and then kept, since the probes ask for it many times. It goes through
// paintImage like the frames do, so that antialiasing and rounding match and only the blending can
// differ.
const QImage& hills() {
    static const QImage image = paintImage([](QPainter& p) { HillsScenePainter{}.paint(p, QSizeF(kW, kH)); });
    return image;
}

const QImage& beach() {
    static const QImage image = paintImage([](QPainter& p) { BeachScenePainter{}.paint(p, QSizeF(kW, kH)); });
    return image;
}

// Points inside the sky, sun, hills, sea, boat and sand, away from edges.
const QPoint kProbes[] = {{20, 10}, {148, 41}, {60, 140}, {170, 130}, {30, 95}, {130, 80}, {100, 145}, {120, 50}};

// Source-over blending of an opaque base, rounded per channel. For example, white at 0.55 over
// black gives 255 * 0.55 = 140.25, so 140. Nested calls round at each layer, which is one reason
// the comparisons need a tolerance.
QColor mix(QColor base, QColor over, double opacity) {
    const auto channel = [&](int b, int o) { return int(std::lround(b * (1 - opacity) + o * opacity)); };
    return QColor(channel(base.red(), over.red()), channel(base.green(), over.green()), channel(base.blue(), over.blue()));
}

// Compares red, green and blue separately and ignores alpha. The expectations are non-fatal, so
// one bad pixel still lets the remaining channels and probes report. The default tolerance of 3
// steps takes up blending and rounding differences; gradients and borders pass a wider one.
void expectNear(QColor actual, QColor expected, const std::string& where, int tolerance = 3) {
    EXPECT_LE(std::abs(actual.red() - expected.red()), tolerance) << where;
    EXPECT_LE(std::abs(actual.green() - expected.green()), tolerance) << where;
    EXPECT_LE(std::abs(actual.blue() - expected.blue()), tolerance) << where;
}

TEST(TransitionPreviewFrame, EachKindLayersTheScenesAsItsTableSays) {
    const QColor black(Qt::black), white(Qt::white);
    struct Case {
        TimelineTransitionKind kind;
        double t;
        std::function<QColor(QPoint)> expected;
        const char* name;
    };
    // The two scenes by themselves serve as the reference: an expected colour is either a pixel of
    // one of them or a mix of such pixels with black or white.
    const auto H = [](QPoint p) { return hills().pixelColor(p); };
    const auto B = [](QPoint p) { return beach().pixelColor(p); };
    // Opacities follow from t. A dip runs in two halves: at 0.25 the hills have 1 - 2 * 0.25 = 0.5
    // left over white, at 0.5 only the plain colour shows, and at 0.78 the beach has reached (0.78
    // - 0.5) * 2 = 0.56. The additive case stacks beach, hills and white at 0.5 each over black,
    // so a channel ends near 0.125 of the beach, 0.25 of the hills and 127.5 from the white. Order
    // matters, because a later layer covers the earlier ones.
    const Case cases[] = {
        {TimelineTransitionKind::crossDissolve, 0, H, "cross dissolve at 0"},
        {TimelineTransitionKind::crossDissolve, 1, B, "cross dissolve at 1"},
        {TimelineTransitionKind::crossDissolve, 0.25, [&](QPoint p) { return mix(B(p), H(p), 0.75); }, "cross dissolve at 0.25"},
        // The resting dip: black below, the hills gone, the beach at 0.56.
        {TimelineTransitionKind::dipToBlack, 0.78, [&](QPoint p) { return mix(black, B(p), 0.56); }, "dip to black at rest"},
        {TimelineTransitionKind::dipToWhite, 0.25, [&](QPoint p) { return mix(white, H(p), 0.5); }, "dip to white at 0.25"},
        {TimelineTransitionKind::dipToWhite, 0.5, [&](QPoint) { return white; }, "dip to white at 0.5"},
        {TimelineTransitionKind::additiveDissolve, 0.5,
         [&](QPoint p) { return mix(mix(mix(black, B(p), 0.5), H(p), 0.5), white, 0.5); }, "additive dissolve at 0.5"},
        {TimelineTransitionKind::push, 0, H, "push at 0"},
        {TimelineTransitionKind::push, 1, B, "push at 1"},
        {TimelineTransitionKind::fadeIn, 0, [&](QPoint) { return black; }, "fade in at 0"},
        {TimelineTransitionKind::fadeIn, 0.5, [&](QPoint p) { return mix(black, B(p), 0.5); }, "fade in at 0.5"},
        {TimelineTransitionKind::fadeOut, 1, [&](QPoint) { return black; }, "fade out at 1"},
        {TimelineTransitionKind::wipe, 0, H, "wipe at 0"},
        {TimelineTransitionKind::wipe, 1, B, "wipe at 1"},
    };
    for (const Case& c : cases) {
        const QImage image = frameImage(c.kind, c.t);
        for (const QPoint& p : kProbes)
            expectNear(image.pixelColor(p), c.expected(p), std::string(c.name) + " at " + std::to_string(p.x()) + "," +
                                                               std::to_string(p.y()));
    }
}

// The resting progress of a wipe is 0.5, which puts the edge at 200 * 0.5 = 100. Three heights are
// probed to show that the edge is vertical over the frame.
TEST(TransitionPreviewFrame, RestingWipeShowsHillsLeftBeachRightAndTheLineBetween) {
    const QImage image = frameImage(TimelineTransitionKind::wipe, transitionStillProgress(TimelineTransitionKind::wipe));
    for (int y : {10, 60, 120}) {
        expectNear(image.pixelColor(40, y), hills().pixelColor(40, y), "left half");
        expectNear(image.pixelColor(160, y), beach().pixelColor(160, y), "right half");
        // The 2 px white line at alpha 0.55 straddles x = 100.
        expectNear(image.pixelColor(99, y), mix(hills().pixelColor(99, y), Qt::white, 0.55), "line, left pixel");
        // The line covers one pixel on each side of the edge, so its left pixel blends over the
        // hills and its right pixel over the beach.
        expectNear(image.pixelColor(100, y), mix(beach().pixelColor(100, y), Qt::white, 0.55), "line, right pixel");
    }
    // Near either end the line is gone.
    const QImage almostDone = frameImage(TimelineTransitionKind::wipe, 0.995);
    // The edge travels from right to left: at 0.995 it stands at 200 * 0.005 = 1. Pixel 1 is the
    // first one right of it and would be whitened if the line were still drawn.
    expectNear(almostDone.pixelColor(1, 60), beach().pixelColor(1, 60), "no line at 0.995");
}

TEST(TransitionPreviewFrame, PushSlidesBothScenesByTheSameOffset) {
    const QImage image = frameImage(TimelineTransitionKind::push, 0.25);
    // Hills moved left by 50 px, the beach's left edge at 150.
    expectNear(image.pixelColor(20, 60), hills().pixelColor(70, 60), "hills shifted");
    // The beach enters from the right with its left edge at 200 - 50 = 150, so frame pixel 170
    // shows the scene's own pixel 170 - 150 = 20.
    expectNear(image.pixelColor(170, 60), beach().pixelColor(20, 60), "beach shifted");
}

// The other frame tests take the painted scenes as their reference, so a scene painted wrongly
// would pass there. This test ties both scenes to fixed colours. The sun's centre, for instance,
// is 0.74 * 200 = 148 across and 0.28 * 148 = 41.44 down, which is probed at (148, 41).
TEST(TransitionPreviewFrame, ScenesPaintTheirLandmarks) {
    // Sun at (0.74 w, 0.28 h), near hill bottom right; sea band, hull and the main sail on the beach.
    expectNear(hills().pixelColor(148, 41), QColor(0xFD, 0xE0, 0x47), "sun");
    expectNear(hills().pixelColor(170, 140), QColor(0x16, 0xA3, 0x4A), "near hill");
    // The sea is a vertical gradient starting at 71.04 and 50.32 px high. Row 100 lies (100 -
    // 71.04) / 50.32, about 0.58, of the way to the darker colour. The tolerance is 6 because
    // gradient steps round less predictably than flat fills.
    expectNear(beach().pixelColor(20, 100), mix(QColor(0x22, 0xD3, 0xEE), QColor(0x0E, 0x74, 0x90), (100 - 71.04) / 50.32), "sea", 6);
    expectNear(beach().pixelColor(137, 90), QColor(0x9A, 0x34, 0x12), "hull");
    expectNear(beach().pixelColor(130, 60), QColor(Qt::white), "main sail");
    expectNear(beach().pixelColor(100, 146), QColor(0xFC, 0xD3, 0x4D), "sand");
}

TEST(TransitionPreview, ProgressHoldsRunsAndHoldsOverOneCycle) {
    // Progress holds at 0 up to 0.18 of the cycle, rises linearly over the next 0.64 and holds at
    // 1 from 0.82. Halfway gives (0.5 - 0.18) / 0.64 = 0.5.
    const std::pair<double, double> table[] = {{0, 0}, {0.17, 0}, {0.18, 0}, {0.5, 0.5}, {0.82, 1}, {0.9, 1}, {1, 1}};
    for (const auto& [v, expected] : table) EXPECT_NEAR(transitionCycleProgress(v), expected, 1e-9) << v;
    for (const auto& entry : transitionCatalog()) {
        // Dips rest at 0.78 because at 0.5 they show nothing but the plain colour, which would
        // make a poor still picture.
        const bool dip = entry.kind == TimelineTransitionKind::dipToBlack || entry.kind == TimelineTransitionKind::dipToWhite;
        EXPECT_DOUBLE_EQ(transitionStillProgress(entry.kind), dip ? 0.78 : 0.5) << entry.label.toStdString();
    }

    TransitionPreview preview(TimelineTransitionKind::wipe, false);
    preview.resize(84, 46);
    EXPECT_EQ(preview.animation()->state(), QAbstractAnimation::Stopped);
    // A stopped preview reports its still progress, not the one its animation clock would give;
    // the clock stands at 0 here.
    EXPECT_DOUBLE_EQ(preview.previewProgress(), 0.5);
    preview.setPlaying(true);
    EXPECT_EQ(preview.animation()->state(), QAbstractAnimation::Running);
    EXPECT_EQ(preview.animation()->duration(), 1600);
    EXPECT_EQ(preview.animation()->loopCount(), -1);
    // The same curve in milliseconds of the 1600 ms cycle: 280 is 0.175 and still held at 0, while
    // 1320 is 0.825 and already held at 1. The last entry stays below 1600, because the endless
    // loop would wrap that time to the start of the next round.
    const std::pair<int, double> times[] = {{0, 0}, {280, 0}, {800, 0.5}, {1320, 1}, {1590, 1}};
    for (const auto& [ms, expected] : times) {
        preview.animation()->setCurrentTime(ms);
        EXPECT_NEAR(preview.previewProgress(), expected, 1e-3) << ms;
    }
    // Stopping goes back to the start, so the next run opens on the outgoing picture.
    preview.animation()->setCurrentTime(900);
    preview.setPlaying(false);
    EXPECT_EQ(preview.animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(preview.animation()->currentTime(), 0);
    // Although the clock is back at 0, the visible progress is the still value again. Only the
    // next start below makes it read 0.
    EXPECT_DOUBLE_EQ(preview.previewProgress(), 0.5);
    preview.setPlaying(true);
    EXPECT_NEAR(preview.previewProgress(), 0, 1e-9);
}

TEST(TransitionPreviewRow, PlaysOnlyWhileHoveredAndLeavesClicksToTheMenu) {
    QWidget menu;
    // The factory hands back a more general pointer, so the row's own accessors need the cast. The
    // row is a child of the menu, which deletes it when the test ends.
    auto* row = static_cast<TransitionPreviewRow*>(makeTransitionPreviewRow(TimelineTransitionKind::push, QStringLiteral("Push"), &menu));
    row->resize(220, 48);
    menu.show();
    EXPECT_EQ(row->preview()->size(), QSize(56, 30));
    EXPECT_EQ(row->sizeHint().height(), 48);
    EXPECT_FALSE(row->preview()->playing());
    hover(row);
    EXPECT_TRUE(row->hovered());
    EXPECT_EQ(row->preview()->animation()->state(), QAbstractAnimation::Running);
    unhover(row);
    EXPECT_EQ(row->preview()->animation()->state(), QAbstractAnimation::Stopped);
    // A press is not taken by the row, so the menu behind it chooses the entry.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(100, 20), row->mapToGlobal(QPointF(100, 20)), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(row, &press);
    // A new event starts out accepted, so finding it unaccepted shows that the row ignored it. Qt
    // then offers the press to the parent, which is how a menu gets to see it.
    EXPECT_FALSE(press.isAccepted());
    // The preview covers part of the row. With this attribute a press on the picture goes to the
    // row as if the preview were not there.
    EXPECT_TRUE(row->preview()->testAttribute(Qt::WA_TransparentForMouseEvents));
}

// ---- Library panel

struct LibraryFixture {
    // Declared before the panel so that it is destroyed after it: the panel is built on this state
    // and its close button changes it.
    StudioState studio{nullptr};
    std::unique_ptr<TransitionsPanel> panel;
    LibraryFixture() {
        studio.toggleTransitionsPanel();
        panel = std::make_unique<TransitionsPanel>(studio);
        panel->resize(320, 700);
        panel->show();
        settle();
    }
};

TEST(TransitionsLibraryPanel, HintAndTwoColumnsOfTilesInCatalogueOrder) {
    LibraryFixture f;
    EXPECT_EQ(f.panel->objectName(), "TransitionsPanel");
    EXPECT_EQ(f.panel->header()->title(), "Transitions");
    EXPECT_EQ(f.panel->hint()->text(), "Drag a transition onto the cut between two clips, or hover a cut and use the + button.");
    const auto& tiles = f.panel->grid()->tiles();
    const auto& catalogue = transitionCatalog();
    // Fatal on purpose: the loop below indexes the catalogue by tile number and would run past its
    // end if there were more tiles than entries.
    ASSERT_EQ(tiles.size(), catalogue.size());
    ASSERT_EQ(tiles.size(), 6u);
    for (size_t i = 0; i < tiles.size(); ++i) {
        EXPECT_EQ(tiles[i]->entry().kind, catalogue[i].kind) << i;
        EXPECT_EQ(tiles[i]->entry().label, catalogue[i].label) << i;
        const QRect box = tiles[i]->geometry();
        EXPECT_NEAR(double(box.width()) / box.height(), 1.35, 0.02) << i;
        // i % 2 names the first-row tile of the same column, and i - i % 2 the left tile of the
        // same row. Tile 5 therefore shares its x with tile 1 and its y with tile 4.
        EXPECT_EQ(box.x(), tiles[i % 2]->x()) << i;  // two columns
        EXPECT_EQ(box.y(), tiles[i - i % 2]->y()) << i;
        EXPECT_GT(tiles[i]->preview()->height(), 0);
    }
    EXPECT_LT(tiles[0]->geometry().right(), tiles[1]->x());
    // The grid is laid out in full inside the list.
    EXPECT_GE(f.panel->grid()->height(), tiles.back()->geometry().bottom());

    f.panel->header()->closeButton()->click();
    EXPECT_EQ(f.studio.leftPanel(), std::nullopt);
}

TEST(TransitionsLibraryPanel, OnlyTheHoveredTileAnimatesAndLeavingResetsIt) {
    LibraryFixture f;
    const auto& tiles = f.panel->grid()->tiles();
    TransitionTile* dip = tiles[1];
    ASSERT_EQ(dip->entry().kind, TimelineTransitionKind::dipToBlack);
    EXPECT_DOUBLE_EQ(dip->preview()->previewProgress(), 0.78);  // at rest
    hover(dip);
    // Checks the whole grid and not just the hovered tile: running must be true for that one and
    // false for the others.
    for (TransitionTile* tile : tiles)
        EXPECT_EQ(tile->preview()->animation()->state() == QAbstractAnimation::Running, tile == dip) << tile->entry().label.toStdString();
    dip->preview()->animation()->setCurrentTime(1000);
    // 1000 of 1600 ms is 0.625 of the cycle, which gives a progress of about 0.695. The value
    // differs from the resting 0.78, so it shows that the running clock is what counts.
    EXPECT_NEAR(dip->preview()->previewProgress(), (0.625 - 0.18) / 0.64, 1e-3);
    const QImage lit = dip->grab().toImage();
    // The border is read in the middle of the top edge. The same pixel is read again after
    // leaving, so the two colours show the change.
    expectNear(lit.pixelColor(dip->width() / 2, 0), QColor(0x22, 0xD3, 0xEE), "hovered border", 8);
    f.panel->grab().save(screenshotPathInTransitionPanels("1-library-hovered"));
    unhover(dip);
    EXPECT_EQ(dip->preview()->animation()->state(), QAbstractAnimation::Stopped);
    EXPECT_EQ(dip->preview()->animation()->currentTime(), 0);
    EXPECT_DOUBLE_EQ(dip->preview()->previewProgress(), 0.78);
    expectNear(dip->grab().toImage().pixelColor(dip->width() / 2, 0), QColor(0x33, 0x41, 0x55), "resting border", 8);
}

TEST(TransitionsLibraryPanel, DraggingATileCarriesItsKindWithAChipAtThePointer) {
    LibraryFixture f;
    TransitionTile* wipe = f.panel->grid()->tiles()[4];
    ASSERT_EQ(wipe->entry().kind, TimelineTransitionKind::wipe);

    // The timeline takes what the tile carries once it has two clips to join.
    ProjectStateHarness h;
    // The clips touch at 2000 ms, which gives the timeline a cut on which it can accept a
    // transition.
    h.loadClips({videoClip("a", 0, 0, 2000), videoClip("b", 2000, 0, 2000)});
    StudioState studio{nullptr};
    TimelinePanelState timeline(h.state, &studio, {});

    int drags = 0;
    // Stands in for running the drag, which would otherwise block in Qt's own drag loop until a
    // drop. The tile's dragging state lasts only as long as this call, so everything about it has
    // to be checked in here. A failed ASSERT leaves just the lambda; the test body goes on.
    setTransitionDragRunner([&](QDrag& drag) {
        ++drags;
        ASSERT_NE(drag.mimeData(), nullptr);
        const auto payload = TransitionTimelineDragPayload::readFrom(*drag.mimeData());
        ASSERT_TRUE(payload);
        EXPECT_EQ(payload->kind, TimelineTransitionKind::wipe);
        EXPECT_TRUE(timeline.willAcceptDrop(*drag.mimeData()));
        EXPECT_EQ(drag.hotSpot(), QPoint(0, 0));
        EXPECT_FALSE(drag.pixmap().isNull());
        EXPECT_GT(drag.pixmap().width(), drag.pixmap().height());
        // The tile in place is dimmed while it is dragged.
        EXPECT_TRUE(wipe->dragging());
        auto* effect = qobject_cast<QGraphicsOpacityEffect*>(wipe->graphicsEffect());
        ASSERT_NE(effect, nullptr);
        EXPECT_DOUBLE_EQ(effect->opacity(), 0.45);
    });
    // A press and a short move is not a drag yet; past the start distance it is.
    QTest::mousePress(wipe, Qt::LeftButton, {}, QPoint(20, 20));
    // One pixel is below the start distance, so the press alone must not have begun anything.
    QTest::mouseMove(wipe, QPoint(21, 20));
    EXPECT_EQ(drags, 0);
    // Built by hand so that it states a held left button: button() is none for a move, while
    // buttons() carries the left one. From the press at (20, 20) it is 40 + 20 = 60 px away, well
    // past the start distance.
    QMouseEvent move(QEvent::MouseMove, QPointF(60, 40), wipe->mapToGlobal(QPointF(60, 40)), Qt::NoButton, Qt::LeftButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(wipe, &move);
    QTest::mouseRelease(wipe, Qt::LeftButton, {}, QPoint(60, 40));
    // The runner is set globally and captures this test's locals by reference, so it must be taken
    // out before they go out of scope.
    setTransitionDragRunner({});
    EXPECT_EQ(drags, 1);
    EXPECT_FALSE(wipe->dragging());
    // The opacity effect is removed after the drag, not merely set back to full, so the tile
    // returns to normal painting.
    EXPECT_EQ(wipe->graphicsEffect(), nullptr);
}

TEST(TransitionsLibraryPanel, DragChipShowsTheLabelInAnAccentBorder) {
    const auto& entry = transitionCatalog()[1];
    TransitionDragFeedback chip(entry);
    // The chip sits in no layout that would size it, so it takes its size hint before it is
    // painted.
    chip.resize(chip.sizeHint());
    const QImage image = chip.grab().toImage();
    expectNear(image.pixelColor(chip.width() / 2, 0), QColor(0x22, 0xD3, 0xEE), "chip border", 8);
    // The chip must be wider than the bare text, which leaves room around the label inside the
    // border.
    EXPECT_GT(chip.width(), QFontMetrics(chip.font()).horizontalAdvance(entry.label));
}

// ---- Settings panel

// Three touching clips with a wipe (stored 130 ms, no direction) and a cross dissolve on their cuts,
// a fade in on the first and a fade out on the last.
struct SettingsFixture {
    // The project and the studio state are declared before the panel because the panel is built on
    // both and must be destroyed first.
    ProjectStateHarness h;
    StudioState studio{nullptr};
    std::unique_ptr<TransitionSettingsRightPanel> panel;

    SettingsFixture() {
        Timeline t;
        t.videoClips = {videoClip("a", 0, 0, 2000), videoClip("b", 2000, 0, 2000), videoClip("c", 4000, 0, 2000)};
        // A transition on a cut names both clips. A fade has only one: a fade in lacks the
        // outgoing clip and a fade out the incoming one.
        const auto transition = [](const char* id, TimelineTransitionKind kind, std::optional<QString> out,
                                   std::optional<QString> in, int durationMs) {
            TimelineTransition x;
            x.transitionId = QString::fromLatin1(id);
            x.kind = kind;
            x.outgoingClipId = std::move(out);
            x.incomingClipId = std::move(in);
            x.durationMs = durationMs;
            return x;
        };
        t.transitions = {transition("wipe", TimelineTransitionKind::wipe, QStringLiteral("a"), QStringLiteral("b"), 130),
                         transition("dissolve", TimelineTransitionKind::crossDissolve, QStringLiteral("b"), QStringLiteral("c"), 500),
                         transition("fade-in", TimelineTransitionKind::fadeIn, std::nullopt, QStringLiteral("a"), 500),
                         transition("fade-out", TimelineTransitionKind::fadeOut, QStringLiteral("c"), std::nullopt, 800)};
        h.load({testkit::mediaAsset("asset")}, t);
        studio.openTransitionPanel();
        panel = std::make_unique<TransitionSettingsRightPanel>(studio, h.state);
        panel->resize(340, 700);
        panel->show();
        settle();
    }
    // Looks the transition up anew on each call, so a test sees what is stored now. An unknown id
    // gives an empty transition, which lets the caller's expectation fail instead of crashing.
    const TimelineTransition& stored(const char* id) const {
        static TimelineTransition none;
        for (const auto& t : h.state.timeline().transitions)
            if (t.transitionId == QLatin1String(id)) return t;
        return none;
    }
    int undoSteps() const { return int(h.state.undoStack().size()); }
    // Selects through the project, as the timeline would, and then lets the panel catch up. The
    // result may be null when the panel shows its placeholder. Selecting a different transition
    // replaces the inspector, so a pointer from an earlier call must not be used afterwards.
    TransitionInspector* select(const char* id) {
        h.state.selectTransition(QString::fromLatin1(id));
        settle();
        return panel->inspector();
    }
};

TEST(TransitionSettingsPanel, PlaceholderWithoutAResolvableSelection) {
    SettingsFixture f;
    EXPECT_EQ(f.panel->width(), 340);
    EXPECT_EQ(f.panel->header()->title(), "Transition");
    EXPECT_TRUE(f.panel->placeholder()->isVisible());
    EXPECT_EQ(f.panel->placeholder()->text(), "Select a transition or fade on the timeline to adjust it.");
    EXPECT_EQ(f.panel->inspector(), nullptr);
    // A selection naming a transition the timeline no longer holds shows the placeholder too.
    ASSERT_NE(f.select("dissolve"), nullptr);
    EXPECT_FALSE(f.panel->placeholder()->isVisible());
    f.h.state.removeTransition(QStringLiteral("dissolve"));
    settle();
    EXPECT_TRUE(f.panel->placeholder()->isVisible());
    EXPECT_EQ(f.panel->inspector(), nullptr);

    f.panel->header()->closeButton()->click();
    EXPECT_EQ(f.studio.rightPanel(), std::nullopt);
}

TEST(TransitionSettingsPanel, TitlesPreviewsDirectionsAndRemoveTexts) {
    SettingsFixture f;
    struct Case {
        const char* id;
        const char* title;
        bool preview;
        bool direction;
        const char* remove;
    };
    const Case cases[] = {
        {"fade-in", "Fade in from black", false, false, "Remove fade"},
        {"fade-out", "Fade out to black", false, false, "Remove fade"},
        {"dissolve", "Cross dissolve", true, false, "Remove transition"},
        {"wipe", "Wipe", true, true, "Remove transition"},
    };
    for (const Case& c : cases) {
        TransitionInspector* inspector = f.select(c.id);
        ASSERT_NE(inspector, nullptr) << c.id;
        EXPECT_EQ(inspector->title()->text(), c.title) << c.id;
        EXPECT_EQ(inspector->preview()->isVisible(), c.preview) << c.id;
        EXPECT_EQ(inspector->directionControl()->isVisible(), c.direction) << c.id;
        EXPECT_EQ(inspector->removeButton()->text(), c.remove) << c.id;
        // Fades show no preview, so only the two kinds that join clips are compared with one.
        if (c.preview) {
            // The settings preview plays all the time, the same frames as a library tile.
            EXPECT_EQ(inspector->preview()->size(), QSize(84, 46));
            EXPECT_TRUE(inspector->preview()->playing());
            inspector->preview()->animation()->setCurrentTime(800);
            // An independent preview of the same kind, set to the same time. 800 ms is the middle
            // of the cycle, so both should read 0.5.
            TransitionPreview tile(inspector->preview()->kind(), true);
            tile.animation()->setCurrentTime(800);
            EXPECT_DOUBLE_EQ(inspector->preview()->previewProgress(), tile.previewProgress());
        }
    }
    // Browsing through the transitions is not an edit and must leave the undo history empty.
    EXPECT_EQ(f.h.state.undoStack().size(), 0u);
}

TEST(TransitionSettingsPanel, OffGridLengthShowsAndSliderMovesPreviewThenStoreOnce) {
    SettingsFixture f;
    TransitionInspector* inspector = f.select("wipe");
    ASSERT_NE(inspector, nullptr);
    QSlider* slider = inspector->slider();
    EXPECT_EQ(slider->minimum(), 100);
    EXPECT_EQ(slider->maximum(), 5000);
    // The stored 130 ms is shown as it is; snapping to 100 ms applies to moves, not to loading.
    // The text has one decimal, so it reads 0.1 s.
    EXPECT_EQ(slider->value(), 130);
    EXPECT_EQ(inspector->durationText()->text(), "0.1 s");
    f.panel->grab().save(screenshotPathInTransitionPanels("2-settings-wipe"));

    // A drag: each move snaps to 100 ms and only moves the project's duration preview.
    slider->setSliderDown(true);
    // The moves snap to 1200, 1300 and 800 in turn, and the last one stands.
    for (int position : {1234, 1260, 780}) slider->setSliderPosition(position);
    EXPECT_EQ(slider->value(), 800);
    EXPECT_EQ(inspector->durationText()->text(), "0.8 s");
    EXPECT_EQ(inspector->state().liveDurationMs, 800.0);
    EXPECT_EQ(f.h.state.transitionDurationPreviewId(), QString("wipe"));
    EXPECT_EQ(f.h.state.transitionDurationPreviewMs(), 800.0);
    // The stored length and the undo history stay untouched while the slider is held; otherwise
    // one drag would leave an undo step for each move.
    EXPECT_EQ(f.stored("wipe").durationMs, 130);
    EXPECT_EQ(f.undoSteps(), 0);
    EXPECT_EQ(f.panel->inspector(), inspector);  // the project's announcements keep the inspector
    f.panel->grab().save(screenshotPathInTransitionPanels("3-settings-dragging"));

    // Letting go is what stores the length, as a single undo step, and ends the preview in both
    // the project and the inspector.
    slider->setSliderDown(false);
    settle();
    EXPECT_EQ(f.stored("wipe").durationMs, 800);
    EXPECT_EQ(f.undoSteps(), 1);
    EXPECT_EQ(f.h.state.transitionDurationPreviewId(), std::nullopt);
    EXPECT_EQ(f.h.state.transitionDurationPreviewMs(), std::nullopt);
    EXPECT_EQ(inspector->state().liveDurationMs, std::nullopt);
    EXPECT_EQ(inspector->durationText()->text(), "0.8 s");

    // Pressed and let go without a move, or back at the stored length: nothing is stored.
    slider->setSliderDown(true);
    slider->setSliderDown(false);
    slider->setSliderDown(true);
    slider->setSliderPosition(1200);
    // 810 snaps to 800, the length already stored. The move to 1200 did set a preview, so this
    // also checks that a release that stores nothing still clears it.
    slider->setSliderPosition(810);
    slider->setSliderDown(false);
    settle();
    EXPECT_EQ(f.undoSteps(), 1);
    EXPECT_EQ(f.h.state.transitionDurationPreviewMs(), std::nullopt);

    // A key step is a move and a release of its own.
    slider->setFocus();
    // One step to the right of 800 is 900. No press or release surrounds a key step, so it has to
    // store at once and gets its own undo step.
    QTest::keyClick(slider, Qt::Key_Right);
    settle();
    EXPECT_EQ(f.stored("wipe").durationMs, 900);
    EXPECT_EQ(f.undoSteps(), 2);
    EXPECT_EQ(f.h.state.transitionDurationPreviewMs(), std::nullopt);
}

TEST(TransitionSettingsPanel, InspectorGoneMidDragClearsTheDurationPreview) {
    SettingsFixture f;
    TransitionInspector* inspector = f.select("wipe");
    inspector->slider()->setSliderDown(true);
    // The slider is left held down, so no release comes that would store the length or clear the
    // preview.
    inspector->slider()->setSliderPosition(2000);
    EXPECT_EQ(f.h.state.transitionDurationPreviewMs(), 2000.0);
    // Another transition chosen meanwhile makes a fresh inspector; the old one leaves no preview behind.
    TransitionInspector* fresh = f.select("dissolve");
    EXPECT_NE(fresh, inspector);
    EXPECT_EQ(fresh->state().liveDurationMs, std::nullopt);
    EXPECT_EQ(f.h.state.transitionDurationPreviewId(), std::nullopt);
    // An interrupted drag is dropped, not stored: the old length stays and there is nothing to
    // undo.
    EXPECT_EQ(f.stored("wipe").durationMs, 130);
    EXPECT_EQ(f.undoSteps(), 0);
}

TEST(TransitionSettingsPanel, DirectionSegmentsShowLeftWithoutDirectionAndStoreTheChoice) {
    SettingsFixture f;
    TransitionInspector* inspector = f.select("wipe");
    // Makes sure the wipe really has no direction, since the left segment checked below would
    // otherwise prove nothing about the default.
    ASSERT_FALSE(f.stored("wipe").direction.has_value());
    QButtonGroup* group = inspector->directionButtons();
    ASSERT_EQ(group->buttons().size(), 4);
    EXPECT_EQ(group->checkedId(), 0);  // left
    group->button(1)->click();
    settle();
    EXPECT_EQ(f.stored("wipe").direction, TimelineTransitionDirection::right);
    // The inspector is fetched from the panel again, because the change to the project may have
    // led the panel to refresh it.
    EXPECT_EQ(f.panel->inspector()->directionButtons()->checkedId(), 1);
    EXPECT_EQ(f.undoSteps(), 1);
    // Choosing the direction it has already stores nothing.
    f.panel->inspector()->directionButtons()->button(1)->click();
    EXPECT_EQ(f.undoSteps(), 1);
}

TEST(TransitionSettingsPanel, RemoveDeletesTheTransitionAndShowsThePlaceholder) {
    SettingsFixture f;
    TransitionInspector* inspector = f.select("fade-in");
    QTest::mouseClick(inspector->removeButton(), Qt::LeftButton);
    settle();
    EXPECT_FALSE(f.h.state.timeline().transitionById(QStringLiteral("fade-in")).has_value());
    // Removing is one undoable step, like the other edits made from this panel.
    EXPECT_EQ(f.undoSteps(), 1);
    EXPECT_TRUE(f.panel->placeholder()->isVisible());
    EXPECT_EQ(f.panel->inspector(), nullptr);
    f.panel->grab().save(screenshotPathInTransitionPanels("4-settings-placeholder"));
}

}  // namespace
}  // namespace kestrovan
