// Dual-fisheye reframing against ffmpeg's v360 with a moving view: one 5760 × 2880 dual-fisheye
// picture (two 2880 × 2880 lenses made from the test pattern) to 1920 × 1080, fov 90, pitch 10, yaw
// moving 0.5° every frame, 240 frames, frames in memory on both sides. v360 reads one yuv420p frame
// looped in memory and gets one sendcmd yaw command per frame; its time is ffmpeg's -benchmark rtime.
// Our side is FisheyeReframeRenderer on the two BGRA lens frames on all cores. Also printed: the same
// with a fixed view, single-thread figures and how far the two outputs differ. The last line is our
// frames per second divided by v360's, moving view.
#include "host/native/fisheye_reframe_renderer.h"
#include "host/native/reframe_projection.h"
#include "host/native/reframe_thread_pool.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"
#include "bench/reframe_bench_media.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>

#include <cstdio>
#include <numbers>

namespace kestrovan {
namespace {

constexpr int kFrames = 240;
constexpr int kLens = 2880;
constexpr double kPitch = 10, kFov = 90, kYawStep = 0.5;

QString v360Filter(const QString& input, double yaw) {
    const double vFov = reframeViewParameters({.fovDeg = kFov}, 1920, 1080).vFov * 180 / std::numbers::pi;
    return QStringLiteral("v360=input=%1:output=flat:yaw=%2:pitch=%3:h_fov=%4:v_fov=%5:ih_fov=190:iv_fov=190:w=1920:h=1080:interp=linear")
        .arg(input)
        .arg(yaw, 0, 'f', 2)
        .arg(kPitch, 0, 'f', 2)
        .arg(kFov, 0, 'f', 2)
        .arg(vFov, 0, 'f', 4);
}

// Seconds of ffmpeg's own -benchmark wall time for `frames` frames of the looped picture.
double v360Seconds(const QString& yuvPath, const QString& commandsPath, int frames, bool oneThread) {
    QString graph = QStringLiteral("loop=loop=%1:size=1:start=0,").arg(frames - 1);
    if (!commandsPath.isEmpty()) graph += QStringLiteral("sendcmd=f=%1,").arg(commandsPath);
    graph += v360Filter(QStringLiteral("dfisheye"), 0);
    QStringList arguments{"-benchmark"};
    if (oneThread) arguments << "-filter_threads" << "1" << "-threads" << "1";
    arguments << "-f" << "rawvideo" << "-pix_fmt" << "yuv420p" << "-s" << QStringLiteral("%1x%2").arg(2 * kLens).arg(kLens)
              << "-i" << yuvPath << "-vf" << graph << "-f" << "null" << "-";
    const QByteArray report = bench::runFfmpeg(arguments, false);
    const auto match = QRegularExpression(QStringLiteral("rtime=([0-9.]+)s")).match(QString::fromUtf8(report));
    if (!match.hasMatch()) {
        std::fprintf(stderr, "no benchmark line in ffmpeg's report\n");
        std::exit(1);
    }
    return match.captured(1).toDouble();
}

// Seconds for our renderer over `frames` frames, panning when `moving`.
double ourSeconds(const BgraFrameBuffer& front, const BgraFrameBuffer& back, int frames, bool moving) {
    FisheyeReframeRenderer renderer;
    WritableBgraFrameBuffer out(1920, 1080);
    const FisheyeCalibrationPayload lens{.radiusScale = 0.5, .maxThetaDeg = 95, .seamBlendWidth = 0, .backRotationDeg = 0};
    return bench::timeNs([&] {
               for (int i = 0; i < frames; ++i) {
                   renderer.render(front, back, out, {.yawDeg = moving ? i * kYawStep : 0, .pitchDeg = kPitch, .fovDeg = kFov}, lens);
               }
           }) /
           1e9;
}

}  // namespace
}  // namespace kestrovan

KESTROVAN_BENCH_MAIN(int argc, char** argv) {
    using namespace kestrovan;
    QCoreApplication app(argc, argv);
    QTemporaryDir dir;
    const QString pattern = dir.filePath("pattern.bgra"), lenses = dir.filePath("lenses.bgra"), yuv = dir.filePath("lenses.yuv");
    bench::runFfmpeg({"-f", "lavfi", "-i", "nullsrc=s=4096x2048", "-vf", testkit::kReframePatternFilter, "-frames:v", "1", "-f",
                      "rawvideo", pattern});
    bench::runFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgra", "-s", "4096x2048", "-i", pattern, "-vf",
                      QStringLiteral("v360=input=equirect:output=dfisheye:h_fov=190:v_fov=190:w=%1:h=%2").arg(2 * kLens).arg(kLens),
                      "-pix_fmt", "bgra", "-f", "rawvideo", lenses});
    bench::runFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgra", "-s", QStringLiteral("%1x%2").arg(2 * kLens).arg(kLens), "-i", lenses,
                      "-pix_fmt", "yuv420p", "-f", "rawvideo", yuv});
    // The back lens is the left half of a dfisheye picture, the front lens the right half.
    const BgraFrameBuffer back = testkit::readRawBgraFrame(lenses, 2 * kLens, kLens, 0, kLens);
    const BgraFrameBuffer front = testkit::readRawBgraFrame(lenses, 2 * kLens, kLens, kLens, kLens);

    QFile commands(dir.filePath("yaw.cmd"));
    commands.open(QIODevice::WriteOnly);
    for (int i = 0; i < kFrames; ++i) {
        commands.write(QStringLiteral("%1 v360 yaw %2;\n").arg(i / 25.0, 0, 'f', 3).arg(i * kYawStep, 0, 'f', 2).toUtf8());
    }
    commands.close();

    // Agreement of the two outputs at the first view, both from the same BGRA lens picture.
    bench::runFfmpeg({"-f", "rawvideo", "-pix_fmt", "bgra", "-s", QStringLiteral("%1x%2").arg(2 * kLens).arg(kLens), "-i", lenses,
                      "-vf", v360Filter("dfisheye", 0), "-pix_fmt", "bgra", "-f", "rawvideo", dir.filePath("v360.bgra")});
    const BgraFrameBuffer theirs = testkit::readRawBgraFrame(dir.filePath("v360.bgra"), 1920, 1080);
    WritableBgraFrameBuffer ours(1920, 1080);
    FisheyeReframeRenderer().render(front, back, ours, {.pitchDeg = kPitch, .fovDeg = kFov},
                                    {.radiusScale = 0.5, .maxThetaDeg = 95, .seamBlendWidth = 0, .backRotationDeg = 0});
    std::printf("agreement with v360: mean difference %.3f of 255 per channel\n", bench::meanDifference(ours.view(), theirs.view()));

    ourSeconds(front, back, 10, true);  // warm the pool and the caches
    const double v360Moving = v360Seconds(yuv, commands.fileName(), kFrames, false);
    const double oursMoving = ourSeconds(front, back, kFrames, true);
    const double v360Fixed = v360Seconds(yuv, QString(), kFrames, false);
    const double oursFixed = ourSeconds(front, back, kFrames, false);
    constexpr int kSingleFrames = 24;
    const double v360Single = v360Seconds(yuv, commands.fileName(), kSingleFrames, true);
    setReframeThreadLimit(1);
    const double oursSingle = ourSeconds(front, back, kSingleFrames, true);
    setReframeThreadLimit(0);

    std::printf("threads: %d workers + caller\n", QThread::idealThreadCount());
    std::printf("moving view: ours %.1f frames/s, v360 %.1f frames/s\n", kFrames / oursMoving, kFrames / v360Moving);
    std::printf("fixed view:  ours %.1f frames/s, v360 %.1f frames/s (ratio %.3f)\n", kFrames / oursFixed, kFrames / v360Fixed,
                v360Fixed / oursFixed);
    std::printf("one thread, moving view: ours %.1f frames/s, v360 %.1f frames/s\n", kSingleFrames / oursSingle,
                kSingleFrames / v360Single);
    bench::printFigure("reframe_vs_v360", v360Moving / oursMoving, "ratio");
    return 0;
}
