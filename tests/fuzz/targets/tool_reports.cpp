// What ffmpeg and the telemetry tool write about the user's files: durations, rotations, creation
// times, failure classes and the tool's error stream.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include "app/audio/ffmpeg_report_parsers.h"
#include "app/export/ffmpeg_failure.h"
#include "app/telemetry/extraction_failure.h"
#include "app/telemetry/tool_error_output.h"

namespace kestrovan::fuzz {
namespace {

constexpr const char* kReportsTarget = "tool_reports";

void runToolReportsTarget(const uint8_t* data, size_t size) {
    // The argument 2 is the number of readers; the seeds below name them 0 for the ffmpeg report
    // and 1 for the telemetry tool's error stream.
    const SelectedInput input = selectReader(data, size, 2);
    const QByteArray bytes = inputBytes(input.data, input.size);
    const QString text = QString::fromUtf8(bytes);
    if (input.reader == 0) {
        // The input is arbitrary text, so a report with no readable duration must still give a
        // number that is not negative.
        KESTROVAN_FUZZ_CHECK(kReportsTarget, parseFfmpegDuration(text) >= 0);
        const int rotation = parseFfmpegRotationDegrees(text);
        // A report may state a negative angle, as the seed's -90.00 does, so the result has to be
        // folded into 0 to 359; 360 itself would fail.
        KESTROVAN_FUZZ_CHECK(kReportsTarget, rotation >= 0 && rotation < 360);
        (void)parseFfmpegCreationTime(text);
        (void)parseCreationTimestamp(text);
        (void)classifyFfmpegFailure(text);
        return;
    }
    (void)telemetryFailureFromStderr(text, 1);
    // The error stream arrives in pieces of any size.
    ToolErrorOutput output;
    // The first byte sets the piece size, 1 to 97. The cast matters: 0xFF read as a signed char is
    // -1 and gives a step of 0, which would loop forever, while 255 gives 1 + 255 % 97 = 62.
    const qsizetype step = bytes.isEmpty() ? 1 : 1 + static_cast<unsigned char>(bytes.front()) % 97;
    for (qsizetype at = 0; at < bytes.size(); at += step) output.append(bytes.mid(at, step));
    // Called once after the last piece and before text() is read, so the limit is checked on the
    // completed output.
    output.finish();
    KESTROVAN_FUZZ_CHECK(kReportsTarget, output.text().size() <= ToolErrorOutput::kLimit);
}

std::vector<QByteArray> toolReportsSeeds() {
    const QByteArray ffmpeg(
        "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'GX010001.MP4':\n  Metadata:\n    creation_time   : 2024-05-01T10:00:00.000000Z\n"
        "  Duration: 00:01:02.53, start: 0.000000, bitrate: 60172 kb/s\n"
        "  Stream #0:0[0x1](eng): Video: h264 (High) (avc1 / 0x31637661), yuvj420p(pc, bt709), 3840x2160\n"
        "    Side data:\n      displaymatrix: rotation of -90.00 degrees\n"
        "[aac @ 0x55] Error while decoding stream #0:1: Invalid data found when processing input\n");
    const QByteArray tool(
        "progress 40\n{\"error\":true,\"code\":\"gpmf_missing\",\"message\":\"No GPMF stream\"}\n"
        "FATAL ERROR: Reached heap limit Allocation failed - JavaScript heap out of memory\n");
    return {selectorSeed(0, ffmpeg), selectorSeed(1, tool)};
}

KESTROVAN_REGISTER_FUZZ_TARGET(kReportsTarget, InputShape::bytes, runToolReportsTarget, toolReportsSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
