#pragma once

// Whether a file has audio and video streams, from ffmpeg's text report.

#include <qcoro/qcorotask.h>
#include <QString>

namespace kestrovan {

struct MediaStreamProbeResult {
    bool hasAudio = false;
    bool hasVideo = false;

    // Cover art ("(attached pic)") is no video.
    static MediaStreamProbeResult fromFfmpegOutput(const QString& text);
    bool operator==(const MediaStreamProbeResult&) const = default;
};

class MediaStreamProbe {
public:
    // Never fails: anything that goes wrong gives the default result.
    static QCoro::Task<MediaStreamProbeResult> probe(QString path);
};

// An .mp4 or .mov file with sound and no picture.
QCoro::Task<bool> isAudioOnlyMediaFile(QString path);
// The same rule over an ffmpeg "-i" report of the file already at hand.
bool isAudioOnlyMediaReport(const QString& path, const QString& report);

}  // namespace kestrovan
