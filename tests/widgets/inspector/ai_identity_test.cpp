/*
 * Checks the gradient helpers, the gradient border and button, and the segmented tab bar by
 * painting them and reading single pixels back. The border and button are rendered into a
 * transparent image, so alpha tells where nothing was painted and how strongly the rest was. The
 * tab bar is shown in a real window instead, because one of its fills fades over time and has to
 * be caught both during and after the fade. Colours are compared with a tolerance, since gradients
 * and premultiplied alpha round the channels.
 */
#include "app/widgets/inspector/ai_identity.h"
#include "app/widgets/inspector/ai_segmented_tabs.h"

#include "tests/support/wait_until.h"

#include <QImage>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdlib>

namespace kestrovan {
namespace {

// Alpha is not compared, so a fully transparent pixel passes for black here; checks about coverage
// have to read qAlpha as well.
bool nearColor(QColor a, QColor b, int tolerance = 6) {
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
           std::abs(a.blue() - b.blue()) <= tolerance;
}

// The widget needs its size before this call, as the image copies it. Passing DrawChildren alone
// leaves out the window background, so pixels the widget does not paint keep alpha 0.
QImage renderTransparent(QWidget& widget) {
    QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

TEST(AiIdentity, TheGradientRunsCornerToCornerAndClamps) {
    QImage image(200, 100, QImage::Format_ARGB32);
    image.fill(Qt::black);
    {
        QPainter p(&image);
        const QRectF box(50, 0, 100, 100);
        p.fillRect(image.rect(), aiGradient(box));  // beyond the box the end colours continue
    }
    EXPECT_TRUE(nearColor(image.pixelColor(50, 0), QColor::fromRgba(0xFF22D3EE)));
    EXPECT_TRUE(nearColor(image.pixelColor(149, 99), QColor::fromRgba(0xFFE879F9)));
    // This point lies just past the box's centre at (100, 50), so the middle colour gets a
    // tolerance of 10 instead of 6.
    EXPECT_TRUE(nearColor(image.pixelColor(102, 52), QColor::fromRgba(0xFF818CF8), 10));
    EXPECT_TRUE(nearColor(image.pixelColor(0, 0), QColor::fromRgba(0xFF22D3EE)));
    EXPECT_TRUE(nearColor(image.pixelColor(199, 99), QColor::fromRgba(0xFFE879F9)));
}

TEST(AiIdentity, TheMaskKeepsTheChildsCoverage) {
    QImage white(40, 40, QImage::Format_ARGB32_Premultiplied);
    white.fill(Qt::transparent);
    {
        QPainter p(&white);
        // The top left quarter is opaque, the bottom right one about half covered (128 of 255),
        // and the other two stay empty.
        p.fillRect(QRect(0, 0, 20, 20), Qt::white);
        p.fillRect(QRect(20, 20, 20, 20), QColor(255, 255, 255, 128));
    }
    const QImage masked = aiGradientMasked(white);
    EXPECT_EQ(qAlpha(masked.pixel(2, 2)), 255);
    EXPECT_TRUE(nearColor(masked.pixelColor(0, 0), QColor::fromRgba(0xFF22D3EE)));
    EXPECT_NEAR(qAlpha(masked.pixel(35, 35)), 128, 2);
    EXPECT_EQ(qAlpha(masked.pixel(35, 5)), 0);  // no coverage, no colour
    // The mask takes over the alpha but not the colour: white must be gone even where coverage is
    // partial.
    EXPECT_FALSE(nearColor(masked.pixelColor(35, 35), Qt::white, 30));
}

TEST(AiIdentity, TheBorderIsAOnePixelRing) {
    AiGradientBorder border(6, QColor::fromRgba(0xFF141B2C));
    border.resize(120, 40);
    QImage image = renderTransparent(border);
    EXPECT_TRUE(nearColor(image.pixelColor(60, 20), QColor::fromRgba(0xFF141B2C), 1));
    EXPECT_FALSE(nearColor(image.pixelColor(60, 0), QColor::fromRgba(0xFF141B2C), 20));
    EXPECT_TRUE(nearColor(image.pixelColor(60, 2), QColor::fromRgba(0xFF141B2C), 1));
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);  // rounded outside

    // A radius under the border width: the inner box has square corners.
    AiGradientBorder square(0.5, QColor::fromRgba(0xFF101B2A));
    // The inner radius is the outer one less the 1 pixel border, held at 0 or above: 0.5 - 1
    // becomes 0, while 10 - 1 gives the 9 checked below.
    EXPECT_DOUBLE_EQ(square.innerRadius(), 0);
    square.resize(40, 40);
    image = renderTransparent(square);
    EXPECT_TRUE(nearColor(image.pixelColor(1, 1), QColor::fromRgba(0xFF101B2A), 1));
    EXPECT_DOUBLE_EQ(AiGradientBorder(10, Qt::black).innerRadius(), 9);
}

TEST(AiIdentity, TheButtonIsDisabledWithoutAnActionOrWhileBusy) {
    int presses = 0;
    AiGradientButton idle(QStringLiteral("Generate"));
    idle.resize(160, 40);
    EXPECT_FALSE(idle.isEnabled());
    EXPECT_DOUBLE_EQ(idle.drawnOpacity(), AiGradientButton::disabledOpacity);
    EXPECT_FALSE(idle.showsSpinner());
    QImage image = renderTransparent(idle);
    // 255 * 0.45 is 114.75, which int cuts to 114; the tolerance of 3 covers rounding in the
    // painter.
    EXPECT_NEAR(qAlpha(image.pixel(4, 20)), int(255 * 0.45), 3);

    AiGradientButton busy(QStringLiteral("Generate"), [&] { ++presses; });
    busy.resize(160, 40);
    busy.show();
    EXPECT_TRUE(busy.isEnabled());
    QTest::mouseClick(&busy, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    image = renderTransparent(busy);
    EXPECT_EQ(qAlpha(image.pixel(4, 20)), 255);
    busy.setBusy(true);
    EXPECT_FALSE(busy.isEnabled());
    EXPECT_TRUE(busy.showsSpinner());
    QTest::mouseClick(&busy, Qt::LeftButton);
    EXPECT_EQ(presses, 1);
    busy.setBusy(false);
    EXPECT_TRUE(busy.isEnabled());
}

TEST(AiSegmentedTabs, PlainFillsAnimateAndTheAiRingShowsAtOnce) {
    // The segments add 1 and 10, so the total tells which one was tapped: exactly 10 means a
    // single tap on the AI segment.
    int taps = 0;
    AiSegmentedTabs tabs({AiSegment{QStringLiteral("Library"), [&] { ++taps; }, false},
                          AiSegment{QStringLiteral("AI Studio"), [&] { taps += 10; }, true}},
                         0);
    tabs.resize(300, AiSegmentedTabs::barHeight);
    tabs.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&tabs));
    AiSegmentButton* plain = tabs.segment(0);
    AiSegmentButton* ai = tabs.segment(1);
    EXPECT_EQ(plain->currentFill(), QColor::fromRgba(0xFF172235));
    EXPECT_FALSE(ai->selected());

    QImage shot = tabs.grab().toImage();
    const QPoint plainCentre = plain->geometry().center();
    EXPECT_TRUE(nearColor(shot.pixelColor(plain->geometry().left() + 6, plainCentre.y() + 10), QColor::fromRgba(0xFF172235), 2));
    const QPoint aiTop(ai->geometry().center().x(), ai->geometry().top());
    EXPECT_TRUE(nearColor(shot.pixelColor(aiTop), QColor::fromRgba(0xFF0A0F19), 3));  // no ring while unselected

    // Taps go to the owner; the bar does not select by itself.
    QTest::mouseClick(ai, Qt::LeftButton);
    EXPECT_EQ(taps, 10);
    EXPECT_EQ(tabs.selectedIndex(), 0);

    tabs.setSelectedIndex(1);
    // Grabbed right after the change with no wait in between, so a ring that faded in would be
    // missing or faint here.
    shot = tabs.grab().toImage();
    EXPECT_FALSE(nearColor(shot.pixelColor(aiTop), QColor::fromRgba(0xFF0A0F19), 20));  // the ring, at once
    EXPECT_GT(plain->currentFill().alpha(), 0);  // the plain fill is still fading
    EXPECT_TRUE(testkit::waitUntil([&] { return plain->currentFill().alpha() == 0; }, 2000));
    // Relabelling keeps the segment object, so the pointer taken earlier still shows the new text.
    tabs.setLabel(0, QStringLiteral("Library · 3"));
    EXPECT_EQ(plain->label(), "Library · 3");
}

}  // namespace
}  // namespace kestrovan
