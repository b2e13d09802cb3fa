#pragma once

// Which media files of a project are gone, and how a project copy is pointed at a file's new place.
// Plain functions over values: the open project is never touched here.

#include "app/timeline/timeline_model.h"

#include <QString>

#include <cstdint>
#include <vector>

namespace kestrovan {

// Whether a file exists at the path (a folder there does not count). Checked on every call.
bool mediaFileExists(const QString& path);

// In the order of `assets`, every video asset whose file does not exist.
std::vector<MediaAsset> missingMediaAssets(const Project& project);
// In the order of `audioAssets`, every audio asset whose file does not exist, except one taken from
// a video asset (the first with that id) that is missing too: relinking the video re-points it. An
// audio asset whose source video id names no asset counts as missing.
std::vector<AudioAsset> missingAudioAssets(const Project& project);

// Every audio asset with the given one's id replaced by it; nothing else changes.
Project relinkAudioAssetInProject(const Project& project, const AudioAsset& audio);
// Every video asset with the given one's id replaced by it, and every audio asset extracted from that
// video re-pointed at the video's path, size and modification time.
Project relinkMediaAssetInProject(const Project& project, const MediaAsset& media);

// The name shown for a recorded path: the last segment of the path read as a file location (empty
// for a path ending in "/"), or the whole path when it has no segment.
QString mediaFileNameOfPath(const QString& path);

// A row's duration: "-" when not above 0, else whole minutes (no hours) and two-digit seconds of the
// duration rounded to the nearest second: 65,400 ms -> "1:05", 3,725,000 ms -> "62:05".
QString missingMediaDurationText(double durationMs);

// The size and modification time (whole milliseconds, rounded down) of an existing file.
struct MediaFileStatus {
    QString path;
    int64_t fileSizeBytes = 0;
    int64_t fileMtimeMs = 0;
};

}  // namespace kestrovan
