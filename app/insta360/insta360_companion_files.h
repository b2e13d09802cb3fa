#pragma once

// Files that an Insta360 camera writes beside a recording: GPX tracks from the companion app and the
// low-resolution proxy (LRV).

#include <QString>
#include <QStringList>

#include <optional>

namespace kestrovan {

class Insta360CompanionFiles {
public:
    // Existing GPX files beside the video: <stem>.gpx, then for a lens file VID_<date>_<time>_00_<n>
    // the recording-wide VID_<date>_<time>.gpx. Empty when the video does not exist.
    static QStringList sidecarGpxFiles(const QString& videoPath);
    // The existing low-resolution proxy of an existing .insv file, or none.
    static std::optional<QString> lrvProxyFor(const QString& path);
};

}  // namespace kestrovan
