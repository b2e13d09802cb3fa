/*
 * Shows single video frames through a paused libmpv player that draws into a QImage. mpv's
 * callbacks lead to renderFrame, which puts new pictures on the shared surface, and to
 * drainEvents, which feeds events to the file load that open awaits. open, setVolume and seek
 * throw once handle_ is null, and both dispose and the destructor end in disposeNow.
 */
#include "app/timeline/hover_fallback_player.h"

#include "app/player/mpv_file_load.h"
#include "app/player/mpv_player_core.h"

#include <QFuture>
#include <QMetaObject>
#include <QPromise>

#include <qcoro/qcorofuture.h>

#include <mpv/client.h>
#include <mpv/render.h>

#include <stdexcept>

namespace kestrovan {
QImage HoverVideoSurface::image() const { return image_; }

void HoverVideoSurface::setImage(QImage image) {
    image_ = std::move(image);
    // Sent after the swap, so a slot that reads image() gets the new frame.
    emit frameChanged();
}

MpvHoverFallbackPlayer::MpvHoverFallbackPlayer() {
    handle_ = startMpvPlayer({{"terminal", "no"},
                              {"msg-level", "all=error"},
                              {"idle", "yes"},
                              {"vo", "libmpv"},
                              {"ao", "null"},
                              {"hwdec", "auto-safe"},
                              {"pause", "yes"},
                              {"keep-open", "yes"}});
    // Tuned for seeking only; a player that refuses one of these still works.
    for (const auto& [name, value] : {std::pair{"video-sync", "display-vdrop"}, std::pair{"interpolation", "no"},
                                      std::pair{"framedrop", "vo"}, std::pair{"vd-lavc-threads", "0"}})
        mpv_set_property_string(handle_, name, value);
    render_ = createMpvSoftwareRenderer(handle_);
    // mpv may call back on its own threads and forbids calling its API from this callback, so the
    // drawing is queued instead of done on the spot.
    mpv_render_context_set_update_callback(
        render_, &queueOnPlayer<MpvHoverFallbackPlayer, &MpvHoverFallbackPlayer::renderFrame>, this);
    mpv_set_wakeup_callback(handle_, &queueOnPlayer<MpvHoverFallbackPlayer, &MpvHoverFallbackPlayer::drainEvents>,
                            this);
}

MpvHoverFallbackPlayer::~MpvHoverFallbackPlayer() { disposeNow(); }

HoverFallbackPlayerFactory MpvHoverFallbackPlayer::factory() {
    return [] { return std::unique_ptr<HoverFallbackPlayer>(new MpvHoverFallbackPlayer()); };
}

void MpvHoverFallbackPlayer::renderFrame() {
    if (!render_) return;
    // The callback alone does not promise a picture; without this flag there is no new frame to
    // draw.
    if (!(mpv_render_context_update(render_) & MPV_RENDER_UPDATE_FRAME)) return;
    QImage image = renderMpvFrame(render_, QSize(surfaceWidth, surfaceHeight));
    if (image.isNull()) return;
    ++framesRendered_;
    surface_->setImage(std::move(image));
}

void MpvHoverFallbackPlayer::drainEvents() {
    // One wakeup can stand for several events, so the queue is read until it is empty; the timeout
    // of 0 keeps the call from blocking the thread.
    while (handle_) {
        mpv_event* event = mpv_wait_event(handle_, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) break;
        fileLoad_.handleEvent(*event);
    }
}

QCoro::Task<void> MpvHoverFallbackPlayer::open(QString path) {
    if (!handle_) throw std::runtime_error("The media player was disposed");
    co_await fileLoad_.load(handle_, path, "Could not open the video file");
}

QCoro::Task<void> MpvHoverFallbackPlayer::setVolume(double volume0To100) {
    if (!handle_) throw std::runtime_error("The media player was disposed");
    // The value goes to mpv as text. QByteArray::number ignores the locale, so 50 is sent as
    // 50.000 with a point everywhere.
    checkMpvStatus(mpv_set_property_string(handle_, "volume", QByteArray::number(volume0To100, 'f', 3).constData()), "volume");
    co_return;
}

QCoro::Task<void> MpvHoverFallbackPlayer::seek(int64_t positionMs) {
    if (!handle_) throw std::runtime_error("The media player was disposed");
    mpvSeekExact(handle_, positionMs, "Seeking failed");
    co_return;
}

QString MpvHoverFallbackPlayer::property(const char* name) const { return mpvPropertyText(handle_, name); }

QCoro::Task<void> MpvHoverFallbackPlayer::dispose() {
    disposeNow();
    co_return;
}

// Runs again in the destructor after an earlier dispose, so it must stay repeatable. surface_ is
// left alone: whoever shares it keeps the last picture.
void MpvHoverFallbackPlayer::disposeNow() {
    destroyMpvPlayer(handle_, render_);
    fileLoad_.abandon();
}

}  // namespace kestrovan
