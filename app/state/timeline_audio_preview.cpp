/*
 * Keeps one player per audio clip under the playhead, stored by clip id in players_. A call to
 * sync either runs the loop itself or parks its request in pending_ for the loop already running.
 * Each step releases players whose clip no longer covers the time, silences inaudible ones, then
 * opens, levels, seeks and starts or pauses the rest. Other calls can change players_ or destroy
 * the object during a co_await, so the code after one checks the shared alive flag first and looks
 * its map entry up again.
 */
#include "app/state/timeline_audio_preview.h"

#include "app/state/project_state.h"
#include "app/timeline/clip_cuts.h"
#include "app/util/background_task.h"

#include <qcoro/qcorotimer.h>
#include <QElapsedTimer>

#include <algorithm>
#include <cmath>

namespace kestrovan {

double audioClipGainAt(const AudioClip& clip, const AudioTrack& track, double timelineMs) {
    if (clip.muted || track.muted || !audioClipCoversTime(clip, timelineMs)) return 0;
    double gain = clip.volume * track.volume;
    const double x = timelineMs - clip.timelineStartMs;
    // Fades scale linearly: with both volumes at 1 and a 1000 ms fade-in, 250 ms into the clip
    // gives 0.25. Overlapping fades multiply, so a 2000 ms clip with 1500 ms fades at both ends
    // peaks below full gain, at about 0.44 in the middle.
    if (clip.fadeInMs > 0 && x < clip.fadeInMs) gain = gain * x / clip.fadeInMs;
    if (clip.fadeOutMs > 0 && clip.durationMs - x < clip.fadeOutMs) gain = gain * (clip.durationMs - x) / clip.fadeOutMs;
    return std::clamp(gain, 0.0, 4.0);
}

TimelineAudioSnapshot TimelineAudioSnapshot::of(const ProjectState& project) {
    return {project.timeline().audioTracks, project.timeline().audioClips, project.audioAssets()};
}

TimelineAudioPreview::Clock TimelineAudioPreview::Clock::system() {
    // Copies of the returned clock share this timer, so they all count from the same start.
    auto started = std::make_shared<QElapsedTimer>();
    started->start();
    return {[started] { return int64_t(started->elapsed()); },
            [](int ms) -> QCoro::Task<void> { co_await QCoro::sleepFor(std::chrono::milliseconds(ms)); }};
}

TimelineAudioPreview::TimelineAudioPreview(TimelineAudioPlayerFactory makePlayer, Clock clock)
    : makePlayer_(std::move(makePlayer)), clock_(std::move(clock)) {}

TimelineAudioPreview::~TimelineAudioPreview() {
    *alive_ = false;
    // The alive flag is already false here, so a suspended sync that resumes later leaves before
    // it touches a member.
    releaseAll();
}

// NaN and infinity fall back to full volume, because std::clamp would let NaN through.
void TimelineAudioPreview::setVolume(double volume) { volume_ = std::isfinite(volume) ? std::clamp(volume, 0.0, 1.0) : 1.0; }

// Holds back only drift corrections: new players, paused syncs and hard syncs still seek during
// this time.
void TimelineAudioPreview::holdOffResync() { holdOffUntilMs_ = clock_.nowMs() + holdOffMs; }

void TimelineAudioPreview::dispose() { releaseAll(); }

// The returned pointer is borrowed and must not be kept across a sync or dispose, which may
// release the player.
TimelineAudioPlayer* TimelineAudioPreview::playerFor(const QString& clipId) const {
    const auto it = players_.find(clipId);
    return it == players_.end() ? nullptr : it->second.player.get();
}

bool TimelineAudioPreview::isPlayerPlaying(const QString& clipId) const {
    const auto it = players_.find(clipId);
    return it != players_.end() && it->second.playing;
}

double TimelineAudioPreview::appliedVolume(const QString& clipId) const {
    const auto it = players_.find(clipId);
    return it == players_.end() ? -1 : it->second.appliedVolume;
}

// A plain function, not a coroutine: the snapshot is copied before it returns, so the task does
// not hold on to the project reference.
QCoro::Task<void> TimelineAudioPreview::sync(const ProjectState& project, double timelineMs, bool playing, bool hardSync) {
    return sync(TimelineAudioSnapshot::of(project), timelineMs, playing, hardSync);
}

QCoro::Task<void> TimelineAudioPreview::sync(TimelineAudioSnapshot snapshot, double timelineMs, bool playing, bool hardSync) {
    // Setting the flag alone releases nothing; the players go at the next sync.
    if (suppressed_) {
        releaseAll();
        co_return;
    }
    Request request{std::make_shared<const TimelineAudioSnapshot>(std::move(snapshot)), timelineMs, playing, hardSync};
    // A caller whose request is parked here finishes at once, before that request has been
    // applied.
    if (syncing_) {
        // Only the newest request waits; a hard sync asked for on the way is never lost.
        request.hardSync = hardSync || (pending_ && pending_->hardSync);
        pending_ = std::move(request);
        co_return;
    }
    syncing_ = true;
    // This copy lives in the coroutine frame, so the flag can still be read after the object is
    // gone.
    const auto alive = alive_;
    std::optional<Request> current = std::move(request);
    try {
        while (current) {
            pending_.reset();
            co_await step(std::move(*current));
            if (!*alive) co_return;
            // Takes whatever was parked during the step. If three syncs arrived meanwhile, only
            // the last one runs.
            current = std::exchange(pending_, std::nullopt);
        }
    } catch (...) {
        // Without clearing syncing_ after a failure, every later sync would only park its request
        // and nothing would run.
        if (*alive) {
            syncing_ = false;
            pending_.reset();
        }
        throw;
    }
    syncing_ = false;
}

QCoro::Task<void> TimelineAudioPreview::step(Request request) {
    ++stepCount_;
    const auto alive = alive_;
    // The request is held by value in this coroutine, so the snapshot, and the pointers into it
    // kept in covering, stay valid across each co_await.
    const TimelineAudioSnapshot& project = *request.snapshot;
    const double t = request.timelineMs;
    struct Audible {
        const AudioClip* clip;
        const AudioAsset* asset;
        double gain;
        double sourceMs;
    };
    std::vector<Audible> covering;
    for (const AudioTrack& track : project.tracks) {
        for (const AudioClip& clip : project.clips) {
            // Muted clips count as covering with gain 0, so they keep their player and need no
            // reopening when unmuted.
            if (clip.trackId != track.id || !audioClipCoversTime(clip, t)) continue;
            const auto asset = std::find_if(project.assets.begin(), project.assets.end(),
                                            [&](const AudioAsset& a) { return a.id == clip.assetId; });
            if (asset == project.assets.end() || asset->sourcePath.isEmpty()) continue;
            // The source position follows the playhead: a clip at 5000 ms that starts 2000 ms into
            // its source is at 3500 ms when the playhead is at 6500 ms.
            covering.push_back({&clip, &*asset, audioClipGainAt(clip, track, t), clip.sourceStartMs + (t - clip.timelineStartMs)});
        }
    }

    // Ids are collected first because releasePlayer erases from players_, which would break a loop
    // running over it.
    QStringList stale;
    for (const auto& [clipId, player] : players_)
        if (std::none_of(covering.begin(), covering.end(), [&](const Audible& a) { return a.clip->id == clipId; }))
            stale.append(clipId);
    for (const QString& clipId : stale) releasePlayer(clipId);

    for (const Audible& entry : covering) {
        if (entry.gain > inaudibleGain) continue;
        const auto it = players_.find(entry.clip->id);
        if (it == players_.end()) continue;
        ClipPlayer& silent = it->second;
        // This shared pointer keeps the player alive if its entry is released during the awaits
        // below.
        const auto player = silent.player;
        // A volume that was never applied is -1, which also passes this test and so is set to 0.
        if (std::abs(silent.appliedVolume) > 0.5) {
            co_await player->setVolume(0);
            if (!*alive) co_return;
            if (const auto again = players_.find(entry.clip->id); again != players_.end()) again->second.appliedVolume = 0;
        }
        if (const auto again = players_.find(entry.clip->id); again != players_.end() && again->second.playing) {
            co_await player->pause();
            if (!*alive) co_return;
            if (const auto after = players_.find(entry.clip->id); after != players_.end()) after->second.playing = false;
        }
    }

    for (const Audible& entry : covering) {
        if (entry.gain <= inaudibleGain) continue;
        const QString clipId = entry.clip->id;
        // Rounds to whole milliseconds and keeps the target between 0 and 2^30, about 12 days.
        const int64_t target = std::clamp<int64_t>(int64_t(std::llround(entry.sourceMs)), 0, int64_t(1) << 30);
        bool created = false;
        auto it = players_.find(clipId);
        if (it == players_.end() || it->second.path != entry.asset->sourcePath) {
            if (it != players_.end()) releasePlayer(clipId);
            ClipPlayer fresh;
            fresh.player = makePlayer_();
            fresh.path = entry.asset->sourcePath;
            const auto player = fresh.player;
            // Stored before opening, so that a release during the open can find this player and
            // dispose of it.
            players_[clipId] = std::move(fresh);
            co_await player->open(entry.asset->sourcePath, target);
            if (!*alive) co_return;
            try {
                co_await player->selectNoVideo();
            } catch (...) {
                // an audio-only file has no video to drop
            }
            if (!*alive) co_return;
            created = true;
        }
        it = players_.find(clipId);
        if (it == players_.end()) continue;
        const auto player = it->second.player;

        // Players take 0 to 100: gain 0.5 at preview volume 0.8 gives 40, and gain above 1 cannot
        // exceed 100.
        const double volume = std::clamp(entry.gain * volume_ * 100.0, 0.0, 100.0);
        // Changes of half a point or less are skipped. The initial -1 differs from any volume by
        // at least 1, so a new player gets its first setting.
        if (std::abs(volume - it->second.appliedVolume) > 0.5) {
            co_await player->setVolume(volume);
            if (!*alive) co_return;
            if (auto again = players_.find(clipId); again != players_.end()) again->second.appliedVolume = volume;
        }

        it = players_.find(clipId);
        if (it == players_.end()) continue;
        // While paused each sync seeks, so the players follow the playhead. needsResync comes last
        // since it matters only for plain playback, and it may clear an expired hold-off.
        const bool seekNow = created || !request.playing || request.hardSync || needsResync(it->second, target);
        if (seekNow) {
            co_await player->seek(target);
            if (!*alive) co_return;
            if (auto again = players_.find(clipId); again != players_.end()) again->second.lastSeekMs = clock_.nowMs();
            // Waits for the position before play is called below; a plain drift correction does
            // not hold up the step.
            if (created || request.hardSync) {
                co_await settle(player, target);
                if (!*alive) co_return;
            }
        }

        it = players_.find(clipId);
        if (it == players_.end()) continue;
        if (!request.playing && it->second.playing) {
            co_await player->pause();
            if (!*alive) co_return;
            if (auto again = players_.find(clipId); again != players_.end()) again->second.playing = false;
        } else if (request.playing && !it->second.playing) {
            co_await player->play();
            if (!*alive) co_return;
            if (auto again = players_.find(clipId); again != players_.end()) again->second.playing = true;
        }
    }
}

// Decides whether a playing clip has drifted enough to seek. Once 800 ms have passed since the
// last seek, a player at 10000 ms is left alone for a target of 10300 but corrected for 10400,
// since the tolerance is 350.
bool TimelineAudioPreview::needsResync(ClipPlayer& player, int64_t targetMs) {
    const int64_t now = clock_.nowMs();
    if (holdOffUntilMs_) {
        if (now < *holdOffUntilMs_) return false;
        holdOffUntilMs_.reset();
    }
    if (!player.lastSeekMs) return true;
    if (now - *player.lastSeekMs < minimumSeekIntervalMs) return false;
    return std::abs(player.player->positionMs() - targetMs) > resyncToleranceMs;
}

// Polls at most 24 times, 25 ms apart, so it gives up quietly after about 600 ms and the step goes
// on. Taking the shared pointer by value keeps the player alive meanwhile.
QCoro::Task<void> TimelineAudioPreview::settle(std::shared_ptr<TimelineAudioPlayer> player, int64_t targetMs) {
    const auto alive = alive_;
    for (int i = 0; i < settleReads; ++i) {
        if (std::abs(player->positionMs() - targetMs) <= settleToleranceMs) co_return;
        co_await clock_.sleep(settleIntervalMs);
        if (!*alive) co_return;
    }
}

void TimelineAudioPreview::releasePlayer(const QString& clipId) {
    const auto it = players_.find(clipId);
    if (it == players_.end()) return;
    // The entry leaves the map before pause and dispose run, so no lookup can find a player that
    // is being released.
    ClipPlayer released = std::move(it->second);
    players_.erase(it);
    // Pausing is part of releasing; a failure there must not keep the player alive.
    if (released.playing) {
        try {
            runInBackground(released.player->pause(), "Pausing a released audio preview player");
        } catch (...) {
        }
    }
    released.player->dispose();
}

void TimelineAudioPreview::releaseAll() {
    QStringList ids;
    for (const auto& [clipId, player] : players_) ids.append(clipId);
    for (const QString& clipId : ids) releasePlayer(clipId);
}

}  // namespace kestrovan
