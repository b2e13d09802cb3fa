#pragma once

// The timeline's audio tracks heard during preview: one player per audio clip at the playhead,
// brought in line with the timeline at every sync.

#include "app/audio/audio_model.h"
#include "app/audio/timeline_audio_player.h"

#include <qcoro/qcorotask.h>
#include <QHash>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

class ProjectState;

// A clip's gain at a timeline time: 0 when muted (clip or track) or outside the clip, else clip ×
// track volume with the fades applied, clamped to 0..4.
double audioClipGainAt(const AudioClip& clip, const AudioTrack& track, double timelineMs);

// What one sync reads of the project.
struct TimelineAudioSnapshot {
    std::vector<AudioTrack> tracks;
    std::vector<AudioClip> clips;
    std::vector<AudioAsset> assets;

    static TimelineAudioSnapshot of(const ProjectState& project);
};

class TimelineAudioPreview {
public:
    static constexpr double inaudibleGain = 0.001;
    static constexpr int64_t resyncToleranceMs = 350;
    static constexpr int64_t minimumSeekIntervalMs = 800;
    static constexpr int64_t holdOffMs = 900;
    static constexpr int settleReads = 24;
    static constexpr int settleIntervalMs = 25;
    static constexpr int64_t settleToleranceMs = 120;

    struct Clock {
        std::function<int64_t()> nowMs;                             // monotonic
        std::function<QCoro::Task<void>(int ms)> sleep;             // the settling pause
        static Clock system();
    };

    explicit TimelineAudioPreview(TimelineAudioPlayerFactory makePlayer, Clock clock = Clock::system());
    ~TimelineAudioPreview();

    QCoro::Task<void> sync(const ProjectState& project, double timelineMs, bool playing, bool hardSync);
    QCoro::Task<void> sync(TimelineAudioSnapshot snapshot, double timelineMs, bool playing, bool hardSync);

    void setVolume(double volume);  // 0..1, applied at the next sync
    double volume() const { return volume_; }
    void holdOffResync();
    void setSuppressed(bool suppressed) { suppressed_ = suppressed; }
    bool isSuppressed() const { return suppressed_; }
    void dispose();

    // For tests and diagnostics.
    int playerCount() const { return int(players_.size()); }
    TimelineAudioPlayer* playerFor(const QString& clipId) const;
    bool isPlayerPlaying(const QString& clipId) const;
    double appliedVolume(const QString& clipId) const;
    int stepCount() const { return stepCount_; }
    bool isSyncing() const { return syncing_; }

private:
    struct ClipPlayer {
        std::shared_ptr<TimelineAudioPlayer> player;  // held by a running step too
        QString path;
        bool playing = false;
        double appliedVolume = -1;
        std::optional<int64_t> lastSeekMs;
    };
    struct Request {
        std::shared_ptr<const TimelineAudioSnapshot> snapshot;
        double timelineMs = 0;
        bool playing = false;
        bool hardSync = false;
    };

    QCoro::Task<void> step(Request request);
    bool needsResync(ClipPlayer& player, int64_t targetMs);
    QCoro::Task<void> settle(std::shared_ptr<TimelineAudioPlayer> player, int64_t targetMs);
    void releasePlayer(const QString& clipId);
    void releaseAll();

    TimelineAudioPlayerFactory makePlayer_;
    Clock clock_;
    std::map<QString, ClipPlayer> players_;
    bool suppressed_ = false;
    double volume_ = 1;
    bool syncing_ = false;
    std::optional<Request> pending_;
    std::optional<int64_t> holdOffUntilMs_;
    int stepCount_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace kestrovan
