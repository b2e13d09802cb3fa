#pragma once

// The two services the video workspace offers the other screens: the media import (files dropped or
// picked) and the preview (seeks, playback, reloads). The workspace builds them and hands them to the
// timeline, the inspector and the recording controller, which call them directly.

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <optional>

namespace kestrovan {

struct VideoImportPlacement;

class MediaImportService {
public:
    virtual ~MediaImportService() = default;
    // Imports video files (audio-only files go on to the audio import); the placement, when given,
    // says where the first new clip goes.
    virtual QCoro::Task<> addVideoPaths(QStringList paths, std::optional<VideoImportPlacement> placement) = 0;
    // Imports audio files onto audio tracks.
    virtual QCoro::Task<> addAudioPaths(QStringList paths) = 0;
};

class PreviewService {
public:
    virtual ~PreviewService() = default;
    // A full seek of the whole preview (composition or media player) to a timeline time.
    virtual QCoro::Task<> seekTimelineMs(double timelineMs) = 0;
    // A cheap, coalescing seek while the user drags.
    virtual void requestTimelinePreviewSeek(double timelineMs) = 0;
    virtual QCoro::Task<> pausePlayback() = 0;
    virtual QCoro::Task<> togglePlayPause() = 0;
    // Stops what plays the clip, deletes it through the project state and reloads the player.
    virtual void removeClip(const QString& clipId) = 0;
    // Rebuilds all preview media from the project's assets and clips.
    virtual QCoro::Task<> reloadLoadedProjectMedia() = 0;
    // Refreshes the player's playlist after clip edits.
    virtual QCoro::Task<> reloadTimelinePlaylistForEditedClips() = 0;
    virtual QCoro::Task<> requestAudioPreviewSync(bool hardSync) = 0;
};

}  // namespace kestrovan
