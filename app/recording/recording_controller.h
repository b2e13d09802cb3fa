#pragma once

#include "app/audio/audio_model.h"
#include "app/recording/microphone_recorder.h"
#include "app/recording/recording_audio_normalizer.h"
#include "app/recording/teleprompter_speed.h"
#include "app/util/background_task.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace kestrovan {

class AudioInputPreferences;
class AudioRecordingService;
class DesktopAnalytics;
class ProjectState;

enum class RecordingPhase { idle, countdown, recording, finishing };

// The analytics bucket of a take's length.
QString recordingDurationBucket(std::int64_t elapsedMs);
// 0 at -60 dBFS or below (and for NaN or infinity), 1 from 0 dBFS, linear between.
double recordingDbfsToLevel(double dbfs);
// One meter step: the shown level moves 45 % of the way to the target; the peak holds, decaying by 8 %.
struct RecordingMeterLevels {
    double level = 0;
    double peak = 0;
};
RecordingMeterLevels recordingMeterStep(RecordingMeterLevels current, double targetLevel);
// "mm:ss" with the minutes growing past two digits.
QString formatRecordingElapsed(std::chrono::milliseconds elapsed);

// Voice-over recording: the input list and choice, metering while the record panel is open, the
// 3-2-1 countdown, the take itself and its commit as a recorded clip, and the teleprompter settings.
class RecordingController : public QObject {
    Q_OBJECT
public:
    // Captures through the sound server and keeps the input choice in the preferences folder.
    explicit RecordingController(DesktopAnalytics* analytics, QObject* parent = nullptr);
    RecordingController(DesktopAnalytics* analytics, std::unique_ptr<MicrophoneRecorder> recorder,
                        std::unique_ptr<AudioInputPreferences> preferences, QObject* parent = nullptr);
    ~RecordingController() override;

    void dispose();
    bool isDisposed() const { return disposed_; }

    RecordingPhase phase() const { return phase_; }
    bool busy() const { return phase_ != RecordingPhase::idle; }
    int countdownNumber() const { return countdownNumber_; }
    bool monitoringMuted() const { return monitoringMute_; }
    const std::optional<QString>& selectedDeviceId() const { return selectedDeviceId_; }
    const std::optional<QString>& errorText() const { return errorText_; }
    std::chrono::milliseconds elapsed() const { return elapsed_; }
    const QList<AudioInputDevice>& inputDevices() const { return inputDevices_; }
    bool devicesLoaded() const { return devicesLoaded_; }
    double inputLevel() const { return inputLevel_; }
    double peakLevel() const { return peakLevel_; }
    bool teleprompterEnabled() const { return teleprompterEnabled_; }
    const QString& teleprompterScript() const { return teleprompterScript_; }
    TeleprompterSpeed teleprompterSpeed() const { return teleprompterSpeed_; }
    bool usesCustomWpm() const { return usesCustomWpm_; }
    int customWpm() const { return customWpm_; }
    bool isStarting() const { return isStarting_; }
    bool monitoringWanted() const { return monitoringWanted_; }
    const std::optional<QString>& currentRecordingPath() const { return currentRecordingPath_; }
    const std::optional<double>& recordingStartMs() const { return recordingStartMs_; }

    int wordsPerMinute() const;
    int scriptWordCount() const;
    std::chrono::milliseconds estimatedReadTime() const;
    // The teleprompter shows beside the stage while enabled and a session is active.
    bool showsTeleprompter() const { return teleprompterEnabled_ && busy(); }

    // "<support>/projects/<id>_media/recordings"
    static QString recordingsDirectory(const QString& projectId);
    static QString newRecordingPath(const QString& projectId);

    QCoro::Task<void> refreshInputDevices();
    QCoro::Task<void> selectInputDevice(QString deviceId);
    QCoro::Task<void> activateInputMonitoring();
    QCoro::Task<void> deactivateInputMonitoring();
    QCoro::Task<void> startRecording(ProjectState* project);
    QCoro::Task<std::optional<AudioClip>> stopAndCommit(ProjectState* project);
    QCoro::Task<void> cancelSession();

    void setMonitoringMute(bool muted);
    void setTeleprompterEnabled(bool enabled);
    void setTeleprompterScript(const QString& script);
    void selectTeleprompterSpeed(TeleprompterSpeed speed);
    void useCustomWpm();
    void setCustomWpm(int wordsPerMinute);

    // Feeds one level reading (dBFS) to the meter, as the level stream does.
    void onAmplitude(double currentDb);

    // Filled by the video workspace; each may be empty. The first three are awaited.
    std::function<QCoro::Task<void>(double timelineMs)> onBeginPlaybackAtMs;
    std::function<QCoro::Task<void>()> onEndMonitoringMute;
    std::function<QCoro::Task<void>()> onPausePlayback;
    std::function<void()> onMonitoringMuteChanged;

    AudioRecordingService& service() { return *service_; }
    // Fixed at construction in the product; tests shorten the steps and replace the tools.
    std::chrono::milliseconds countdownStep{1000};
    std::chrono::milliseconds elapsedTick{200};
    RecordingAudioNormalizer normalizer;
    std::function<qint64()> monotonicNowMs;
    // Frames of the take captured before playback started; cut from the take at commit. The running
    // time of a take is what the recorder captured after them, read at every tick.
    qint64 preRollFrames() const { return preRollFrames_; }

    void setPhaseForTesting(RecordingPhase phase);

signals:
    void changed();

private:
    // Lists the inputs and picks one (the refresh without clearing the last message). Metering starts
    // again on the choice unless `onlyWhenMoved`, where it does so only when the choice changed or
    // the meter stopped.
    QCoro::Task<void> reloadInputDevices(bool onlyWhenMoved = false);
    QCoro::Task<void> handleCaptureInterrupted(QString message);
    QCoro::Task<void> startInputMonitoring();
    QCoro::Task<void> stopInputMonitoring();
    QCoro::Task<void> restartInputMonitoring();
    QCoro::Task<void> resumeMonitoringIfIdle();
    QCoro::Task<void> beginCapture(QString projectId);
    QCoro::Task<void> runStart(ProjectState* project);
    QCoro::Task<std::optional<AudioClip>> commitTake(ProjectState* project);
    void listenInputLevel(bool reset);
    void stopLevelSubscription();
    void resetInputLevel();
    void cancelElapsedTimer();
    // Stops the recorder, deletes the take's file and ends the monitoring mute, ignoring their failures.
    QCoro::Task<void> releaseTake();
    void deleteCurrentRecording();
    void setErrorText(std::optional<QString> text);
    void reportFailure(std::exception_ptr error);
    void announce();

    DesktopAnalytics* analytics_;
    std::unique_ptr<AudioRecordingService> service_;
    std::unique_ptr<AudioInputPreferences> preferences_;
    bool disposed_ = false;
    // Device listings, kept takes and the input's release in flight; the controller waits for them as it goes.
    BackgroundWork work_{QStringLiteral("The recording controller")};

    RecordingPhase phase_ = RecordingPhase::idle;
    int countdownNumber_ = 0;
    bool monitoringMute_ = true;
    std::optional<QString> selectedDeviceId_;
    std::optional<QString> errorText_;
    std::chrono::milliseconds elapsed_{0};
    QList<AudioInputDevice> inputDevices_;
    bool devicesLoaded_ = false;
    double inputLevel_ = 0;
    double peakLevel_ = 0;
    bool teleprompterEnabled_ = false;
    QString teleprompterScript_;
    TeleprompterSpeed teleprompterSpeed_ = TeleprompterSpeed::normal;
    bool usesCustomWpm_ = false;
    int customWpm_ = 190;
    bool isStarting_ = false;
    bool monitoringWanted_ = false;
    std::optional<QString> currentRecordingPath_;
    std::optional<double> recordingStartMs_;
    QTimer* elapsedTimer_ = nullptr;
    QMetaObject::Connection levelSubscription_;
    std::optional<qint64> lastLevelNotifyAtMs_;
    qint64 preRollFrames_ = 0;
    QPointer<ProjectState> sessionProject_;
    quint64 sessionSerial_ = 0;
};

}  // namespace kestrovan
