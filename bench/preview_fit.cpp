// Fitting a 40-character one-line title into a 200 x 60 preview box, its two-line variants tried:
// done once per layout of a preview. Median of rounds.
#include "app/widgets/inspector/text_anim_previews.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/offscreen_widgets_app.h"

#include <QApplication>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    bench::OffscreenWidgetsApp app(argc, argv);
    // Each round a different title, so the painter's layout cache does not answer for the fitting.
    const auto title = [](int round) {
        return defaultTextOverlay().copyWith({.content = QStringLiteral("Sunrise laps on the northern ridge %1").arg(round, 5, 10, QLatin1Char('0'))});
    };
    TextOverlayData shown = widestTextVariant(title(0), QSizeF(200, 60));
    std::vector<double> samples;
    for (int round = 1; round <= 200; ++round) {
        const TextOverlayData data = title(round);
        samples.push_back(bench::timeNs([&] { shown = widestTextVariant(data, QSizeF(200, 60)); }) / 1000);
    }
    std::printf("shown as: %s\n", qPrintable(QString(shown.content).replace('\n', " / ")));
    bench::printFigure("preview_fit", bench::median(samples), "us per fit");
    return 0;
}
