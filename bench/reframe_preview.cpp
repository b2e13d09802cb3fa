// Reframe time per frame for the previews: the median ms of one 960 × 540 dual-fisheye frame from
// two 2880 × 2880 lenses (the main preview), and the three kernels at 320 × 180, 960 × 540,
// 1920 × 1080 and 3840 × 2160 (dual fisheye from 2880 × 2880 lenses, equirectangular from
// 5760 × 2880, GoPro MAX from two 4096 × 1344 streams). The view pans 0.5° every frame. A line for
// the road the previews take with decoded frames: the same kernels reading yuv420p planes where they
// lie, and the export's 1920 × 1080 yuv420p output. The last line stays the BGRA kernel's figure.
#include "host/native/equirectangular_reframe_renderer.h"
#include "host/native/fisheye_reframe_renderer.h"
#include "host/native/gopro_max_eac_reframe_renderer.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QCoreApplication>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

namespace kestrovan {
namespace {

// A busy picture, so that no two neighbouring reads hit the same cache line by accident of colour.
BgraFrameBuffer patternFrame(int width, int height) {
    WritableBgraFrameBuffer frame(width, height);
    for (int y = 0; y < height; ++y) {
        auto* row = frame.scanLine(y);
        for (int x = 0; x < width; ++x) {
            const uint32_t pixel = bgraPixel(uint8_t(x * 256 / width), uint8_t(y * 256 / height),
                                             uint8_t(128 + 127 * std::sin(x / 23.0) * std::cos(y / 17.0)));
            std::memcpy(row + x * 4, &pixel, 4);
        }
    }
    return std::move(frame).publish();
}

// The same picture as 8-bit BT.709 yuv420p planes, as a decoder leaves them.
class BenchPlanes final : public DecodedYuvPlanes {
public:
    explicit BenchPlanes(const BgraFrameBuffer& picture)
        : width_(picture.width()), height_(picture.height()), luma_(size_t(width_) * height_),
          cb_(size_t(width_ / 2) * (height_ / 2)), cr_(cb_.size()) {
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const uint32_t p = picture.pixel(x, y);
                const double r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
                luma_[size_t(y) * width_ + x] = uint8_t(16 + (0.1826 * r + 0.6142 * g + 0.0620 * b));
                if ((x | y) & 1) continue;
                const size_t c = size_t(y / 2) * (width_ / 2) + x / 2;
                cb_[c] = uint8_t(128 + (-0.1006 * r - 0.3386 * g + 0.4392 * b));
                cr_[c] = uint8_t(128 + (0.4392 * r - 0.3989 * g - 0.0403 * b));
            }
        }
    }
    YuvPixelsView view() const override {
        return {.luma = luma_.data(), .cb = cb_.data(), .cr = cr_.data(), .lumaBytesPerRow = width_,
                .chromaBytesPerRow = width_ / 2, .width = width_, .height = height_,
                .colour = YuvToRgbFactors::of(YuvToRgbFactors::Matrix::bt709, false, 8)};
    }
    bool convertToBgra(const BgraPixelsTarget&) const override { return false; }

private:
    int width_, height_;
    std::vector<uint8_t> luma_, cb_, cr_;
};

BgraFrameBuffer planesFrame(const BgraFrameBuffer& picture) {
    return BgraFrameBuffer::fromDecodedPlanes(std::make_shared<const BenchPlanes>(picture));
}

double medianMs(int width, int height, int frames, const std::function<void(WritableBgraFrameBuffer&, double)>& render) {
    WritableBgraFrameBuffer out(width, height);
    for (int i = 0; i < 3; ++i) render(out, i * 0.5);
    std::vector<double> times;
    for (int i = 0; i < frames; ++i) times.push_back(bench::timeNs([&] { render(out, 30 + i * 0.5); }) / 1e6);
    return bench::median(times);
}

}  // namespace
}  // namespace kestrovan

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    using namespace kestrovan;
    QCoreApplication app(argc, argv);
    const BgraFrameBuffer front = patternFrame(2880, 2880), back = patternFrame(2880, 2880);
    const BgraFrameBuffer equirect = patternFrame(5760, 2880);
    const BgraFrameBuffer top = patternFrame(4096, 1344), bottom = patternFrame(4096, 1344);
    FisheyeReframeRenderer fisheye;
    EquirectangularReframeRenderer equirectangular;
    GoProMaxEacReframeRenderer eac;

    struct Size {
        int width, height, frames;
    };
    const Size sizes[] = {{320, 180, 200}, {960, 540, 200}, {1920, 1080, 60}, {3840, 2160, 20}};
    struct Sources {
        const BgraFrameBuffer &front, &back, &equirect, &top, &bottom;
    };
    // The three kernels at one size; answers the dual-fisheye median.
    const auto measure = [&](const Size& size, const Sources& from, const char* road) {
        const double fisheyeMs = medianMs(size.width, size.height, size.frames, [&](WritableBgraFrameBuffer& out, double yaw) {
            fisheye.render(from.front, from.back, out, {.yawDeg = yaw, .pitchDeg = 10, .fovDeg = 90}, {});
        });
        const double equirectMs = medianMs(size.width, size.height, size.frames, [&](WritableBgraFrameBuffer& out, double yaw) {
            equirectangular.render(from.equirect, out, {.yawDeg = yaw, .pitchDeg = 10, .fovDeg = 90});
        });
        const double eacMs = medianMs(size.width, size.height, size.frames, [&](WritableBgraFrameBuffer& out, double yaw) {
            eac.render(from.top, from.bottom, out, {.yawDeg = yaw, .pitchDeg = 10, .fovDeg = 90});
        });
        std::printf("%4d x %4d%s: dual fisheye %.3f ms, equirectangular %.3f ms, GoPro MAX EAC %.3f ms\n", size.width,
                    size.height, road, fisheyeMs, equirectMs, eacMs);
        return fisheyeMs;
    };
    double preview = 0;
    for (const auto& size : sizes) {
        const double fisheyeMs = measure(size, {front, back, equirect, top, bottom}, "");
        if (size.width == 960) preview = fisheyeMs;
    }
    {
        const BgraFrameBuffer frontPlanes = planesFrame(front), backPlanes = planesFrame(back);
        const BgraFrameBuffer equirectPlanes = planesFrame(equirect);
        const BgraFrameBuffer topPlanes = planesFrame(top), bottomPlanes = planesFrame(bottom);
        for (const auto& size : {sizes[1], sizes[2]})
            measure(size, {frontPlanes, backPlanes, equirectPlanes, topPlanes, bottomPlanes}, " from yuv420p planes");
        std::vector<uint8_t> encoderFrame(size_t(1920 * 1080 * 3 / 2));
        const Yuv420Target target{encoderFrame.data(), encoderFrame.data() + 1920 * 1080,
                                  encoderFrame.data() + 1920 * 1080 * 5 / 4, 1920, 960, 1920, 1080};
        std::vector<double> times;
        for (int i = 0; i < 60; ++i) {
            times.push_back(bench::timeNs([&] {
                fisheye.render(frontPlanes, backPlanes, target, {.yawDeg = i * 0.5, .pitchDeg = 10, .fovDeg = 90}, {});
            }) / 1e6);
        }
        std::printf("1920 x 1080 yuv420p export frame, dual fisheye from planes: %.3f ms\n", bench::median(times));
    }
    // The machine may be shared: the CPU time of the main preview's frames and of 1920 × 1080 EAC
    // frames, over all threads, shows what a frame costs apart from the neighbours' load.
    {
        WritableBgraFrameBuffer out(960, 540);
        constexpr int kFrames = 100;
        const double cpu = bench::cpuMs([&] {
            for (int i = 0; i < kFrames; ++i) fisheye.render(front, back, out, {.yawDeg = i * 0.5, .pitchDeg = 10, .fovDeg = 90}, {});
        });
        std::printf("960 x 540 dual fisheye: %.3f ms of processor time per frame over all threads\n", cpu / kFrames);
        WritableBgraFrameBuffer large(1920, 1080);
        constexpr int kLargeFrames = 30;
        const double eacCpu = bench::cpuMs([&] {
            for (int i = 0; i < kLargeFrames; ++i) eac.render(top, bottom, large, {.yawDeg = i * 0.5, .pitchDeg = 10, .fovDeg = 90});
        });
        std::printf("1920 x 1080 GoPro MAX EAC: %.3f ms of processor time per frame over all threads\n", eacCpu / kLargeFrames);
    }
    bench::printFigure("reframe_preview", preview, "ms");
    return 0;
}
