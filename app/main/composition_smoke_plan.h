#pragma once

// The composition test's plan: media assets made from the host's probes of the given files, clips of
// a fixed length in a sequence (optionally joined by transitions) or stacked on two tracks, and the
// plan the composition builder makes of them. Pure computations on values.

#include "app/composition/composition_plan.h"
#include "app/composition/composition_plan_builder.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace kestrovan {

struct CompositionMediaProbe;
struct CompositionSmokeOptions;
struct MediaAsset;

// The asset of one probed file. ".insv" (any case) is an Insta360 360-degree recording with its paired
// lens file, ".360" a GoPro MAX recording, a frame exactly twice as wide as high a stitched picture.
MediaAsset compositionSmokeAsset(const QString& assetId, const QString& path, const CompositionMediaProbe& probe);

// "Missing/unreadable source file(s):", the paths one per line, and the advice on shell quoting.
QString compositionSmokeMissingMessage(const QStringList& missingPaths);

// The plan of the options' sources, `probes` holding one probe per source path in order. Throws
// std::runtime_error with compositionSmokeMissingMessage when any probe is missing.
CompositionPlan buildCompositionSmokePlan(const CompositionSmokeOptions& options,
                                          const QList<std::optional<CompositionMediaProbe>>& probes);

// The seek stress: the eight targets around the first boundary `boundaryUs` of one cycle, each
// clamped to 0..`endUs`.
QList<int64_t> compositionStressSeekTargets(int64_t boundaryUs, int64_t endUs);

// The statistics panel's text of one "debugStats" map.
QString compositionSmokeStatsText(const QVariantMap& stats);
// The debug log line of every fourth statistics poll.
QString compositionSmokeStatsLogLine(const QVariantMap& stats);
// The largest boundary interval that passes: three frames of 16.7 ms.
inline constexpr double kCompositionBoundaryIntervalLimitMs = 3 * 16.7;

}  // namespace kestrovan
