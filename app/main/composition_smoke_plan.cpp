/*
 * Turns probed source files into a timeline and has the composition plan builder make the plan
 * from it; the rest computes seek targets and formats statistics for the same test. Building goes
 * in one direction: the probes are checked, assets are made from them, clips refer to the assets
 * by id, transitions refer to the clips by id, and the finished timeline is handed on inside a
 * resolver. The statistics arrive as a loosely typed map, so the two text functions read it
 * through small helpers that show a dash for what is absent. Nothing is kept between calls.
 */
#include "app/main/composition_smoke_plan.h"

#include "app/composition/method_channel_preview_composition_backend.h"
#include "app/main/launch_arguments.h"
#include "app/models/insta360_models.h"
#include "app/models/project_assets.h"
#include "app/models/spherical_models.h"
#include "app/timeline/timeline_model.h"
#include "app/timeline/timeline_resolver.h"
#include "app/util/media_paths.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrovan {
namespace {

// Plays the source range inMs to outMs from startMs on the timeline. All times are milliseconds,
// while transitions and the seek targets count in microseconds.
VideoClip smokeClip(const QString& clipId, const QString& assetId, int track, double startMs, double inMs, double outMs) {
    VideoClip clip;
    clip.clipId = clipId;
    clip.assetId = assetId;
    clip.trackIndex = track;
    clip.timelineStartMs = startMs;
    clip.sourceInMs = inMs;
    clip.sourceOutMs = outMs;
    clip.userRotation = 0;
    clip.framing = ClipFraming{};  // crop framing of the whole frame
    clip.linkedAudioEnabled = true;
    return clip;
}

// An absent or null entry becomes "-", and a list is shown in brackets, so layer ids a and b read
// "[a, b]".
QString statValue(const QVariantMap& stats, const char* key) {
    const QVariant value = stats.value(QLatin1String(key));
    if (!value.isValid() || value.isNull()) return QStringLiteral("-");
    if (value.typeId() == QMetaType::QVariantList || value.typeId() == QMetaType::QStringList) {
        return QLatin1Char('[') + value.toStringList().join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return value.toString();
}

// Gives no number for an entry that is absent, null or not convertible. Text that parses as a
// number does count, as QVariant converts it.
std::optional<double> statNumber(const QVariantMap& stats, const char* key) {
    const QVariant value = stats.value(QLatin1String(key));
    bool ok = false;
    const double number = value.toDouble(&ok);
    // The conversion flag alone is not enough: a null variant of type double converts to 0 with ok
    // set, and would pass for a measured interval of 0 ms.
    if (!value.isValid() || value.isNull() || !ok) return std::nullopt;
    return number;
}

QString oneDecimal(const std::optional<double>& value) {
    return value ? QString::number(*value, 'f', 1) : QStringLiteral("-");
}

}  // namespace

// The extension decides before the picture's shape does: a 5760 x 2880 ".insv" is an Insta360
// source, the same frame in an ".mp4" is a stitched equirectangular one, and a 1920 x 1080 ".mp4"
// gets neither description. Size and modification time stay 0 because the file itself is not read
// here.
MediaAsset compositionSmokeAsset(const QString& assetId, const QString& path, const CompositionMediaProbe& probe) {
    MediaAsset asset;
    asset.assetId = assetId;
    asset.filePath = path;
    asset.sourceWidth = probe.width;
    asset.sourceHeight = probe.height;
    asset.containerRotation = probe.containerRotation;
    asset.durationMs = probe.durationMs;
    asset.frameRate = probe.frameRate;
    asset.fileSizeBytes = 0;
    asset.fileMtimeMs = 0;
    const QString lower = path.toLower();
    if (lower.endsWith(QStringLiteral(".insv"))) {
        Insta360AssetInfo insta;
        insta.kind = Insta360SourceKind::sphericalInsv;
        // Takes the path in its own case; the lowered copy serves the extension tests alone, as
        // the name of a file on disk may be case-sensitive.
        insta.pairedLensPath = pairedInsta360LensPath(path);
        insta.hasImu = false;
        insta.hasGps = false;
        insta.videoTrackCount = 1;
        insta.hasInstTrailer = false;
        asset.insta360 = insta;
    } else if (lower.endsWith(QStringLiteral(".360"))) {
        SphericalAssetInfo info;
        info.kind = SphericalSourceKind::goproMaxRaw;
        info.vendor = QStringLiteral("GoPro");
        info.projection = QStringLiteral("equiangular-cubemap");
        info.isStitched = false;
        info.hasEmbeddedTelemetry = false;
        info.videoTrackCount = 2;
        asset.spherical = info;
    } else if (probe.height > 0 && probe.width == 2 * probe.height) {
        // The height test keeps out a probe of 0 x 0, for which width == 2 * height also holds.
        SphericalAssetInfo info;
        info.kind = SphericalSourceKind::stitchedEquirectangular;
        info.projection = QStringLiteral("equirectangular");
        info.isStitched = true;
        info.hasEmbeddedTelemetry = false;
        info.videoTrackCount = 1;
        asset.spherical = info;
    }
    return asset;
}

QString compositionSmokeMissingMessage(const QStringList& missingPaths) {
    return QStringLiteral("Missing/unreadable source file(s):\n") + missingPaths.join(QLatin1Char('\n')) +
           QStringLiteral("\nCheck shell quoting: each path must arrive as one argument.");
}

CompositionPlan buildCompositionSmokePlan(const CompositionSmokeOptions& options,
                                          const QList<std::optional<CompositionMediaProbe>>& probes) {
    const QStringList& paths = options.sourcePaths;
    QStringList missing;
    // A probe list shorter than the path list counts as missing probes too. The loop collects the
    // failures before throwing, so one message names them together, and past this point probes[k]
    // can be dereferenced for any path index.
    for (qsizetype i = 0; i < paths.size(); ++i)
        if (i >= probes.size() || !probes[i]) missing << paths[i];
    if (!missing.isEmpty()) throw std::runtime_error(compositionSmokeMissingMessage(missing).toStdString());
    // Without this, no paths would give a count of 0 below and send a timeline without clips to
    // the builder.
    if (paths.isEmpty()) throw std::runtime_error("No source files given.");

    const double clipMs = options.clipSeconds * 1000.0;
    Timeline timeline;
    timeline.overlayTrackCount = 1;
    // Keyed by the same id that the clips carry in assetId.
    QHash<QString, MediaAsset> assets;
    std::vector<AuthoredTransitionDefinition> transitions;

    // Uses the first two files and ignores repeats and blend. With 4-second clips the lower one
    // runs from 0 to 12000 ms and the upper one covers 4000 to 8000 ms, so a layer is added at one
    // boundary and removed at the other. A single file falls through to the sequence.
    if (options.stack && paths.size() >= 2) {
        assets.insert(QStringLiteral("asset-lower"), compositionSmokeAsset(QStringLiteral("asset-lower"), paths[0], *probes[0]));
        assets.insert(QStringLiteral("asset-upper"), compositionSmokeAsset(QStringLiteral("asset-upper"), paths[1], *probes[1]));
        timeline.videoClips.push_back(smokeClip(QStringLiteral("clip-lower"), QStringLiteral("asset-lower"), 0, 0, 0, 3 * clipMs));
        timeline.videoClips.push_back(smokeClip(QStringLiteral("clip-upper"), QStringLiteral("asset-upper"), 1, clipMs, 0, clipMs));
    } else {
        // The files are played in order, pass after pass: two files with three repeats give six
        // clips using assets 0, 1, 0, 1, 0, 1. A repeat count below 1 still gives one pass.
        const int count = std::max(options.repeats, 1) * int(paths.size());
        const int n = int(paths.size());
        for (int i = 0; i < count; ++i) {
            const int k = i % n;
            const QString assetId = QStringLiteral("asset-") + QString::number(k);
            if (!assets.contains(assetId)) assets.insert(assetId, compositionSmokeAsset(assetId, paths[k], *probes[k]));
            // The integer division i / n is the number of the pass, so a repeated file goes on
            // where its previous clip stopped. With 4000 ms clips and a 10000 ms file the passes
            // start at 0 and 4000; the third would end at 12000, past the file's end, and starts
            // at 0 again.
            double inMs = (i / n) * clipMs;
            if (inMs + clipMs > probes[k]->durationMs) inMs = 0;
            const QString clipId = QStringLiteral("clip-") + QString::number(i);
            timeline.videoClips.push_back(smokeClip(clipId, assetId, 0, i * clipMs, inMs, inMs + clipMs));
            // Joins this clip to the one before it, so the first clip has no transition.
            if (options.blend && i > 0) {
                AuthoredTransitionDefinition t;
                t.transitionId = QStringLiteral("dissolve-") + QString::number(i);
                t.outgoingClipId = QStringLiteral("clip-") + QString::number(i - 1);
                t.incomingClipId = clipId;
                // Half a clip but at most two seconds, in microseconds: a 3000 ms clip gives
                // 1500000, a 6000 ms clip is cut from 3000000 to 2000000.
                t.durationUs = std::min<int64_t>(int64_t(std::trunc(clipMs * 1000.0 / 2.0)), 2'000'000);
                t.kind = options.transition;
                t.progress = CompositionProgressCurve::linear;
                t.direction = std::nullopt;
                t.softness = 0.25;
                transitions.push_back(t);
            }
        }
    }
    ProjectCanvas canvas;  // 16:9, preset "source"
    return buildCompositionPlan(assets, canvas, TimelineResolver(std::move(timeline)), 1, transitions);
}

// Alternates sides with growing distance, starting before the boundary: -300 ms, +450 ms, -600 ms
// and so on to +1350 ms, so successive seeks jump across it unless clamping interferes. With the
// boundary at 1000000 and the end at 2000000, the seventh target is raised from -200000 to 0 and
// the eighth lowered from 2350000 to 2000000.
QList<int64_t> compositionStressSeekTargets(int64_t boundaryUs, int64_t endUs) {
    QList<int64_t> targets;
    for (int j = 0; j < 8; ++j) {
        const int64_t sign = j % 2 == 1 ? 1 : -1;
        const int64_t target = boundaryUs + sign * (300'000 + 150'000 * int64_t(j));
        // A negative end is raised to 0 because std::clamp is undefined when its upper bound lies
        // below its lower one.
        targets << std::clamp<int64_t>(target, 0, std::max<int64_t>(endUs, 0));
    }
    return targets;
}

QString compositionSmokeStatsText(const QVariantMap& stats) {
    const std::optional<double> boundary = statNumber(stats, "maxBoundaryIntervalMs");
    // A missing interval counts as a pass, since no boundary has been measured. The limit is 50.1
    // ms and is itself allowed; the text rounds it, so a larger value reads "OVER 50ms".
    const QString mark = !boundary || *boundary <= kCompositionBoundaryIntervalLimitMs
                             ? QStringLiteral("OK")
                             : QStringLiteral("OVER %1ms").arg(QString::number(kCompositionBoundaryIntervalLimitMs, 'f', 0));
    // Accepts a real boolean only; an absent entry, a number or the text "true" reads as the
    // host-time clock.
    const bool audioClock = stats.value(QStringLiteral("audioClock")).typeId() == QMetaType::Bool &&
                            stats.value(QStringLiteral("audioClock")).toBool();
    return QStringLiteral("boundaries crossed: ") + statValue(stats, "boundaryCrossings") +
           QStringLiteral("   max boundary interval: ") + oneDecimal(boundary) + QStringLiteral(" ms (") + mark +
           QStringLiteral(")   max steady interval: ") + oneDecimal(statNumber(stats, "maxSteadyIntervalMs")) +
           QStringLiteral(" ms   held ticks: ") + statValue(stats, "heldFrameTicks") + QLatin1Char('\n') +
           QStringLiteral("clock: ") + (audioClock ? QStringLiteral("audio-master") : QStringLiteral("host-time (silent)")) +
           QStringLiteral("   audio underrun frames: ") + statValue(stats, "audioUnderrunFrames") +
           QStringLiteral("   active layers: ") + statValue(stats, "activeLayerIds");
}

// Intervals are written as the host sent them, without the panel's rounding to one decimal.
QString compositionSmokeStatsLogLine(const QVariantMap& stats) {
    return QStringLiteral("[composition-smoke] stats maxSteady=") + statValue(stats, "maxSteadyIntervalMs") +
           QStringLiteral(" maxBoundary=") + statValue(stats, "maxBoundaryIntervalMs") + QStringLiteral(" held=") +
           statValue(stats, "heldFrameTicks") + QStringLiteral(" rendered=") + statValue(stats, "renderedFrames") +
           QStringLiteral(" audioUnderrun=") + statValue(stats, "audioUnderrunFrames");
}

}  // namespace kestrovan
