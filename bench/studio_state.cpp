// What a drag costs in the studio state: one setOverlayGeometry per pointer move, and the report at
// the end of a gesture with the common and overlay properties.
#include "app/analytics/desktop_analytics.h"
#include "app/state/studio_state.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>

using namespace kestrovan;

namespace {

// Takes each event like the real service does up to the queue, then drops it so memory stays flat.
class DroppingAnalytics final : public DesktopAnalytics {
public:
    void track(const QString& name, const AnalyticsProperties& properties) override {
        tracked += int(properties.entries().size()) + int(name.size() > 0);
    }
    int tracked = 0;
};

}  // namespace

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    DroppingAnalytics analytics;
    StudioState studio(&analytics);
    studio.moveOverlayToVideo(QStringLiteral("airspeed"), QPointF(0.5, 0.5));
    studio.moveOverlayToVideo(QStringLiteral("dirtbikeCompass"), QPointF(0.3, 0.3));

    constexpr int moves = 100000;
    const QString id = QStringLiteral("airspeed");
    const double geometryNs = bench::timeNs([&] {
        for (int i = 0; i < moves; ++i) {
            const double t = (i % 1000) / 1000.0;
            studio.setOverlayGeometry(id, QPointF(t, 1 - t), QSizeF(0.2 + t * 0.1, 0.25));
        }
    });

    constexpr int reports = 20000;
    const double trackNs = bench::timeNs([&] {
        for (int i = 0; i < reports; ++i) {
            studio.trackOverlayEvent(QStringLiteral("overlay_moved"), id);
        }
    });
    if (analytics.tracked == 0) return 1;

    std::printf("setOverlayGeometry over %d calls: %.1f ns per call\n", moves, geometryNs / moves);
    std::printf("trackOverlayEvent with the common properties: %.3f us per call\n", trackNs / reports / 1000.0);
    bench::printFigure("studio_state_track_overlay_event", trackNs / reports / 1000.0, "us");
    bench::printFigure("studio_state", geometryNs / moves, "ns");
    return 0;
}
