/*
 * Runs a narration take from countdown through capture to a clip on the project's timeline, and
 * meters the chosen input between takes. phase_ goes idle, countdown, recording, finishing and
 * back to idle; startRecording() drives the first half and stopAndCommit() the second, while a
 * cancel or failed start deletes the file. Other calls can run during a co_await, so
 * sessionSerial_ and isStarting_ are checked again afterwards to notice a cancel. State changes
 * reach listeners through announce(), and tasks begun from plain signal handlers are held by
 * work_.
 */
#include "app/recording/recording_controller.h"

#include "app/analytics/desktop_analytics.h"
#include "app/diagnostics/crash_reporting.h"
#include "app/recording/audio_input_preferences.h"
#include "app/recording/audio_recording_service.h"
#include "app/recording/pulse_microphone_recorder.h"
#include "app/recording/wav_file_writer.h"
#include "app/state/project_state.h"
#include "app/timeline/project_storage.h"
#include "app/util/app_support_paths.h"
#include "app/util/background_task.h"
#include "app/util/durable_files.h"
#include "app/util/stack_trace.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <qcoro/qcorotimer.h>

#include <cmath>

namespace kestrovan {

namespace {

bool recordingFileExists(const QString& path) { return QFileInfo(path).isFile(); }

// What the user reads when a take could not start: the recordings folder and a missing input are
// their own causes; anything else is the recorder refusing, which on most systems is the permission.
QString recordingStartFailureText(const std::exception_ptr& failure) {
    try {
        // An exception_ptr cannot be inspected directly, so it is rethrown and sorted by the catch
        // clauses.
        std::rethrow_exception(failure);
    } catch (const RecordingFileError&) {
        return QStringLiteral("Could not write to the recordings folder. Check that the disk has space and the folder "
                              "can be written.");
    } catch (const AudioInputUnavailable&) {
        return QStringLiteral("The selected audio input is not connected. Choose another input.");
    } catch (...) {
        return QStringLiteral("Could not start recording. Check microphone permissions.");
    }
}

// Tells startRecording() whether the device list needs reading again after a failed start.
bool recordingInputWasLost(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const AudioInputUnavailable&) {
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

// Upper bounds are exclusive: 4999 ms is lt_5s, 5000 ms is lt_30s, and 120000 ms is gte_2m.
QString recordingDurationBucket(std::int64_t elapsedMs) {
    if (elapsedMs < 5000) return QStringLiteral("lt_5s");
    if (elapsedMs < 30000) return QStringLiteral("lt_30s");
    if (elapsedMs < 120000) return QStringLiteral("lt_2m");
    return QStringLiteral("gte_2m");
}

// Maps -60..0 dBFS linearly to 0..1, so -30 gives 0.5. NaN and both infinities are caught first
// and read as silence.
double recordingDbfsToLevel(double dbfs) {
    if (std::isnan(dbfs) || std::isinf(dbfs) || dbfs <= -60) return 0;
    if (dbfs >= 0) return 1;
    return std::clamp((dbfs + 60) / 60, 0.0, 1.0);
}

// The level closes 45% of the gap to its target per step: from 0 towards 1 it goes 0.45, then
// 0.6975. The peak follows a rise at once but falls by 8% per step and stays at or above the
// level: a peak of 0.8 over a level of 0.3 becomes 0.736.
RecordingMeterLevels recordingMeterStep(RecordingMeterLevels current, double targetLevel) {
    RecordingMeterLevels next;
    next.level = current.level + (targetLevel - current.level) * 0.45;
    next.peak = current.peak <= next.level ? next.level : std::max(current.peak * 0.92, next.level);
    return next;
}

// Negative times show as 00:00 and part seconds are dropped, so 75400 ms is 01:15. Minutes do not
// roll over into hours: 100 minutes read 100:00.
QString formatRecordingElapsed(std::chrono::milliseconds elapsed) {
    const std::int64_t totalSeconds = std::max<std::int64_t>(0, elapsed.count() / 1000);
    return QStringLiteral("%1:%2")
        .arg(totalSeconds / 60, 2, 10, QLatin1Char('0'))
        .arg(totalSeconds % 60, 2, 10, QLatin1Char('0'));
}

RecordingController::RecordingController(DesktopAnalytics* analytics, QObject* parent)
    : RecordingController(analytics, std::make_unique<PulseMicrophoneRecorder>(), std::make_unique<AudioInputPreferences>(),
                          parent) {}

RecordingController::RecordingController(DesktopAnalytics* analytics, std::unique_ptr<MicrophoneRecorder> recorder,
                                         std::unique_ptr<AudioInputPreferences> preferences, QObject* parent)
    : QObject(parent),
      analytics_(analytics),
      service_(std::make_unique<AudioRecordingService>(std::move(recorder))),
      preferences_(std::move(preferences)) {
    // One clock serves all controllers. Being monotonic, it keeps the meter's notice interval
    // right when the system time is changed.
    monotonicNowMs = [] {
        static QElapsedTimer clock = [] {
            QElapsedTimer c;
            c.start();
            return c;
        }();
        return clock.elapsed();
    };
    // Inputs coming and going are followed at once; a take that ended by itself is kept and explained.
    connect(service_.get(), &AudioRecordingService::inputsChanged, this, [this] {
        // The true argument keeps a running meter undisturbed when some unrelated device comes or
        // goes.
        if (!disposed_) work_.run(reloadInputDevices(true), "Listing audio inputs");
    });
    connect(service_.get(), &AudioRecordingService::captureInterrupted, this, [this](const QString& message) {
        if (!disposed_) work_.run(handleCaptureInterrupted(message), "Keeping an interrupted take");
    });
}

RecordingController::~RecordingController() {
    // The input's release (started by dispose) and the rest still on its way use the service.
    work_.settleNow(std::chrono::seconds(2));
}

int RecordingController::wordsPerMinute() const {
    return usesCustomWpm_ ? customWpm_ : teleprompterWordsPerMinute(teleprompterSpeed_);
}

int RecordingController::scriptWordCount() const { return countScriptWords(teleprompterScript_); }

std::chrono::milliseconds RecordingController::estimatedReadTime() const {
    return scriptReadDuration(teleprompterScript_, wordsPerMinute());
}

QString RecordingController::recordingsDirectory(const QString& projectId) {
    return appSupportSubdirectory(QStringLiteral("projects")) + QLatin1Char('/') + safeProjectFileStem(projectId) +
           QStringLiteral("_media/recordings");
}

// A folder failure is rethrown as RecordingFileError, so that recordingStartFailureText() blames
// the folder and not the microphone permission.
QString RecordingController::newRecordingPath(const QString& projectId) {
    const QString folder = recordingsDirectory(projectId);
    try {
        createFolders(folder);
    } catch (const FileSystemError& error) {
        throw RecordingFileError(error.what());
    }
    return folder + QStringLiteral("/recording_%1.wav").arg(QDateTime::currentMSecsSinceEpoch());
}

void RecordingController::announce() {
    if (!disposed_) emit changed();
}

// Does not announce; the caller does that once the rest of its state is in place.
void RecordingController::setErrorText(std::optional<QString> text) { errorText_ = std::move(text); }

void RecordingController::reportFailure(std::exception_ptr error) {
    CrashReporting::instance().captureFailure(error, currentStackTrace(), FailureOperation::audio);
}

void RecordingController::setPhaseForTesting(RecordingPhase phase) {
    if (phase == phase_) return;
    phase_ = phase;
    announce();
}

// ---- Level metering

void RecordingController::listenInputLevel(bool reset) {
    // Drops the earlier connection first, or one sample would move the meter twice.
    stopLevelSubscription();
    if (reset) {
        inputLevel_ = 0;
        peakLevel_ = 0;
    }
    levelSubscription_ = connect(service_.get(), &AudioRecordingService::levelSampled, this,
                                 [this](AudioLevelSample sample) { onAmplitude(sample.currentDb); });
}

void RecordingController::stopLevelSubscription() {
    if (levelSubscription_) disconnect(levelSubscription_);
    levelSubscription_ = {};
}

// Disconnects before zeroing, so no further sample lifts the meter again.
void RecordingController::resetInputLevel() {
    stopLevelSubscription();
    inputLevel_ = 0;
    peakLevel_ = 0;
}

void RecordingController::onAmplitude(double currentDb) {
    const double target = recordingDbfsToLevel(currentDb);
    const double previous = inputLevel_;
    const RecordingMeterLevels next = recordingMeterStep({previous, peakLevel_}, target);
    inputLevel_ = next.level;
    peakLevel_ = next.peak;
    const qint64 now = monotonicNowMs();
    // A jump of 0.02 or more is announced at once; smaller movements wait until 100 ms have passed
    // since the last notice. This spares listeners a redraw for steps such as 0.50 to 0.51, yet
    // slow changes still get through.
    if (std::abs(inputLevel_ - previous) >= 0.02 || !lastLevelNotifyAtMs_ || now - *lastLevelNotifyAtMs_ >= 100) {
        lastLevelNotifyAtMs_ = now;
        announce();
    }
}

// ---- Input devices and monitoring

QCoro::Task<void> RecordingController::refreshInputDevices() {
    // Cleared here and not in reloadInputDevices(), so that a device coming or going does not wipe
    // a message still on show.
    setErrorText(std::nullopt);
    co_await reloadInputDevices();
}

// Reads the list again, settles the selection and restarts the meter where needed. With
// onlyWhenMoved, a meter that is still capturing from the same selection is left alone.
QCoro::Task<void> RecordingController::reloadInputDevices(bool onlyWhenMoved) {
    const std::optional<QString> previousChoice = selectedDeviceId_;
    try {
        QList<AudioInputDevice> devices = co_await service_->listDevices();
        inputDevices_ = std::move(devices);
        devicesLoaded_ = true;
        const std::optional<QString> preferred = preferences_->loadDeviceId();
        if (inputDevices_.isEmpty()) {
            selectedDeviceId_.reset();
        } else {
            const bool listed = preferred && std::any_of(inputDevices_.begin(), inputDevices_.end(),
                                                         [&](const AudioInputDevice& d) { return d.id == *preferred; });
            // The fallback to the first input is not saved, so the preferred device is chosen
            // again by a later reload once it is back.
            selectedDeviceId_ = listed ? *preferred : inputDevices_.first().id;
        }
        announce();
        // A capture that has ended counts as moved even with the same selection; otherwise its
        // meter would stay dead.
        const bool moved = selectedDeviceId_ != previousChoice || !service_->isCapturing();
        if (monitoringWanted_ && phase_ == RecordingPhase::idle && !inputDevices_.isEmpty() && (moved || !onlyWhenMoved))
            co_await restartInputMonitoring();
    } catch (...) {
        reportFailure(std::current_exception());
        devicesLoaded_ = true;
        setErrorText(QStringLiteral("Could not list audio input devices."));
        announce();
    }
}

// During a take the running capture is not switched. A choice made in the countdown still takes
// effect if it comes before beginCapture() reads selectedDeviceId_.
QCoro::Task<void> RecordingController::selectInputDevice(QString deviceId) {
    selectedDeviceId_ = deviceId;
    preferences_->saveDeviceId(deviceId);
    announce();
    if (monitoringWanted_ && !busy()) co_await restartInputMonitoring();
}

QCoro::Task<void> RecordingController::activateInputMonitoring() {
    // Remembered even while a take is busy: resumeMonitoringIfIdle() acts on it afterwards.
    monitoringWanted_ = true;
    if (!busy()) co_await startInputMonitoring();
}

QCoro::Task<void> RecordingController::deactivateInputMonitoring() {
    // Clearing the wish also keeps a finished take from turning the meter on again; the take
    // itself is not touched.
    monitoringWanted_ = false;
    if (!busy()) co_await stopInputMonitoring();
}

QCoro::Task<void> RecordingController::startInputMonitoring() {
    if (!monitoringWanted_ || busy() || disposed_) co_return;
    try {
        if (!co_await service_->hasMicrophonePermission()) co_return;
        // The reload can call back into this method through restartInputMonitoring(). That inner
        // call finds a filled list, so it does not reload again.
        if (inputDevices_.isEmpty()) co_await refreshInputDevices();
        if (inputDevices_.isEmpty() || !selectedDeviceId_) co_return;
        // The panel may have closed or a take begun while the list was read.
        if (!monitoringWanted_ || busy()) co_return;
        co_await service_->startInputMonitor(selectedDeviceId_);
        // The wish or the phase may have changed while the input opened. An unwanted monitor is
        // stopped here, but not when a take is busy: beginCapture() stops the monitor itself, and
        // a stop from here could come in the middle of the take.
        if (!monitoringWanted_ || busy()) {
            if (!busy()) co_await service_->stopInputMonitor();
            co_return;
        }
        listenInputLevel(true);
        announce();
    } catch (...) {
    }
}

QCoro::Task<void> RecordingController::stopInputMonitoring() {
    // Done before the await, so samples that arrive while the monitor is stopping do not move the
    // meter.
    resetInputLevel();
    try {
        co_await service_->stopInputMonitor();
    } catch (...) {
    }
    announce();
}

QCoro::Task<void> RecordingController::restartInputMonitoring() {
    co_await stopInputMonitoring();
    co_await startInputMonitoring();
}

QCoro::Task<void> RecordingController::resumeMonitoringIfIdle() {
    // Callers set phase_ to idle first; otherwise this does nothing.
    if (monitoringWanted_ && phase_ == RecordingPhase::idle) co_await startInputMonitoring();
}

// ---- A take

QCoro::Task<void> RecordingController::startRecording(ProjectState* project) {
    // isStarting_ covers the time before the countdown, when permission and devices are checked
    // and phase_ has not yet changed.
    if (busy() || isStarting_ || disposed_) co_return;
    isStarting_ = true;
    setErrorText(std::nullopt);
    announce();
    // cancelSession() raises the same counter, so a different value after an await means this
    // session is over.
    const quint64 serial = ++sessionSerial_;
    std::exception_ptr failure;
    try {
        co_await runStart(project);
    } catch (...) {
        // co_await is not allowed inside a catch block, so the failure is carried out and handled
        // below.
        failure = std::current_exception();
    }
    // A cancel already cleaned up after itself; only a failure of this very session is reported.
    if (failure && serial == sessionSerial_) {
        reportFailure(failure);
        resetInputLevel();
        cancelElapsedTimer();
        co_await releaseTake();
        recordingStartMs_.reset();
        elapsed_ = std::chrono::milliseconds(0);
        countdownNumber_ = 0;
        preRollFrames_ = 0;
        phase_ = RecordingPhase::idle;
        // A vanished input also leaves the list: the panel shows what is there now.
        if (recordingInputWasLost(failure)) co_await reloadInputDevices();
        // Set after the reload, which can put its own error text in place; the cause of the failed
        // start is what should remain.
        setErrorText(recordingStartFailureText(failure));
        announce();
        co_await resumeMonitoringIfIdle();
    }
    // After a cancel and a fresh start the flag belongs to the newer session, which an older one
    // must not clear.
    if (serial == sessionSerial_) isStarting_ = false;
}

QCoro::Task<void> RecordingController::runStart(ProjectState* project) {
    const quint64 serial = sessionSerial_;
    // The project can be destroyed during any of the awaits; the QPointer then turns null instead
    // of dangling.
    QPointer<ProjectState> guardedProject(project);
    // Asked after the awaits below. Going on after a cancel would overwrite the state that
    // cancelSession() has already reset.
    const auto cancelled = [this, serial] { return !isStarting_ || serial != sessionSerial_ || disposed_; };
    if (!co_await service_->hasMicrophonePermission()) {
        setErrorText(QStringLiteral(
            "Microphone access is required. Open System Settings > Privacy & Security > Microphone and allow Kestrovan."));
        announce();
        co_return;
    }
    if (inputDevices_.isEmpty()) {
        co_await refreshInputDevices();
        if (inputDevices_.isEmpty()) {
            setErrorText(QStringLiteral("No audio input devices were found on this computer."));
            announce();
            co_return;
        }
    }
    if (cancelled()) co_return;
    const QString projectId = guardedProject ? guardedProject->projectId() : QString();
    sessionProject_ = guardedProject;
    phase_ = RecordingPhase::countdown;
    for (int n = 3; n >= 1; --n) {
        countdownNumber_ = n;
        announce();
        // Capture begins while the 1 is showing, so the recorder is already running when the
        // countdown ends and the first words are not lost to a slow opening.
        if (n == 1) {
            co_await beginCapture(projectId);
            if (cancelled()) co_return;
        }
        co_await QCoro::sleepFor(countdownStep);
        if (cancelled()) co_return;
    }
    countdownNumber_ = 0;
    announce();
    if (!currentRecordingPath_) {
        co_await beginCapture(projectId);
        if (cancelled()) co_return;
    }
    recordingStartMs_ = guardedProject ? guardedProject->playheadMs() : 0.0;
    // What was captured under the last count is not part of the take. commitTake() cuts this many
    // frames from the front of the file.
    preRollFrames_ = service_->framesCaptured();
    phase_ = RecordingPhase::recording;
    elapsed_ = std::chrono::milliseconds(0);
    cancelElapsedTimer();
    elapsedTimer_ = new QTimer(this);
    elapsedTimer_->setInterval(elapsedTick);
    connect(elapsedTimer_, &QTimer::timeout, this, [this] {
        // The take is as long as what was captured, however late the ticks come on a busy UI thread;
        // a recorder that counts nothing is timed by the ticks.
        // It still moves in whole ticks.
        const qint64 captured = service_->framesCaptured();
        if (captured > 0) {
            // 48 frames make one millisecond at 48 kHz: 98400 captured less 48000 of pre-roll is
            // 1050 ms, which a 100 ms tick would show as 1000.
            const qint64 capturedMs = std::max<qint64>(0, captured - preRollFrames_) / 48;
            elapsed_ = std::chrono::milliseconds(capturedMs - capturedMs % elapsedTick.count());
        } else {
            elapsed_ += elapsedTick;
        }
        announce();
    });
    elapsedTimer_->start();
    if (analytics_)
        analytics_->track(QStringLiteral("audio_recording_started"),
                          {{QStringLiteral("monitoring_mute"), monitoringMute_},
                           {QStringLiteral("teleprompter_enabled"), teleprompterEnabled_}});
    announce();
    if (onBeginPlaybackAtMs) {
        // The take may be stopped or cancelled during this call. The pre-roll mark is then left
        // alone, because commitTake() or cancelSession() is already dealing with it.
        co_await onBeginPlaybackAtMs(*recordingStartMs_);
        // What was captured before the picture started moving would put the narration late on the timeline.
        if (!cancelled() && phase_ == RecordingPhase::recording) preRollFrames_ = service_->framesCaptured();
    }
}

QCoro::Task<void> RecordingController::beginCapture(QString projectId) {
    // A stored path means capture has already begun for this take.
    if (currentRecordingPath_) co_return;
    const quint64 serial = sessionSerial_;
    stopLevelSubscription();
    // The meter gives up the input before the take opens it.
    co_await service_->stopInputMonitor();
    const QString path = newRecordingPath(projectId);
    // Stored before the recorder starts, so that a cancel during the start knows which file to
    // delete.
    currentRecordingPath_ = path;
    std::exception_ptr failure;
    try {
        co_await service_->start(selectedDeviceId_, path);
        co_await service_->waitUntilRecording();
    } catch (...) {
        // Held back until the cancel check below: an error from a cancelled start is dropped, not
        // reported.
        failure = std::current_exception();
    }
    if (serial != sessionSerial_ || !isStarting_) {
        // Cancelled while the recorder was starting: the recorder it started must not run on.
        try {
            co_await service_->stopRecorder();
        } catch (...) {
        }
        try {
            removeFileIfPresent(path);
        } catch (...) {
        }
        // A newer session may have stored its own path by now, and that one must stay.
        if (currentRecordingPath_ == path) currentRecordingPath_.reset();
        co_return;
    }
    if (failure) std::rethrow_exception(failure);
    // The meter carries on from its present level instead of dropping to zero as capture begins.
    listenInputLevel(false);
}

QCoro::Task<std::optional<AudioClip>> RecordingController::stopAndCommit(ProjectState* project) {
    if (phase_ != RecordingPhase::recording) co_return std::nullopt;
    // Set before the first await, so a second call returns at the check above instead of
    // committing the take twice.
    phase_ = RecordingPhase::finishing;
    announce();
    QPointer<ProjectState> guardedProject(project);
    std::optional<AudioClip> clip;
    try {
        clip = co_await commitTake(project);
    } catch (...) {
        reportFailure(std::current_exception());
        setErrorText(QStringLiteral("Could not save the recording."));
        clip.reset();
    }
    // Success and failure both come through here, so the controller returns to idle either way.
    recordingStartMs_.reset();
    elapsed_ = std::chrono::milliseconds(0);
    phase_ = RecordingPhase::idle;
    announce();
    co_await resumeMonitoringIfIdle();
    co_return clip;
}

QCoro::Task<std::optional<AudioClip>> RecordingController::commitTake(ProjectState* project) {
    QPointer<ProjectState> guardedProject(project);
    resetInputLevel();
    cancelElapsedTimer();
    std::optional<QString> path = co_await service_->stopAndGetPath();
    if (onEndMonitoringMute) co_await onEndMonitoringMute();
    if (onPausePlayback) co_await onPausePlayback();
    // When the recorder reports no path, the one chosen in beginCapture() is tried.
    if (!path) path = currentRecordingPath_;
    // From here deleteCurrentRecording() no longer knows the file, so a later failure leaves the
    // take on disk.
    currentRecordingPath_.reset();
    const std::int64_t elapsedMs = elapsed_.count();
    if (!path || !recordingFileExists(*path)) {
        setErrorText(QStringLiteral("Recording file was not created."));
        co_return std::nullopt;
    }
    // stopAndCommit() catches this, reports it and shows its own text.
    if (!guardedProject) throw std::runtime_error("The project closed before the take was added.");
    const double startMs = recordingStartMs_ ? *recordingStartMs_ : guardedProject->playheadMs();
    try {
        // Cut before normalising, so the loudness filter works on the take alone. The exchange
        // sets the count to zero, so it cannot be applied to another take.
        trimWavLeadingFrames(*path, std::exchange(preRollFrames_, 0));
    } catch (...) {
        // An untrimmed take still belongs on the timeline, only a little late.
    }
    co_await normalizer.normalize(*path);
    // A take the normaliser could not put back is still under its backup name; it is the user's recording.
    const QString backup = RecordingAudioNormalizer::backupPath(*path);
    if (!recordingFileExists(*path) && recordingFileExists(backup)) QFile::rename(backup, *path);
    // Asked again because the project may have closed while the take was being normalised.
    if (!guardedProject) throw std::runtime_error("The project closed before the take was added.");

    std::optional<QString> script;
    std::optional<int> wpm;
    const QString trimmed = teleprompterScript_.trimmed();
    // Script and speed are stored with the clip only as a pair, and only when the teleprompter is
    // on with more than blank text.
    if (teleprompterEnabled_ && !trimmed.isEmpty()) {
        script = trimmed;
        wpm = wordsPerMinute();
    }
    std::optional<AudioClip> clip = co_await guardedProject->addRecordingClip(*path, script, wpm, startMs);
    if (clip && guardedProject) {
        // Puts the playhead back where the take began. The preview seek runs on its own in work_,
        // so the commit does not wait for it.
        guardedProject->setPlayheadMs(startMs);
        work_.run(guardedProject->seekPreview(startMs), "Seeking to the new recording");
    } else if (!clip) {
        setErrorText(QStringLiteral("Could not add the recording to the timeline. The take was kept as %1.")
                         .arg(QFileInfo(*path).fileName()));
    }
    if (analytics_)
        analytics_->track(QStringLiteral("audio_recording_stopped"),
                          {{QStringLiteral("duration_ms_bucket"), recordingDurationBucket(elapsedMs)}});
    co_return clip;
}

// Acts by phase: a running take is committed, a countdown is cancelled and an idle meter is reset.
// In the finishing phase nothing is done, since a commit is already under way.
QCoro::Task<void> RecordingController::handleCaptureInterrupted(QString message) {
    if (phase_ == RecordingPhase::recording) {
        // The file holds everything up to the interruption: it goes on the timeline like any take.
        const QString told = message + QStringLiteral(" Recording stopped; what was recorded before was kept.");
        QCoro::Task<std::optional<AudioClip>> committing = stopAndCommit(sessionProject_.data());
        const std::optional<AudioClip> clip = co_await std::move(committing);
        // A failure of the commit itself says more than the interruption.
        if (clip || !errorText_) setErrorText(told);
        announce();
    } else if (phase_ == RecordingPhase::countdown) {
        // The message is set after the cancel, because resuming the meter can reload the devices
        // and clear the error text.
        co_await cancelSession();
        setErrorText(message);
        announce();
    } else if (phase_ == RecordingPhase::idle) {
        // The meter's input went away: it rests until the list says what is there now.
        resetInputLevel();
        announce();
    }
}

QCoro::Task<void> RecordingController::cancelSession() {
    if (!busy() && !isStarting_) co_return;
    // Both are changed before the first await, so a waiting runStart() or beginCapture() sees the
    // cancel as soon as it resumes.
    isStarting_ = false;
    ++sessionSerial_;
    resetInputLevel();
    cancelElapsedTimer();
    countdownNumber_ = 0;
    co_await releaseTake();
    if (analytics_) analytics_->track(QStringLiteral("audio_recording_cancelled"));
    recordingStartMs_.reset();
    elapsed_ = std::chrono::milliseconds(0);
    preRollFrames_ = 0;
    // Idle only after releaseTake() has finished with the recorder and the file;
    // resumeMonitoringIfIdle() needs this phase to reopen the input.
    phase_ = RecordingPhase::idle;
    announce();
    co_await resumeMonitoringIfIdle();
}

// Stops the recorder before deleting its file. The steps are guarded separately, so a failed stop
// neither keeps the file nor leaves the monitoring mute on.
QCoro::Task<void> RecordingController::releaseTake() {
    try {
        co_await service_->stopRecorder();
    } catch (...) {
    }
    deleteCurrentRecording();
    try {
        if (onEndMonitoringMute) co_await onEndMonitoringMute();
    } catch (...) {
    }
}

void RecordingController::cancelElapsedTimer() {
    if (!elapsedTimer_) return;
    elapsedTimer_->stop();
    // Not deleted outright, because the call may come from within the timer's own timeout signal.
    elapsedTimer_->deleteLater();
    elapsedTimer_ = nullptr;
}

void RecordingController::deleteCurrentRecording() {
    // The path is forgotten before the removal, so a repeated call does nothing even if removing
    // the file fails.
    const std::optional<QString> path = std::exchange(currentRecordingPath_, std::nullopt);
    if (!path) return;
    try {
        removeFileIfPresent(*path);
    } catch (...) {
    }
}

// ---- Settings

void RecordingController::setMonitoringMute(bool muted) {
    // Setting the same value stays silent, so a control that writes back what it was told cannot
    // start a loop.
    if (muted == monitoringMute_) return;
    monitoringMute_ = muted;
    announce();
    if (onMonitoringMuteChanged) onMonitoringMuteChanged();
}

void RecordingController::setTeleprompterEnabled(bool enabled) {
    if (enabled == teleprompterEnabled_) return;
    teleprompterEnabled_ = enabled;
    announce();
}

void RecordingController::setTeleprompterScript(const QString& script) {
    if (script == teleprompterScript_) return;
    teleprompterScript_ = script;
    announce();
}

void RecordingController::selectTeleprompterSpeed(TeleprompterSpeed speed) {
    // Picking the current preset still matters while a custom speed is in use, since it switches
    // back to the preset.
    if (!usesCustomWpm_ && speed == teleprompterSpeed_) return;
    usesCustomWpm_ = false;
    teleprompterSpeed_ = speed;
    announce();
}

void RecordingController::useCustomWpm() {
    if (usesCustomWpm_) return;
    usesCustomWpm_ = true;
    announce();
}

void RecordingController::setCustomWpm(int wordsPerMinute) {
    // Keeps the speed within 1 to 600: 0 becomes 1 and 900 becomes 600. Setting a number also
    // switches to the custom speed, even when the number itself is unchanged.
    const int clamped = std::clamp(wordsPerMinute, 1, 600);
    if (clamped == customWpm_ && usesCustomWpm_) return;
    customWpm_ = clamped;
    usesCustomWpm_ = true;
    announce();
}

void RecordingController::dispose() {
    if (disposed_) return;
    cancelElapsedTimer();
    monitoringWanted_ = false;
    resetInputLevel();
    AudioRecordingService* service = service_.get();
    // The service is passed as a parameter, not captured: a coroutine copies its parameters into
    // its frame, while captures would die with this temporary lambda at the first suspension. The
    // destructor settles work_ while service_ still exists.
    work_.run([](AudioRecordingService* s) -> QCoro::Task<void> {
        try {
            co_await s->stopInputMonitor();
        } catch (...) {
        }
        try {
            co_await s->stopRecorder();
        } catch (...) {
        }
        co_await s->dispose();
    }(service), "Releasing the audio input");
    // From here announce() is silent, the service's signals are ignored and a start still waiting
    // counts as cancelled.
    disposed_ = true;
    disconnect(this, &RecordingController::changed, nullptr, nullptr);
}

}  // namespace kestrovan
