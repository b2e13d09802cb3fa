// The reframe kernels read decoded camera frames where they lie (4:2:0 planes, turned into colour
// only where sampled) and must show what the whole-frame BGRA conversion shows. Each source kind is
// made by ffmpeg, decoded both ways and reframed both ways; the two views are saved side by side
// under the build folder.

#include "host/native/libav_video_decoder.h"
#include "host/native/reframe_kernels.h"
#include "host/native/reframe_uniforms.h"
#include "tests/support/fake_program.h"

extern "C" {
#include <libswscale/swscale.h>
}

#include <QImage>
#include <QPainter>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace kestrovan {
namespace {

using testkit::runSystemFfmpeg;

struct PictureDifference {
    double meanPerChannel = 0;
    int largest = 0;
    double shareOffByMoreThan8 = 0;  // of the channel values
};

PictureDifference differenceOf(const BgraPixelsView& a, const BgraPixelsView& b) {
    double total = 0;
    int largest = 0;
    qint64 farOff = 0;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            const uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            for (int shift = 0; shift < 24; shift += 8) {
                const int d = std::abs(int((p >> shift) & 0xFF) - int((q >> shift) & 0xFF));
                total += d;
                largest = std::max(largest, d);
                farOff += d > 8;
            }
        }
    }
    const double values = double(a.width) * a.height * 3;
    return {total / values, largest, double(farOff) / values};
}

struct SourceKind {
    const char* name;
    const char* size;
    QStringList encode;  // after the picture filter: pixel format, colour tags, codec
    bool planesRoad;     // whether the kernels read its planes (else it takes the BGRA road)
};

const QString kPicture = QStringLiteral(
    "gradients=s=%1:c0=0xd03020:c1=0x20c040:c2=0x3040e0:c3=0xf0e0a0:nb_colors=4:seed=7:d=1,"
    "drawbox=x=iw/3:y=ih/3:w=iw/4:h=ih/5:color=0x102060:t=fill");

class DecodedPlanesReframeTest : public ::testing::TestWithParam<SourceKind> {
protected:
    QTemporaryDir dir_;
};

BgraFrameBuffer firstFrame(const QString& path, bool planes) {
    auto decoder = LibavVideoDecoder::open(path, 0);
    if (!decoder) return {};
    decoder->setKeepsDecodedPlanes(planes);
    auto frame = decoder->nextFrame();
    return frame ? frame->pixels : BgraFrameBuffer();
}

TEST_P(DecodedPlanesReframeTest, PlanesRoadShowsWhatTheBgraRoadShows) {
    const SourceKind& kind = GetParam();
    ASSERT_TRUE(dir_.isValid());
    const QString path = dir_.filePath(QStringLiteral("source.mkv"));
    QStringList arguments{"-f", "lavfi", "-i", kPicture.arg(QLatin1String(kind.size)), "-frames:v", "1"};
    arguments << kind.encode << path;
    ASSERT_TRUE(runSystemFfmpeg(arguments));

    const BgraFrameBuffer decoded = firstFrame(path, true);
    ASSERT_FALSE(decoded.isNull());
    ASSERT_EQ(decoded.carriesDecodedPlanes(), kind.planesRoad);
    // The BGRA road: the same frame converted whole, as its pixels are made when first asked for
    // (off the planes road the frame is BGRA already and both renders must agree exactly).
    const BgraPixelsView bgraRoad = decoded.view();
    ASSERT_FALSE(bgraRoad.isEmpty());
    ASSERT_EQ(bgraRoad.width, decoded.width());

    const int width = 640, height = 360;
    SphericalViewportPayload view;
    view.yawDeg = 35;
    view.pitchDeg = -12;
    view.fovDeg = 100;
    const auto equirect = equirectangularReframeUniforms(view, width, height);
    WritableBgraFrameBuffer throughPlanes(width, height), throughBgra(width, height);
    withReframeSources(decoded, decoded, [&](const auto& source, const auto&) {
        reframeEquirectangularKernel(source, throughPlanes.target(), equirect);
    });
    reframeEquirectangularKernel(bgraRoad, throughBgra.target(), equirect);
    // The planes road mixes a read's four samples and turns the mix into colour once, as a sampler over
    // the planes would; the BGRA road clips each pixel's colour first. The two differ only where a pixel's
    // luma and its block's chroma lie outside what RGB can show (dark pixels beside saturated ones).
    const auto expectSamePicture = [&kind](const PictureDifference& difference) {
        std::printf("%s: mean difference %.3f, largest %d, off by more than 8: %.4f %%\n", kind.name,
                    difference.meanPerChannel, difference.largest, difference.shareOffByMoreThan8 * 100);
        EXPECT_LE(difference.meanPerChannel, 1.0) << kind.name;
        EXPECT_LE(difference.largest, 24) << kind.name;
        EXPECT_LE(difference.shareOffByMoreThan8, 0.001) << kind.name;
    };
    expectSamePicture(differenceOf(throughPlanes.view(), throughBgra.view()));

    // The same frame as both lenses of a dual-fisheye recording, across the seam.
    const auto fisheye = fisheyeReframeUniforms(view, FisheyeCalibrationPayload{}, true, width, height);
    WritableBgraFrameBuffer lensesPlanes(width, height), lensesBgra(width, height);
    withReframeSources(decoded, decoded, [&](const auto& front, const auto& back) {
        reframeFisheyeKernel(front, back, lensesPlanes.target(), fisheye);
    });
    reframeFisheyeKernel(bgraRoad, bgraRoad, lensesBgra.target(), fisheye);
    expectSamePicture(differenceOf(lensesPlanes.view(), lensesBgra.view()));

    QImage sideBySide(width * 2, height * 2, QImage::Format_RGB32);
    QPainter painter(&sideBySide);
    painter.drawImage(0, 0, std::move(throughPlanes).publish().toOpaqueImage());
    painter.drawImage(width, 0, std::move(throughBgra).publish().toOpaqueImage());
    painter.drawImage(0, height, std::move(lensesPlanes).publish().toOpaqueImage());
    painter.drawImage(width, height, std::move(lensesBgra).publish().toOpaqueImage());
    painter.end();
    sideBySide.save(QStringLiteral(KESTROVAN_BINARY_DIR "/decoded_planes_%1.png").arg(QLatin1String(kind.name)));
}

const QStringList kLossless{"-c:v", "ffv1", "-f", "matroska"};

INSTANTIATE_TEST_SUITE_P(
    SourceKinds, DecodedPlanesReframeTest,
    ::testing::Values(
        SourceKind{"bt709_limited", "1280x640",
                   QStringList{"-vf", "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-colorspace", "bt709",
                               "-color_range", "tv"} + kLossless,
                   true},
        // Unstated: BT.601 at any size, as ffmpeg's own conversions read it.
        SourceKind{"untagged_hd", "1280x640", QStringList{"-vf", "format=yuv420p"} + kLossless, true},
        SourceKind{"bt709_full_range", "1280x640",
                   QStringList{"-vf", "scale=out_color_matrix=bt709:out_range=pc,format=yuv420p", "-colorspace", "bt709",
                               "-color_range", "pc"} + kLossless,
                   true},
        SourceKind{"bt601_limited", "960x480",
                   QStringList{"-vf", "scale=out_color_matrix=bt601,format=yuv420p", "-colorspace", "smpte170m"} + kLossless,
                   true},
        SourceKind{"ten_bit", "1280x640",
                   QStringList{"-vf", "scale=out_color_matrix=bt709,format=yuv420p10le", "-colorspace", "bt709"} + kLossless,
                   true},
        // Outside the planes road: 4:4:4, an odd size, a matrix it does not know.
        SourceKind{"yuv444", "1280x640",
                   QStringList{"-vf", "scale=out_color_matrix=bt709,format=yuv444p", "-colorspace", "bt709"} + kLossless,
                   false},
        SourceKind{"odd_size", "1281x641", QStringList{"-vf", "format=yuv420p"} + kLossless, false},
        SourceKind{"bt2020", "1280x640", QStringList{"-vf", "format=yuv420p", "-colorspace", "bt2020nc"} + kLossless, false}),
    [](const ::testing::TestParamInfo<SourceKind>& info) { return std::string(info.param.name); });

// A BT.709 file shows its colours by its own matrix on both roads of a 360 decoder and on a flat
// decoder's whole frames (the converter's own default is BT.601, which turns a 709 red orange-pink).
TEST(DecodedPlanesColourTest, Bt709ColoursReadByTheirOwnMatrix) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("red.mkv"));
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "color=c=0xff0000:s=1280x720:d=1", "-frames:v", "1", "-vf",
                                 "scale=out_color_matrix=bt709:out_range=tv,format=yuv420p", "-colorspace", "bt709",
                                 "-color_range", "tv", "-c:v", "ffv1", path}));
    const BgraFrameBuffer frame = firstFrame(path, true);
    ASSERT_TRUE(frame.carriesDecodedPlanes());
    for (const bool planes : {false, true}) {
        const uint32_t pixel = planes ? frame.yuvView().pixel(640, 360) : frame.pixel(640, 360);
        EXPECT_GE(int((pixel >> 16) & 0xFF), 250) << planes;
        EXPECT_LE(int((pixel >> 8) & 0xFF), 6) << planes;
        EXPECT_LE(int(pixel & 0xFF), 6) << planes;
    }
    const BgraFrameBuffer flat = firstFrame(path, false);
    ASSERT_FALSE(flat.carriesDecodedPlanes());
    const uint32_t pixel = flat.pixel(640, 360);
    EXPECT_GE(int((pixel >> 16) & 0xFF), 250) << "flat";
    EXPECT_LE(int((pixel >> 8) & 0xFF), 6) << "flat";
    EXPECT_LE(int(pixel & 0xFF), 6) << "flat";
}

// NV12 and P010 lay the same samples out differently: read from either, every pixel is the one
// read from three planes.
TEST(DecodedPlanesColourTest, InterleavedAndWideLayoutsReadTheSameColours) {
    const int width = 64, height = 32;
    std::vector<uint8_t> luma(size_t(width * height)), cb(size_t(width * height / 4)), cr(cb.size());
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = uint8_t(16 + (i * 7) % 220);
    for (size_t i = 0; i < cb.size(); ++i) {
        cb[i] = uint8_t(16 + (i * 13) % 225);
        cr[i] = uint8_t(240 - (i * 5) % 225);
    }
    const YuvToRgbFactors colour = YuvToRgbFactors::of(YuvToRgbFactors::Matrix::bt709, false, 8);
    const YuvPixelsView planar{.luma = luma.data(), .cb = cb.data(), .cr = cr.data(), .lumaBytesPerRow = width,
                               .chromaBytesPerRow = width / 2, .width = width, .height = height, .colour = colour};

    std::vector<uint8_t> nv12Chroma(cb.size() * 2);
    std::vector<uint16_t> p010Luma(luma.size()), p010Chroma(cb.size() * 2);
    for (size_t i = 0; i < cb.size(); ++i) {
        nv12Chroma[2 * i] = cb[i];
        nv12Chroma[2 * i + 1] = cr[i];
        p010Chroma[2 * i] = uint16_t(cb[i] << 2 << 6);
        p010Chroma[2 * i + 1] = uint16_t(cr[i] << 2 << 6);
    }
    for (size_t i = 0; i < luma.size(); ++i) p010Luma[i] = uint16_t(luma[i] << 2 << 6);
    YuvPixelsView nv12 = planar;
    nv12.cb = nv12Chroma.data();
    nv12.cr = nv12Chroma.data() + 1;
    nv12.chromaBytesPerRow = width;
    nv12.chromaStep = 2;
    const auto* p010Bytes = reinterpret_cast<const uchar*>(p010Chroma.data());
    YuvPixelsView p010 = nv12;
    p010.luma = reinterpret_cast<const uchar*>(p010Luma.data());
    p010.cb = p010Bytes;
    p010.cr = p010Bytes + 2;
    p010.lumaBytesPerRow = width * 2;
    p010.chromaBytesPerRow = width * 2;
    p010.wide = true;
    p010.sampleShift = 6;
    p010.colour = YuvToRgbFactors::of(YuvToRgbFactors::Matrix::bt709, false, 10);
    int largestOff = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            ASSERT_EQ(nv12.pixel(x, y), planar.pixel(x, y)) << x << "," << y;
            const uint32_t a = p010.pixel(x, y), b = planar.pixel(x, y);
            for (int shift = 0; shift < 24; shift += 8)
                largestOff = std::max(largestOff, std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)));
        }
    }
    // 10-bit samples that are 8-bit ones times four give the same colours to within rounding.
    EXPECT_LE(largestOff, 1);
}

// The export's 4:2:0 frame written by the kernel is the BGRA view as the encoder's converter would
// take it (BT.601 limited, chroma from 2 × 2 blocks), for each layout of source.
TEST(DecodedPlanesExportTest, KernelWritesTheEncodersFrameAsTheConverterWould) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("source.mkv"));
    ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", kPicture.arg(QStringLiteral("1280x640")), "-frames:v", "1", "-vf",
                                 "scale=out_color_matrix=bt709,format=yuv420p", "-colorspace", "bt709", "-c:v", "ffv1", path}));
    const BgraFrameBuffer decoded = firstFrame(path, true);
    ASSERT_TRUE(decoded.carriesDecodedPlanes());
    const int width = 640, height = 360;
    SphericalViewportPayload view;
    view.yawDeg = -50;
    view.fovDeg = 90;
    const auto uniforms = equirectangularReframeUniforms(view, width, height);

    WritableBgraFrameBuffer bgra(width, height);
    reframeEquirectangularKernel(decoded.yuvView(), bgra.target(), uniforms);
    std::vector<uint8_t> expected(size_t(width * height * 3 / 2)), written(expected.size());
    uint8_t* expectedPlanes[4] = {expected.data(), expected.data() + width * height,
                                  expected.data() + width * height * 5 / 4, nullptr};
    const int strides[4] = {width, width / 2, width / 2, 0};
    SwsContext* converter = sws_getContext(width, height, AV_PIX_FMT_BGRA, width, height, AV_PIX_FMT_YUV420P, SWS_BILINEAR,
                                           nullptr, nullptr, nullptr);
    ASSERT_NE(converter, nullptr);
    const uint8_t* source[4] = {bgra.bits(), nullptr, nullptr, nullptr};
    const int sourceStrides[4] = {int(bgra.bytesPerRow()), 0, 0, 0};
    sws_scale(converter, source, sourceStrides, 0, height, expectedPlanes, strides);
    sws_freeContext(converter);

    const Yuv420Target target{written.data(), written.data() + width * height, written.data() + width * height * 5 / 4,
                              width, width / 2, width, height};
    reframeEquirectangularKernel(decoded.yuvView(), target, uniforms);
    double total = 0;
    int largest = 0;
    for (size_t i = 0; i < written.size(); ++i) {
        const int d = std::abs(int(written[i]) - int(expected[i]));
        total += d;
        largest = std::max(largest, d);
    }
    // The converter's own rounding differs by a level or two; chroma at hard edges by a few more.
    EXPECT_LE(total / double(written.size()), 0.6);
    EXPECT_LE(largest, 8);
}

}  // namespace
}  // namespace kestrovan
