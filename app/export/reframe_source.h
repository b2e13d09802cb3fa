#pragma once

// What the export's reframe chains share: which clips are reframed 360 clips, the source's pixel
// size as the crop filters see it, and the command files ffmpeg's sendcmd reads.

#include <QSize>
#include <QString>

#include <optional>

namespace kestrovan {

struct MediaAsset;
struct VideoClip;

// A spherical asset whose clip has its 360 view enabled (a clip without 360 settings counts as enabled).
bool isReframedSpherical(const MediaAsset& asset, const VideoClip& clip);

// Reframed 360 clips are seen as 1920 x 1080; otherwise the asset's size, sides swapped for a
// rotation (container plus clip) of 90 or 270 degrees.
QSize sourcePixelSize(const MediaAsset& asset, const VideoClip& clip);

// The path as a filter argument inside single quotes, or none when it holds a single quote (the
// filter syntax has no way to write one there, so the caller drops the chain that needs it).
std::optional<QString> escapeFilterPath(const QString& path);

// A new command file path in the export's private temporary folder: <prefix><microseconds>.cmd.
QString reframeCommandFilePath(const QString& prefix);

// Writes the commands; false when the file cannot be written.
bool writeReframeCommandFile(const QString& path, const QString& commands);

}  // namespace kestrovan
