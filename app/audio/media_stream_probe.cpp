#include "app/audio/media_stream_probe.h"

#include "app/audio/audio_probe.h"
#include "app/telemetry/mp4_box_reader.h"
#include "app/util/ffmpeg_resolver.h"

#include <QFileInfo>
#include <QRegularExpression>

#include <exception>

namespace kestrovan {

MediaStreamProbeResult MediaStreamProbeResult::fromFfmpegOutput(const QString& text) {
    static const QRegularExpression lineBreaks(QStringLiteral("[\\r\\n]+"));
    static const QRegularExpression audio(QStringLiteral("Stream #\\S+:\\s*Audio:\\s"));
    static const QRegularExpression video(QStringLiteral("Stream #\\S+:\\s*Video:\\s"));
    MediaStreamProbeResult result;
    for (const QString& line : text.split(lineBreaks)) {
        if (audio.match(line).hasMatch()) {
            result.hasAudio = true;
        } else if (video.match(line).hasMatch() && !line.contains(QStringLiteral("(attached pic)"))) {
            result.hasVideo = true;
        }
    }
    return result;
}

QCoro::Task<MediaStreamProbeResult> MediaStreamProbe::probe(QString path) {
    if (!QFileInfo::exists(path)) co_return MediaStreamProbeResult{};
    const auto ffmpeg = FfmpegResolver::resolveFfmpeg();
    if (!ffmpeg || ffmpeg->isEmpty()) co_return MediaStreamProbeResult{};
    try {
        const QString report = co_await ffmpegInputReport(*ffmpeg, path);
        co_return MediaStreamProbeResult::fromFfmpegOutput(report);
    } catch (const std::exception&) {
        co_return MediaStreamProbeResult{};
    }
}

namespace {

bool soundWithoutPicture(const MediaStreamProbeResult& streams) { return streams.hasAudio && !streams.hasVideo; }

}  // namespace

QCoro::Task<bool> isAudioOnlyMediaFile(QString path) {
    if (!isMp4OrMovPath(path)) co_return false;
    const MediaStreamProbeResult streams = co_await MediaStreamProbe::probe(path);
    co_return soundWithoutPicture(streams);
}

bool isAudioOnlyMediaReport(const QString& path, const QString& report) {
    return isMp4OrMovPath(path) && soundWithoutPicture(MediaStreamProbeResult::fromFfmpegOutput(report));
}

}  // namespace kestrovan
