#pragma once

// Media files that only have to exist: the workspace checks that a clip's file is there before it
// plays it, and the fake players never read it.

#include "app/timeline/timeline_model.h"
#include "tests/support/timeline_builders.h"

#include <QFile>
#include <QString>

#include <set>
#include <utility>
#include <vector>

namespace kestrovan::testkit {

// A one-byte file at the path.
inline void touchMediaFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("x");
}

// A project "project" with these clips and one 1280 x 720, 10 s asset per asset id they name, each on
// a touched file "<id>.mp4" in the folder.
inline Project projectOnPlaceholderFiles(const QString& folder, std::vector<VideoClip> clips) {
    std::set<QString> ids;
    for (const VideoClip& c : clips) ids.insert(c.assetId);
    Project p;
    p.projectId = "project";
    for (const QString& id : ids) {
        MediaAsset asset = mediaAsset(id, 1280, 720, 10000);
        asset.filePath = folder + QStringLiteral("/") + id + QStringLiteral(".mp4");
        touchMediaFile(asset.filePath);
        p.assets.push_back(asset);
    }
    p.timeline.videoClips = std::move(clips);
    return p;
}

}  // namespace kestrovan::testkit
