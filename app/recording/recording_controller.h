#pragma once

#include <QObject>

#include <functional>

namespace kestrovan {

class DesktopAnalytics;

enum class RecordingPhase { idle, countdown, recording, finishing };

// The voice-over recording state. What exists so far is what the video workspace reads and fills:
// the phase, the monitoring-mute flag and the four hooks through which a recording drives playback.
class RecordingController : public QObject {
    Q_OBJECT
public:
    explicit RecordingController(DesktopAnalytics* analytics, QObject* parent = nullptr)
        : QObject(parent), analytics_(analytics) {}
    void dispose() { disposed_ = true; }
    bool isDisposed() const { return disposed_; }

    RecordingPhase phase() const { return phase_; }
    void setPhase(RecordingPhase phase) {
        if (phase == phase_) return;
        phase_ = phase;
        emit changed();
    }
    bool monitoringMuted() const { return monitoringMuted_; }
    bool teleprompterEnabled() const { return teleprompterEnabled_; }
    void setTeleprompterEnabled(bool enabled) {
        if (enabled == teleprompterEnabled_) return;
        teleprompterEnabled_ = enabled;
        emit changed();
    }
    // The teleprompter shows beside the stage while enabled and a recording counts down, runs or finishes.
    bool showsTeleprompter() const { return teleprompterEnabled_ && phase_ != RecordingPhase::idle; }
    // Tells the workspace through its hook; listeners hear the change too.
    void setMonitoringMute(bool muted) {
        if (muted == monitoringMuted_) return;
        monitoringMuted_ = muted;
        if (onMonitoringMuteChanged) onMonitoringMuteChanged();
        emit changed();
    }

    // Filled by the video workspace; each may be empty.
    std::function<void(double timelineMs)> onBeginPlaybackAtMs;  // capture started after the countdown
    std::function<void()> onEndMonitoringMute;                   // a recording stopped, committed or cancelled
    std::function<void()> onPausePlayback;                       // a recording stopped
    std::function<void()> onMonitoringMuteChanged;

signals:
    void changed();

private:
    DesktopAnalytics* analytics_;
    bool disposed_ = false;
    RecordingPhase phase_ = RecordingPhase::idle;
    bool monitoringMuted_ = false;
    bool teleprompterEnabled_ = false;
};

}  // namespace kestrovan
