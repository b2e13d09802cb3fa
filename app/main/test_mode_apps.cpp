/*
 * Shows the settings of a command-line test as a plain page with a title and one text line per
 * group of settings. The three derived constructors format their options into these lines and hand
 * them to the common base, which stores the text and paints it on demand. The text is fixed at
 * construction.
 */
#include "app/main/test_mode_apps.h"

#include "app/util/design_font.h"
#include "app/util/enum_text.h"

#include <QPainter>

namespace kestrovan {
namespace {

QString yesNo(bool value) { return value ? QStringLiteral("yes") : QStringLiteral("no"); }

}  // namespace

// The title doubles as the object name, so the page can be found with findChild.
TestModeApp::TestModeApp(const QString& title, const QStringList& lines, QWidget* parent)
    : QWidget(parent), title_(title), lines_(lines) {
    setObjectName(title);
}

void TestModeApp::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0x07, 0x0B, 0x14));
    painter.setPen(QColor(0xE2, 0xE8, 0xF0));
    painter.setFont(designFont(14, QFont::DemiBold, painter.font()));
    // The text starts 16 pixels from the left, and taking 32 off the width leaves the same margin
    // on the right.
    painter.drawText(QRect(16, 12, width() - 32, 28), Qt::AlignLeft | Qt::AlignVCenter, title_);
    painter.setFont(designFont(10, QFont::Normal, painter.font()));
    painter.setPen(QColor(0x94, 0xA3, 0xB8));
    // The title's box spans 12 to 40, which leaves a gap of 8. Four lines then start at 48, 66, 84
    // and 102; the text isn't wrapped or scrolled.
    int y = 48;
    for (const QString& line : lines_) {
        painter.drawText(QRect(16, y, width() - 32, 18), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += 18;
    }
}

// The base class is initialised before the members, so the lines are formatted from `o` before it
// is moved into `options`. The other two constructors depend on the same order.
NativeExportSmokeApp::NativeExportSmokeApp(NativeExportSmokeOptions o, QWidget* parent)
    : TestModeApp(QStringLiteral("Native export test"),
                  {QStringLiteral("Source: %1 (%2)").arg(o.sourcePath, enumText(o.sourceKind)),
                   QStringLiteral("Output: %1").arg(o.outputPath),
                   QStringLiteral("From %1 ms for %2 ms, %3 x %4 at %5 fps")
                       .arg(o.sourceInMs).arg(o.durationMs).arg(o.width).arg(o.height).arg(o.fps),
                   QStringLiteral("Yaw %1, pitch %2, field of view %3").arg(o.yawDeg).arg(o.pitchDeg).arg(o.fovDeg)},
                  parent),
      options(std::move(o)) {}

// The transition is printed even when blending is off, so the page shows the option as it was
// passed.
CompositionSmokeApp::CompositionSmokeApp(CompositionSmokeOptions o, QWidget* parent)
    : TestModeApp(QStringLiteral("Composition test"),
                  {QStringLiteral("Sources: %1").arg(o.sourcePaths.join(QStringLiteral(", "))),
                   QStringLiteral("%1 s per clip, %2 passes").arg(o.clipSeconds).arg(o.repeats),
                   QStringLiteral("Blend: %1 (%2), stacked: %3").arg(yesNo(o.blend), enumText(o.transition), yesNo(o.stack)),
                   QStringLiteral("Seek stress cycles: %1").arg(o.seekStressCycles)},
                  parent),
      options(std::move(o)) {}

// A missing second path reads "none", while its mode is still printed beside it.
NativePreviewSmokeApp::NativePreviewSmokeApp(NativePreviewSmokeOptions o, QWidget* parent)
    : TestModeApp(QStringLiteral("Native preview test"),
                  {QStringLiteral("Primary: %1 (%2) at %3 ms").arg(o.primaryPath, enumText(o.primaryMode)).arg(o.primaryMs),
                   QStringLiteral("Second: %1 (%2)").arg(o.secondPath.value_or(QStringLiteral("none")), enumText(o.secondMode)),
                   QStringLiteral("GPU surface: %1, animated viewport: %2").arg(yesNo(o.gpuSurface), yesNo(o.animateViewport)),
                   QStringLiteral("Play %1 ms, hold %2 ms").arg(o.playMs).arg(o.holdMs)},
                  parent),
      options(std::move(o)) {}

}  // namespace kestrovan
