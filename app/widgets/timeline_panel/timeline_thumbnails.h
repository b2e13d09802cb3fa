#pragma once

// One small poster image per imported video, kept in a cache folder keyed by the file's identity.

#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <optional>

namespace kestrovan {

// "<support>/timeline_thumbnails"
QString timelineThumbnailDirectory();

// The cache file name: lower-case hex SHA-1 of "path|sizeBytes|mtimeMs" followed by ".jpg".
QString timelineThumbnailFileName(const QString& videoPath, int64_t sizeBytes, int64_t mtimeMs);

// The frame time in seconds: 15 % into the video, within 0.25 .. 3 s; 0.25 s without a duration.
double timelineThumbnailFrameSeconds(double durationMs);

// The ffmpeg arguments that write one 360 px wide JPEG of `videoPath` at `seconds` to `outputPath`.
QStringList timelineThumbnailArguments(const QString& videoPath, double seconds, const QString& outputPath);

// Makes (or finds) the thumbnail of a video: its path, or none when none could be made. Never fails.
// ffmpeg writes to a sibling temporary file that is renamed into place only after a clean run, so an
// interrupted run never leaves a half image under the cache name.
QCoro::Task<std::optional<QString>> timelineThumbnailFor(QString videoPath, double durationMs);

}  // namespace kestrovan
