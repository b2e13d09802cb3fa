#pragma once

// A keyframed flat crop as commands for ffmpeg's sendcmd: the crop rectangle moves frame by frame.

#include <QString>

#include <optional>

namespace kestrovan {

struct ClipFraming;
struct FlatClipReframeSettings;
struct MediaAsset;
struct VideoClip;

// Even crop sizes (at least 2) and offsets within a limit; an odd value moves towards the inside.
int evenCropSize(int n, int limit);
int evenCropOffset(int n, int limit);

struct FlatCropSendCmd {
    QString commands;               // the command file's text
    int width = 0, height = 0;      // the crop at the clip's first frame, in source pixels
    int x = 0, y = 0;

    // Samples every output frame (at most 216,000 samples) and writes only changes; none when the
    // settings are off, hold fewer than 2 keyframes, or the crop never moves.
    static std::optional<FlatCropSendCmd> build(int sourceHeight, int sourceWidth, const ClipFraming& framing,
                                                const FlatClipReframeSettings& settings, double durationMs, double fps,
                                                double sourceInMs);
};

// The chain that animates a keyframed flat clip's crop and fits it into the output, writing its
// commands to `commandFilePath`; none when the clip has no animation to give or the file cannot be
// named or written (the static framing is used then).
std::optional<QString> flatCropSendCmdFilter(const MediaAsset& asset, const VideoClip& clip, double fps,
                                             const QString& commandFilePath, int outputHeight, int outputWidth);

}  // namespace kestrovan
