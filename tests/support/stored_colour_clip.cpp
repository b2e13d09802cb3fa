/*
 * Turns kStoredColour into YCbCr samples by its own arithmetic, has ffmpeg encode them losslessly,
 * and does the reverse for a file's first frame. Writing follows the flags of a StoredColour,
 * while reading follows what ffprobe reports, so a clip comes back right only when its tags and
 * samples agree. Both directions take their weights from matrixOf().
 */
#include "tests/support/stored_colour_clip.h"

#include "tests/support/export_harness.h"
#include "tests/support/fake_program.h"

#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cmath>

namespace kestrovan::testkit {
namespace {

// The luma weights of red and blue. All three weights sum to 1, so green is the rest: 0.7152 for
// BT.709 and 0.587 for BT.601.
struct Matrix {
    double kr, kb;
    double kg() const { return 1 - kr - kb; }
};

Matrix matrixOf(bool bt709) { return bt709 ? Matrix{0.2126, 0.0722} : Matrix{0.299, 0.114}; }

}  // namespace

const std::vector<StoredColour>& storedColours() {
    // The two flags decide the samples and the tags decide what the file says, so they must be
    // changed together. The first entry has no tags and relies on the reader's defaults, BT.601
    // and limited range.
    static const std::vector<StoredColour> colours{
        {"limited-unstated", false, false, {}},
        {"limited-bt601", false, false, {"-colorspace", "smpte170m", "-color_range", "tv"}},
        {"limited-bt709", true, false, {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "tv"}},
        {"full-bt709", true, true, {"-colorspace", "bt709", "-color_primaries", "bt709", "-color_trc", "bt709", "-color_range", "pc"}},
        {"full-bt601", false, true, {"-colorspace", "smpte170m", "-color_range", "pc"}},
    };
    return colours;
}

bool writeStoredColourClip(const QString& path, const StoredColour& c, int width, int height, int seconds) {
    const Matrix m = matrixOf(c.bt709);
    const double r = kStoredColour.red(), g = kStoredColour.green(), b = kStoredColour.blue();
    const double y = m.kr * r + m.kg() * g + m.kb * b;
    const double cb = (b - y) / (2 * (1 - m.kb)), cr = (r - y) / (2 * (1 - m.kr));
    const auto sample = [](double v) { return char(std::clamp(int(std::lround(v)), 0, 255)); };
    // Limited range squeezes luma into 16 to 235 and chroma into 16 to 240. For (200, 60, 40) in
    // BT.601, y is 99.58, cb -33.62 and cr 71.63, stored as 102, 98 and 191.
    const char luma = sample(c.fullRange ? y : 16 + y * 219 / 255);
    const char blue = sample(128 + (c.fullRange ? cb : cb * 224 / 255));
    const char red = sample(128 + (c.fullRange ? cr : cr * 224 / 255));
    const QString raw = path + QStringLiteral(".yuv");
    QFile file(raw);
    if (!file.open(QIODevice::WriteOnly)) return false;
    const qsizetype pixels = qsizetype(width) * height;
    // The planes follow one another as yuv420p expects: full-size luma, then two chroma planes of
    // a quarter the size. This needs an even width and height.
    file.write(QByteArray(pixels, luma) + QByteArray(pixels / 4, blue) + QByteArray(pixels / 4, red));
    file.close();
    // The loop count is the number of repeats after the first pass, so 2 seconds give 59 repeats
    // and 60 frames.
    QStringList arguments{"-f", "rawvideo", "-pix_fmt", "yuv420p", "-s", QStringLiteral("%1x%2").arg(width).arg(height),
                          "-r", "30", "-stream_loop", QString::number(30 * seconds - 1), "-i", raw,
                          "-c:v", "libx264", "-qp", "0", "-g", "30"};
    arguments << c.tags << path;
    const bool written = runSystemFfmpeg(arguments);
    QFile::remove(raw);
    return written;
}

std::optional<QColor> storedColourAtCentre(const QString& path) {
    const nlohmann::json probe = ffprobeJson(path, {"-select_streams", "v:0", "-show_entries",
                                                    "stream=width,height,pix_fmt,color_space,color_range"});
    if (probe.is_null() || !probe.contains("streams") || probe["streams"].empty()) return std::nullopt;
    const nlohmann::json& stream = probe["streams"][0];
    const int width = stream.value("width", 0), height = stream.value("height", 0);
    const std::string format = stream.value("pix_fmt", "");
    // Only 8-bit 4:2:0 frames with even sides fit the plane offsets used below.
    if (width <= 0 || height <= 0 || width % 2 || height % 2 || (format != "yuv420p" && format != "yuvj420p")) return std::nullopt;
    // yuvj420p means full range by itself, even when no range is stated.
    const bool full = format == "yuvj420p" || stream.value("color_range", "") == "pc";
    const Matrix m = matrixOf(stream.value("color_space", "") == "bt709");

    // The samples as stored: no conversion on the way out.
    QProcess ffmpeg;
    ffmpeg.start(systemFfmpegPath(), {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "pipe:1"});
    if (!ffmpeg.waitForFinished(60000) || ffmpeg.exitCode() != 0) return std::nullopt;
    const QByteArray bytes = ffmpeg.readAllStandardOutput();
    const qsizetype lumaSize = qsizetype(width) * height, chromaSize = lumaSize / 4;
    if (bytes.size() < lumaSize + 2 * chromaSize) return std::nullopt;
    const auto at = [&](qsizetype i) { return double(static_cast<unsigned char>(bytes[i])); };
    // Chroma has half the rows and columns: at 1920x1080 the centre is row 270, column 480, index
    // 259680 in each chroma plane.
    const qsizetype chroma = qsizetype(height / 4) * (width / 2) + width / 4;
    const double y = full ? at(qsizetype(height / 2) * width + width / 2) : (at(qsizetype(height / 2) * width + width / 2) - 16) * 255 / 219;
    const double cb = (at(lumaSize + chroma) - 128) * (full ? 1.0 : 255.0 / 224);
    const double cr = (at(lumaSize + chromaSize + chroma) - 128) * (full ? 1.0 : 255.0 / 224);
    const auto channel = [](double v) { return std::clamp(int(std::lround(v)), 0, 255); };
    const double r = y + 2 * (1 - m.kr) * cr, b = y + 2 * (1 - m.kb) * cb;
    // Green has no sample of its own and is solved from the luma sum. The stored 102, 98 and 191
    // come back as (201, 61, 40), so rounding can shift a channel by 1.
    const double g = (y - m.kr * r - m.kb * b) / m.kg();
    return QColor(channel(r), channel(g), channel(b));
}

}  // namespace kestrovan::testkit
