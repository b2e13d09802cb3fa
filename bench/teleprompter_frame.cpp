// One teleprompter frame while a take records: the display moves a 5,000-word script by one tick and
// repaints its viewport, at 340 x 600 offscreen. Median of 600 frames, ms of process CPU time.
// Target: under 4 ms of the 16 ms frame.
#include "app/widgets/stage/teleprompter_display.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QString script;
    for (int i = 0; i < 5000; ++i) script += (i % 12 == 11) ? QStringLiteral("narration\n") : QStringLiteral("narration ");
    qint64 nowUs = 0;
    TeleprompterDisplay display(TeleprompterInputs{});
    display.nowUs = [&] { return nowUs; };
    display.resize(340, 600);
    display.setInputs({.script = script, .wordsPerMinute = 160, .isScrolling = true});
    QImage target(340, 600, QImage::Format_ARGB32_Premultiplied);
    std::vector<double> frames;
    for (int i = 0; i < 600; ++i) {
        frames.push_back(bench::cpuMs([&] {
            nowUs += 16'667 * 50;  // moves through the whole script over the run
            display.onTick();
            display.render(&target, QPoint(), QRegion(display.viewportRect()));
        }));
    }
    std::printf("scroll extent: %.0f px, offset at end: %.0f px\n", display.scrollExtent(), display.scrollOffset());
    bench::printFigure("teleprompter_frame", bench::median(frames), "ms");
    return 0;
}
