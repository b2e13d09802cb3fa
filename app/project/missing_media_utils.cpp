/*
 * Finds the project's media whose files are gone and builds changed project copies that point to
 * new places. The disk is asked again on each check, so results follow the files as they are at
 * that moment. Both relink functions copy the asset lists, replace entries by id and hand the
 * lists to copyWith, leaving the given project as it was.
 */
#include "app/project/missing_media_utils.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace kestrovan {

bool mediaFileExists(const QString& path) {
    if (path.isEmpty()) return false;
    const QFileInfo info(path);
    // QFileInfo follows links, so a link whose target is gone counts as missing.
    return info.exists() && !info.isDir();
}

std::vector<MediaAsset> missingMediaAssets(const Project& project) {
    std::vector<MediaAsset> missing;
    for (const MediaAsset& asset : project.assets) {
        if (!mediaFileExists(asset.filePath)) missing.push_back(asset);
    }
    return missing;
}

std::vector<AudioAsset> missingAudioAssets(const Project& project) {
    std::vector<AudioAsset> missing;
    for (const AudioAsset& audio : project.audioAssets) {
        // Sound whose own file exists is not listed, whatever the state of its video.
        if (mediaFileExists(audio.sourcePath)) continue;
        if (audio.sourceVideoAssetId) {
            const auto video = std::find_if(project.assets.begin(), project.assets.end(), [&](const MediaAsset& asset) {
                return asset.assetId == *audio.sourceVideoAssetId;
            });
            // Listed through its video, whose relink re-points it.
            if (video != project.assets.end() && !mediaFileExists(video->filePath)) continue;
        }
        missing.push_back(audio);
    }
    return missing;
}

Project relinkAudioAssetInProject(const Project& project, const AudioAsset& audio) {
    std::vector<AudioAsset> audioAssets = project.audioAssets;
    for (AudioAsset& existing : audioAssets) {
        // An id that matches nothing leaves the list as it was, without an error.
        if (existing.id == audio.id) existing = audio;
    }
    Project::Changes changes;
    changes.audioAssets = std::move(audioAssets);
    return project.copyWith(std::move(changes));
}

Project relinkMediaAssetInProject(const Project& project, const MediaAsset& media) {
    std::vector<MediaAsset> assets = project.assets;
    for (MediaAsset& existing : assets) {
        if (existing.assetId == media.assetId) existing = media;
    }
    std::vector<AudioAsset> audioAssets = project.audioAssets;
    for (AudioAsset& audio : audioAssets) {
        // The id is optional here; sound without a source video compares unequal and keeps its
        // path.
        if (audio.sourceVideoAssetId == media.assetId) {
            audio = audio.relinked(media.filePath, media.fileSizeBytes, media.fileMtimeMs);
        }
    }
    Project::Changes changes;
    changes.assets = std::move(assets);
    changes.audioAssets = std::move(audioAssets);
    return project.copyWith(std::move(changes));
}

QString mediaFileNameOfPath(const QString& path) {
    // A path made of separators only has no segment to name it by.
    if (path.isEmpty() || path.count(QLatin1Char('/')) == path.size()) return path;
    return QUrl::fromLocalFile(path).fileName();
}

QString missingMediaDurationText(double durationMs) {
    // The negated test also sends NaN to the dash, before it could reach llround.
    if (!(durationMs > 0)) return QStringLiteral("-");
    // Rounding before the split carries into the minutes: 59,600 ms becomes 60 s and reads "1:00".
    const auto seconds = static_cast<int64_t>(std::llround(durationMs / 1000.0));
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace kestrovan
