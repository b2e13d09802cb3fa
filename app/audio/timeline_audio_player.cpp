#include "app/audio/timeline_audio_player.h"

#include "app/player/mpv_file_load.h"
#include "app/player/mpv_player_core.h"

#include <QMetaObject>
#include <QPromise>
#include <QFuture>

#include <qcoro/qcorofuture.h>

#include <mpv/client.h>

#include <stdexcept>

namespace kestrovan {
MpvTimelineAudioPlayer::MpvTimelineAudioPlayer(const QMap<QString, QString>& options) {
    handle_ = startMpvPlayer({{"terminal", "no"}, {"idle", "yes"}, {"vo", "null"}, {"pause", "yes"}, {"keep-open", "yes"}},
                             options);
    // libmpv wakes us on its own thread; the events are read on the UI thread.
    mpv_set_wakeup_callback(handle_, &queueOnPlayer<MpvTimelineAudioPlayer, &MpvTimelineAudioPlayer::drainEvents>,
                            this);
}

MpvTimelineAudioPlayer::~MpvTimelineAudioPlayer() { dispose(); }

TimelineAudioPlayerFactory MpvTimelineAudioPlayer::factory(QMap<QString, QString> options) {
    return [options] { return std::unique_ptr<TimelineAudioPlayer>(new MpvTimelineAudioPlayer(options)); };
}

void MpvTimelineAudioPlayer::drainEvents() {
    while (handle_) {
        mpv_event* event = mpv_wait_event(handle_, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) break;
        fileLoad_.handleEvent(*event);
    }
}

void MpvTimelineAudioPlayer::setProperty(const char* name, const QString& value) {
    if (!handle_) throw std::runtime_error("The media player was disposed");
    checkMpvStatus(mpv_set_property_string(handle_, name, value.toUtf8().constData()), name);
}

QCoro::Task<void> MpvTimelineAudioPlayer::open(QString path, int64_t startMs) {
    if (!handle_) throw std::runtime_error("The media player was disposed");
    setProperty("pause", QStringLiteral("yes"));
    setProperty("start", QString::number(double(startMs) / 1000.0, 'f', 3));
    co_await fileLoad_.load(handle_, path, "Could not open the audio file");
}

QCoro::Task<void> MpvTimelineAudioPlayer::selectNoVideo() {
    setProperty("vid", QStringLiteral("no"));
    co_return;
}

QCoro::Task<void> MpvTimelineAudioPlayer::setVolume(double volume0To100) {
    setProperty("volume", QString::number(volume0To100, 'f', 3));
    co_return;
}

QCoro::Task<void> MpvTimelineAudioPlayer::seek(int64_t positionMs) {
    if (!handle_) throw std::runtime_error("The media player was disposed");
    mpvSeekExact(handle_, positionMs, "Seeking failed");
    co_return;
}

int64_t MpvTimelineAudioPlayer::positionMs() {
    double seconds = 0;
    if (!handle_ || mpv_get_property(handle_, "time-pos", MPV_FORMAT_DOUBLE, &seconds) < 0) return 0;
    return int64_t(std::llround(seconds * 1000.0));
}

double MpvTimelineAudioPlayer::volume() {
    double value = -1;
    if (handle_) mpv_get_property(handle_, "volume", MPV_FORMAT_DOUBLE, &value);
    return value;
}

bool MpvTimelineAudioPlayer::isPaused() {
    int flag = 1;
    if (handle_) mpv_get_property(handle_, "pause", MPV_FORMAT_FLAG, &flag);
    return flag != 0;
}

QCoro::Task<void> MpvTimelineAudioPlayer::play() {
    setProperty("pause", QStringLiteral("no"));
    co_return;
}

QCoro::Task<void> MpvTimelineAudioPlayer::pause() {
    setProperty("pause", QStringLiteral("yes"));
    co_return;
}

void MpvTimelineAudioPlayer::dispose() {
    if (!handle_) return;
    destroyMpvPlayer(handle_);
    fileLoad_.abandon();
}

}  // namespace kestrovan
