#pragma once

// The working state of the "Link media" dialog: a copy of the project that every relink replaces,
// the assets an export could not read (listed although their file exists), the folder option, and
// the link actions behind the dialog's buttons. The pickers come in from the dialog, so the actions
// run the same with a file dialog or a test's stand-in.

#include "app/project/missing_media_utils.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

enum class MissingMediaKind { video, audio };

// One row of the dialog: a video asset or an audio asset still to link.
struct MissingMediaItem {
    MissingMediaKind kind = MissingMediaKind::video;
    std::optional<MediaAsset> mediaAsset;  // kind video
    std::optional<AudioAsset> audioAsset;  // kind audio

    QString id() const;
    QString path() const;  // the recorded path
    double durationMs() const;
    // "Video"; for audio by kind: "Recording", "Video audio" or "Audio".
    QString typeText() const;
};

// A group of file types a file picker offers, with its extensions (lower case, no dot).
struct MediaFileTypeGroup {
    QString label;
    QStringList extensions;
    bool operator==(const MediaFileTypeGroup&) const = default;
};
const MediaFileTypeGroup& videoFileTypeGroup();  // "Video": mp4 mov m4v insv 360
const MediaFileTypeGroup& audioFileTypeGroup();  // "Audio": the sound import's extensions

// Asks the user for a folder or one file; none when the picker was closed without a choice.
class MediaLinkPicker {
public:
    virtual ~MediaLinkPicker() = default;
    virtual QCoro::Task<std::optional<QString>> pickFolder(QString confirmLabel) = 0;
    virtual QCoro::Task<std::optional<QString>> pickFile(std::vector<MediaFileTypeGroup> groups, QString confirmLabel) = 0;
};

// The paths of the video and audio files directly in a folder (links followed), by lower-cased file
// name; of two files with one key the later in name order wins. Throws std::runtime_error when the
// folder cannot be listed.
using MediaFolderIndex = QHash<QString, QString>;
MediaFolderIndex indexMediaFolder(const QString& folder);
// The status of the files of the folder's index whose key is one of `lowerNames` (whole index first).
QHash<QString, MediaFileStatus> findMediaInFolder(const QString& folder, const QSet<QString>& lowerNames);
// The size and modification time of the file at the path; none when no file is there.
std::optional<MediaFileStatus> readMediaFileStatus(const QString& path);

class MissingMediaDialogState : public QObject {
    Q_OBJECT
public:
    // With unreadable paths the dialog is in export mode: those assets stay listed until relinked,
    // and the folder option starts off.
    MissingMediaDialogState(Project project, QStringList unreadablePaths, std::shared_ptr<MediaLinkPicker> picker,
                            QObject* parent = nullptr);

    const Project& project() const { return project_; }
    bool exportMode() const { return exportMode_; }
    bool linkFolderMatches() const { return linkFolderMatches_; }
    void setLinkFolderMatches(bool on);
    const QSet<QString>& unreadableMediaAssetIds() const { return unreadableMediaAssetIds_; }
    const QSet<QString>& unreadableAudioAssetIds() const { return unreadableAudioAssetIds_; }

    // Built anew on every call, checking every file: videos in asset order, then audio.
    std::vector<MissingMediaItem> missingItems() const;
    int totalMediaCount() const;
    int linkedMediaCount() const;

    void applyMediaRelink(const MediaAsset& media, bool notify = true);
    void applyAudioRelink(const AudioAsset& audio, bool notify = true);

    // The primary button: by folder with the option on, else the first row by file.
    QCoro::Task<void> linkMedia();
    // A row's action: one file for that row.
    QCoro::Task<void> linkItem(MissingMediaItem item);

    // The dialog has closed: pending link actions end without changing anything.
    void close() { open_ = false; }
    bool isOpen() const { return open_; }

signals:
    // The dialog should show the state again.
    void rebuildRequested();

private:
    void relinkFound(const QHash<QString, MediaFileStatus>& found);

    Project project_;
    bool exportMode_ = false;
    bool linkFolderMatches_ = true;
    bool open_ = true;
    QSet<QString> unreadableMediaAssetIds_;
    QSet<QString> unreadableAudioAssetIds_;
    std::shared_ptr<MediaLinkPicker> picker_;
};

}  // namespace kestrovan
