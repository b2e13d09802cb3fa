// The reframe kernels against ffmpeg's v360 filter on the same pictures and views: both read the
// nearest source pixel, so their frames agree up to pixels that round the other way.

#include "host/native/equirectangular_reframe_renderer.h"
#include "host/native/fisheye_reframe_renderer.h"
#include "host/native/reframe_projection.h"
#include "tests/support/fake_program.h"
#include "tests/support/raw_bgra_frames.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

namespace kestrovan {
namespace {

using testkit::kReframePatternFilter;
using testkit::readRawBgraFrame;
using testkit::runSystemFfmpeg;

// Both renderers, the v360 w and h options and the raw frame reader share this size, and compare()
// indexes both frames with it, so the two pictures must never differ in size.
constexpr int kOutWidth = 1920, kOutHeight = 1080;

struct Agreement {
    double meanDifference = 0;
    double farOffShare = 0;  // share of channel values off by more than 32
};

// Walks both frames in step and measures the distance of every colour channel. A full frame gives
// 1920 * 1080 * 3 = 6,220,800 values, so the divisions at the end never see a zero count.
Agreement compare(const WritableBgraFrameBuffer& ours, const BgraFrameBuffer& theirs) {
    double total = 0;
    qint64 farOff = 0, count = 0;
    for (int y = 0; y < kOutHeight; ++y) {
        for (int x = 0; x < kOutWidth; ++x) {
            const uint32_t a = ours.view().pixel(x, y), b = theirs.pixel(x, y);
            // Shifts 0, 8 and 16 pick the three colour bytes; the alpha byte at 24 is left out of
            // both figures.
            for (int shift = 0; shift < 24; shift += 8) {
                // Each byte becomes an int before the subtraction, because unsigned 10 - 20 would
                // wrap to a huge number instead of giving a distance of 10.
                const int difference = std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF));
                total += difference;
                // The comparison adds 0 or 1: a difference of 32 still passes, 33 counts as far
                // off.
                farOff += difference > 32;
                ++count;
            }
        }
    }
    return {total / double(count), double(farOff) / double(count)};
}

// Fixed notation with six decimals keeps exponents out of the filter string: -35 becomes
// "-35.000000".
QString angle(double value) { return QString::number(value, 'f', 6); }

// v360's flat output with the kernel's vertical field of view; v360 turns roll the other way.
QString flatOutput(const SphericalViewportPayload& view) {
    // The kernel reports radians and v360 expects degrees. Taking the angle from the kernel keeps
    // both sides on the same vertical field instead of repeating its formula here.
    const double vFovDeg = reframeViewParameters(view, kOutWidth, kOutHeight).vFov * 180 / std::numbers::pi;
    // The five strings fill %1 to %5 in one pass, then each further arg() takes the lowest marker
    // left, so width has to come before height. The second view gives yaw=-120.000000,
    // pitch=-35.000000, roll=-30.000000 and h_fov=110.000000.
    return QStringLiteral("output=flat:yaw=%1:pitch=%2:roll=%3:h_fov=%4:v_fov=%5:w=%6:h=%7:interp=linear")
        .arg(angle(view.yawDeg), angle(view.pitchDeg), angle(-view.rollDeg), angle(view.fovDeg), angle(vFovDeg))
        .arg(kOutWidth)
        .arg(kOutHeight);
}

class ReframeV360AgreementTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        // nullsrc never ends by itself, so -frames:v 1 is what stops the run. A fatal failure in
        // SetUp() also keeps the test body from running without its pattern.
        ASSERT_TRUE(runSystemFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=2048x1024", "-vf", kReframePatternFilter, "-frames:v", "1",
                                     "-f", "rawvideo", path("pattern.bgra")}));
    }

    QString path(const QString& name) const { return dir_.filePath(name); }

    // Raw video has no header, so the input's pixel format and size must be spelled out. The
    // result is read back at the output size, which holds only if the filter ends with the options
    // from flatOutput(). A failed run yields an empty frame, which callers check before comparing.
    BgraFrameBuffer runV360(const QString& input, int width, int height, const QString& filter) const {
        const QString out = path("v360.bgra");
        if (!runSystemFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgra", "-s", QStringLiteral("%1x%2").arg(width).arg(height), "-i",
                              input, "-vf", filter, "-pix_fmt", "bgra", "-f", "rawvideo", out})) {
            return {};
        }
        return readRawBgraFrame(out, kOutWidth, kOutHeight);
    }

    static void expectAgreement(const Agreement& agreement) {
        std::printf("mean difference %.3f, off by more than 32: %.4f %%\n", agreement.meanDifference,
                    agreement.farOffShare * 100);
        // The limits are 0.6 of one level on the 0 to 255 scale and a fraction of 0.001, not a
        // percentage: at most 6,220 of the 6,220,800 values may be far off.
        EXPECT_LT(agreement.meanDifference, 0.6);
        EXPECT_LT(agreement.farOffShare, 0.001);
    }

    QTemporaryDir dir_;
};

// Yaw, pitch, roll and horizontal field of view in degrees. The first view cannot reveal a swapped
// sign, so the other two turn on all three axes, in opposite directions.
const SphericalViewportPayload kViews[] = {
    {0, 0, 0, 90},
    {-120, -35, 30, 110},
    {45, 20, -10, 60},
};

TEST_F(ReframeV360AgreementTest, EquirectangularMatchesV360) {
    const BgraFrameBuffer pattern = readRawBgraFrame(path("pattern.bgra"), 2048, 1024);
    ASSERT_FALSE(pattern.isNull());
    for (const auto& view : kViews) {
        SCOPED_TRACE(testing::Message() << view.yawDeg << "/" << view.pitchDeg << "/" << view.rollDeg << "/" << view.fovDeg);
        WritableBgraFrameBuffer ours(kOutWidth, kOutHeight);
        EquirectangularReframeRenderer renderer;
        ASSERT_TRUE(renderer.render(pattern, ours, view));
        const BgraFrameBuffer theirs = runV360(path("pattern.bgra"), 2048, 1024, "v360=input=equirect:" + flatOutput(view));
        ASSERT_FALSE(theirs.isNull());
        expectAgreement(compare(ours, theirs));
    }
}

// A dfisheye frame holds the back lens in its left half and the front lens in its right half.
TEST_F(ReframeV360AgreementTest, DualFisheyeMatchesV360ForAnyCalibration) {
    ASSERT_TRUE(runSystemFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgra", "-s", "2048x1024", "-i", path("pattern.bgra"), "-vf",
                                 "v360=input=equirect:output=dfisheye:h_fov=190:v_fov=190:w=2048:h=1024:interp=linear",
                                 "-pix_fmt", "bgra", "-f", "rawvideo", path("lenses.bgra")}));
    // The last two arguments select a half by its first column and width, giving two 1024x1024
    // lens pictures.
    const BgraFrameBuffer back = readRawBgraFrame(path("lenses.bgra"), 2048, 1024, 0, 1024);
    const BgraFrameBuffer front = readRawBgraFrame(path("lenses.bgra"), 2048, 1024, 1024, 1024);
    ASSERT_FALSE(front.isNull());

    struct Lens {
        double radiusScale, maxThetaDeg;
    };
    const Lens lenses[] = {{0.5, 95}, {0.529, 102}};
    for (const auto& lens : lenses) {
        // v360 spreads its field of view over the whole lens frame; ours spreads maxTheta over radiusScale of it.
        const double inputFov = lens.maxThetaDeg / lens.radiusScale;
        for (const auto& view : kViews) {
            SCOPED_TRACE(testing::Message() << lens.radiusScale << " " << view.yawDeg << "/" << view.pitchDeg << "/"
                                            << view.rollDeg << "/" << view.fovDeg);
            WritableBgraFrameBuffer ours(kOutWidth, kOutHeight);
            FisheyeReframeRenderer renderer;
            // Blending and the back lens turn are off because the v360 options below ask for
            // neither.
            ASSERT_TRUE(renderer.render(front, back, ours, view,
                                        {.radiusScale = lens.radiusScale, .maxThetaDeg = lens.maxThetaDeg,
                                         .seamBlendWidth = 0, .backRotationDeg = 0}));
            // %1 stands twice, so one arg() sets both input fields of view.
            const BgraFrameBuffer theirs =
                runV360(path("lenses.bgra"), 2048, 1024,
                        QStringLiteral("v360=input=dfisheye:ih_fov=%1:iv_fov=%1:").arg(angle(inputFov)) + flatOutput(view));
            ASSERT_FALSE(theirs.isNull());
            expectAgreement(compare(ours, theirs));
        }
    }
}

}  // namespace
}  // namespace kestrovan
