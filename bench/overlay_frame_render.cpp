// Overlay frame rendering: three gauges and a classic title on a 1920 × 1080 output, painted into
// the overlay region (gauges in a bottom band) and into the full frame. The gauge painters are not
// built yet, so stand-ins draw comparable content: a dial with 60 anti-aliased ticks, numerals, an
// arc, a needle and a readout. The title is the real classic title painter.
#include "app/export/composite_overlay_frame.h"
#include "app/overlays/text_overlay_painter.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QPainterPath>
#include <QProcess>

#include <qcoro/qcorotask.h>

#include <cmath>
#include <deque>

namespace kestrovan {
namespace {

// Measures how fast overlay frames are painted, once into a bottom band and once into the whole
// output. For each frame number, frameLayouts places three gauges and a title, and benchPainter
// supplies the painter for each overlay request. The measure function first paints frames one
// after another for the cost per frame, then keeps three renders in flight for the throughput. The
// main function runs both variants, adds a plain libx264 encode for scale, and reports the band's
// throughput as the benchmark's figure.
class StandInGauge final : public CanvasPainter {
public:
    explicit StandInGauge(double value) : value_(value) {}
    void paint(QPainter& p, QSizeF size) const override {
        const double r = std::min(size.width(), size.height()) / 2;
        p.save();
        // The origin moves to the centre, so the dial below is drawn in fractions of the radius r;
        // restore() brings back top-left coordinates for the readout.
        p.translate(size.width() / 2, size.height() / 2);
        QRadialGradient face(QPointF(0, 0), r);
        face.setColorAt(0, QColor(40, 44, 52, 230));
        face.setColorAt(1, QColor(10, 12, 16, 200));
        p.setBrush(face);
        p.setPen(QPen(QColor(200, 200, 210), r * 0.03));
        p.drawEllipse(QPointF(0, 0), r * 0.96, r * 0.96);
        for (int i = 0; i < 60; ++i) {
            const double a = (i / 60.0) * 2 * M_PI;
            // Every fifth of the 60 ticks starts nearer the centre and is thicker, which gives
            // twelve major ticks 30° apart.
            const double inner = i % 5 == 0 ? 0.78 : 0.86;
            p.setPen(QPen(Qt::white, i % 5 == 0 ? r * 0.025 : r * 0.01, Qt::SolidLine, Qt::RoundCap));
            p.drawLine(QPointF(std::cos(a) * r * inner, std::sin(a) * r * inner), QPointF(std::cos(a) * r * 0.92, std::sin(a) * r * 0.92));
        }
        QFont font(QStringLiteral("DejaVu Sans"));
        font.setPixelSize(int(r * 0.12));
        p.setFont(font);
        for (int i = 0; i < 12; ++i) {
            // The quarter turn back puts 0 at the top. With y pointing down, growing angles run
            // clockwise, so i = 3 lands on the right and reads 60.
            const double a = (i / 12.0) * 2 * M_PI - M_PI / 2;
            p.drawText(QRectF(std::cos(a) * r * 0.62 - r * 0.15, std::sin(a) * r * 0.62 - r * 0.08, r * 0.3, r * 0.16), Qt::AlignCenter,
                       QString::number(i * 20));
        }
        p.setPen(QPen(QColor(255, 140, 0, 200), r * 0.06, Qt::SolidLine, Qt::FlatCap));
        // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock. The
        // arc starts at the top (90 × 16), and the negative span runs clockwise: a value of 50
        // spans -800, or 50°.
        p.drawArc(QRectF(-r * 0.7, -r * 0.7, r * 1.4, r * 1.4), 90 * 16, int(-value_ * 16));
        // QPainter's rotation is clockwise for positive angles, so the needle, drawn pointing up,
        // ends where the arc ends.
        p.rotate(value_);
        QPainterPath needle;
        needle.moveTo(0, -r * 0.85);
        needle.lineTo(r * 0.04, 0);
        needle.lineTo(-r * 0.04, 0);
        needle.closeSubpath();
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(255, 60, 40));
        p.drawPath(needle);
        p.restore();
        font.setPixelSize(int(r * 0.2));
        font.setBold(true);
        p.setFont(font);
        p.setPen(Qt::white);
        p.drawText(QRectF(0, size.height() * 0.62, size.width(), r * 0.3), Qt::AlignCenter, QString::number(value_, 'f', 1));
    }
    // Answers yes even for a gauge with the same value.
    bool shouldRepaint(const CanvasPainter&) const override { return true; }

private:
    double value_;
};

// Adapts TextOverlayPainter to the CanvasPainter interface, so benchPainter can return titles and
// gauges through one pointer type.
class TitlePainter final : public CanvasPainter {
public:
    explicit TitlePainter(TextOverlayPainter painter) : painter_(std::move(painter)) {}
    void paint(QPainter& p, QSizeF size) const override { painter_.paint(p, size); }
    bool shouldRepaint(const CanvasPainter&) const override { return true; }

private:
    TextOverlayPainter painter_;
};

std::unique_ptr<CanvasPainter> benchPainter(const OverlayPainterRequest& in) {
    if (in.overlayId == QLatin1String("textOverlay")) {
        return std::make_unique<TitlePainter>(TextOverlayPainter(in.textData.value_or(TextOverlayData()),
                                                                 in.textTiming.value_or(TextClipTiming{1000, 3000}),
                                                                 in.referenceHeight.value_or(200)));
    }
    return std::make_unique<StandInGauge>(in.stopwatchTimeMs.value_or(0) * 0.05);
}

CompositeOverlayLayout layout(const char* id, double x, double y, double w, double h, double frameMs) {
    CompositeOverlayLayout l;
    l.overlayId = QString::fromLatin1(id);
    l.x = x;
    l.y = y;
    l.width = w;
    l.height = h;
    l.clipLocalMs = frameMs;
    return l;
}

// Describes one frame at 30 fps, so frame 30 is at 1,000 ms. Only the times change from frame to
// frame, never the boxes. The title sits at y 820 beside the gauges for the band, and at y 80 for
// the full frame, which spreads content over the height.
std::vector<CompositeOverlayLayout> frameLayouts(int frame, bool fullFrame) {
    const double ms = frame * 1000.0 / 30;
    std::vector<CompositeOverlayLayout> layouts{layout("airspeed", 60, 780, 260, 260, ms), layout("altitude", 360, 780, 260, 260, ms),
                                                layout("heading", 1600, 780, 260, 260, ms)};
    CompositeOverlayLayout title = layout("textOverlay", 700, fullFrame ? 80 : 820, 520, 200, ms);
    title.text = TextOverlayData();
    title.textTiming = TextClipTiming{std::fmod(ms, 4000), 4000};
    title.textReferenceHeight = 1080;
    layouts.push_back(title);
    return layouts;
}

struct Figures {
    double msPerFrame = 0;
    double framesPerSecond = 0;
    // Size of the last frame painted in the one-by-one pass.
    qsizetype bytesPerFrame = 0;
};

Figures measure(bool fullFrame) {
    // The band is computed from frame 0 alone, which is enough because the boxes stay put in later
    // frames.
    OverlayFramePainter painter(AviationOverlaySettings::defaults(),
                                fullFrame ? OverlayRegion{0, 0, 1920, 1080} : overlayRegionFor(frameLayouts(0, false), 1080, 1920),
                                QString(), benchPainter);
    TimelineCompositeFrame inputs;
    Figures figures;
    const int frames = 120;  // a 4 s title: in, hold and out
    for (int i = 0; i < 5; ++i) {  // warm the font and glyph caches
        inputs.layouts = frameLayouts(i, fullFrame);
        paintCompositeOverlayFrame(painter, inputs);
    }
    double totalNs = 0;
    for (int i = 0; i < frames; ++i) {
        // Layouts are built outside the timed call, so msPerFrame covers painting only.
        inputs.layouts = frameLayouts(i, fullFrame);
        totalNs += bench::timeNs([&] { figures.bytesPerFrame = paintCompositeOverlayFrame(painter, inputs).size(); });
    }
    figures.msPerFrame = totalNs / frames / 1e6;

    // Three frames in flight, handed over in order, as the encoders ask for them.
    QElapsedTimer timer;
    timer.start();
    // The coroutine uses this function's locals by reference, so it has to finish before measure
    // returns; waitFor below ensures that.
    auto run = [&]() -> QCoro::Task<void> {
        std::deque<QCoro::Task<QByteArray>> inFlight;
        int next = 0, done = 0;
        while (done < frames) {
            // Tops the queue up to three renders. Frames 0, 1 and 2 start at once, and frame 3
            // starts when frame 0 has been taken.
            while (inFlight.size() < 3 && next < frames) {
                TimelineCompositeFrame frame = inputs;
                frame.layouts = frameLayouts(next++, fullFrame);
                inFlight.push_back(renderCompositeOverlayFrame(painter, std::move(frame)));
            }
            // Waits for the oldest render even if a later one is ready, which keeps the output in
            // frame order.
            co_await std::move(inFlight.front());
            inFlight.pop_front();
            ++done;
        }
    };
    QCoro::waitFor(run());
    figures.framesPerSecond = frames / (timer.nsecsElapsed() / 1e9);
    return figures;
}

// Frames per second of a bare libx264 "faster" encode of 1080p30, for comparison.
double libx264Fps() {
    QElapsedTimer timer;
    timer.start();
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=30",
                                            "-frames:v", "150", "-c:v", "libx264", "-preset", "faster", "-pix_fmt", "yuv420p", "-f",
                                            "null", "-"});
    // A run that fails to start, exceeds five minutes or exits with an error counts as 0 frames
    // per second.
    if (!ffmpeg.waitForFinished(300000) || ffmpeg.exitCode() != 0) return 0;
    // The time includes starting the ffmpeg process.
    return 150 / (timer.nsecsElapsed() / 1e9);
}

}  // namespace
}  // namespace kestrovan

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    // Fonts and the event loop used by waitFor need the application object first.
    QApplication app(argc, argv);
    using namespace kestrovan;
    const Figures band = measure(false);
    const Figures full = measure(true);
    std::printf("region (bottom band): %.2f ms/frame on one thread, %.1f frames/s with 3 in flight, %lld bytes/frame\n",
                band.msPerFrame, band.framesPerSecond, static_cast<long long>(band.bytesPerFrame));
    std::printf("full frame:           %.2f ms/frame on one thread, %.1f frames/s with 3 in flight, %lld bytes/frame\n",
                full.msPerFrame, full.framesPerSecond, static_cast<long long>(full.bytesPerFrame));
    // The encode runs after both measurements, so it doesn't compete with them for the processor.
    std::printf("bare libx264 faster 1080p30 encode: %.1f frames/s\n", libx264Fps());
    bench::printFigure("overlay_frame_render", band.framesPerSecond, "frames/s");
    return 0;
}
