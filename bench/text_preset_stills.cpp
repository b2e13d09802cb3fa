// The Text panel's fifteen preset stills after the panel changed width: each refits its title to
// its new tile and paints its picture again. CPU time of the process, median of rounds.
#include "app/widgets/inspector/text_preset_collection.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/offscreen_widgets_app.h"

#include <QApplication>
#include <QImage>
#include <QPainter>

using namespace kestrovan;

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    bench::OffscreenWidgetsApp app(argc, argv);
    TextPresetCollection collection;
    collection.resize(320, 900);
    collection.show();
    QImage target(200, 240, QImage::Format_ARGB32_Premultiplied);
    int width = 320;
    const auto resizeAndPaint = [&] {
        width = width == 320 ? 300 : 320;  // every round is a new tile size
        collection.resize(width, 900);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        for (PresetTile* tile : collection.tiles()) {
            QPainter painter(&target);
            tile->still()->render(&painter);
        }
    };
    resizeAndPaint();  // fonts registered and laid out once, as in a running editor
    resizeAndPaint();
    std::vector<double> samples;
    for (int round = 0; round < 20; ++round) samples.push_back(bench::cpuMs(resizeAndPaint));
    bench::printFigure("text_preset_stills", bench::median(samples), "ms to refit and paint the 15 preset stills after a resize");
    return 0;
}
