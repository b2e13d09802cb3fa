/*
 * Turns a keyframed flat crop into timed ffmpeg commands and the filter chain that obeys them.
 * flatCropSendCmdFilter checks the clip, has FlatCropSendCmd::build sample the viewport over the
 * clip, writes the resulting commands to a file and returns a chain whose crop starts at the first
 * rectangle. Commands and chain must use the same crop instance name, which is why it is one
 * constant.
 */
#include "app/export/flat_crop_send_cmd.h"

#include "app/export/reframe_source.h"
#include "app/models/project_assets.h"
#include "app/models/reframe_evaluation.h"
#include "app/timeline/timeline_clips.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

constexpr int kMaxCropSamples = 216000;  // one hour at 60 fps
const QString kCropInstance = QStringLiteral("crop@kvflatreframe");

struct PixelRect {
    int w = 0, h = 0, x = 0, y = 0;
    bool operator==(const PixelRect&) const = default;
};

int roundToInt(double v) { return static_cast<int>(std::lround(v)); }

}  // namespace

// An odd size goes up by one, except at the limit, where it goes down: 101 within 1920 becomes
// 102, but 1081 within 1081 becomes 1080. A limit below 2 still gives 2.
int evenCropSize(int n, int limit) {
    const int upper = std::max(limit, 2);
    int c = std::clamp(n, 2, upper);
    if (c % 2 != 0) c = c == upper ? c - 1 : c + 1;
    return std::max(std::clamp(c, 2, upper), 2);
}

// Offsets may be 0, unlike sizes, and a limit of 0 means the crop fills that side. 7 within 20
// becomes 8, while 7 within 7 becomes 6.
int evenCropOffset(int n, int limit) {
    if (limit < 1) return 0;
    int c = std::clamp(n, 0, limit);
    if (c % 2 != 0) c = c == limit ? c - 1 : c + 1;
    return std::clamp(c, 0, limit);
}

std::optional<FlatCropSendCmd> FlatCropSendCmd::build(int sourceHeight, int sourceWidth, const ClipFraming& framing,
                                                      const FlatClipReframeSettings& settings, double durationMs,
                                                      double fps, double sourceInMs) {
    const int W = sourceWidth, H = sourceHeight;
    // The negated comparisons also refuse NaN, which `fps <= 0` would let through.
    if (!settings.enabled || !(fps > 0) || !(durationMs > 0) || W <= 0 || H <= 0 || settings.keyframes.size() < 2)
        return std::nullopt;
    const double frameMs = 1000.0 / fps;
    // One extra sample covers the end of the clip: 1000 ms at 25 fps has 40 ms frames and gives 26
    // samples, at 0 to 1000 ms.
    double samples = std::ceil(durationMs / frameMs) + 1;
    double stepMs = frameMs;
    // Past the cap the step is stretched so that the last sample still falls on the clip's end.
    // Two hours at 60 fps then step by about 33.3 ms instead of 16.7. The count is capped as a
    // double, before the cast to int.
    if (samples > kMaxCropSamples) {
        samples = kMaxCropSamples;
        stepMs = durationMs / (kMaxCropSamples - 1);
    }
    const auto n = static_cast<int>(samples);
    if (n <= 1) return std::nullopt;

    // Sorted once here rather than at every sample.
    const FlatClipReframeSettings sorted = settings.withKeyframes(sortedFlatKeyframes(settings.keyframes));
    // `t` counts from the clip's start, while the viewport is looked up in source time. Sizes come
    // first because they limit the offsets: in a 1920 wide source, a crop from 0.25 to 0.75 is 960
    // wide and may start at 960 at most; it starts at 480.
    const auto pixelRectAt = [&](double t) {
        const FractionRect r = viewportAtSourceMs(framing, sorted, sourceInMs + t).cropRect;
        PixelRect p;
        p.w = evenCropSize(roundToInt(W * (r.right() - r.left)), W);
        p.h = evenCropSize(roundToInt(H * (r.bottom() - r.top)), H);
        p.x = evenCropOffset(roundToInt(W * r.left), std::max(W - p.w, 0));
        p.y = evenCropOffset(roundToInt(H * r.top), std::max(H - p.h, 0));
        return p;
    };

    QString text;
    // Appends one command, such as "0.040 crop@kvflatreframe x 482", with a semicolon between
    // commands.
    const auto put = [&](double s, const char* key, int value) {
        if (!text.isEmpty()) text += QLatin1Char(';');
        text += QString::number(s, 'f', 3) + QLatin1Char(' ') + kCropInstance + QLatin1Char(' ') +
                QLatin1String(key) + QLatin1Char(' ') + QString::number(value);
    };

    const PixelRect first = pixelRectAt(0);
    PixelRect previous = first;
    bool changed = false;
    // Starts at 1 because the first rectangle is returned as the crop's initial values and needs
    // no command.
    for (int i = 1; i < n; ++i) {
        const double t = std::min(i * stepMs, durationMs);
        const PixelRect r = pixelRectAt(t);
        const double s = t / 1000.0;
        // Shrink first, then move, then grow, so that every intermediate rectangle fits the picture.
        if (r.w < previous.w) put(s, "w", r.w);
        if (r.h < previous.h) put(s, "h", r.h);
        if (r.x != previous.x) put(s, "x", r.x);
        if (r.y != previous.y) put(s, "y", r.y);
        if (r.w > previous.w) put(s, "w", r.w);
        if (r.h > previous.h) put(s, "h", r.h);
        if (r != previous) changed = true;
        previous = r;
    }
    // Keyframes that all lead to the same pixel rectangle give no animation.
    if (!changed) return std::nullopt;
    return FlatCropSendCmd{text, first.w, first.h, first.x, first.y};
}

std::optional<QString> flatCropSendCmdFilter(const MediaAsset& asset, const VideoClip& clip, double fps,
                                             const QString& commandFilePath, int outputHeight, int outputWidth) {
    // Checked before the call to build because `flatReframe` is dereferenced for it.
    if (!clip.flatReframe || !clip.flatReframe->enabled || clip.flatReframe->keyframes.size() < 2) return std::nullopt;
    if (isReframedSpherical(asset, clip)) return std::nullopt;
    const QSize source = sourcePixelSize(asset, clip);
    const auto cmd = FlatCropSendCmd::build(source.height(), source.width(), clip.framing, *clip.flatReframe,
                                            clip.durationMs(), fps, clip.sourceInMs);
    if (!cmd) return std::nullopt;
    // The path is escaped before anything is written, so a path the filter cannot name leaves no
    // command file behind.
    const auto escaped = escapeFilterPath(commandFilePath);
    if (!escaped) return std::nullopt;
    if (!writeReframeCommandFile(commandFilePath, cmd->commands)) return std::nullopt;
    const QString W = QString::number(outputWidth), H = QString::number(outputHeight);
    // The crop's size can change during the run, so scale and pad are evaluated for each frame. A
    // 960x960 crop in a 1920x1080 output is scaled to 1080x1080 and gets 420 black pixels on
    // either side.
    return QStringLiteral("sendcmd=f='") + *escaped + QStringLiteral("',") + kCropInstance + QLatin1Char('=') +
           QString::number(cmd->width) + QLatin1Char(':') + QString::number(cmd->height) + QLatin1Char(':') +
           QString::number(cmd->x) + QLatin1Char(':') + QString::number(cmd->y) + QStringLiteral(",scale=") + W +
           QLatin1Char(':') + H + QStringLiteral(":force_original_aspect_ratio=decrease:eval=frame,pad=") + W +
           QLatin1Char(':') + H + QStringLiteral(":(ow-iw)/2:(oh-ih)/2:color=black:eval=frame");
}

}  // namespace kestrovan
