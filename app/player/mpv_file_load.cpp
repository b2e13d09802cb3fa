#include "app/player/mpv_file_load.h"

#include <QByteArray>
#include <QFuture>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <mpv/client.h>

#include <memory>
#include <stdexcept>
#include <utility>

namespace kestrovan {

void checkMpvStatus(int status, const char* what) {
    if (status < 0) throw std::runtime_error(std::string(what) + ": " + mpv_error_string(status));
}

void spreadMonoSoundOverBothSides(mpv_handle* handle) {
    if (!handle) return;
    int64_t channels = 0;
    if (mpv_get_property(handle, "current-tracks/audio/demux-channel-count", MPV_FORMAT_INT64, &channels) < 0) channels = 0;
    const QByteArray wanted = channels == 1 ? QByteArrayLiteral("lavfi=[pan=stereo|c0=c0|c1=c0]") : QByteArray();
    QByteArray current;
    if (char* text = mpv_get_property_string(handle, "af")) {
        current = text;
        mpv_free(text);
    }
    if (current == wanted) return;
    // Best effort: a player without this filter still plays, only quieter.
    if (mpv_set_property_string(handle, "af", wanted.constData()) < 0) return;
    // mpv has already buffered the first moments through the old chain, even while paused: an exact
    // seek to where it stands drops them, so the sound starts as it goes on.
    double position = 0;
    if (mpv_get_property(handle, "time-pos", MPV_FORMAT_DOUBLE, &position) < 0) return;
    const QByteArray at = QByteArray::number(position, 'f', 6);
    const char* seek[] = {"seek", at.constData(), "absolute+exact", nullptr};
    mpv_command(handle, seek);
}

QCoro::Task<void> MpvFileLoad::load(mpv_handle* handle, QString path, const char* failureText) {
    handle_ = handle;
    auto promise = std::make_shared<QPromise<void>>();
    auto error = std::make_shared<QString>();
    promise->start();
    onLoad_ = [promise, error](bool loaded, QString message) {
        if (!loaded) *error = message.isEmpty() ? QStringLiteral("loading failed") : message;
        promise->finish();
    };
    const QByteArray file = path.toUtf8();
    const char* command[] = {"loadfile", file.constData(), "replace", nullptr};
    const int status = mpv_command(handle, command);
    if (status < 0) {
        onLoad_ = {};
        checkMpvStatus(status, failureText);
    }
    co_await promise->future();
    if (!error->isEmpty()) throw std::runtime_error(("Could not open " + path + ": " + *error).toStdString());
}

void MpvFileLoad::handleEvent(const mpv_event& event) {
    // Also for the next entry of a playlist, which mpv loads by itself.
    if (event.event_id == MPV_EVENT_FILE_LOADED) spreadMonoSoundOverBothSides(handle_);
    if (!onLoad_) return;
    if (event.event_id == MPV_EVENT_FILE_LOADED) {
        std::exchange(onLoad_, {})(true, {});
    } else if (event.event_id == MPV_EVENT_END_FILE) {
        const auto* end = static_cast<const mpv_event_end_file*>(event.data);
        if (end && end->reason == MPV_END_FILE_REASON_ERROR)
            std::exchange(onLoad_, {})(false, QString::fromUtf8(mpv_error_string(end->error)));
    }
}

void MpvFileLoad::abandon() {
    if (onLoad_) std::exchange(onLoad_, {})(false, QStringLiteral("the player was disposed"));
}

}  // namespace kestrovan
