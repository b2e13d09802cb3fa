/*
 * Turns a timeline into a list of sound layers and writes that list as ffmpeg arguments.
 * fromTimeline collects the layers from video clips and audio tracks, or from a fallback file when
 * those give none, and with a time base cuts and moves them to export time. ffmpegArguments then
 * lists one input per layer and buildAudioMixFilterGraph gives each its own filter chain before
 * mixing. A layer's position in the vector is its ffmpeg input number, so the order must not
 * change between the two. Timeline values are in milliseconds, layer values in seconds.
 */
#include "app/export/composite_audio_mix.h"

#include "app/export/ffmpeg_number_text.h"
#include "app/export/timeline_composite_segments.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

// Stands for a layer whose end is not known; later steps recognise it with std::isfinite and leave
// out whatever needs an end.
constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Peaks held at -1 dBFS (0.891), with its 5 ms look-ahead taken back out so the sound keeps its
// place, and no make-up gain.
const QString kAudioMixLimiter = QStringLiteral("alimiter=limit=0.891251:level=0:latency=1");

// The result points into the caller's vector and is valid only while that vector is unchanged.
// With duplicate ids the first one wins.
const MediaAsset* mediaAssetFor(const std::vector<MediaAsset>& assets, const QString& id) {
    for (const MediaAsset& asset : assets) {
        if (asset.assetId == id) return &asset;
    }
    return nullptr;
}

const AudioAsset* audioAssetFor(const std::vector<AudioAsset>& assets, const QString& id) {
    for (const AudioAsset& asset : assets) {
        if (asset.id == id) return &asset;
    }
    return nullptr;
}

// A video clip whose sound takes part in a crossfade: linked audio on and a media file to read.
const VideoClip* soundingVideoClip(const std::vector<VideoClip>& clips, const std::vector<MediaAsset>& assets,
                                   const std::optional<QString>& clipId) {
    // No partner clip, or a silent one, yields null, and the caller then adds neither overlap nor
    // fade for that transition.
    if (!clipId) return nullptr;
    for (const VideoClip& clip : clips) {
        if (clip.clipId != *clipId) continue;
        if (!clip.linkedAudioEnabled) return nullptr;
        const MediaAsset* asset = mediaAssetFor(assets, clip.assetId);
        return asset && !asset->filePath.isEmpty() ? &clip : nullptr;
    }
    return nullptr;
}

// Adds one layer per sounding clip. At a crossfade the layer is lengthened past the clip's own
// edges, so that both sounds overlap while they fade.
void appendVideoClipLayers(std::vector<AudioMixLayer>& layers, const std::vector<MediaAsset>& mediaAssets, const Timeline& timeline) {
    const std::vector<VideoClip> clips = timeline.sortedVideoClips();
    for (const VideoClip& clip : clips) {
        if (!clip.linkedAudioEnabled) continue;
        const MediaAsset* asset = mediaAssetFor(mediaAssets, clip.assetId);
        if (!asset || asset->filePath.isEmpty()) continue;
        // Throws here, while planning, so a missing file stops the export before ffmpeg is
        // started.
        requireAudioSourceFile(asset->filePath, QStringLiteral("video audio"));

        const double start = clip.timelineStartMs;
        const double length = std::max(0.0, clip.sourceOutMs - clip.sourceInMs);
        const double end = start + length;
        // Source material left after the clip's out point. The sound cannot run on further than
        // this, and the floor of 0 covers an asset whose stated duration lies before the out
        // point.
        const double tailRoom = std::max(0.0, asset->durationMs - clip.sourceOutMs);
        const double headRoom = clip.sourceInMs;
        double head = 0, tail = 0, fadeIn = 0, fadeOut = 0;
        for (const TimelineTransition& t : timeline.transitions) {
            // A crossfade needs sound on both sides of a cut, so edge fades and transitions under
            // 1 ms leave the layer as it is.
            if (isEdgeFade(t.kind) || t.durationMs < 1) continue;
            if (t.outgoingClipId == clip.clipId) {
                if (const VideoClip* incoming = soundingVideoClip(timeline.videoClips, mediaAssets, t.incomingClipId)) {
                    if (auto w = exportTransitionWindow(end, t.durationMs, incoming->timelineEndMs(), start)) {
                        // The fade is measured to the layer's real end, so it still finishes there
                        // when material runs short. With the clip ending at 5000 and a window of
                        // 4500 to 5500, a tailRoom of 200 gives tail 200 and fadeOut 500 + 200 =
                        // 700.
                        tail = std::min(w->endMs - end, tailRoom);
                        fadeOut = end - w->startMs + tail;
                    }
                }
            }
            if (t.incomingClipId == clip.clipId) {
                if (const VideoClip* outgoing = soundingVideoClip(timeline.videoClips, mediaAssets, t.outgoingClipId)) {
                    if (auto w = exportTransitionWindow(outgoing->timelineEndMs(), t.durationMs, end, outgoing->timelineStartMs)) {
                        // Mirror of the case above: with the clip starting at 5000, the same
                        // window and a headRoom of 300, head is 300 and fadeIn is 500 + 300 = 800.
                        head = std::min(start - w->startMs, headRoom);
                        fadeIn = w->endMs - start + head;
                    }
                }
            }
        }
        AudioMixLayer layer;
        layer.fromVideo = true;
        layer.path = asset->filePath;
        // The head is taken off both the trim and the delay, so the clip's first regular sample
        // keeps its place. With sourceInMs 2000, start 5000 and head 300 the layer reads from 1.7
        // s and sounds from 4.7 s. As head is capped at sourceInMs, the trim does not go below
        // zero.
        layer.trimStartSeconds = (clip.sourceInMs - head) / 1000;
        layer.durationSeconds = (length + head + tail) / 1000;
        layer.delaySeconds = (start - head) / 1000;
        layer.fadeInSeconds = fadeIn / 1000;
        layer.fadeOutSeconds = fadeOut / 1000;
        // Two quarter-sine fades over the same span keep the combined power steady, where straight
        // lines would dip in the middle of the crossfade.
        layer.fadeCurve = fadeIn > 0 || fadeOut > 0 ? QStringLiteral("qsin") : QString();
        layers.push_back(layer);
    }
}

// Layers follow track order, then clip order within the track. A clip whose track is not in the
// list matches nothing and stays silent.
void appendAudioTrackLayers(std::vector<AudioMixLayer>& layers, const std::vector<AudioAsset>& audioAssets, const Timeline& timeline) {
    for (const AudioTrack& track : timeline.audioTracks) {
        if (track.muted) continue;
        for (const AudioClip& clip : timeline.audioClips) {
            if (clip.trackId != track.id || clip.muted) continue;
            const AudioAsset* asset = audioAssetFor(audioAssets, clip.assetId);
            if (!asset || asset->sourcePath.isEmpty()) continue;
            requireAudioSourceFile(asset->sourcePath, QStringLiteral("audio clip"));
            AudioMixLayer layer;
            layer.path = asset->sourcePath;
            layer.trimStartSeconds = clip.sourceStartMs / 1000;
            layer.durationSeconds = clip.durationMs / 1000;
            layer.delaySeconds = clip.timelineStartMs / 1000;
            // Clip and track gains multiply before the limit applies: 2.0 and 3.0 give 6.0, which
            // is cut to 4.0.
            layer.volume = std::clamp(clip.volume * track.volume, 0.0, 4.0);
            layer.fadeInSeconds = clip.fadeInMs / 1000.0;
            layer.fadeOutSeconds = clip.fadeOutMs / 1000.0;
            layers.push_back(layer);
        }
    }
}

}  // namespace

void requireAudioSourceFile(const QString& path, const QString& kind) {
    if (!QFileInfo::exists(path)) {
        throw CompositeAudioMixException(QStringLiteral("Missing ") + kind +
                                         QStringLiteral(" source file. Relink the asset or restore the file: ") + path);
    }
}

std::vector<AudioMixLayer> buildAudioMixLayers(const std::vector<AudioAsset>& audioAssets, bool fallbackEnabled,
                                               const std::optional<QString>& fallbackPath,
                                               const std::vector<MediaAsset>& mediaAssets, const Timeline& timeline) {
    std::vector<AudioMixLayer> layers;
    appendVideoClipLayers(layers, mediaAssets, timeline);
    appendAudioTrackLayers(layers, audioAssets, timeline);
    // The fallback counts only when both passes found nothing; a single unmuted audio clip is
    // enough to keep it out.
    if (layers.empty() && fallbackEnabled && fallbackPath && !fallbackPath->isEmpty()) {
        requireAudioSourceFile(*fallbackPath, QStringLiteral("video audio"));
        AudioMixLayer layer;
        layer.fromVideo = true;
        layer.path = *fallbackPath;
        // The length of this file is not known here. The -t option in ffmpegArguments ends the
        // output in its place.
        layer.durationSeconds = kInfinity;
        layers.push_back(layer);
    }
    return layers;
}

std::vector<AudioMixLayer> mapLayersToExportTime(const std::vector<AudioMixLayer>& layers, const ExportTimeBase& timeBase) {
    // Each window's own start in the export: segments are re-anchored at their first frame, so
    // rounding to whole frames never accumulates into drift.
    struct Window {
        double startMs, endMs, outputStartMs;
    };
    std::vector<Window> windows;
    for (const auto& segment : timeBase.segments) {
        // A window's export start comes from its frame number, not from adding up earlier window
        // lengths: frame 45 at 30 fps is 1500 ms.
        windows.push_back({segment.windowStartMs(), segment.windowEndMs(), segment.startFrame * timeBase.frameDurationMs});
    }
    // Half a frame, about 16.7 ms at 30 fps, covers the shift that rounding a segment to whole
    // frames can cause.
    const double joinToleranceMs = timeBase.frameDurationMs / 2;

    std::vector<AudioMixLayer> mapped;
    for (const AudioMixLayer& layer : layers) {
        const double layerStartMs = layer.delaySeconds * 1000;
        const double layerEndMs = std::isfinite(layer.durationSeconds) ? layerStartMs + layer.durationSeconds * 1000 : kInfinity;
        std::optional<AudioMixLayer> open;  // the part being extended
        double openTimelineEndMs = 0;
        const auto flush = [&] {
            if (open) mapped.push_back(*open);
            open.reset();
        };
        for (const Window& window : windows) {
            const double partStart = std::max(layerStartMs, window.startMs);
            const double partEnd = std::min(layerEndMs, window.endMs);
            // Windows that miss the layer or merely touch its edge give no part.
            if (!(partEnd > partStart)) continue;
            // Example: a layer from 2000 to 6000 with windows 0 to 3000 and 5000 to 8000, the
            // second playing at 3000, gives parts at output 2000 and 3000, each 1000 ms long. The
            // sound between 3000 and 5000 is gone.
            const double outputStartMs = window.outputStartMs + (partStart - window.startMs);
            // A part that continues the previous one in both timeline and export time joins it.
            if (open && std::abs(partStart - openTimelineEndMs) < 0.001 &&
                std::abs(open->delaySeconds * 1000 + open->durationSeconds * 1000 - outputStartMs) <= joinToleranceMs) {
                // Grows by timeline length and keeps its delay, so the sound runs on without a
                // seam and a rounding shift at the boundary is not heard as a cut.
                open->durationSeconds += (partEnd - partStart) / 1000;
                openTimelineEndMs = partEnd;
                continue;
            }
            flush();
            AudioMixLayer part = layer;
            // Skips the source by as much as the part starts after the layer: in the example above
            // the second part reads 3 s further in.
            part.trimStartSeconds = layer.trimStartSeconds + (partStart - layerStartMs) / 1000;
            part.durationSeconds = (partEnd - partStart) / 1000;
            part.delaySeconds = outputStartMs / 1000;
            // Only the part holding the layer's true start fades in; a cut in the middle must not.
            // Exact comparison works because std::max returns one of its arguments unchanged.
            part.fadeInSeconds = partStart == layerStartMs ? layer.fadeInSeconds : 0;
            part.fadeOutSeconds = 0;
            open = part;
            openTimelineEndMs = partEnd;
        }
        // The fade-out is given back only to the last part, and only if it reaches the layer's
        // end; when the end was cut away the sound stops without a fade.
        if (open && openTimelineEndMs == layerEndMs) open->fadeOutSeconds = layer.fadeOutSeconds;
        if (open && !std::isfinite(layer.durationSeconds) && openTimelineEndMs == windows.back().endMs) {
            open->durationSeconds = kInfinity;  // a layer that ran to its file's end still does
        }
        flush();
    }
    for (AudioMixLayer& part : mapped) {
        // A fade cannot outlast a shortened part: 0.5 s on a part of 0.2 s becomes 0.2 s.
        part.fadeInSeconds = std::min(part.fadeInSeconds, part.durationSeconds);
        part.fadeOutSeconds = std::min(part.fadeOutSeconds, part.durationSeconds);
        // Parts left without any fade drop the curve name, so they match layers that never had
        // one.
        if (part.fadeInSeconds <= 0 && part.fadeOutSeconds <= 0 && part.fadeCurve == QLatin1String("qsin")) {
            part.fadeCurve.clear();
        }
    }
    return mapped;
}

CompositeAudioMixPlan CompositeAudioMixPlan::fromTimeline(const std::vector<AudioAsset>& audioAssets,
                                                          const std::vector<MediaAsset>& mediaAssets, const Timeline& timeline,
                                                          double durationMs, const TimelineOptions& options) {
    CompositeAudioMixPlan plan;
    // The floor of 1 ms keeps the length positive when durationMs is zero or negative.
    plan.durationSeconds = std::max(durationMs / 1000, 0.001);
    plan.layers = buildAudioMixLayers(audioAssets, options.fallbackLinkedAudioEnabled, options.fallbackVideoAudioPath,
                                      mediaAssets, timeline);
    // The time base is only read during this call; the plan keeps no pointer to it.
    if (options.timeBase) plan.layers = mapLayersToExportTime(plan.layers, *options.timeBase);
    return plan;
}

QStringList CompositeAudioMixPlan::ffmpegArguments(const QString& outputPath) const {
    if (layers.empty()) throw std::logic_error("Cannot build FFmpeg args for an empty audio mix plan.");
    QStringList args{QStringLiteral("-y")};
    // A file used by several layers is listed once for each, which keeps input numbers equal to
    // layer indexes.
    for (const AudioMixLayer& layer : layers) args << QStringLiteral("-i") << layer.path;
    // -t cuts the mix at the plan's length, which also bounds layers of infinite duration. ffmpeg
    // applies these options to the output path that follows them.
    args << QStringLiteral("-filter_complex") << buildAudioMixFilterGraph(layers) << QStringLiteral("-map")
         << QStringLiteral("[aout]") << QStringLiteral("-t") << fixedDecimals(durationSeconds) << exportAudioEncodeArguments()
         << outputPath;
    return args;
}

QStringList exportAudioEncodeArguments() {
    return {QStringLiteral("-c:a"), QStringLiteral("aac"), QStringLiteral("-b:a"), QStringLiteral("192k"),
            QStringLiteral("-ar"),  QStringLiteral("48000"), QStringLiteral("-ac"), QStringLiteral("2")};
}

QString buildAudioMixFilterGraph(const std::vector<AudioMixLayer>& layers) {
    if (layers.empty()) throw std::logic_error("Cannot build filter graph for an empty audio mix.");
    QStringList parts;
    QString labels;
    for (size_t i = 0; i < layers.size(); ++i) {
        const AudioMixLayer& layer = layers[i];
        const bool finite = std::isfinite(layer.durationSeconds);
        // Trims in source time: a start of 1.7 with a duration of 3 gives end=4.7. An infinite
        // layer gets no end and runs to the end of its file.
        QString chain = QStringLiteral("[%1:a:%2]atrim=start=").arg(i).arg(layer.streamIndex) + fixedDecimals(layer.trimStartSeconds);
        if (finite) chain += QStringLiteral(":end=") + fixedDecimals(layer.trimStartSeconds + layer.durationSeconds);
        // atrim keeps the source timestamps; without this reset the fades, whose times count from
        // the layer's own start, would fall in the wrong place.
        chain += QStringLiteral(",asetpts=PTS-STARTPTS");
        // A mono source is one voice heard on both sides at its own level; the stereo conversion at
        // the end would spread it at -3 dB per side.
        if (layer.sourceChannels == 1) chain += QStringLiteral(",pan=stereo|c0=c0|c1=c0");
        // A volume this close to 1 makes no audible difference, so the filter is left out.
        if (std::abs(layer.volume - 1) > 0.0001) chain += QStringLiteral(",volume=") + fixedDecimals(layer.volume, 4);
        const QString curve = layer.fadeCurve.isEmpty() ? QString() : QStringLiteral(":curve=") + layer.fadeCurve;
        if (layer.fadeInSeconds > 0) chain += QStringLiteral(",afade=t=in:st=0:d=") + fixedDecimals(layer.fadeInSeconds) + curve;
        // Needs a known end to count back from: a 3.7 s layer with a 0.7 s fade starts fading at
        // 3.0. An infinite layer gets no fade-out.
        if (layer.fadeOutSeconds > 0 && finite) {
            chain += QStringLiteral(",afade=t=out:st=") + fixedDecimals(std::max(0.0, layer.durationSeconds - layer.fadeOutSeconds)) +
                     QStringLiteral(":d=") + fixedDecimals(layer.fadeOutSeconds) + curve;
        }
        // The delay comes after the fades, so they stay tied to the sound and not to the export's
        // start. It is rounded to whole milliseconds: 1.2346 s becomes 1235.
        const long long delayMs = std::llround(layer.delaySeconds * 1000);
        // "all=1" repeats the last delay for channels past the second, so 4-channel sound stays in time.
        if (delayMs > 0) chain += QStringLiteral(",adelay=%1|%1:all=1").arg(delayMs);
        // The label closes this chain and is gathered in the same order for the mixer's input
        // list, as in "[a0][a1]" for two layers.
        const QString label = QStringLiteral("[a%1]").arg(i);
        parts << chain + label;
        labels += label;
    }
    // Every layer keeps the level the user set (amix would otherwise divide each by the number of
    // inputs), and a look-ahead limiter just under full scale catches the peaks where the sum gets
    // louder than that, without touching anything quieter.
    const QString tail = QStringLiteral("aresample=48000:async=1:first_pts=0,aformat=sample_fmts=fltp:channel_layouts=stereo,") +
                         kAudioMixLimiter + QStringLiteral("[aout]");
    // A single layer goes straight to the resampler and limiter, as there is nothing to mix. Both
    // branches end in [aout], the label ffmpegArguments maps.
    if (layers.size() == 1) parts << labels + tail;
    else parts << labels + QStringLiteral("amix=inputs=%1:duration=longest:dropout_transition=0:normalize=0,").arg(layers.size()) + tail;
    return parts.join(QLatin1Char(';'));
}

}  // namespace kestrovan
