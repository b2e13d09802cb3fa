// The stage and the exported file show the same frame inside a transition: the stage's compositor,
// driven as the render tick drives it, against the export's blend of two halves run by ffmpeg.
#include "app/composition/composition_plan.h"
#include "app/export/composite_filter_graph.h"
#include "app/timeline/timeline_model.h"
#include "host/composition/composition_metal_compositor.h"
#include "host/composition/composition_session.h"
#include "tests/support/fake_program.h"

#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace kestrovan {
namespace {

// These constants are tied together. The window of 1000 ms at 30 frames a second holds 30 frames,
// and several places below use kFps as the number of frames in the window. A longer window would
// need those places changed too.
constexpr int kWidth = 320;
constexpr int kHeight = 180;
constexpr int kFps = 30;
constexpr double kWindowMs = 1000;
constexpr double kCutMs = 500;

// Every frame of a video file as BGRA.
std::vector<BgraFrameBuffer> decodedFrames(const QString& file) {
    QProcess ffmpeg;
    ffmpeg.start(testkit::systemFfmpegPath(), {"-v", "error", "-i", file, "-f", "rawvideo", "-pix_fmt", "bgra", "pipe:1"});
    // The expectations here are not fatal, so a failed or stalled run still returns whatever was
    // read. The caller notices through the number of frames.
    EXPECT_TRUE(ffmpeg.waitForFinished(120000));
    EXPECT_EQ(ffmpeg.exitCode(), 0) << ffmpeg.readAllStandardError().toStdString();
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    // Raw video carries no header or frame marks, so the stream can only be cut up by the known
    // size: 320 * 180 * 4 = 230400 bytes a frame. A file of other dimensions would be sliced in
    // the wrong places.
    const qsizetype frameBytes = qsizetype(kWidth) * kHeight * 4;
    std::vector<BgraFrameBuffer> frames;
    // The bound admits whole frames only. Leftover bytes at the end of the stream are dropped, and
    // empty output gives an empty vector.
    for (qsizetype at = 0; at + frameBytes <= bytes.size(); at += frameBytes) {
        WritableBgraFrameBuffer frame(kWidth, kHeight);
        // Copied row by row through scanLine, 1280 bytes each, so nothing is assumed about how the
        // destination spaces its rows.
        for (int y = 0; y < kHeight; ++y) std::memcpy(frame.scanLine(y), bytes.constData() + at + qsizetype(y) * kWidth * 4, kWidth * 4);
        frames.push_back(std::move(frame).publish());
    }
    return frames;
}

// Peak signal-to-noise ratio in decibels over the three low bytes of each pixel; the top byte is
// not compared. Higher means closer: if every compared byte is off by 1, the mean square error is
// 1 and the result is about 48.1.
double psnr(const BgraFrameBuffer& a, const BgraFrameBuffer& b) {
    double squared = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            const uint32_t p = a.pixel(x, y), q = b.pixel(x, y);
            for (int shift : {0, 8, 16}) {
                // The bytes become signed before the subtraction. Unsigned, 10 - 12 would wrap to
                // a huge number instead of -2.
                const double d = double(int(p >> shift & 0xff) - int(q >> shift & 0xff));
                squared += d * d;
            }
        }
    }
    const double mse = squared / (double(kWidth) * kHeight * 3);
    // Identical frames have no error to divide by, so they get a fixed, finite score well above
    // the threshold of the test.
    return mse <= 0 ? 99 : 10 * std::log10(255.0 * 255.0 / mse);
}

// The source clips are encoded and decoded once for the suite and then shared through static
// pointers. The helpers only read them, so the cases do not affect each other.
class TransitionAgreement : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The directory has to exist before the first encode, and both encodes have to finish
        // before the decodes below. The stage gets its pictures from the same files the export
        // reads, so both sides start from the same pixels.
        work = new QTemporaryDir;
        // The export's two halves: MPEG-TS files of the window's length, the outgoing and the incoming
        // picture, written without loss and without chroma subsampling, so that the blends are all
        // that can differ (not how two converters fill in 4:2:0 colour at the pattern's sharp edges).
        const auto half = [](const char* source, const QString& name) {
            EXPECT_TRUE(testkit::runSystemFfmpeg({"-f", "lavfi", "-i",
                                                  QStringLiteral("%1=s=%2x%3:r=%4:d=1").arg(source).arg(kWidth).arg(kHeight).arg(kFps),
                                                  "-c:v", "libx264", "-qp", "0", "-pix_fmt", "yuv444p", "-f", "mpegts",
                                                  work->filePath(name)}));
        };
        half("testsrc", QStringLiteral("a.ts"));
        half("testsrc2", QStringLiteral("b.ts"));
        outgoing = new std::vector<BgraFrameBuffer>(decodedFrames(work->filePath(QStringLiteral("a.ts"))));
        incoming = new std::vector<BgraFrameBuffer>(decodedFrames(work->filePath(QStringLiteral("b.ts"))));
    }
    static void TearDownTestSuite() {
        delete outgoing;
        delete incoming;
        // Deleting the QTemporaryDir also removes the clips and the exported files inside it.
        delete work;
    }

    // The export's frames of the transition segment, blended as the segment encoder runs it (written
    // in 4:4:4 too).
    static std::vector<BgraFrameBuffer> exported(const TimelineTransition& transition, const QString& name, double cutMs) {
        // The case name becomes the file name, so each case needs its own.
        const QString out = work->filePath(name + QStringLiteral(".ts"));
        // Input order matters: the outgoing clip is input 0 and the incoming one input 1. The
        // label appended to the filter is what -map selects. The -t value is the window length in
        // seconds, written out by hand, and has to follow kWindowMs.
        EXPECT_TRUE(testkit::runSystemFfmpeg(
            {"-i", work->filePath(QStringLiteral("a.ts")), "-i", work->filePath(QStringLiteral("b.ts")), "-filter_complex",
             transitionBlendFilter(transition, 0, cutMs, kWindowMs) + QStringLiteral("[out]"), "-map", "[out]", "-an", "-c:v",
             "libx264", "-qp", "0", "-pix_fmt", "yuv444p", "-r", QString::number(kFps), "-t", "1.000000", "-f", "mpegts", out}));
        return decodedFrames(out);
    }

    // The stage's frame at output frame `frame` of the window, as the render tick composes it.
    static BgraFrameBuffer staged(const TimelineTransition& authored, int frame, double cutMs) {
        CompositionTransition transition;
        transition.transitionId = QStringLiteral("t");
        switch (authored.kind) {
        case TimelineTransitionKind::wipe:
            transition.kind = CompositionTransitionKind::wipe;
            break;
        case TimelineTransitionKind::push:
            transition.kind = CompositionTransitionKind::push;
            break;
        case TimelineTransitionKind::dipToBlack:
            transition.kind = CompositionTransitionKind::dipToBlack;
            break;
        case TimelineTransitionKind::dipToWhite:
            transition.kind = CompositionTransitionKind::dipToWhite;
            break;
        // Any kind not listed above is staged as a cross dissolve, so a new kind needs its own
        // case here before it can be compared.
        default:
            transition.kind = CompositionTransitionKind::crossDissolve;
            break;
        }
        transition.outgoingLayerId = QStringLiteral("a#0");
        transition.incomingLayerId = QStringLiteral("b#0");
        transition.startUs = 0;
        transition.endUs = int64_t(kWindowMs * 1000);
        transition.progress = authored.curve == TimelineTransitionCurve::smoothstep ? CompositionProgressCurve::smoothstep
                                                                                      : CompositionProgressCurve::linear;
        transition.versionedParameters = {{"schemaVersion", 1}};
        // Without an authored direction the key is left out altogether; dereferencing an empty
        // optional would be undefined.
        if (authored.direction) transition.versionedParameters["direction"] = std::string(toName(*authored.direction));
        transition.versionedParameters["softness"] = authored.softness;
        // The plan's own envelope of a dissolve, which the transition's look replaces.
        const double envelope[2] = {1 - frame / double(kFps), frame / double(kFps)};
        // Frame times rarely fall on whole microseconds, so they are rounded: frame 11 is at
        // 366667.
        const int64_t nowUs = std::llround(frame * 1e6 / kFps);
        // The incoming layer as the plan builder makes it for a dip: hidden until the cut.
        CompositionVideoLayer incomingLayer;
        incomingLayer.layerId = QStringLiteral("b#0");
        // With a cut at 350 ms the points are 0.0 at 350000 and 1.0 at 1000000 microseconds.
        incomingLayer.opacity.points = {{int64_t(cutMs * 1000), 0.0}, {int64_t(kWindowMs * 1000), 1.0}};
        const auto outcome = CompositionSession::transitionState(transition, {QStringLiteral("a#0"), QStringLiteral("b#0")}, nowUs,
                                                                 &incomingLayer, kWidth, kHeight);
        std::vector<CompositorLayerInput> layers;
        // Index 0 is the outgoing layer and 1 the incoming one, the same order as the ids passed
        // above, so the outcome's arrays line up. The frame index is not checked here; the test
        // asserts the clip lengths first.
        const BgraFrameBuffer pictures[2] = {(*outgoing)[size_t(frame)], (*incoming)[size_t(frame)]};
        for (int i = 0; i < 2; ++i) {
            const double opacity = authored.kind == TimelineTransitionKind::crossDissolve ? envelope[i] : 1.0;
            // An opacity set by the transition wins. The fallback applies only where the outcome
            // leaves it empty: the envelope for a dissolve, full opacity for the rest.
            layers.push_back({pictures[i], 0, FractionRect{0, 0, 1, 1}, outcome.opacities[size_t(i)].value_or(opacity),
                              outcome.drawOffsets[size_t(i)].first, outcome.drawOffsets[size_t(i)].second});
        }
        // A new compositor for each frame means nothing carries over from the frame before.
        CompositionMetalCompositor compositor;
        WritableBgraFrameBuffer output(kWidth, kHeight);
        EXPECT_TRUE(compositor.composite(layers, output, outcome.state));
        return std::move(output).publish();
    }

    static inline QTemporaryDir* work = nullptr;
    static inline std::vector<BgraFrameBuffer>* outgoing = nullptr;
    static inline std::vector<BgraFrameBuffer>* incoming = nullptr;
};

TEST_F(TransitionAgreement, StageFramesMatchTheExportedFramesInsideEachTransition) {
    // These are fatal because staged() indexes both vectors unchecked; a short clip has to stop
    // the test here.
    ASSERT_EQ(outgoing->size(), size_t(kFps));
    ASSERT_EQ(incoming->size(), size_t(kFps));
    const auto transition = [](TimelineTransitionKind kind, TimelineTransitionCurve curve, double softness,
                               std::optional<TimelineTransitionDirection> direction) {
        TimelineTransition t;
        t.transitionId = QStringLiteral("t");
        t.kind = kind;
        t.curve = curve;
        t.softness = softness;
        t.direction = direction;
        t.durationMs = int(kWindowMs);
        return t;
    };
    const struct Case {
        const char* name;
        TimelineTransition transition;
        // Rows that leave this out get the middle of the window, 500 ms.
        double cutMs = kCutMs;
    } cases[] = {
        {"dissolve", transition(TimelineTransitionKind::crossDissolve, TimelineTransitionCurve::smoothstep, 0.25, std::nullopt)},
        {"linear_dissolve", transition(TimelineTransitionKind::crossDissolve, TimelineTransitionCurve::linear, 0.25, std::nullopt)},
        {"hard_wipe", transition(TimelineTransitionKind::wipe, TimelineTransitionCurve::smoothstep, 0, TimelineTransitionDirection::left)},
        {"soft_wipe", transition(TimelineTransitionKind::wipe, TimelineTransitionCurve::linear, 0.5, TimelineTransitionDirection::down)},
        {"push", transition(TimelineTransitionKind::push, TimelineTransitionCurve::smoothstep, 0.25, TimelineTransitionDirection::left)},
        {"push_up", transition(TimelineTransitionKind::push, TimelineTransitionCurve::linear, 0.25, TimelineTransitionDirection::up)},
        {"dip_to_black", transition(TimelineTransitionKind::dipToBlack, TimelineTransitionCurve::smoothstep, 0.25, std::nullopt)},
        // A window the cut does not halve: the colour is reached at the cut.
        {"dip_to_white", transition(TimelineTransitionKind::dipToWhite, TimelineTransitionCurve::linear, 0.25, std::nullopt), 350},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::vector<BgraFrameBuffer> file = exported(c.transition, QString::fromLatin1(c.name), c.cutMs);
        ASSERT_EQ(file.size(), size_t(kFps));
        // The samples fall at about 133, 367, 500, 633 and 867 ms. Frame 15 lands exactly on the
        // default cut, while for the cut at 350 ms frames 4 and 11 lie on either side of it.
        for (const int frame : {4, 11, 15, 19, 26}) {
            const double agreement = psnr(staged(c.transition, frame, c.cutMs), file[size_t(frame)]);
            // 35 dB allows a mean square error of about 20.6, roughly 4.5 levels a channel. That
            // leaves room for rounding and colour conversion.
            EXPECT_GE(agreement, 35.0) << "frame " << frame;
        }
    }
}

}  // namespace
}  // namespace kestrovan
