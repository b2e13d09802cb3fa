/*
 * Fills timeline records from a few arguments and leaves the other fields at their defaults. Times
 * are in milliseconds and are stored unchecked, so a test can also build reversed or overlapping
 * ranges.
 */
#pragma once

// Small builders for timeline records in tests: every clip is given by id, place and length.

#include "app/state/project_telemetry_reset.h"
#include "app/timeline/timeline_model.h"

#include <QString>

#include <optional>

namespace kestrovan::testkit {

// The end is not given directly: `inMs` 500 and `outMs` 2500 select 2000 ms of the source, placed
// at `startMs`.
inline VideoClip videoClip(const QString& id, double startMs, double inMs, double outMs, int track = 0,
                           const QString& assetId = QStringLiteral("asset")) {
    VideoClip c;
    c.clipId = id;
    c.assetId = assetId;
    c.timelineStartMs = startMs;
    c.sourceInMs = inMs;
    c.sourceOutMs = outMs;
    c.trackIndex = track;
    return c;
}

// Unlike videoClip(), this takes the row before the times, and `endMs` is a place on the timeline,
// not a length.
inline OverlayClip overlayClip(const QString& id, int row, double startMs, double endMs,
                               const QString& overlayId = QStringLiteral("map")) {
    OverlayClip c;
    c.clipId = id;
    c.overlayId = overlayId;
    c.trackIndex = row;
    c.timelineStartMs = startMs;
    c.timelineEndMs = endMs;
    return c;
}

// Takes a length instead of an end. Every clip made here shares the track id "track".
inline AudioClip audioClip(const QString& id, double startMs, double durationMs,
                           std::optional<QString> linkedVideoClipId = std::nullopt) {
    AudioClip c;
    c.id = id;
    c.trackId = QStringLiteral("track");
    c.assetId = QStringLiteral("audio");
    c.timelineStartMs = startMs;
    c.durationMs = durationMs;
    c.linkedVideoClipId = std::move(linkedVideoClipId);
    return c;
}

inline GpsStagingClip gpsClip(const QString& id, double startMs, double inMs, double outMs) {
    GpsStagingClip c;
    c.clipId = id;
    c.assetId = QStringLiteral("gps");
    c.timelineStartMs = startMs;
    c.sourceInMs = inMs;
    c.sourceOutMs = outMs;
    return c;
}

// The path is only text built from the id, "a" giving "/media/a.mp4"; no file is created.
inline MediaAsset mediaAsset(const QString& id, int width = 1920, int height = 1080, double durationMs = 60000) {
    MediaAsset a;
    a.assetId = id;
    a.filePath = QStringLiteral("/media/") + id + QStringLiteral(".mp4");
    a.sourceWidth = width;
    a.sourceHeight = height;
    a.durationMs = durationMs;
    return a;
}

inline ReframeKeyframe reframeKeyframe(double timeMs, double yawDeg, const QString& interpolation = QStringLiteral("smooth"),
                                       bool lockAfter = false) {
    ReframeKeyframe k;
    // The time counts within the source, not along the timeline.
    k.sourceTimeMs = timeMs;
    k.viewport.yawDeg = yawDeg;
    k.interpolation = interpolation;
    k.lockAfter = lockAfter;
    return k;
}

// Counts the resets a new project asks for.
class CountingTelemetryReset final : public ProjectTelemetryReset {
public:
    // Only counts the call; no telemetry is touched.
    void resetForProject() override { ++resets; }
    int resets = 0;
};

}  // namespace kestrovan::testkit
