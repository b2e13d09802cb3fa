/*
 * Keeps a private project copy and replaces it with each relink, while the rows are derived again
 * from that copy and the files on disk. The folder route runs from linkMedia through the picker
 * and a worker to relinkFound; the single-file route goes through linkItem. Both end in
 * applyMediaRelink or applyAudioRelink and then ask for a rebuild. Because the object may be
 * destroyed or closed while a coroutine waits, each route checks for that after waiting and before
 * it changes anything.
 */
#include "app/project/missing_media_dialog_state.h"

#include "app/audio/audio_model.h"
#include "app/telemetry/mp4_box_reader.h"
#include "app/util/worker_call.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>

#include <stdexcept>

namespace kestrovan {

// The kind decides which optional is read, without a check, so an item must carry the asset that
// fits its kind. videoItem and audioItem build them that way; path, durationMs and typeText rely
// on the same rule.
QString MissingMediaItem::id() const {
    return kind == MissingMediaKind::video ? mediaAsset->assetId : audioAsset->id;
}

QString MissingMediaItem::path() const {
    return kind == MissingMediaKind::video ? mediaAsset->filePath : audioAsset->sourcePath;
}

double MissingMediaItem::durationMs() const {
    return kind == MissingMediaKind::video ? mediaAsset->durationMs : static_cast<double>(audioAsset->durationMs);
}

QString MissingMediaItem::typeText() const {
    if (kind == MissingMediaKind::video) return QStringLiteral("Video");
    switch (audioAsset->kind) {
    case AudioAssetKind::recording:
        return QStringLiteral("Recording");
    case AudioAssetKind::videoStream:
        return QStringLiteral("Video audio");
    default:
        return QStringLiteral("Audio");
    }
}

const MediaFileTypeGroup& videoFileTypeGroup() {
    static const MediaFileTypeGroup group{QStringLiteral("Video"), {"mp4", "mov", "m4v", "insv", "360"}};
    return group;
}

// Containers such as mp4, mov and webm are in the list because they can hold a sound track alone.
const MediaFileTypeGroup& audioFileTypeGroup() {
    static const MediaFileTypeGroup group{
        QStringLiteral("Audio"), {"wav", "aiff", "aif", "flac", "mp3", "aac", "m4a", "mp4", "mov", "ogg", "oga", "opus", "webm"}};
    return group;
}

namespace {

// The path is kept as given, even for a link; the time is in milliseconds since the epoch.
MediaFileStatus statusOf(const QFileInfo& info) {
    // QFileInfo follows links: the status is the target's.
    return {.path = info.filePath(),
            .fileSizeBytes = info.size(),
            .fileMtimeMs = info.lastModified().toMSecsSinceEpoch()};
}

// The video asset found at another place; everything but the file's path, size and time is kept.
MediaAsset relinkedVideo(const MediaAsset& asset, const MediaFileStatus& file) {
    MediaAsset::Changes changes;
    changes.filePath = file.path;
    changes.fileSizeBytes = file.fileSizeBytes;
    changes.fileMtimeMs = file.fileMtimeMs;
    return asset.copyWith(changes);
}

MissingMediaItem videoItem(const MediaAsset& asset) {
    MissingMediaItem item;
    item.mediaAsset = asset;
    return item;
}

MissingMediaItem audioItem(const AudioAsset& audio) {
    MissingMediaItem item;
    item.kind = MissingMediaKind::audio;
    item.audioAsset = audio;
    return item;
}

}  // namespace

MediaFolderIndex indexMediaFolder(const QString& folder) {
    const QDir dir(folder);
    // The iterator below would just yield nothing for a folder it cannot open, which would look
    // like an empty folder. Checking first turns that into an error.
    if (!dir.exists() || !dir.isReadable()) {
        throw std::runtime_error("Could not list the folder " + folder.toStdString());
    }
    // Names only: the listing knows file types without reading each file's status. Sorted here so
    // that "the later entry wins" is the same on every file system.
    QStringList names;
    // No subdirectory flag is passed, so only the folder's own entries are seen.
    QDirIterator entries(folder, QDir::Files | QDir::Hidden | QDir::System);
    while (entries.hasNext()) {
        entries.next();
        names.append(entries.fileName());
    }
    std::sort(names.begin(), names.end());
    MediaFolderIndex index;
    index.reserve(names.size());
    for (const QString& name : std::as_const(names)) {
        const QString lowerName = name.toLower();
        if (!isImportableVideoPath(lowerName) && !isSupportedAudioPath(lowerName)) continue;
        // Insert replaces an earlier value under the same key. "Clip.MP4" sorts before "clip.mp4",
        // both have the key "clip.mp4", and the path of the second one stays.
        index.insert(lowerName, dir.filePath(name));
    }
    return index;
}

// The names must already be lower case, since they are compared with the index keys as they are.
// An exception from the listing passes through to the caller.
QHash<QString, MediaFileStatus> findMediaInFolder(const QString& folder, const QSet<QString>& lowerNames) {
    const MediaFolderIndex index = indexMediaFolder(folder);
    QHash<QString, MediaFileStatus> found;
    for (const QString& name : lowerNames) {
        const auto path = index.constFind(name);
        if (path == index.constEnd()) continue;
        // Only wanted files have their status read. One that vanished after the listing is left
        // out, and its row simply stays missing.
        if (const std::optional<MediaFileStatus> status = readMediaFileStatus(*path)) found.insert(name, *status);
    }
    return found;
}

std::optional<MediaFileStatus> readMediaFileStatus(const QString& path) {
    if (!mediaFileExists(path)) return std::nullopt;
    return statusOf(QFileInfo(path));
}

MissingMediaDialogState::MissingMediaDialogState(Project project, QStringList unreadablePaths,
                                                 std::shared_ptr<MediaLinkPicker> picker, QObject* parent)
    : QObject(parent), project_(std::move(project)), picker_(std::move(picker)) {
    // A non-empty list of paths is all that sets export mode, whether or not any path belongs to
    // an asset of the project.
    exportMode_ = !unreadablePaths.isEmpty();
    linkFolderMatches_ = !exportMode_;
    const QSet<QString> unreadable(unreadablePaths.begin(), unreadablePaths.end());
    // Videos come first because the audio loop looks up its source video in the set filled here.
    // Paths are compared as exact text, so another spelling of the same location does not match.
    for (const MediaAsset& asset : project_.assets) {
        if (unreadable.contains(asset.filePath)) unreadableMediaAssetIds_.insert(asset.assetId);
    }
    for (const AudioAsset& audio : project_.audioAssets) {
        // Audio taken from an unreadable video is listed through that video.
        if (audio.sourceVideoAssetId && unreadableMediaAssetIds_.contains(*audio.sourceVideoAssetId)) continue;
        if (unreadable.contains(audio.sourcePath)) unreadableAudioAssetIds_.insert(audio.id);
    }
}

void MissingMediaDialogState::setLinkFolderMatches(bool on) {
    if (linkFolderMatches_ == on) return;
    linkFolderMatches_ = on;
    emit rebuildRequested();
}

std::vector<MissingMediaItem> MissingMediaDialogState::missingItems() const {
    // Starting from the unreadable ids lists those assets although their files exist, and the set
    // keeps an asset that is also missing from getting two rows.
    QSet<QString> videoIds = unreadableMediaAssetIds_;
    for (const MediaAsset& asset : missingMediaAssets(project_)) videoIds.insert(asset.assetId);
    QSet<QString> audioIds = unreadableAudioAssetIds_;
    for (const AudioAsset& audio : missingAudioAssets(project_)) audioIds.insert(audio.id);

    std::vector<MissingMediaItem> items;
    // Walks the project's lists instead of the id sets, because a QSet has no stable order and
    // rows would jump between rebuilds.
    for (const MediaAsset& asset : project_.assets) {
        if (videoIds.contains(asset.assetId)) items.push_back(videoItem(asset));
    }
    for (const AudioAsset& audio : project_.audioAssets) {
        if (audioIds.contains(audio.id)) items.push_back(audioItem(audio));
    }
    return items;
}

int MissingMediaDialogState::totalMediaCount() const {
    return static_cast<int>(project_.assets.size() + project_.audioAssets.size());
}

int MissingMediaDialogState::linkedMediaCount() const {
    // Checks the files again through missingItems: with 3 videos, 2 sounds and 2 rows listed, this
    // gives 3.
    return totalMediaCount() - static_cast<int>(missingItems().size());
}

void MissingMediaDialogState::applyMediaRelink(const MediaAsset& media, bool notify) {
    // Once the id is gone, the asset is listed again only if its file is missing. Without this
    // step a relinked export asset would stay in the list.
    unreadableMediaAssetIds_.remove(media.assetId);
    project_ = relinkMediaAssetInProject(project_, media);
    if (notify) emit rebuildRequested();
}

void MissingMediaDialogState::applyAudioRelink(const AudioAsset& audio, bool notify) {
    unreadableAudioAssetIds_.remove(audio.id);
    project_ = relinkAudioAssetInProject(project_, audio);
    if (notify) emit rebuildRequested();
}

QCoro::Task<void> MissingMediaDialogState::linkMedia() {
    // Becomes null when the object is destroyed. After a wait, members are reached through it,
    // since "this" may dangle by then.
    QPointer<MissingMediaDialogState> self(this);
    const std::vector<MissingMediaItem> items = missingItems();
    if (items.empty()) co_return;
    if (!linkFolderMatches_) {
        QCoro::Task<void> linking = linkItem(items.front());
        co_await std::move(linking);
        co_return;
    }

    // This copy lives in the coroutine's frame, so the picker outlives its own call even if the
    // dialog state is destroyed meanwhile.
    std::shared_ptr<MediaLinkPicker> picker = picker_;
    QCoro::Task<std::optional<QString>> picking = picker->pickFolder(QStringLiteral("Link Media"));
    const std::optional<QString> folder = co_await std::move(picking);
    // The order matters: self has to be tested before open_ is read through it. A closed picker,
    // an empty path and a path that is no folder all end quietly.
    if (!self || !self->open_ || !folder || folder->isEmpty() || !QFileInfo(*folder).isDir()) co_return;

    // The whole folder is indexed, and the found files' status read, on a worker before any row
    // changes; a failure to list ends here.
    QSet<QString> wanted;
    // The rows are collected afresh, as the project may have changed while the picker was open.
    // Names are lowered to fit the index keys: "/old/GX01.MP4" looks for "gx01.mp4".
    for (const MissingMediaItem& item : self->missingItems()) wanted.insert(mediaFileNameOfPath(item.path()).toLower());
    const QString folderPath = *folder;
    QCoro::Task<QHash<QString, MediaFileStatus>> finding =
        runOnWorker([folderPath, wanted] { return findMediaInFolder(folderPath, wanted); });
    const QHash<QString, MediaFileStatus> found = co_await std::move(finding);
    // The dialog can also close during the search, so the check is repeated before the project is
    // changed.
    if (!self || !self->open_) co_return;
    self->relinkFound(found);
}

void MissingMediaDialogState::relinkFound(const QHash<QString, MediaFileStatus>& found) {
    // missingItems returns its own list with copies of the assets, so replacing project_ inside
    // the loop does not disturb the iteration. Two rows with the same file name are both linked to
    // the one file found.
    for (const MissingMediaItem& item : missingItems()) {
        const auto match = found.constFind(mediaFileNameOfPath(item.path()).toLower());
        if (match == found.constEnd()) continue;
        const MediaFileStatus& file = *match;
        if (item.kind == MissingMediaKind::video) {
            applyMediaRelink(relinkedVideo(*item.mediaAsset, file), false);
        } else {
            applyAudioRelink(item.audioAsset->relinked(file.path, file.fileSizeBytes, file.fileMtimeMs), false);
        }
    }
    // The relinks above are silent, so the dialog rebuilds once for the whole batch, also when
    // nothing matched.
    emit rebuildRequested();
}

// The item is taken by value because it must survive the wait for the picker, during which the
// caller's row list may be rebuilt.
QCoro::Task<void> MissingMediaDialogState::linkItem(MissingMediaItem item) {
    QPointer<MissingMediaDialogState> self(this);
    std::vector<MediaFileTypeGroup> groups;
    QString confirmLabel;
    if (item.kind == MissingMediaKind::video) {
        groups = {videoFileTypeGroup()};
        confirmLabel = QStringLiteral("Use This Video");
    } else {
        // Sound that belongs to a video, by its kind or by a source video id, is offered video
        // files only. Other sound may come from an audio file or a video.
        const bool fromVideo = item.audioAsset->kind == AudioAssetKind::videoStream || item.audioAsset->sourceVideoAssetId;
        groups = fromVideo ? std::vector<MediaFileTypeGroup>{videoFileTypeGroup()}
                           : std::vector<MediaFileTypeGroup>{audioFileTypeGroup(), videoFileTypeGroup()};
        confirmLabel = QStringLiteral("Use This File");
    }
    std::shared_ptr<MediaLinkPicker> picker = picker_;
    QCoro::Task<std::optional<QString>> picking = picker->pickFile(std::move(groups), confirmLabel);
    const std::optional<QString> path = co_await std::move(picking);
    if (!path || path->isEmpty()) co_return;
    // Reads only the local path, so it can come before the check of self. The picked file's name
    // is not compared with the recorded one; any existing file is accepted.
    const std::optional<MediaFileStatus> file = readMediaFileStatus(*path);
    if (!file || !self || !self->open_) co_return;
    if (item.kind == MissingMediaKind::video) {
        self->applyMediaRelink(relinkedVideo(*item.mediaAsset, *file));
    } else {
        self->applyAudioRelink(item.audioAsset->relinked(file->path, file->fileSizeBytes, file->fileMtimeMs));
    }
}

}  // namespace kestrovan
