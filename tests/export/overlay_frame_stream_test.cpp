// The overlay stream against ffmpeg itself: the timed stream, with repeated frames left out, must lay
// every overlay picture over exactly the video frames a constant-rate stream of all the frames did.
#include "app/export/composite_export.h"
#include "app/export/composite_filter_graph.h"
#include "app/export/overlay_frame_stream.h"
#include "tests/support/await_task.h"
#include "tests/support/export_harness.h"
#include "tests/support/fake_program.h"
#include "tests/support/temp_dir.h"

#include <QFile>

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

struct FrameStreamCase {
    const char* name;
    const char* videoRate;  // the source's own rate, which may drift from the export's
    int fps;
    int frames;
    int holdFrames;  // each picture stands this many frames
    OverlayFrameFormat format;
    int videoFrames = 0;  // where the video ends before the overlays; 0: it lasts
};

// Picture `frame` of a case: the same for each run of holdFrames frames, different from the next run.
QByteArray picture(const FrameStreamCase& c, const OverlayStreamShape& shape, int frame) {
    const int run = frame / c.holdFrames;
    QByteArray bytes(shape.frameBytes(), '\0');
    for (qsizetype i = 0; i < bytes.size(); ++i) bytes[i] = char((run * 37 + (i % 7) * 11) & 0xFF);
    if (shape.format == OverlayFrameFormat::yuva420p) {
        // Alpha (the last plane) at full, so the picture shows as it is.
        const qsizetype pixels = qsizetype(shape.width) * shape.height;
        for (qsizetype i = bytes.size() - pixels; i < bytes.size(); ++i) bytes[i] = char(0xFF);
    } else {
        for (qsizetype i = 3; i < bytes.size(); i += 4) bytes[i] = char(0xFF);
    }
    return bytes;
}

// The export's own graph for the stream; the constant-rate stream went straight into the overlay.
QString graph(const FrameStreamCase& c, const OverlayAtlas& atlas, bool streamed) {
    const QString base = QStringLiteral("[0:v]setpts=PTS-STARTPTS[base];");
    if (streamed) return overlayCompositeGraph(base, OverlayAtlas(atlas.parts.front().target), c.fps);
    return base + QStringLiteral("[base][1:v]overlay=x=2:y=2:format=yuv420[out]");
}

QStringList outputArguments(const FrameStreamCase& c, const QString& graph, const QString& out) {
    return {"-filter_complex", graph, "-map", "[out]", "-r", QString::number(c.fps), "-frames:v", QString::number(c.frames),
            "-f", "framemd5", out};
}

QStringList videoInput(const FrameStreamCase& c) {
    QString source = QStringLiteral("testsrc=size=32x24:rate=%1").arg(QString::fromLatin1(c.videoRate));
    if (c.videoFrames > 0) source += QStringLiteral(",trim=end_frame=%1").arg(c.videoFrames);
    return {"-y", "-f", "lavfi", "-i", source};
}

// The picture checksums of each output frame, without the header lines.
QStringList checksums(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty() && !line.startsWith('#')) lines << QString::fromLatin1(line);
    }
    return lines;
}

class OverlayStreamTiming : public ::testing::TestWithParam<FrameStreamCase> {};

TEST_P(OverlayStreamTiming, LaysEachPictureOverTheFramesAConstantRateStreamDid) {
    const FrameStreamCase& c = GetParam();
    testkit::ScopedSupportDir support;
    testkit::ExportHarness run;
    OverlayAtlas atlas(OverlayRegion{2, 2, 6, 4});
    if (c.format == OverlayFrameFormat::straightRgba) {
        // Two parts off the chroma grid go as RGBA.
        atlas.parts = {{OverlayRegion{2, 2, 6, 1}, 0}, {OverlayRegion{2, 3, 6, 3}, 1}};
    }
    ASSERT_EQ(atlas.pipeFormat(), c.format);
    const OverlayStreamShape shape = OverlayStreamShape::of(atlas, c.fps);

    // Every frame at the constant rate, as raw pictures from a file.
    QFile raw(support.filePath(QStringLiteral("frames.raw")));
    ASSERT_TRUE(raw.open(QIODevice::WriteOnly));
    for (int frame = 0; frame < c.frames; ++frame) raw.write(picture(c, shape, frame));
    raw.close();
    const QString expected = support.filePath(QStringLiteral("expected.md5"));
    ASSERT_TRUE(testkit::runSystemFfmpeg(videoInput(c) +
                                         QStringList{"-f", "rawvideo", "-pix_fmt", ffmpegPixelFormatName(c.format), "-framerate",
                                                     QString::number(c.fps), "-video_size", QStringLiteral("%1x%2").arg(shape.width).arg(shape.height),
                                                     "-i", raw.fileName()} +
                                         outputArguments(c, graph(c, atlas, false), expected)));

    // The same frames through the export's own pipe.
    const QString streamed = support.filePath(QStringLiteral("streamed.md5"));
    int asked = 0;
    OverlayFrameRenderer frames = [&](int frame) -> QCoro::Task<QByteArray> {
        ++asked;
        co_return picture(c, shape, frame);
    };
    testkit::awaitTask(encodeComposite(run.controller, videoInput(c) + overlayStreamInputArguments() +
                                           outputArguments(c, graph(c, atlas, true), streamed),
                                       testkit::systemFfmpegPath(), {}, atlas, c.fps, frames, c.frames));
    EXPECT_EQ(asked, c.frames);
    const QStringList want = checksums(expected);
    const QStringList got = checksums(streamed);
    ASSERT_EQ(want.size(), c.frames);
    ASSERT_EQ(got.size(), want.size());
    for (qsizetype i = 0; i < want.size(); ++i) ASSERT_EQ(got[i].toStdString(), want[i].toStdString()) << "output frame " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, OverlayStreamTiming,
    ::testing::Values(FrameStreamCase{"EveryFrameNewOnAMatchingSource", "30", 30, 90, 1, OverlayFrameFormat::yuva420p},
                      // A 29.97 source against 30 export frames: past a thousand frames the two have
                      // drifted a whole frame apart, and each picture must still land where it did.
                      FrameStreamCase{"EveryFrameNewOnADriftingSource", "30000/1001", 30, 1100, 1, OverlayFrameFormat::yuva420p},
                      FrameStreamCase{"HeldPicturesOnADriftingSource", "30000/1001", 30, 1100, 7, OverlayFrameFormat::yuva420p},
                      FrameStreamCase{"HeldPicturesAtSixty", "60", 60, 200, 5, OverlayFrameFormat::yuva420p},
                      FrameStreamCase{"HeldPicturesOnAFasterSource", "25", 24, 120, 3, OverlayFrameFormat::yuva420p},
                      FrameStreamCase{"OnePictureForTheWholeRun", "30", 30, 120, 1000, OverlayFrameFormat::yuva420p},
                      FrameStreamCase{"HeldRgbaPictures", "30000/1001", 30, 150, 4, OverlayFrameFormat::straightRgba},
                      // A recording's telemetry may outlast its video: the last picture is held
                      // under the overlays to the end, changing or not.
                      FrameStreamCase{"VideoEndsUnderChangingPictures", "30", 30, 120, 9, OverlayFrameFormat::yuva420p, 75},
                      FrameStreamCase{"VideoEndsUnderOnePicture", "30", 30, 120, 1000, OverlayFrameFormat::yuva420p, 75}),
    [](const ::testing::TestParamInfo<FrameStreamCase>& info) { return std::string(info.param.name); });

// What reaches ffmpeg's input: the header, then one picture for each change, never a repeat.
TEST(OverlayStream, SendsAPictureOnlyWhereTheFrameChanges) {
    testkit::ScopedSupportDir support;
    testkit::ExportHarness run;
    const QString received = support.filePath(QStringLiteral("received.bin"));
    const QString standIn = testkit::writeFakeProgram(support.filePath(QStringLiteral("ffmpeg")),
                                                      QStringLiteral("cat > '%1'\n").arg(received));
    const OverlayAtlas atlas(OverlayRegion{0, 0, 4, 2});
    const OverlayStreamShape shape = OverlayStreamShape::of(atlas, 30);
    const QByteArray held(shape.frameBytes(), '\x10');
    // Frames 0-3 the held bytes themselves, 4 an equal copy, 5-6 new, 7 the held picture again, 8 the
    // last, the same as 7 but sent to end the stream at its time.
    const std::vector<QByteArray> sequence{held, held, held, held, QByteArray(held.constData(), held.size()),
                                           QByteArray(shape.frameBytes(), '\x20'), QByteArray(shape.frameBytes(), '\x20'), held,
                                           held};
    OverlayFrameRenderer frames = [&](int frame) -> QCoro::Task<QByteArray> { co_return sequence[size_t(frame)]; };
    testkit::awaitTask(encodeComposite(run.controller, {}, standIn, {}, atlas, 30, frames, int(sequence.size())));

    QFile file(received);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QByteArray expected = overlayStreamHeader(shape);
    for (const auto& [frame, bytes] : {std::pair{0, held}, std::pair{5, sequence[5]}, std::pair{7, held}, std::pair{8, held}}) {
        expected += overlayStreamFrameHeader(overlayFrameTimestampNs(frame, 30), bytes.size()) + bytes;
    }
    EXPECT_EQ(file.readAll(), expected);
}

}  // namespace
}  // namespace kestrovan
