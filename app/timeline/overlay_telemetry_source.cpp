/*
 * Picks the telemetry an overlay shows at timeline time t and converts t to a time inside that
 * dataset. resolveOverlayTelemetrySource tries the overlay's preferred source first and otherwise
 * uses fallbackTelemetrySource, which asks activeGpsSourceAt for GPS data before turning to the
 * video's own telemetry. GPS data is reached through a binding on a video clip or, failing that,
 * through a clip on the GPS staging row. An empty result means that no usable source was found at
 * t.
 */
#include "app/timeline/overlay_telemetry_source.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// The clips under t, best first by compareVideoSourceCandidates. Without an assetId, clips of
// every asset take part.
std::vector<VideoClip> coveringCandidates(const Timeline& timeline, double t, const std::optional<QString>& assetId) {
    std::vector<VideoClip> candidates;
    for (const auto& clip : timeline.videoClips) {
        if (assetId && clip.assetId != *assetId) continue;
        if (clipCoversTimelineMs(clip, t)) candidates.push_back(clip);
    }
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const VideoClip& a, const VideoClip& b) { return compareVideoSourceCandidates(a, b) < 0; });
    return candidates;
}

// A clip placed at 5000 with source in-point 2000 is at source time 3500 when t is 6500.
double sourceTimeOf(const VideoClip& clip, double t) { return clip.sourceInMs + (t - clip.timelineStartMs); }

// The manual offset shifts the data, not the clip: +250 reads the GPS data 250 ms further on,
// while the span the clip covers on the timeline stays the same.
double stagingSourceTime(const GpsStagingClip& clip, double t) {
    return clip.sourceInMs + (t - clip.timelineStartMs) + clip.manualOffsetMs.value_or(0.0);
}

// s is a time in the video's source, not on the timeline. The end is exclusive, so of two bindings
// that meet at s just the later one matches.
bool bindingCovers(const ExternalTelemetryBinding& binding, double s) {
    return binding.enabled && binding.videoSourceInMs <= s && s < binding.videoSourceOutMs;
}

std::optional<ResolvedTimelineTelemetrySource> preferredGpsSource(const ProjectTelemetrySources& project, const QString& gpsAssetId,
                                                                  double t) {
    const auto dataset = project.gpsDatasetFor(gpsAssetId);
    if (!dataset) return std::nullopt;
    // The search goes on past the top clip: if that one has no enabled binding to this GPS asset
    // at s, a clip further down may supply it. The clip's preferred binding plays no part here.
    for (const auto& clip : coveringCandidates(project.timeline(), t, std::nullopt)) {
        const double s = sourceTimeOf(clip, t);
        for (const auto& binding : clip.externalTelemetryBindings) {
            if (binding.gpsAssetId != gpsAssetId || !bindingCovers(binding, s)) continue;
            // The distance into the binding's video range is carried over to its GPS range: with
            // video in-point 1000 and GPS in-point 400, s = 3500 gives 2900.
            return ResolvedTimelineTelemetrySource{*dataset, binding.gpsSourceInMs + (s - binding.videoSourceInMs),
                                                   OverlayTelemetrySourceKind::gpsAsset, clip};
        }
    }
    std::optional<GpsStagingClip> best;
    for (const auto& staging : project.timeline().gpsStagingClips) {
        if (staging.assetId != gpsAssetId || !gpsStagingClipCoversTimelineMs(staging, t)) continue;
        // Among overlapping staging clips the latest start wins, then the smaller clipId, so the
        // choice does not depend on the order of the list.
        if (!best || staging.timelineStartMs > best->timelineStartMs ||
            (staging.timelineStartMs == best->timelineStartMs && staging.clipId < best->clipId)) {
            best = staging;
        }
    }
    if (!best) return std::nullopt;
    return ResolvedTimelineTelemetrySource{*dataset, stagingSourceTime(*best, t), OverlayTelemetrySourceKind::gpsAsset, std::nullopt};
}

std::optional<ResolvedTimelineTelemetrySource> preferredVideoSource(const ProjectTelemetrySources& project,
                                                                    const LoadedTelemetry& telemetry, const QString& assetId,
                                                                    double t) {
    const auto dataset = telemetry.datasetForAsset(assetId);
    if (!dataset) return std::nullopt;
    // Limited to clips of the preferred asset, so a clip of another asset lying above does not
    // hide it.
    const auto candidates = coveringCandidates(project.timeline(), t, assetId);
    if (candidates.empty()) return std::nullopt;
    const VideoClip& clip = candidates.front();
    return ResolvedTimelineTelemetrySource{*dataset, sourceTimeOf(clip, t), OverlayTelemetrySourceKind::videoAsset, clip};
}

}  // namespace

// Negative when a goes first: higher trackIndex, then later start, then smaller clipId. The id
// settles full ties, so the ranking does not hang on list order.
int compareVideoSourceCandidates(const VideoClip& a, const VideoClip& b) {
    if (a.trackIndex != b.trackIndex) return a.trackIndex > b.trackIndex ? -1 : 1;
    if (a.timelineStartMs != b.timelineStartMs) return a.timelineStartMs > b.timelineStartMs ? -1 : 1;
    return a.clipId.compare(b.clipId);
}

// The end is exclusive, so where two clips meet, t belongs to the later one alone.
bool clipCoversTimelineMs(const VideoClip& clip, double t) {
    return clip.timelineStartMs <= t && t < clip.timelineStartMs + clip.durationMs();
}

bool gpsStagingClipCoversTimelineMs(const GpsStagingClip& clip, double t) {
    return clip.timelineStartMs <= t && t < clip.timelineStartMs + clip.durationMs();
}

std::optional<ResolvedTimelineTelemetrySource> resolveOverlayTelemetrySource(const ProjectTelemetrySources& project,
                                                                             const OverlayClip* overlayClip,
                                                                             const LoadedTelemetry& telemetry, double t) {
    // Stays at its default when there is no overlay clip; a clip not found in the project keeps
    // the policy it was passed with.
    OverlayTelemetryPolicy policy;
    if (overlayClip) {
        policy = overlayClip->telemetryPolicy;
        // The stored clip wins over the caller's copy, which may be stale.
        for (const auto& stored : project.timeline().overlayClips) {
            if (stored.clipId == overlayClip->clipId) {
                policy = stored.telemetryPolicy;
                break;
            }
        }
    }
    // isPreferred() must guarantee that both preferredKind and preferredSourceId are set, as they
    // are dereferenced without another check.
    if (policy.isPreferred()) {
        const auto preferred = *policy.preferredKind == OverlayTelemetrySourceKind::gpsAsset
                                   ? preferredGpsSource(project, *policy.preferredSourceId, t)
                                   : preferredVideoSource(project, telemetry, *policy.preferredSourceId, t);
        // A preferred source that has no dataset or does not cover t is no dead end: the automatic
        // choice below takes over.
        if (preferred) return preferred;
    }
    return fallbackTelemetrySource(project, telemetry, t);
}

std::optional<ResolvedTimelineTelemetrySource> fallbackTelemetrySource(const ProjectTelemetrySources& project,
                                                                       const LoadedTelemetry& telemetry, double t) {
    if (auto gps = activeGpsSourceAt(project, t)) {
        // The clip is left empty even if the GPS data came through a binding on a video clip,
        // unlike in preferredGpsSource, which returns that clip.
        return ResolvedTimelineTelemetrySource{std::move(gps->dataset), gps->ctsMs, OverlayTelemetrySourceKind::gpsAsset, std::nullopt};
    }
    const ActiveSample sample = project.resolver().activeSampleAt(t);
    if (!sample.clip || !sample.assetId) return std::nullopt;
    const auto dataset = telemetry.datasetForAsset(*sample.assetId);
    if (!dataset) return std::nullopt;
    return ResolvedTimelineTelemetrySource{*dataset, sample.sourceTimeMs, OverlayTelemetrySourceKind::videoAsset, *sample.clip};
}

// Looks at the bindings of the resolver's active clip, then at the staging row. Both datasets are
// moved into the result, together with the binding or staging clip they came from.
std::optional<ActiveGpsSource> activeGpsSourceAt(const ProjectTelemetrySources& project, double t) {
    const ActiveSample sample = project.resolver().activeSampleAt(t);
    if (sample.clip) {
        const double s = sample.sourceTimeMs;
        const ExternalTelemetryBinding* taken = nullptr;
        for (const auto& binding : sample.clip->externalTelemetryBindings) {
            if (!bindingCovers(binding, s)) continue;
            // The clip's preferred binding wins wherever it stands in the list, but it must be
            // enabled and cover s like the others.
            if (sample.clip->preferredTelemetryBindingId == binding.bindingId) {
                taken = &binding;
                break;
            }
            // Keeps the first covering binding as a stand-by while the loop goes on looking for
            // the preferred one.
            if (!taken) taken = &binding;
        }
        if (taken) {
            // Only the taken binding is tried; without its dataset the GPS row is next.
            if (auto dataset = project.gpsDatasetFor(taken->gpsAssetId)) {
                return ActiveGpsSource{*taken, taken->gpsSourceInMs + (s - taken->videoSourceInMs), std::move(*dataset),
                                       taken->gpsAssetId, std::nullopt};
            }
        }
    }
    // List order decides here, and a staging clip without a dataset is passed over.
    // preferredGpsSource ranks by start time instead, so the two can choose different clips where
    // staging clips overlap.
    for (const auto& staging : project.timeline().gpsStagingClips) {
        if (!gpsStagingClipCoversTimelineMs(staging, t)) continue;
        if (auto dataset = project.gpsDatasetFor(staging.assetId)) {
            return ActiveGpsSource{std::nullopt, stagingSourceTime(staging, t), std::move(*dataset), staging.assetId, staging};
        }
    }
    return std::nullopt;
}

std::optional<TelemetrySnapshot> gpsSnapshotAt(const ProjectTelemetrySources& project, TelemetryDataMode mode, double t) {
    const auto gps = activeGpsSourceAt(project, t);
    if (!gps) return std::nullopt;
    // The snapshot is taken at a whole millisecond: 1499.6 is looked up as 1500.
    return gps->dataset.snapshotAt(double(std::llround(gps->ctsMs)), mode);
}

}  // namespace kestrovan
