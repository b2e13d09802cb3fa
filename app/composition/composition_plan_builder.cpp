/*
 * Walks the resolver's visible pieces in order and writes a segment for each stretch of timeline,
 * with one layer in plain stretches and two inside a transition window. The authored transitions
 * and edge fades are first pulled out of the timeline by their own functions and then handed to
 * buildCompositionPlan. A PlanBuilder lives for one build and remembers the sources, layer ids and
 * fade curves already made, so repeated pieces of a clip share them. The end of the last
 * transition window is carried from piece to piece, because it decides where the next piece's
 * plain segment may start. Sources are collected as layers are made and are moved into the plan
 * last.
 */
#include "app/composition/composition_plan_builder.h"

#include "app/models/insta360_models.h"
#include "app/native_preview/native_spherical_export_request.h"
#include "app/models/spherical_models.h"
#include "app/models/project_assets.h"
#include "app/util/record_json.h"
#include "app/timeline/timeline_model.h"
#include "app/timeline/timeline_resolver.h"
#include "app/timeline/transition_overlap.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

using Json = nlohmann::ordered_json;

CompositionProgressCurve progressOf(TimelineTransitionCurve curve) {
    return curve == TimelineTransitionCurve::linear ? CompositionProgressCurve::linear
                                                    : CompositionProgressCurve::smoothstep;
}

// The order of the checks decides the result: an empty path gives a placeholder whatever metadata
// the asset carries, and the insta360 record is asked before the spherical one. An asset that
// matches none of the checks counts as flat.
CompositionSourceKind sourceKindOf(const MediaAsset& asset) {
    if (asset.filePath.isEmpty()) return CompositionSourceKind::placeholder;
    if (asset.insta360 && asset.insta360->kind == Insta360SourceKind::sphericalInsv)
        return CompositionSourceKind::insta360DualFisheye;
    if (asset.spherical) {
        if (asset.spherical->kind == SphericalSourceKind::insta360DualFisheye)
            return CompositionSourceKind::insta360DualFisheye;
        if (isStitchedEquirectangularSource(*asset.spherical)) return CompositionSourceKind::stitchedEquirectangular;
        if (asset.spherical->kind == SphericalSourceKind::goproMaxRaw) return CompositionSourceKind::goproMaxRaw;
    }
    return CompositionSourceKind::flat;
}

// Reads one optional field from whichever record has it. The insta360 record wins, but when its
// field is empty the search goes on to the spherical record. The field is a generic lambda because
// the two records have different types.
template <typename F>
std::optional<QString> firstPath(const MediaAsset& asset, F field) {
    if (asset.insta360) {
        if (auto path = field(*asset.insta360)) return path;
    }
    if (asset.spherical) return field(*asset.spherical);
    return std::nullopt;
}

CompositionSourceDescriptor sourceFromAsset(const QString& clipId, const MediaAsset& asset) {
    CompositionSourceDescriptor s;
    s.sourceId = clipId;
    s.clipId = clipId;
    s.assetId = asset.assetId;
    s.filePath = asset.filePath;
    s.pairedLensPath = firstPath(asset, [](const auto& info) { return info.pairedLensPath; });
    s.proxyPath = firstPath(asset, [](const auto& info) { return info.lrvProxyPath; });
    s.sourceKind = sourceKindOf(asset);
    // Derived from the kind set just above, so the two must stay in this order. PlanBuilder::layer
    // later reads the projection to decide whether a spherical viewport applies.
    s.projection = projectionForSourceKind(s.sourceKind);
    s.sourceWidth = asset.sourceWidth;
    s.sourceHeight = asset.sourceHeight;
    s.containerRotation = asset.containerRotation;
    s.frameRate = asset.frameRate;
    s.sourceDurationUs = microsecondsFromMs(asset.durationMs);
    s.available = !asset.filePath.isEmpty();
    s.posterPath = asset.thumbnailPath;
    return s;
}

// Five points easing from one opacity to another over [fromUs, toUs]; nothing for an empty span.
void addRamp(std::vector<CompositionOpacityPoint>& points, int64_t fromUs, int64_t toUs, double fromOpacity,
             double toOpacity, CompositionProgressCurve progress) {
    if (fromUs >= toUs) return;
    for (int i = 0; i <= 4; ++i) {
        // Multiplying before dividing spreads the rounding and makes the last point land exactly
        // on toUs. A span of 10 gives offsets 0, 2, 5, 7 and 10.
        const int64_t time = fromUs + ((toUs - fromUs) * i) / 4;
        const double t = i / 4.0;
        // Smoothstep is flat at both ends: t = 0.25 becomes 0.15625, 0.5 stays 0.5, and 0.75
        // becomes 0.84375.
        const double eased = progress == CompositionProgressCurve::smoothstep ? t * t * (3 - 2 * t) : t;
        points.push_back({time, fromOpacity + eased * (toOpacity - fromOpacity)});
    }
}

// Builds the opacity of a whole clip in absolute timeline time. If the list holds several fades
// for the same edge of the clip, the last one with a positive duration is used.
CompositionOpacityCurve edgeFadeCurve(const VideoClip& clip, const std::vector<AuthoredEdgeFadeDefinition>& fades) {
    const AuthoredEdgeFadeDefinition* fadeIn = nullptr;
    const AuthoredEdgeFadeDefinition* fadeOut = nullptr;
    for (const AuthoredEdgeFadeDefinition& fade : fades) {
        if (fade.clipId != clip.clipId || fade.durationUs <= 0) continue;
        (fade.fadeIn ? fadeIn : fadeOut) = &fade;
    }
    if (!fadeIn && !fadeOut) return CompositionOpacityCurve::opaque();
    const int64_t clipStart = microsecondsFromMs(clip.timelineStartMs);
    const int64_t clipEnd = microsecondsFromMs(clip.timelineStartMs + clip.durationMs());
    // Each fade gets at most half the clip, so a fade-in and a fade-out can meet but not overlap
    // and the points stay in time order. In a 4 s clip the limit is 2,000,000, so a 3 s fade-in is
    // shortened to 2 s.
    const int64_t limit = (clipEnd - clipStart) / 2;
    CompositionOpacityCurve curve;
    if (fadeIn) addRamp(curve.points, clipStart, clipStart + std::min(fadeIn->durationUs, limit), 0, 1, fadeIn->progress);
    if (fadeOut) addRamp(curve.points, clipEnd - std::min(fadeOut->durationUs, limit), clipEnd, 1, 0, fadeOut->progress);
    // A clip under two microseconds long has a limit of 0, so both ramps come out empty. An opaque
    // curve is returned in place of one with no points.
    if (curve.points.empty()) return CompositionOpacityCurve::opaque();
    return curve;
}

// Dissolves blend across the window, dips pass through the colour at the cut, and the moving
// transitions keep both layers opaque (the compositor moves them instead).
CompositionOpacityCurve transitionCurve(CompositionTransitionKind kind, bool outgoing, int64_t startUs, int64_t cutUs,
                                        int64_t endUs) {
    // The branches below compare positions in the enum, so inserting or reordering kinds there
    // changes which curve each one gets.
    const auto index = static_cast<int>(kind);
    if (index == 0 || index == 3) {
        return outgoing ? CompositionOpacityCurve{{{startUs, 1.0}, {endUs, 0.0}}}
                        : CompositionOpacityCurve{{{startUs, 0.0}, {endUs, 1.0}}};
    }
    // With a window from 9.5 s to 10.5 s and the cut at 10 s, the outgoing layer reaches 0 at 10 s
    // and the incoming one starts rising from 0 there. These curves hold only end points; the
    // authored easing travels separately in the plan's transition entry.
    if (index == 1 || index == 2) {
        return outgoing ? CompositionOpacityCurve{{{startUs, 1.0}, {cutUs, 0.0}}}
                        : CompositionOpacityCurve{{{cutUs, 0.0}, {endUs, 1.0}}};
    }
    return CompositionOpacityCurve::opaque();
}

// Wipe and push carry a direction, left when none was authored, and only wipe adds softness. The
// other kinds yield just the schema version.
Json versionedParameters(const AuthoredTransitionDefinition& t) {
    Json j = Json::object();
    j["schemaVersion"] = 1;
    if (t.kind == CompositionTransitionKind::wipe || t.kind == CompositionTransitionKind::push) {
        j["direction"] = std::string(toName(t.direction.value_or(TimelineTransitionDirection::left)));
        if (t.kind == CompositionTransitionKind::wipe) j["softness"] = recordjson::number(t.softness);
    }
    return j;
}

class PlanBuilder {
public:
    PlanBuilder(const QHash<QString, MediaAsset>& assets, const std::vector<AuthoredEdgeFadeDefinition>& fades)
        : assets_(assets), fades_(fades) {}

    CompositionVideoLayer layer(const VideoClip& clip, int64_t startUs, int64_t endUs, int zIndex,
                                CompositionOpacityCurve opacity) {
        // This reference points into sources_, which may reallocate when another clip's source is
        // added. It must not be kept beyond this call.
        const CompositionSourceDescriptor& source = sourceFor(clip);
        CompositionVideoLayer l;
        l.layerId = layerIdFor(clip.clipId, startUs, endUs);
        l.sourceId = source.sourceId;
        l.clipId = clip.clipId;
        l.assetId = clip.assetId;
        l.trackIndex = clip.trackIndex;
        l.zIndex = zIndex;
        l.timelineStartUs = startUs;
        l.timelineEndUs = endUs;
        // The offset from timeline time to source time, the same for the whole clip. With a source
        // in-point of 2000 ms and a timeline start of 5000 ms it is -3,000,000, so a layer
        // starting at 6,000,000 reads the source from 3,000,000.
        const int64_t sourceOriginUs = microsecondsFromMs(clip.sourceInMs) - microsecondsFromMs(clip.timelineStartMs);
        l.sourceStartUs = sourceOriginUs + startUs;
        l.sourceEndUs = sourceOriginUs + endUs;
        l.transform = {clip.userRotation, clip.framing.mode, clip.framing.cropRect};
        if (clip.flatReframe && clip.flatReframe->enabled && !clip.flatReframe->keyframes.empty()) {
            CompositionFlatViewportAnimation animation;
            // Keyframe times are converted to microseconds but not shifted by sourceOriginUs, so
            // they are on the same scale as sourceStartUs and not timelineStartUs.
            for (const FlatReframeKeyframe& k : sortedFlatKeyframes(clip.flatReframe->keyframes)) {
                animation.keyframes.push_back({microsecondsFromMs(k.sourceTimeMs), k.viewport.cropRect,
                                               k.viewport.rollDeg, k.interpolation, k.lockAfter});
            }
            l.flatViewport = std::move(animation);
        }
        if (source.projection != CompositionProjection::flat && clip.insta360)
            l.sphericalViewport = CompositionSphericalViewportAnimation{*clip.insta360};
        l.opacity = std::move(opacity);
        return l;
    }

    // The same curve serves every plain layer of a clip, so it is made once.
    const CompositionOpacityCurve& edgeCurve(const VideoClip& clip) {
        // Sharing by clip id works because the curve is computed from the clip's own start and
        // end, not from the piece being drawn. A clip split into several pieces therefore fades
        // only at its real edges.
        auto it = edgeCurves_.find(clip.clipId);
        if (it == edgeCurves_.end()) it = edgeCurves_.insert(clip.clipId, edgeFadeCurve(clip, fades_));
        return it.value();
    }

    // Empties the builder's list while sourceIndex_ still holds the old positions, so no layer may
    // be requested afterwards.
    std::vector<CompositionSourceDescriptor> takeSources() { return std::move(sources_); }

private:
    // What layerIdFor remembers per clip: how many ids it has handed out, and the end time and id
    // of the latest layer.
    struct LayerRun {
        int issued = 0;
        int64_t lastEndUs = 0;
        QString lastId;
    };

    // Sources are keyed by clip, not by asset, so two clips cut from the same media get a source
    // each. They are listed in the order the clips are first drawn.
    const CompositionSourceDescriptor& sourceFor(const VideoClip& clip) {
        auto it = sourceIndex_.constFind(clip.clipId);
        if (it != sourceIndex_.cend()) return sources_[size_t(it.value())];
        const auto asset = assets_.constFind(clip.assetId);
        sources_.push_back(asset == assets_.cend() ? CompositionSourceDescriptor::placeholder(clip.clipId, clip.assetId)
                                                   : sourceFromAsset(clip.clipId, asset.value()));
        sourceIndex_.insert(clip.clipId, int(sources_.size() - 1));
        return sources_.back();
    }

    // A layer that starts where the clip's previous layer ended continues its run and its id.
    QString layerIdFor(const QString& clipId, int64_t startUs, int64_t endUs) {
        LayerRun& run = runs_[clipId];
        // The issued check matters for a layer starting at 0: a fresh run also has lastEndUs 0 and
        // would otherwise match and return an empty id. For clip "a", a plain layer from 0 to 9.5
        // s and its transition layer from 9.5 s to 10.5 s are both "a#0", while a reappearance at
        // 12 s becomes "a#1".
        if (run.issued > 0 && run.lastEndUs == startUs) {
            run.lastEndUs = endUs;
            return run.lastId;
        }
        run.lastId = clipId + QLatin1Char('#') + QString::number(run.issued++);
        run.lastEndUs = endUs;
        return run.lastId;
    }

    // The asset map and the fade list are held by reference, so both must outlive the builder.
    const QHash<QString, MediaAsset>& assets_;
    const std::vector<AuthoredEdgeFadeDefinition>& fades_;
    std::vector<CompositionSourceDescriptor> sources_;
    // Holds positions in sources_ rather than pointers, because positions stay valid when the
    // vector grows.
    QHash<QString, int> sourceIndex_;
    QHash<QString, LayerRun> runs_;
    QHash<QString, CompositionOpacityCurve> edgeCurves_;
};

// The first match in list order wins. A transition with no positive duration is passed over, so
// the cut stays hard unless a later entry fits.
const AuthoredTransitionDefinition* transitionBetween(const std::vector<AuthoredTransitionDefinition>& transitions,
                                                      const QString& outgoingClipId, const QString& incomingClipId) {
    for (const AuthoredTransitionDefinition& t : transitions) {
        if (t.outgoingClipId == outgoingClipId && t.incomingClipId == incomingClipId && t.durationUs > 0) return &t;
    }
    return nullptr;
}

}  // namespace

// Equal millisecond values always give equal microseconds, which layerIdFor's exact comparison of
// end and start relies on.
int64_t microsecondsFromMs(double ms) { return std::llround(ms * 1000); }

std::vector<AuthoredTransitionDefinition> authoredTransitionsForTimeline(const Timeline& timeline) {
    std::vector<AuthoredTransitionDefinition> out;
    for (const TimelineTransition& t : timeline.transitions) {
        if (isEdgeFade(t.kind) || !t.outgoingClipId || !t.incomingClipId) continue;
        // The two enums are matched by name, not by value, so a timeline kind with no composition
        // counterpart is skipped.
        const auto kind = fromName<CompositionTransitionKind>(toName(t.kind));
        if (!kind) continue;
        // The duration is widened before the multiplication so that the product is formed in 64
        // bits. The values are positional and must follow the field order of
        // AuthoredTransitionDefinition.
        out.push_back({t.transitionId, *t.outgoingClipId, *t.incomingClipId, int64_t(t.durationMs) * 1000, *kind,
                       progressOf(t.curve), t.direction, t.softness});
    }
    return out;
}

std::vector<AuthoredEdgeFadeDefinition> authoredEdgeFadesForTimeline(const Timeline& timeline) {
    std::vector<AuthoredEdgeFadeDefinition> out;
    for (const TimelineTransition& t : timeline.transitions) {
        if (!isEdgeFade(t.kind)) continue;
        const bool fadeIn = t.kind == TimelineTransitionKind::fadeIn;
        // A fade-in belongs to the clip that is arriving and a fade-out to the one that is
        // leaving, so each reads a different id.
        const std::optional<QString>& clipId = fadeIn ? t.incomingClipId : t.outgoingClipId;
        if (!clipId) continue;
        out.push_back({*clipId, fadeIn, int64_t(t.durationMs) * 1000, progressOf(t.curve)});
    }
    return out;
}

CompositionPlan buildCompositionPlan(const QHash<QString, MediaAsset>& assetsById, const ProjectCanvas& canvas,
                                     const TimelineResolver& resolver, int revision,
                                     const std::vector<AuthoredTransitionDefinition>& transitions,
                                     const std::vector<AuthoredEdgeFadeDefinition>& edgeFades) {
    CompositionPlan plan;
    plan.revision = revision;
    plan.canvas = {canvas.aspectWidth, canvas.aspectHeight, canvas.referenceWidth, canvas.referenceHeight};

    PlanBuilder builder(assetsById, edgeFades);
    const std::vector<TimelineVideoSegment> pieces = resolver.videoSegments();
    std::optional<int64_t> lastWindowEndUs;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const TimelineVideoSegment& piece = pieces[i];
        const VideoClip& clip = *piece.clip;
        const int64_t startUs = microsecondsFromMs(piece.timelineStartMs);
        const int64_t endUs = microsecondsFromMs(piece.timelineEndMs);
        // The previous transition has already drawn the beginning of this piece. If its window ran
        // from 9.5 s to 10.5 s around a cut at 10 s, this piece starts at 10 s but its plain
        // segment waits until 10.5 s.
        const int64_t effectiveStartUs = lastWindowEndUs ? std::max(startUs, *lastWindowEndUs) : startUs;

        // A transition joins this piece to the next only where they touch exactly in milliseconds.
        const AuthoredTransitionDefinition* transition = nullptr;
        std::optional<TransitionWindowUs> window;
        const TimelineVideoSegment* next = i + 1 < pieces.size() ? &pieces[i + 1] : nullptr;
        if (next && piece.timelineEndMs == next->timelineStartMs) {
            transition = transitionBetween(transitions, clip.clipId, next->clip->clipId);
            if (transition) {
                // Passes effectiveStartUs rather than startUs, so the window is worked out against
                // what the previous transition left of this piece.
                window = transitionWindowUs(endUs, transition->durationUs, microsecondsFromMs(next->timelineEndMs),
                                            effectiveStartUs);
            }
        }

        const int64_t effectiveEndUs = window ? window->startUs : endUs;
        // When two windows use up the whole piece nothing is left between them, and no empty
        // segment is written.
        if (effectiveStartUs < effectiveEndUs) {
            CompositionSegment segment{effectiveStartUs, effectiveEndUs, {}};
            segment.videoLayers.push_back(
                builder.layer(clip, effectiveStartUs, effectiveEndUs, 0, builder.edgeCurve(clip)));
            plan.segments.push_back(std::move(segment));
        }
        // Without a window the cut is hard, and the next piece begins with its own plain segment.
        if (!window) continue;

        const VideoClip& incoming = *next->clip;
        // The clip on the lower track index goes underneath, at z 0. On equal tracks the outgoing
        // clip is underneath.
        const bool incomingFirst = incoming.trackIndex < clip.trackIndex;
        const VideoClip* order[2] = {incomingFirst ? &incoming : &clip, incomingFirst ? &clip : &incoming};
        CompositionSegment segment{window->startUs, window->endUs, {}};
        for (int z = 0; z < 2; ++z) {
            const bool outgoing = order[z] == &clip;
            // Layers in a window take the transition's curve in place of edgeCurve, so edge fades
            // have no effect here. The piece's endUs serves as the cut.
            segment.videoLayers.push_back(builder.layer(
                *order[z], window->startUs, window->endUs, z,
                transitionCurve(transition->kind, outgoing, window->startUs, endUs, window->endUs)));
        }
        // The layers are stored by depth, not by role, so the outgoing one is at index 1 when the
        // incoming clip lies underneath.
        const QString& outgoingLayerId = segment.videoLayers[incomingFirst ? 1 : 0].layerId;
        const QString& incomingLayerId = segment.videoLayers[incomingFirst ? 0 : 1].layerId;
        plan.transitions.push_back({transition->transitionId, transition->kind, outgoingLayerId, incomingLayerId,
                                    window->startUs, window->endUs, transition->progress,
                                    versionedParameters(*transition)});
        plan.segments.push_back(std::move(segment));
        lastWindowEndUs = window->endUs;
    }

    // The programme runs to the end of the timeline's content, as the ruler shows it: music, narration
    // or titles after the last video play on over black instead of the preview stopping there.
    const int64_t contentEndUs = std::max<int64_t>(microsecondsFromMs(resolver.timeline().endMs()), 0);
    // If the last video ends at 10 s and music runs to 12 s, the plan ends at 12,000,000. With no
    // video at all, only the end is set and the start keeps its default.
    if (!plan.segments.empty()) {
        plan.timelineStartUs = plan.segments.front().startUs;
        plan.timelineEndUs = std::max(plan.segments.back().endUs, contentEndUs);
    } else {
        plan.timelineEndUs = contentEndUs;
    }
    // Has to follow the loop, since each call to layer may add a source.
    plan.sources = builder.takeSources();
    return plan;
}

}  // namespace kestrovan
