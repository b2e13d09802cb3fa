// One audio render callback of 2,048 frames mixing two audible layers (opacity envelopes, edge fades,
// normalisation), the providers' queues kept full between calls. Median wall time over many calls.

#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "host/composition/audio_master_clock_renderer.h"

#include <QCoreApplication>
#include <QThread>

#include <cmath>
#include <cstdio>

namespace kestrovan {
namespace {

// An endless tone decoded in blocks of 1,024 frames.
class ToneReader : public PcmReader {
public:
    explicit ToneReader(int64_t firstFrame) : frame_(firstFrame) {}
    // Never returns an empty optional, so the sound does not run out. A block is 2,048 floats:
    // 1,024 frames with the same sample left and right. 0.0576 radians a frame is about 440 Hz at
    // 48 kHz.
    std::optional<std::vector<float>> nextBlock() override {
        std::vector<float> block(2048);
        for (int i = 0; i < 1024; ++i, ++frame_) block[size_t(2 * i)] = block[size_t(2 * i + 1)] = float(0.2 * std::sin(frame_ * 0.0576));
        return block;
    }

private:
    // Carries on from block to block, which keeps the wave free of jumps.
    int64_t frame_;
};

// Reports a successful start but drops the render function, so no device thread pulls sound and
// the loop below is the one caller of render().
class PulledOutput : public AudioOutput {
public:
    double preferredSampleRate() override { return 48'000; }
    bool start(double, RenderFunction, QString*) override { return true; }
    void stop() override {}
    void setVolume(float) override {}
    float volume() const override { return 1; }
};

}  // namespace
}  // namespace kestrovan

// Builds a plan of two layers that overlap for its whole length, fills the queues, then calls
// render() by hand and times each call.
KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    using namespace kestrovan;
    QCoreApplication app(argc, argv);
    CompositionPlan plan;
    for (const QString id : {QString("a"), QString("b")}) {
        CompositionSourceDescriptor source;
        source.sourceId = id;
        source.filePath = "/bench/" + id + ".mp4";
        source.sourceKind = CompositionSourceKind::flat;
        source.available = true;
        plan.sources.push_back(source);
    }
    CompositionSegment segment{0, 600'000'000, {}};
    for (const QString id : {QString("a"), QString("b")}) {
        CompositionVideoLayer layer;
        layer.layerId = id + "#0";
        layer.sourceId = id;
        // Ten minutes in microseconds. The 3,000 calls of 2,048 frames use up 128 s at 48 kHz, so
        // the layers stay audible to the end of the run.
        layer.timelineEndUs = 600'000'000;
        layer.sourceEndUs = 600'000'000;
        // Two different values keep the envelope from being a constant gain.
        layer.opacity.points = {{0, 0.2}, {600'000'000, 1.0}};
        segment.videoLayers.push_back(layer);
    }
    plan.segments.push_back(segment);
    plan.timelineEndUs = 600'000'000;

    AudioMasterClockRenderer::Options options;
    options.output = std::make_unique<PulledOutput>();
    options.providerOptions = [](const QString&, const QString&) {
        AudioPcmProvider::Options provider;
        provider.opener = [](int64_t startUs, double rate) {
            PcmReaderOpening opening;
            opening.status = PcmReaderOpening::Status::ready;
            // Turns a start time into a frame number: 2,000,000 us at 48,000 Hz is frame 96,000.
            opening.reader = std::make_unique<ToneReader>(std::llround(double(startUs) * rate / 1e6));
            return opening;
        };
        return provider;
    };
    AudioMasterClockRenderer renderer(plan, std::move(options));
    // Waits until each provider holds 4,096 frames, enough for two callbacks. After 1,000 naps of
    // 200 us it goes on regardless; the underrun count printed at the end shows whether sound was
    // short.
    const auto fed = [&] {
        for (const auto& provider : renderer.providers()) {
            for (int i = 0; i < 1000 && provider->queuedFrames() < 4096; ++i) QThread::usleep(200);
        }
    };
    // Cursors are set and queues filled before play(), so the first callback has sound to mix.
    for (const auto& provider : renderer.providers()) provider->ensureCursor(0, true);
    fed();
    renderer.play(0, 1.0);
    std::vector<float> left(2048), right(2048);
    std::vector<double> times;
    for (int i = 0; i < 3000; ++i) {
        // Refilling is outside the timed call, so waiting for the decoders is not counted.
        fed();
        const double us = bench::timeNs([&] { renderer.render(2048, left.data(), right.data()); }) / 1e3;
        // The first 50 calls are warm-up, which leaves 2,950 times for the median.
        if (i >= 50) times.push_back(us);
    }
    std::printf("2,048 frames, two audible layers at 48 kHz: median %.2f us, underrun frames %lld\n", bench::median(times),
                static_cast<long long>(renderer.underrunFrames()));
    renderer.stop();
    bench::printFigure("audio_mix", bench::median(times), "us");
    return 0;
}
