/*
 * Holds the small rules behind the reframe filters: which clips count as reframed, how large their
 * source appears, and how a command file is named, quoted and written. A command path is used in
 * two forms, raw for writing the file and escaped for the filter text that names it.
 */
#include "app/export/reframe_source.h"

#include "app/export/export_output_sizing.h"
#include "app/export/export_temp_directory.h"
#include "app/timeline/canvas_geometry.h"
#include "app/models/project_assets.h"
#include "app/timeline/timeline_clips.h"

#include <QDir>
#include <QSaveFile>

#include <chrono>

namespace kestrovan {

bool isReframedSpherical(const MediaAsset& asset, const VideoClip& clip) {
    return isSphericalAsset(asset) && (!clip.insta360 || clip.insta360->enabled);
}

QSize sourcePixelSize(const MediaAsset& asset, const VideoClip& clip) {
    if (isReframedSpherical(asset, clip)) return {1920, 1080};
    const int rotation = normalizeDegrees(asset.containerRotation + clip.userRotation);
    // A container rotation of 90 and a clip rotation of 180 add up to 270, so a 3840 x 2160 asset
    // is reported as 2160 x 3840.
    if (rotation == 90 || rotation == 270) return {asset.sourceHeight, asset.sourceWidth};
    return {asset.sourceWidth, asset.sourceHeight};
}

std::optional<QString> escapeFilterPath(const QString& path) {
    if (path.contains(QLatin1Char('\''))) return std::nullopt;
    QString escaped;
    escaped.reserve(path.size() + 8);
    for (const QChar c : path) {
        if (c == QLatin1Char('\\')) {
            escaped += QLatin1Char('/');
            continue;
        }
        if (c == QLatin1Char(':') || c == QLatin1Char(',') || c == QLatin1Char(';') || c == QLatin1Char('[') ||
            c == QLatin1Char(']') || c == QLatin1Char(' '))
            escaped += QLatin1Char('\\');
        escaped += c;
    }
    return escaped;
}

QString reframeCommandFilePath(const QString& prefix) {
    const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count();
    return QDir(exportTemporaryDirectory()).filePath(prefix + QString::number(static_cast<qint64>(micros)) + QStringLiteral(".cmd"));
}

bool writeReframeCommandFile(const QString& path, const QString& commands) {
    // QSaveFile puts the data under the final name only on commit, so a failed write leaves no
    // partial file there. commit also reports earlier write errors.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(commands.toUtf8());
    return file.commit();
}

}  // namespace kestrovan
