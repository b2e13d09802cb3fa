/*
 * Plays preview files through an audio-only libmpv handle and turns its events into Qt signals.
 * openAndPlay waits for the load, while drainEvents passes each event to the loader and then
 * reports position, length and end of playback. The two share opening_ and openFailure_, which
 * decide whether an error is thrown to the caller or sent as a signal.
 */
#include "app/widgets/inspector/ai_preview_player.h"

#include "app/player/mpv_file_load.h"
#include "app/player/mpv_player_core.h"

#include <mpv/client.h>

#include <cmath>
#include <stdexcept>

namespace kestrovan {

namespace {

QString aiPreviewPlaybackFailureText(int mpvError) {
    if (mpvError == MPV_ERROR_AO_INIT_FAILED) return QStringLiteral("No audio output is available to play the preview.");
    return QStringLiteral("The preview could not be played (%1).").arg(QString::fromUtf8(mpv_error_string(mpvError)));
}

}  // namespace

MpvAiPreviewPlayer::MpvAiPreviewPlayer(const QMap<QString, QString>& options, QObject* parent)
    : AiPreviewPlayer(parent), fileLoad_(std::make_unique<MpvFileLoad>()) {
    // With "idle" the player stays alive without a file, so one handle serves one track after
    // another; without "keep-open" a finished track ends with the end-of-file event that
    // drainEvents reports.
    handle_ = startMpvPlayer({{"terminal", "no"}, {"idle", "yes"}, {"vo", "null"}, {"video", "no"}, {"keep-open", "no"}},
                             options);
    // The numbers 1 and 2 come back as reply_userdata and tell the two properties apart in
    // drainEvents.
    mpv_observe_property(handle_, 1, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle_, 2, "duration", MPV_FORMAT_DOUBLE);
    mpv_set_wakeup_callback(handle_, &queueOnPlayer<MpvAiPreviewPlayer, &MpvAiPreviewPlayer::drainEvents>, this);
}

MpvAiPreviewPlayer::~MpvAiPreviewPlayer() { dispose(); }

AiPreviewPlayerFactory MpvAiPreviewPlayer::factory(QMap<QString, QString> options) {
    return [options] { return std::unique_ptr<AiPreviewPlayer>(new MpvAiPreviewPlayer(options)); };
}

void MpvAiPreviewPlayer::drainEvents() {
    // One wakeup can stand for several events, so the queue is read until it is empty; the timeout
    // of 0 keeps the call from blocking.
    while (handle_) {
        mpv_event* event = mpv_wait_event(handle_, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) break;
        fileLoad_->handleEvent(*event);
        if (event->event_id == MPV_EVENT_PROPERTY_CHANGE) {
            const auto* property = static_cast<mpv_event_property*>(event->data);
            // A property without a value, such as the length when no file is loaded, arrives
            // without a double and is skipped.
            if (property->format != MPV_FORMAT_DOUBLE || !property->data) continue;
            const auto ms = int64_t(std::llround(*static_cast<double*>(property->data) * 1000.0));
            if (event->reply_userdata == 1) emit positionChanged(ms);
            else if (event->reply_userdata == 2) emit durationChanged(ms);
        } else if (event->event_id == MPV_EVENT_END_FILE) {
            const auto* end = static_cast<mpv_event_end_file*>(event->data);
            // A track replaced by another ends with a different reason, so it is not reported as
            // completed.
            if (end && end->reason == MPV_END_FILE_REASON_EOF) emit completed(true);
            // Loaded but not playable: mpv ends the file when no audio output opens.
            if (end && end->reason == MPV_END_FILE_REASON_ERROR) {
                const QString message = aiPreviewPlaybackFailureText(end->error);
                if (opening_) openFailure_ = message;
                else emit playbackFailed(message);
            }
        }
    }
}

QCoro::Task<void> MpvAiPreviewPlayer::openAndPlay(QString path) {
    if (!handle_) throw std::runtime_error("The media player was disposed");
    // Pause belongs to the player, not the file: after pause() the next track would otherwise load
    // and stay silent.
    checkMpvStatus(mpv_set_property_string(handle_, "pause", "no"), "pause");
    checkMpvStatus(mpv_set_property_string(handle_, "start", "0"), "start");
    opening_ = true;
    openFailure_.reset();
    try {
        co_await fileLoad_->load(handle_, path, "Could not play the track");
    } catch (...) {
        // Lowered on failure too, or later playback errors would be stored instead of reported.
        opening_ = false;
        throw;
    }
    opening_ = false;
    // The file may load and still fail to play; an error drainEvents stored meanwhile is thrown
    // here.
    if (const std::optional<QString> failure = std::exchange(openFailure_, std::nullopt))
        throw std::runtime_error(failure->toStdString());
}

void MpvAiPreviewPlayer::pause() {
    if (handle_) mpv_set_property_string(handle_, "pause", "yes");
}

void MpvAiPreviewPlayer::seek(int64_t positionMs) {
    if (!handle_) return;
    try {
        mpvSeekExact(handle_, positionMs, "Seeking failed");
    } catch (const std::exception&) {
        // A seek before the file is loaded is dropped; the next report shows the position.
    }
}

void MpvAiPreviewPlayer::dispose() {
    if (!handle_) return;
    destroyMpvPlayer(handle_);
    fileLoad_->abandon();
}

}  // namespace kestrovan
