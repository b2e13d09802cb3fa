#include "app/timeline/hover_fallback_player.h"

#include "app/util/media_player_layer.h"
#include "app/util/mpv_file_load.h"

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
    emit frameChanged();
}

MpvHoverFallbackPlayer::MpvHoverFallbackPlayer() {
    if (!initializeMediaPlayerLayer()) throw std::runtime_error("The media player library is not available");
    handle_ = mpv_create();
    if (!handle_) throw std::runtime_error("Could not create a media player");
    mpv_set_option_string(handle_, "terminal", "no");
    mpv_set_option_string(handle_, "msg-level", "all=error");
    mpv_set_option_string(handle_, "idle", "yes");
    mpv_set_option_string(handle_, "vo", "libmpv");
    mpv_set_option_string(handle_, "ao", "null");
    mpv_set_option_string(handle_, "hwdec", "auto-safe");
    mpv_set_option_string(handle_, "pause", "yes");
    mpv_set_option_string(handle_, "keep-open", "yes");
    const int status = mpv_initialize(handle_);
    if (status < 0) {
        mpv_terminate_destroy(std::exchange(handle_, nullptr));
        checkMpvStatus(status, "Could not start a media player");
    }
    // Tuned for seeking only; a player that refuses one of these still works.
    for (const auto& [name, value] : {std::pair{"video-sync", "display-vdrop"}, std::pair{"interpolation", "no"},
                                      std::pair{"framedrop", "vo"}, std::pair{"vd-lavc-threads", "0"}})
        mpv_set_property_string(handle_, name, value);
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const int created = mpv_render_context_create(&render_, handle_, params);
    if (created < 0) {
        mpv_terminate_destroy(std::exchange(handle_, nullptr));
        checkMpvStatus(created, "Could not create the video surface");
    }
    mpv_render_context_set_update_callback(render_, [](void* self) {
        QMetaObject::invokeMethod(static_cast<MpvHoverFallbackPlayer*>(self), &MpvHoverFallbackPlayer::renderFrame,
                                  Qt::QueuedConnection);
    }, this);
    mpv_set_wakeup_callback(handle_, [](void* self) {
        QMetaObject::invokeMethod(static_cast<MpvHoverFallbackPlayer*>(self), &MpvHoverFallbackPlayer::drainEvents,
                                  Qt::QueuedConnection);
    }, this);
}

MpvHoverFallbackPlayer::~MpvHoverFallbackPlayer() { disposeNow(); }

HoverFallbackPlayerFactory MpvHoverFallbackPlayer::factory() {
    return [] { return std::unique_ptr<HoverFallbackPlayer>(new MpvHoverFallbackPlayer()); };
}

void MpvHoverFallbackPlayer::renderFrame() {
    if (!render_) return;
    if (!(mpv_render_context_update(render_) & MPV_RENDER_UPDATE_FRAME)) return;
    QImage image(surfaceWidth, surfaceHeight, QImage::Format_RGBX8888);
    int size[2] = {surfaceWidth, surfaceHeight};
    size_t stride = size_t(image.bytesPerLine());
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, size},
                                 {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("rgb0")},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_render(render_, params) < 0) return;
    ++framesRendered_;
    surface_->setImage(std::move(image));
}

void MpvHoverFallbackPlayer::drainEvents() {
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
    checkMpvStatus(mpv_set_property_string(handle_, "volume", QByteArray::number(volume0To100, 'f', 3).constData()), "volume");
    co_return;
}

QCoro::Task<void> MpvHoverFallbackPlayer::seek(int64_t positionMs) {
    if (!handle_) throw std::runtime_error("The media player was disposed");
    const QByteArray seconds = QByteArray::number(double(positionMs) / 1000.0, 'f', 3);
    const char* command[] = {"seek", seconds.constData(), "absolute+exact", nullptr};
    checkMpvStatus(mpv_command(handle_, command), "Seeking failed");
    co_return;
}

QString MpvHoverFallbackPlayer::property(const char* name) const {
    if (!handle_) return {};
    char* value = mpv_get_property_string(handle_, name);
    if (!value) return {};
    const QString text = QString::fromUtf8(value);
    mpv_free(value);
    return text;
}

QCoro::Task<void> MpvHoverFallbackPlayer::dispose() {
    disposeNow();
    co_return;
}

void MpvHoverFallbackPlayer::disposeNow() {
    if (render_) {
        mpv_render_context_set_update_callback(render_, nullptr, nullptr);
        mpv_render_context_free(std::exchange(render_, nullptr));
    }
    if (handle_) {
        mpv_set_wakeup_callback(handle_, nullptr, nullptr);
        mpv_terminate_destroy(std::exchange(handle_, nullptr));
    }
    fileLoad_.abandon();
}

}  // namespace kestrovan
