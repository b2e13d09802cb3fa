#pragma once

// What the editing state asks of the video workspace that previews the project: seeks, playback,
// imports, clip removal and media reloads. The workspace binds itself once; until then every request
// is a no-op (and a clip removal deletes the clip directly).

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrovan {

struct VideoImportPlacement;

class PreviewWorkspace {
public:
    virtual ~PreviewWorkspace() = default;
    virtual QCoro::Task<> seekTimelineMs(double timelineMs) = 0;
    virtual void requestTimelinePreviewSeek(double timelineMs) = 0;
    virtual QCoro::Task<> pausePlayback() = 0;
    virtual QCoro::Task<> togglePlayPause() = 0;
    virtual QCoro::Task<> addVideoPaths(QStringList paths, std::optional<VideoImportPlacement> placement) = 0;
    virtual QCoro::Task<> addAudioPaths(QStringList paths) = 0;
    // The workspace removes the clip (stopping what plays it first) through the state's own delete.
    virtual void removeClip(const QString& clipId) = 0;
    virtual QCoro::Task<> reloadLoadedProjectMedia() = 0;
    virtual QCoro::Task<> reloadTimelinePlaylistForEditedClips() = 0;
    virtual QCoro::Task<> requestAudioPreviewSync(bool hardSync) = 0;
};

}  // namespace kestrovan
