#pragma once

#include "app/audio/audio_model.h"
#include "app/models/project_assets.h"
#include "app/timeline/timeline_model.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrovan {

struct TimelineCompositeExportSegment;

// One ffmpeg input of the mix and how it is trimmed, faded and placed.
struct AudioMixLayer {
    bool fromVideo = false;  // the sound of a video file: dropped when the file has no audio stream
    QString path;
    int streamIndex = 0;
    double trimStartSeconds = 0;
    double durationSeconds = 0;  // infinity: to the end of the file
    double delaySeconds = 0;     // where the sound starts in the exported video
    double volume = 1;
    double fadeInSeconds = 0;
    double fadeOutSeconds = 0;
    QString fadeCurve;  // "" (ffmpeg's default) or "qsin"
    int sourceChannels = 0;  // of the stream used, as the preflight found it; 0 when not known

    bool operator==(const AudioMixLayer&) const = default;
};

// A missing sound source found while planning, before anything is encoded.
class CompositeAudioMixException : public std::runtime_error {
public:
    explicit CompositeAudioMixException(const QString& message) : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// Where the picture of a timeline export comes from: the segment windows played back to back.
// Sound is put on the same time base, so a gap cut out of the picture is cut out of the sound too.
struct ExportTimeBase {
    std::vector<TimelineCompositeExportSegment> segments;
    double frameDurationMs = 1000.0 / 30;
};

struct CompositeAudioMixPlan {
    std::vector<AudioMixLayer> layers;  // the order of the ffmpeg inputs
    double durationSeconds = 0.001;

    struct TimelineOptions {
        bool fallbackLinkedAudioEnabled = true;
        std::optional<QString> fallbackVideoAudioPath;
        // The timeline road passes its segment plan; without one timeline times are output times.
        const ExportTimeBase* timeBase = nullptr;
    };

    // Throws CompositeAudioMixException for a source file that does not exist.
    static CompositeAudioMixPlan fromTimeline(const std::vector<AudioAsset>& audioAssets, const std::vector<MediaAsset>& mediaAssets,
                                              const Timeline& timeline, double durationMs, const TimelineOptions& options);

    // Throws std::logic_error for a plan without layers.
    QStringList ffmpegArguments(const QString& outputPath) const;
};

// The layers in input order: video clip sound, audio track clips, then the fallback.
std::vector<AudioMixLayer> buildAudioMixLayers(const std::vector<AudioAsset>& audioAssets, bool fallbackEnabled,
                                               const std::optional<QString>& fallbackPath,
                                               const std::vector<MediaAsset>& mediaAssets, const Timeline& timeline);

// Cuts each layer to the parts of its span inside the segment windows and moves each part to where
// its window plays in the export. Parts that continue one another are kept as one layer.
std::vector<AudioMixLayer> mapLayersToExportTime(const std::vector<AudioMixLayer>& layers, const ExportTimeBase& timeBase);

// Throws CompositeAudioMixException "Missing <kind> source file. …" when nothing exists at `path`.
void requireAudioSourceFile(const QString& path, const QString& kind);

// How the export encodes its sound: AAC at 192 kbit/s, 48 kHz stereo.
QStringList exportAudioEncodeArguments();

// Throws std::logic_error for no layers.
QString buildAudioMixFilterGraph(const std::vector<AudioMixLayer>& layers);

}  // namespace kestrovan
