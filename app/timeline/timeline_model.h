#pragma once

// The project document: the timeline with its clips, the media it refers to, the canvas, the saved
// undo history and the telemetry documents per asset. Records are values changed through copyWith;
// those without operator== compare by identity only, and code that must know whether content
// changed compares JSON texts.

#include "app/audio/audio_model.h"
#include "app/models/aviation_overlay_settings.h"
#include "app/models/clip_framing.h"
#include "app/util/generate_id.h"
#include "app/timeline/overlay_clip.h"
#include "app/models/project_assets.h"
#include "app/timeline/timeline_clips.h"
#include "app/util/json_type_error.h"

#include <QMap>
#include <QString>
#include <nlohmann/json.hpp>

#include <memory>
#include <optional>
#include <set>
#include <vector>

namespace kestrovan {

struct Timeline {
    std::vector<VideoClip> videoClips;  // all video tracks, in no particular order
    std::vector<GpsStagingClip> gpsStagingClips;
    std::vector<OverlayClip> overlayClips;
    // Per-row telemetry choice of older documents; the editing state folds it into the clips.
    QMap<int, OverlayTelemetryPolicy> overlayTelemetryPolicies;
    int overlayTrackCount = 1;
    std::vector<AudioTrack> audioTracks;  // in display order
    std::vector<AudioClip> audioClips;
    std::vector<TimelineTransition> transitions;

    struct Changes {
        std::optional<std::vector<VideoClip>> videoClips;
        std::optional<std::vector<GpsStagingClip>> gpsStagingClips;
        std::optional<std::vector<OverlayClip>> overlayClips;
        std::optional<QMap<int, OverlayTelemetryPolicy>> overlayTelemetryPolicies;
        std::optional<int> overlayTrackCount;
        std::optional<std::vector<AudioTrack>> audioTracks;
        std::optional<std::vector<AudioClip>> audioClips;
        std::optional<std::vector<TimelineTransition>> transitions;
    };
    Timeline copyWith(Changes c) const;

    // By start, then track, then clip id.
    std::vector<VideoClip> sortedVideoClips() const;
    // The clips of one track by start, then clip id.
    std::vector<VideoClip> videoClipsOnTrack(int trackIndex) const;
    // End of all content (video, overlay, GPS and audio clips); 0 when empty, never negative.
    double endMs() const;
    // Distinct video tracks in use, ascending, with the main track 0 always first when clips exist.
    std::vector<int> videoTrackIndices() const;
    std::optional<AudioClip> audioClipById(const QString& id) const;
    std::optional<TimelineTransition> transitionById(const QString& id) const;
    // The first cut transition (not an edge fade) from the outgoing clip into the incoming one.
    std::optional<TimelineTransition> transitionBetween(const QString& incomingClipId, const QString& outgoingClipId) const;

    // Tracks above the main one renumbered 1..n in ascending order; track 0 stays. When the tracks
    // are dense already the timeline is returned as it is and `changed` (when given) is false.
    Timeline normalizeVideoTracks(bool* changed = nullptr) const;

    static const Timeline& empty();
    // Also reads the older "gpsClips"; keeps only preferred per-row policies with a valid row.
    static Timeline fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

// One saved undo step: the editable state, without any telemetry. The lists and the timeline are
// immutable and shared (with the editing state's undo steps and between copies of a project), so a
// document with a long history is made and copied without copying the history; never null.
struct ProjectEditSnapshotData {
    std::shared_ptr<const std::vector<MediaAsset>> assets = std::make_shared<const std::vector<MediaAsset>>();
    std::shared_ptr<const std::vector<GpsAsset>> gpsAssets = std::make_shared<const std::vector<GpsAsset>>();
    std::shared_ptr<const Timeline> timeline = std::make_shared<const Timeline>();
    std::optional<ProjectCanvas> canvas;
    double playheadMs = 0;
    std::optional<QString> selectedClipId;
    std::optional<QString> selectedOverlayClipId;
    std::optional<QString> selectedGpsClipId;
    std::set<int> hiddenOverlayTracks;
    std::shared_ptr<const std::vector<AudioAsset>> audioAssets = std::make_shared<const std::vector<AudioAsset>>();
    std::optional<QString> selectedAudioClipId;
    std::optional<QString> selectedAudioTrackId;

    static ProjectEditSnapshotData fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

struct ProjectEditHistory {
    std::vector<ProjectEditSnapshotData> undoStack;  // oldest first
    std::vector<ProjectEditSnapshotData> redoStack;

    bool isEmpty() const { return undoStack.empty() && redoStack.empty(); }

    static ProjectEditHistory fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

struct Project {
    static constexpr int kCurrentSchemaVersion = 7;

    int schemaVersion = kCurrentSchemaVersion;  // carried; no reader depends on it
    QString projectId;                          // also names the project's file
    QString name = QStringLiteral("Untitled Project");
    std::vector<MediaAsset> assets;
    Timeline timeline;
    AviationOverlaySettings aviation;
    std::optional<ProjectCanvas> canvas;  // absent: derived from the first clip
    std::optional<QString> thumbnailPath;
    ProjectEditHistory editHistory;
    // Telemetry documents per asset id, carried unchanged (the storage moves them to sidecar files).
    QMap<QString, nlohmann::ordered_json> telemetryByAssetId;
    QMap<QString, nlohmann::ordered_json> gpsTelemetryByAssetId;
    std::vector<AudioAsset> audioAssets;
    std::vector<GpsAsset> gpsAssets;
    std::optional<double> timelinePxPerMs;  // timeline zoom; only finite values above 0

    struct Changes {
        std::optional<std::vector<MediaAsset>> assets;
        std::optional<std::vector<AudioAsset>> audioAssets;
        std::optional<QMap<QString, nlohmann::ordered_json>> telemetryByAssetId;
        std::optional<QMap<QString, nlohmann::ordered_json>> gpsTelemetryByAssetId;
    };
    Project copyWith(Changes c) const;

    // Throws JsonTypeError when a text field (or a strict boolean or track count) holds a value of
    // another type; everything else falls back to defaults. A missing id gives a new one.
    static Project fromJson(const nlohmann::ordered_json& value);
    nlohmann::ordered_json toJson() const;
};

}  // namespace kestrovan
