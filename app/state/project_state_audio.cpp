// Audio tracks and clips: imports, recordings, detaching a video's sound, the inspector setters and
// the timeline panel's live moves and trims.

#include "app/state/project_state.h"

#include "app/analytics/desktop_analytics.h"
#include "app/audio/audio_probe.h"
#include "app/util/generate_id.h"
#include "app/util/file_stem.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <set>

namespace kestrovan {
namespace {

// Shortest length that a live trim may leave, in milliseconds of source.
constexpr double kMinAudioClipMs = 50;
// A trim that ends less than this far from where it began counts as no trim, and the clip is put
// back as it was.
constexpr double kTrimChangeMs = 0.5;
// Volume changes smaller than this are dropped before they can create an undo step.
constexpr double kVolumeStep = 0.001;
constexpr double kMaxVolume = 4.0;
// The limit itself counts as long: a take of exactly 30000 ms is reported as gte_30s.
constexpr int64_t kLongRecordingMs = 30000;

int64_t mtimeMs(const QFileInfo& info) { return info.lastModified().toMSecsSinceEpoch(); }

// Linear search by id through a member pointer, so that one helper serves tracks, clips and
// assets. It returns -1 when nothing matches, and callers must test for that before casting to
// size_t.
template <typename T, typename Id>
int indexOf(const std::vector<T>& items, const QString& id, Id T::*field) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].*field == id) return int(i);
    return -1;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Commits and lookups

void ProjectState::setAudioClips(std::vector<AudioClip> clips, const std::vector<AudioTrack>& tracks,
                                 CommitOptions options) {
    // The undo step is taken before the track selection is checked, so it holds the old selection.
    if (options.recordHistory) pushHistory();
    // Must run before `clips` is moved from below. The selection is then checked against the
    // resulting list, not the list that was passed in.
    auto kept = audioTracksWithClips(tracks, clips);
    selectedAudioTrackCheck(kept);
    Timeline next = *timeline_;
    next.audioClips = std::move(clips);
    next.audioTracks = std::move(kept);
    // History is switched off here because the step, if wanted, was already taken above.
    applyTimeline(std::move(next), {.notify = options.notify, .persistentEdit = options.persistentEdit, .recordHistory = false});
}

// The pointer leads into the current timeline and may dangle once another one is installed. Look
// the track up again after any edit or co_await.
const AudioTrack* ProjectState::audioTrackById(const QString& trackId) const {
    const int i = indexOf(timeline_->audioTracks, trackId, &AudioTrack::id);
    return i < 0 ? nullptr : &timeline_->audioTracks[size_t(i)];
}

const AudioClip* ProjectState::audioClipById(const QString& clipId) const {
    const int i = indexOf(timeline_->audioClips, clipId, &AudioClip::id);
    return i < 0 ? nullptr : &timeline_->audioClips[size_t(i)];
}

// Null when no asset has this id. Callers must handle that, since a clip stores only the id.
const AudioAsset* ProjectState::audioAssetById(const QString& assetId) const {
    const int i = indexOf(*audioAssets_, assetId, &AudioAsset::id);
    return i < 0 ? nullptr : &(*audioAssets_)[size_t(i)];
}

// Returns the first track, or makes one if there is none. It records no history itself, so callers
// take their undo step first and the new track becomes part of it.
AudioTrack ProjectState::ensureAudioTrack() {
    if (!timeline_->audioTracks.empty()) return timeline_->audioTracks.front();
    // Lives without a clip until the clip it was made for is committed.
    AudioTrack track = newAudioTrack({});
    Timeline next = *timeline_;
    next.audioTracks = {track};
    // Installed directly instead of through setAudioClips, which would run the still empty track
    // through audioTracksWithClips.
    installTimeline(std::make_shared<const Timeline>(std::move(next)));
    selection_.audioTrackId = track.id;
    return track;
}

AudioTrackPlacementResult ProjectState::placeAudioClip(const std::optional<QString>& trackId, double lengthMs,
                                                       double startMs, const std::optional<QString>& excludeClipId,
                                                       bool forceNewTrack) const {
    // The namespace qualifier is required: without it the name would resolve to this member and
    // the call would recurse.
    return kestrovan::placeAudioClip(timeline_->audioTracks, timeline_->audioClips, trackId, lengthMs, startMs,
                                     excludeClipId, forceNewTrack);
}

// Qualified for the same reason as above, to reach the free function.
bool ProjectState::isSupportedAudioPath(const QString& path) { return kestrovan::isSupportedAudioPath(path); }

// ---------------------------------------------------------------------------------------------
// Adding audio

QCoro::Task<std::optional<AudioClip>> ProjectState::importAudioFile(QString path, AudioImportOptions options) {
    // Both tests run before any state changes, so a refused path leaves no trace. The path is a
    // by-value parameter because the coroutine still needs it after suspending.
    if (!isSupportedAudioPath(path) || !QFileInfo::exists(path)) co_return std::nullopt;
    // The last argument is the recording name. Leaving it empty selects the import rules for
    // naming the clip and choosing its track.
    auto clip = co_await addProbedAudio(path, options.kind, options, std::nullopt, std::nullopt, std::nullopt);
    if (clip && analytics_)
        analytics_->track(QStringLiteral("audio_file_imported"), {{QStringLiteral("extension"), audioFileExtension(path)}});
    co_return clip;
}

QCoro::Task<std::optional<AudioClip>> ProjectState::addRecordingClip(QString path, std::optional<QString> script,
                                                                     std::optional<int> wordsPerMinute, double startMs) {
    if (!QFileInfo::exists(path)) co_return std::nullopt;
    AudioImportOptions options;
    options.kind = AudioAssetKind::recording;
    // The start is passed explicitly, so the clip does not land at the playhead, which may have
    // moved during the recording or the probe.
    options.timelineStartMs = startMs;
    auto clip = co_await addProbedAudio(path, AudioAssetKind::recording, options, script, wordsPerMinute,
                                        QStringLiteral("Recording"));
    if (clip && analytics_) {
        // Looked up after the await, when addProbedAudio has already stored the asset. If it is
        // gone by now, the take is reported as short.
        const auto asset = audioAssetById(clip->assetId);
        const bool longTake = asset && asset->durationMs >= kLongRecordingMs;
        analytics_->track(QStringLiteral("audio_recording_committed"),
                          {{QStringLiteral("duration_ms_bucket"), longTake ? QStringLiteral("gte_30s") : QStringLiteral("lt_30s")}});
    }
    co_return clip;
}

QString ProjectState::nextTakeName(const QString& base) const {
    // Takes are counted, not audio clips: music and imported files on the timeline leave the first
    // take "<base> 1". A take split in two is still one take; a number already in use is skipped.
    std::set<QString> takes;
    // Names are gathered from all clips, not only from recordings, so an imported clip that
    // happens to be called "Recording 2" also blocks that number.
    std::set<QString> names;
    for (const AudioClip& c : timeline_->audioClips) {
        if (c.name) names.insert(*c.name);
        const AudioAsset* asset = audioAssetById(c.assetId);
        if (asset && asset->kind == AudioAssetKind::recording) takes.insert(c.assetId);
    }
    // With a song, one whole take and another take split in two, there are two distinct recording
    // assets, so counting starts at 3. If a clip is already called "Recording 3", the result is
    // "Recording 4". The clip being added is not in the timeline yet and does not count.
    int number = int(takes.size()) + 1;
    while (names.count(QStringLiteral("%1 %2").arg(base).arg(number))) ++number;
    return QStringLiteral("%1 %2").arg(base).arg(number);
}

// Shared by imports and recordings; `recordingName` set means a recording ("<name> <n>").
QCoro::Task<std::optional<AudioClip>> ProjectState::addProbedAudio(QString path, AudioAssetKind kind,
                                                                   AudioImportOptions options,
                                                                   std::optional<QString> script,
                                                                   std::optional<int> wordsPerMinute,
                                                                   std::optional<QString> recordingName) {
    // Without a probe the duration is unknown and no clip can be built, so nothing is added.
    if (!audioProbe) co_return std::nullopt;
    const AudioProbeResult probe = co_await audioProbe(path);
    // Unreadable or silent files are turned away before pushHistory, so a failed import leaves no
    // empty undo step.
    if (!probe.hasAudio || probe.durationMs <= 0) co_return std::nullopt;

    // The edit applies in one step, to the state as it is now.
    pushHistory();
    const QFileInfo info(path);
    AudioAsset asset;
    asset.id = generateId();
    asset.kind = kind;
    asset.sourcePath = path;
    asset.streamIndex = 0;
    asset.durationMs = probe.durationMs;
    asset.sampleRate = probe.sampleRate;
    asset.channelCount = probe.channels;
    asset.fileSizeBytes = info.size();
    asset.fileMtimeMs = mtimeMs(info);
    asset.aiMediaId = options.aiMediaId;
    asset.aiModel = options.aiModel;
    asset.aiPrompt = options.aiPrompt;
    asset.teleprompterScript = script;
    asset.teleprompterWordsPerMinute = wordsPerMinute;
    // The list is replaced as a whole, never changed in place, so whoever still holds the old
    // pointer keeps seeing the old list.
    auto assets = *audioAssets_;
    assets.push_back(asset);
    audioAssets_ = std::make_shared<const std::vector<AudioAsset>>(std::move(assets));

    std::optional<QString> trackId;
    // A recording ignores forceNewTrack and aims for the selected track. Only imports can ask for
    // a new one.
    const bool forceNewTrack = !recordingName && options.forceNewTrack;
    if (!forceNewTrack) {
        // An import prefers the track named in the options, then the selected one. If the chosen
        // track no longer exists, the clip falls back to the first track, or to a new one when
        // there is none.
        trackId = recordingName ? selection_.audioTrackId : (options.trackId ? options.trackId : selection_.audioTrackId);
        if (!trackId || !audioTrackById(*trackId)) trackId = ensureAudioTrack().id;
    }
    // The playhead is read after the probe has finished, so the default start is where it stands
    // now. Negative starts become 0.
    const double start = std::max(0.0, options.timelineStartMs.value_or(playheadMs_));
    const auto placement = placeAudioClip(trackId, double(probe.durationMs), start, std::nullopt, forceNewTrack);

    AudioClip clip;
    clip.id = generateId();
    // The track comes from the placement, not from `trackId`, because the placement may have
    // decided on another one. The commit below must pass placement.tracks for the same reason, as
    // that list has to contain this id.
    clip.trackId = placement.trackId;
    clip.assetId = asset.id;
    clip.timelineStartMs = start;
    clip.sourceStartMs = 0;
    clip.durationMs = double(probe.durationMs);
    // A name made only of spaces counts as none: " Intro " gives "Intro", while "  " gives the
    // file's stem.
    const QString givenName = options.clipName.value_or(QString()).trimmed();
    clip.name = recordingName ? nextTakeName(*recordingName)
                : givenName.isEmpty() ? fileStem(path)
                                      : givenName;
    auto clips = timeline_->audioClips;
    clips.push_back(clip);
    // Selected before the commit announces, so the audio panel already shows the new clip.
    selection_.audioClipId = clip.id;
    selection_.audioTrackId = clip.trackId;
    setAudioClips(std::move(clips), placement.tracks);
    co_return clip;
}

QCoro::Task<bool> ProjectState::probeAssetHasAudio(VideoClip clip) {
    const MediaAsset* asset = assetById(clip.assetId);
    if (!asset) co_return false;
    // An answer that is already known, yes or no, is returned without touching the file.
    if (asset->hasAudioStream) co_return *asset->hasAudioStream;
    if (!audioProbe) co_return false;
    // Copied before the await, since `asset` may dangle if the list is replaced while the probe
    // runs.
    const QString path = asset->filePath;
    const AudioProbeResult probe = co_await audioProbe(path);
    const MediaAsset* now = assetById(clip.assetId);
    // The asset was removed during the probe. The answer is still valid for the caller, but there
    // is nowhere to store it.
    if (!now) co_return probe.hasAudio;
    const MediaAsset before = *now;
    const MediaAsset after = before.copyWith({.hasAudioStream = probe.hasAudio});
    auto assets = *assets_;
    for (auto& a : assets)
        if (a.assetId == after.assetId) a = after;
    setAssets(std::move(assets));
    // What the file contains is not a user edit, so it gets no undo step and is written into the
    // saved ones. Otherwise undoing would forget it and the file would be probed again.
    carryAssetChangeIntoHistory(before, after);
    notifyListeners();
    co_return probe.hasAudio;
}

QCoro::Task<bool> ProjectState::detachAudioFromVideo(QString videoClipId) {
    const VideoClip* found = videoClipById(videoClipId);
    if (!found || !found->linkedAudioEnabled || !assetById(found->assetId)) co_return false;
    // The clip is handed over by value, so the probing coroutine does not depend on `found`
    // staying valid.
    if (!co_await probeAssetHasAudio(*found)) co_return false;
    // The timeline may have been replaced during the await, so the pointer is fetched again and
    // each condition is tested again.
    found = videoClipById(videoClipId);
    if (!found || !found->linkedAudioEnabled || !assetById(found->assetId) || !audioProbe) co_return false;

    pushHistory();
    const QString videoPath = assetById(found->assetId)->filePath;
    // A second probe is needed because the first step only yields whether there is sound, while
    // the new asset also needs sample rate and channel count.
    const AudioProbeResult probe = co_await audioProbe(videoPath);
    const VideoClip* current = videoClipById(videoClipId);
    const MediaAsset* video = current ? assetById(current->assetId) : nullptr;
    if (!current || !video || !current->linkedAudioEnabled) co_return false;
    // A copy, because ensureAudioTrack below may install a new timeline and leave `current`
    // dangling.
    const VideoClip clip = *current;

    AudioAsset asset;
    asset.id = generateId();
    asset.kind = AudioAssetKind::videoStream;
    asset.sourcePath = video->filePath;
    asset.sourceVideoAssetId = video->assetId;
    asset.streamIndex = 0;
    // The length is that of the whole video, not of the clip, so the detached clip can later be
    // trimmed outwards beyond the part now in use.
    asset.durationMs = std::llround(video->durationMs);
    asset.sampleRate = probe.sampleRate;
    asset.channelCount = probe.channels;
    asset.fileSizeBytes = video->fileSizeBytes;
    asset.fileMtimeMs = video->fileMtimeMs;
    auto audioAssets = *audioAssets_;
    audioAssets.push_back(asset);
    audioAssets_ = std::make_shared<const std::vector<AudioAsset>>(std::move(audioAssets));

    // The selected track is used only if it still exists; otherwise the first or a newly made one
    // takes its place.
    const QString trackId = selection_.audioTrackId && audioTrackById(*selection_.audioTrackId) ? *selection_.audioTrackId
                                                                                           : ensureAudioTrack().id;
    const auto placement = placeAudioClip(trackId, clip.durationMs(), clip.timelineStartMs);
    AudioClip audio;
    audio.id = generateId();
    audio.trackId = placement.trackId;
    audio.assetId = asset.id;
    // The audio covers exactly what the video clip plays. A clip at 10000 ms that shows 3000 ms of
    // source from 2000 ms gives audio at 10000 ms, source start 2000 ms, length 3000 ms.
    audio.timelineStartMs = clip.timelineStartMs;
    audio.sourceStartMs = clip.sourceInMs;
    audio.durationMs = clip.durationMs();
    audio.name = fileStem(video->filePath) + QStringLiteral("_audio");
    audio.linkedVideoClipId = clip.clipId;

    // Copied only now, so that it includes a track made by ensureAudioTrack. Muting the video's
    // own sound and adding the audio clip go into one timeline, so no state in between plays the
    // sound twice or not at all.
    Timeline next = *timeline_;
    for (auto& c : next.videoClips)
        if (c.clipId == clip.clipId) c.linkedAudioEnabled = false;
    next.audioClips.push_back(audio);
    // The new clip must already be in next.audioClips here, or its track would be judged without
    // it.
    next.audioTracks = audioTracksWithClips(placement.tracks, next.audioClips);
    selectedAudioTrackCheck(next.audioTracks);
    applyTimeline(std::move(next));
    selection_.audioClipId = audio.id;
    selection_.audioTrackId = audio.trackId;
    if (analytics_)
        analytics_->track(QStringLiteral("audio_unlinked_from_video"), {{QStringLiteral("video_clip_id"), videoClipId}});
    co_return true;
}

// ---------------------------------------------------------------------------------------------
// Inspector setters: one undo step each.

namespace {

// `change` returns the new track, or nothing when the value is already right. Only on true is
// `next` a full copy of the timeline with that one track replaced; on false it is untouched.
// Callers push history only after true, so a setter that changes nothing leaves no undo step.
template <typename Change>
bool changeTrack(const Timeline& timeline, const QString& trackId, Timeline& next, Change change) {
    const int i = indexOf(timeline.audioTracks, trackId, &AudioTrack::id);
    if (i < 0) return false;
    auto changed = change(timeline.audioTracks[size_t(i)]);
    if (!changed) return false;
    next = timeline;
    next.audioTracks[size_t(i)] = *changed;
    return true;
}

// Same contract as changeTrack, for clips. The live trims further down use it too.
template <typename Change>
bool changeClip(const Timeline& timeline, const QString& clipId, Timeline& next, Change change) {
    const int i = indexOf(timeline.audioClips, clipId, &AudioClip::id);
    if (i < 0) return false;
    auto changed = change(timeline.audioClips[size_t(i)]);
    if (!changed) return false;
    next = timeline;
    next.audioClips[size_t(i)] = *changed;
    return true;
}

std::optional<double> newVolume(double current, double wanted) {
    // Clamping comes before the comparison, so asking for 5.0 while the volume is already 4.0
    // counts as no change. From 1.0, a request for 1.0005 is dropped and one for 1.01 is taken.
    const double v = std::clamp(wanted, 0.0, kMaxVolume);
    if (std::abs(v - current) < kVolumeStep) return std::nullopt;
    return v;
}

// Whole ms within 0 .. the clip's length rounded (halves away from zero); nothing when that range
// is empty (a damaged negative length) or the fade would not change.
std::optional<int> newFade(const AudioClip& clip, int current, int wanted) {
    const long long upper = std::llround(clip.durationMs);
    if (upper < 0) return std::nullopt;
    // Clamped as long long, since a clip's length may not fit an int. The result lies between 0
    // and `wanted` for positive requests, so the cast back loses nothing. For a clip of 1500.5 ms,
    // a request for 5000 gives 1501 and one for -20 gives 0.
    const int v = int(std::clamp<long long>(wanted, 0, upper));
    if (v == current) return std::nullopt;
    return v;
}

}  // namespace

void ProjectState::setAudioTrackMuted(const QString& trackId, bool muted) {
    Timeline next;
    if (!changeTrack(*timeline_, trackId, next, [&](const AudioTrack& t) -> std::optional<AudioTrack> {
            if (t.muted == muted) return std::nullopt;
            return t.copyWith({.muted = muted});
        }))
        return;
    pushHistory();
    applyTimeline(std::move(next));
    // Started after the timeline is applied, so that the preview is synchronised with the new mute
    // state.
    workspaceWork_.run(syncAudioPreview(), "Synchronising the audio preview");
}

void ProjectState::setAudioTrackVolume(const QString& trackId, double volume) {
    Timeline next;
    if (!changeTrack(*timeline_, trackId, next, [&](const AudioTrack& t) -> std::optional<AudioTrack> {
            const auto v = newVolume(t.volume, volume);
            if (!v) return std::nullopt;
            return t.copyWith({.volume = *v});
        }))
        return;
    pushHistory();
    applyTimeline(std::move(next));
}

void ProjectState::renameAudioTrack(const QString& trackId, const QString& name) {
    Timeline next;
    if (!changeTrack(*timeline_, trackId, next, [&](const AudioTrack& t) -> std::optional<AudioTrack> {
            // The name is compared and stored exactly as given, without trimming.
            if (t.name == name) return std::nullopt;
            return t.copyWith({.name = name});
        }))
        return;
    pushHistory();
    applyTimeline(std::move(next));
}

void ProjectState::setAudioClipMuted(const QString& clipId, bool muted) {
    Timeline next;
    if (!changeClip(*timeline_, clipId, next, [&](const AudioClip& c) -> std::optional<AudioClip> {
            if (c.muted == muted) return std::nullopt;
            return c.copyWith({.muted = muted});
        }))
        return;
    pushHistory();
    applyTimeline(std::move(next));
    workspaceWork_.run(syncAudioPreview(), "Synchronising the audio preview");
}

void ProjectState::setAudioClipVolume(const QString& clipId, double volume) {
    Timeline next;
    if (!changeClip(*timeline_, clipId, next, [&](const AudioClip& c) -> std::optional<AudioClip> {
            const auto v = newVolume(c.volume, volume);
            if (!v) return std::nullopt;
            return c.copyWith({.volume = *v});
        }))
        return;
    pushHistory();
    applyTimeline(std::move(next));
}

void ProjectState::renameAudioClip(const QString& clipId, const std::optional<QString>& name) {
    Timeline next;
    if (!changeClip(*timeline_, clipId, next, [&](const AudioClip& c) -> std::optional<AudioClip> {
            if (!name || c.name == name) return std::nullopt;  // copying cannot clear a name
            return c.copyWith({.name = name});
        }))
        return;
    pushHistory();
    applyTimeline(std::move(next));
}

void ProjectState::renameGeneratedAudioClips(const QString& aiMediaId, const QString& formerTitle, const QString& title) {
    const QString name = title.trimmed();
    // A title that is blank after trimming would leave clips without a readable name, so it
    // changes nothing.
    if (aiMediaId.isEmpty() || name.isEmpty()) return;
    auto clips = timeline_->audioClips;
    bool changed = false;
    // One generated medium can appear in several clips, and each is judged by its own name. When
    // "Calm piano" becomes "Night theme", a clip still called "Calm piano" or named after its file
    // follows, while one called "Scene 2 music" stays.
    for (auto& c : clips) {
        const AudioAsset* asset = audioAssetById(c.assetId);
        if (!asset || asset->aiMediaId != aiMediaId || c.name == name) continue;
        if (c.name != formerTitle && c.name != fileStem(asset->sourcePath)) continue;  // renamed by the user
        c = c.copyWith({.name = name});
        changed = true;
    }
    if (!changed) return;
    // Taken once after the loop, so a single undo restores all the renamed clips. The commit below
    // therefore records no step of its own.
    pushHistory();
    setAudioClips(std::move(clips), timeline_->audioTracks, {.recordHistory = false});
}

void ProjectState::setAudioClipFadeIn(const QString& clipId, int fadeMs) {
    Timeline next;
    if (!changeClip(*timeline_, clipId, next, [&](const AudioClip& c) -> std::optional<AudioClip> {
            // The limit is the clip's present length, not the source's, so a trimmed clip accepts
            // only a correspondingly shorter fade.
            const auto v = newFade(c, c.fadeInMs, fadeMs);
            if (!v) return std::nullopt;
            return c.copyWith({.fadeInMs = *v});
        }))
        return;
    pushHistory();
    applyTimeline(std::move(next));
}

void ProjectState::setAudioClipFadeOut(const QString& clipId, int fadeMs) {
    Timeline next;
    if (!changeClip(*timeline_, clipId, next, [&](const AudioClip& c) -> std::optional<AudioClip> {
            const auto v = newFade(c, c.fadeOutMs, fadeMs);
            if (!v) return std::nullopt;
            return c.copyWith({.fadeOutMs = *v});
        }))
        return;
    pushHistory();
    applyTimeline(std::move(next));
}

void ProjectState::resetAudioClipAdjustments(const QString& clipId) {
    Timeline next;
    if (!changeClip(*timeline_, clipId, next, [&](const AudioClip& c) -> std::optional<AudioClip> {
            // Compared exactly, without the tolerance of newVolume, so a clip at 1.0004 can still
            // be reset. A clip already at these defaults gets no undo step. Name, position and
            // trim are not part of the reset.
            if (c.volume == 1.0 && !c.muted && c.fadeInMs == 0 && c.fadeOutMs == 0) return std::nullopt;
            return c.copyWith({.muted = false, .volume = 1.0, .fadeInMs = 0, .fadeOutMs = 0});
        }))
        return;
    pushHistory();
    applyTimeline(std::move(next));
}

void ProjectState::removeAudioClip(const QString& clipId) {
    const AudioClip* clip = audioClipById(clipId);
    if (!clip) return;
    const QString assetId = clip->assetId;
    // Taken before the asset list changes as well, so that undo brings back the clip together with
    // its asset.
    pushHistory();
    std::vector<AudioClip> remaining;
    for (const auto& c : timeline_->audioClips)
        if (c.id != clipId) remaining.push_back(c);
    // The asset goes only with its last clip. If a take was split in two, removing one half keeps
    // the asset for the other.
    if (std::none_of(remaining.begin(), remaining.end(), [&](const AudioClip& c) { return c.assetId == assetId; })) {
        auto assets = *audioAssets_;
        assets.erase(std::remove_if(assets.begin(), assets.end(), [&](const AudioAsset& a) { return a.id == assetId; }),
                     assets.end());
        audioAssets_ = std::make_shared<const std::vector<AudioAsset>>(std::move(assets));
    }
    // Cleared before the commit announces, so listeners never see a selected clip that is no
    // longer in the timeline. The track selection is checked inside setAudioClips.
    if (selection_.audioClipId == clipId) selection_.audioClipId.reset();
    setAudioClips(std::move(remaining), timeline_->audioTracks, {.recordHistory = false});
}

void ProjectState::selectAudioClip(const std::optional<QString>& clipId) {
    if (clipId == selection_.audioClipId) return;
    selection_.selectOnly(ProjectSelection::Item::audioClip, clipId);
    // The clip's track is selected along with it, so the next import or recording without a track
    // of its own aims there.
    if (clipId)
        if (const AudioClip* clip = audioClipById(*clipId)) selection_.audioTrackId = clip->trackId;
    notifyListeners();
}

void ProjectState::selectAudioTrack(const std::optional<QString>& trackId) {
    if (trackId == selection_.audioTrackId) return;
    // The id is stored without checking that the track exists. Code that places clips tests it
    // with audioTrackById first.
    selection_.audioTrackId = trackId;
    notifyListeners();
}

// ---------------------------------------------------------------------------------------------
// Timeline panel gestures (the panel wraps each drag in an edit transaction).

void ProjectState::moveAudioClipToTrack(const QString& clipId, bool toNewTrack, const std::optional<QString>& trackId,
                                        double previousStartMs, double wantedStartMs) {
    const int i = indexOf(timeline_->audioClips, clipId, &AudioClip::id);
    if (i < 0) return;
    // Used only for a new track, where no other clip can be in the way and the start just has to
    // stay at or above 0.
    const double wanted = std::max(0.0, wantedStartMs);
    auto clips = timeline_->audioClips;
    AudioClip& clip = clips[size_t(i)];
    if (toNewTrack) {
        // The new track is the last in the returned list, and that same list must be committed, or
        // the clip would point to an unknown track.
        auto tracks = appendAudioTrack(timeline_->audioTracks);
        clip.trackId = tracks.back().id;
        clip.timelineStartMs = wanted;
        selection_.audioTrackId = clip.trackId;
        setAudioClips(std::move(clips), tracks, {.persistentEdit = false});
        return;
    }
    // No track id means the clip stays on its own track and only its start moves.
    const QString target = trackId.value_or(clip.trackId);
    if (!audioTrackById(target)) return;
    // On an existing track other clips may be in the way, so the start is resolved from the clips
    // as they stand, the previous start and the wanted one, and may differ from the latter.
    const double start =
        resolveAudioMoveStart(timeline_->audioClips, clipId, target, previousStartMs, clip.durationMs, wantedStartMs);
    clip.trackId = target;
    clip.timelineStartMs = start;
    // Set before the commit, because setAudioClips checks the selected track against the new list.
    selection_.audioTrackId = target;
    setAudioClips(std::move(clips), timeline_->audioTracks, {.persistentEdit = false});
}

namespace {

double sourceLengthMs(const AudioClip& clip, const AudioAsset* asset) {
    // Without an asset the clip's present end in the source, rounded to whole milliseconds, stands
    // in as the limit. Such a clip can be shortened but not drawn out beyond that.
    return asset ? double(asset->durationMs) : double(std::llround(clip.sourceStartMs + clip.durationMs));
}

}  // namespace

void ProjectState::trimAudioClipLive(const QString& clipId, double sourceOutMs) {
    Timeline next;
    if (!changeClip(*timeline_, clipId, next, [&](const AudioClip& c) -> std::optional<AudioClip> {
            // Here the end moves and the start stays. With a source start of 1000 and an asset of
            // 10000 ms, the end may lie from 1050 to 10000; a request for 1020 gives 1050 and thus
            // a length of 50 ms.
            const double lo = c.sourceStartMs + kMinAudioClipMs;
            const double hi = sourceLengthMs(c, audioAssetById(c.assetId));
            if (!(lo <= hi) || std::isnan(sourceOutMs)) return std::nullopt;  // a source under 50 ms stays as it is
            const double x = std::clamp(sourceOutMs, lo, hi);
            // The max guards against a subtraction that rounds to slightly under the minimum.
            return c.copyWith({.durationMs = std::max(kMinAudioClipMs, x - c.sourceStartMs)});
        }))
        return;
    applyTimeline(std::move(next), {.notify = true, .persistentEdit = false, .recordHistory = true});
}

void ProjectState::trimAudioClipRangeLive(const QString& clipId, double sourceStartMs, double timelineStartMs) {
    Timeline next;
    if (!changeClip(*timeline_, clipId, next, [&](const AudioClip& c) -> std::optional<AudioClip> {
            // Here the start moves and the end in the source stays. For a clip that starts at 1000
            // and lasts 4000 ms, the start may go up to 4950; moving it to 2000 leaves 3000 ms,
            // and moving it back to 0 gives 5000 ms.
            const double hiStart = c.sourceStartMs + c.durationMs - kMinAudioClipMs;
            const double length = sourceLengthMs(c, audioAssetById(c.assetId));
            // Each test keeps the clamps below valid, as std::clamp is undefined when its lower
            // bound exceeds the upper one.
            if (hiStart < 0 || length < kMinAudioClipMs || std::isnan(sourceStartMs)) return std::nullopt;
            const double start = std::clamp(sourceStartMs, 0.0, hiStart);
            const double duration = std::clamp(c.durationMs - (start - c.sourceStartMs), kMinAudioClipMs, length);
            // The timeline start is taken from the caller as it is, so the caller must shift it
            // along with the source start if the clip's end is to stay in place.
            return c.copyWith({.timelineStartMs = timelineStartMs, .sourceStartMs = start, .durationMs = duration});
        }))
        return;
    applyTimeline(std::move(next), {.notify = true, .persistentEdit = false, .recordHistory = true});
}

void ProjectState::commitAudioTrimEnd(const QString& clipId, const AudioClip& before) {
    const AudioClip* clip = audioClipById(clipId);
    if (!clip) return;
    // Dragging the end changes only the length, so that is all there is to compare with the clip
    // from before the drag.
    commitAudioTrim(clipId, before, std::abs(clip->durationMs - before.durationMs) >= kTrimChangeMs);
}

void ProjectState::commitAudioTrimStart(const QString& clipId, const AudioClip& before) {
    const AudioClip* clip = audioClipById(clipId);
    if (!clip) return;
    // Dragging the start moves both the source start and the timeline start, and a change in
    // either one makes it a real trim.
    commitAudioTrim(clipId, before,
                    std::abs(clip->sourceStartMs - before.sourceStartMs) >= kTrimChangeMs ||
                        std::abs(clip->timelineStartMs - before.timelineStartMs) >= kTrimChangeMs);
}

void ProjectState::commitAudioTrim(const QString& clipId, const AudioClip& before, bool changed) {
    const int i = indexOf(timeline_->audioClips, clipId, &AudioClip::id);
    if (i < 0) return;
    auto clips = timeline_->audioClips;
    if (!changed) {
        // The clip from before the drag is put back whole, which also removes shifts under half a
        // millisecond left by the live steps. It records no history, since nothing has changed for
        // the user.
        clips[size_t(i)] = before;
        setAudioClips(std::move(clips), timeline_->audioTracks, {.persistentEdit = false, .recordHistory = false});
        return;
    }
    const AudioClip& clip = clips[size_t(i)];
    // The live steps do not look for neighbours, so the track is settled only now. The clip's own
    // id is excluded, or it would be in its own way. Only the track can change here; the trimmed
    // start and length are kept.
    const auto placement = placeAudioClip(clip.trackId, clip.durationMs, clip.timelineStartMs, clip.id);
    clips[size_t(i)].trackId = placement.trackId;
    setAudioClips(std::move(clips), placement.tracks);
}

}  // namespace kestrovan
