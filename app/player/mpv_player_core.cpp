/*
 * Starts, draws and tears down libmpv players for classes that keep the raw pointers themselves. A
 * player comes from startMpvPlayer, may then get a software renderer, and ends in
 * destroyMpvPlayer. Functions that can destroy a player take the caller's pointer by reference and
 * null it, so a later null check is enough to tell that it is gone. Failing starts, renderer
 * creations and seeks throw, while a frame or property that cannot be had comes back empty.
 */
#include "app/player/mpv_player_core.h"

#include "app/player/media_player_layer.h"
#include "app/player/mpv_file_load.h"

#include <QSysInfo>

#include <mpv/client.h>
#include <mpv/render.h>

#include <cstdint>
#include <stdexcept>
#include <utility>

namespace kestrovan {

mpv_handle* startMpvPlayer(std::initializer_list<MpvOption> base, const QMap<QString, QString>& extra) {
    // This has to precede mpv_create, because it sets the numeric locale libmpv insists on.
    if (!initializeMediaPlayerLayer()) throw std::runtime_error("The media player library is not available");
    mpv_handle* handle = mpv_create();
    if (!handle) throw std::runtime_error("Could not create a media player");
    // Options go in before mpv_initialize, since some of them only count at start-up. A name in
    // both lists ends with the value from `extra`, which is set last.
    for (const MpvOption& option : base) mpv_set_option_string(handle, option.name, option.value);
    for (auto it = extra.cbegin(); it != extra.cend(); ++it)
        mpv_set_option_string(handle, it.key().toUtf8().constData(), it.value().toUtf8().constData());
    const int status = mpv_initialize(handle);
    if (status < 0) {
        mpv_terminate_destroy(handle);
        // The status is negative here, so this throws and the destroyed handle is not returned.
        checkMpvStatus(status, "Could not start a media player");
    }
    return handle;
}

mpv_render_context* createMpvSoftwareRenderer(mpv_handle*& handle) {
    mpv_render_context* render = nullptr;
    mpv_render_param params[] = {{MPV_RENDER_PARAM_API_TYPE, const_cast<char*>(MPV_RENDER_API_TYPE_SW)},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    const int created = mpv_render_context_create(&render, handle, params);
    if (created < 0) {
        // The caller's pointer is nulled before the throw, so cleanup there cannot destroy the
        // player a second time.
        mpv_terminate_destroy(std::exchange(handle, nullptr));
        checkMpvStatus(created, "Could not create the video surface");
    }
    return render;
}

QImage renderMpvFrame(mpv_render_context* render, QSize size) {
    if (!render || size.isEmpty()) return {};
    QImage image(size, QImage::Format_RGBX8888);
    int dimensions[2] = {size.width(), size.height()};
    size_t stride = size_t(image.bytesPerLine());
    mpv_render_param params[] = {{MPV_RENDER_PARAM_SW_SIZE, dimensions},
                                 {MPV_RENDER_PARAM_SW_FORMAT, const_cast<char*>("rgb0")},
                                 {MPV_RENDER_PARAM_SW_STRIDE, &stride},
                                 {MPV_RENDER_PARAM_SW_POINTER, image.bits()},
                                 {MPV_RENDER_PARAM_INVALID, nullptr}};
    if (mpv_render_context_render(render, params) < 0) return {};
    // libmpv leaves the padding byte unspecified (zero in practice), while the image's format wants
    // it opaque: left as it comes, the picture is drawn see-through wherever the surface keeps
    // alpha (grabs, translucent backing stores), and the stage's shading over it turns to noise.
    const uint32_t opaque = QSysInfo::ByteOrder == QSysInfo::LittleEndian ? 0xFF000000u : 0x000000FFu;
    // The mask sets the fourth byte of each pixel in memory, whichever end of the 32-bit word that
    // is.
    for (int y = 0; y < size.height(); ++y) {
        auto* row = reinterpret_cast<uint32_t*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) row[x] |= opaque;
    }
    return image;
}

// The renderer must be freed before its player, as libmpv requires. Either pointer may be null, so
// repeating the call does nothing.
void destroyMpvPlayer(mpv_handle*& handle, mpv_render_context*& render) {
    if (render) {
        mpv_render_context_set_update_callback(render, nullptr, nullptr);
        mpv_render_context_free(std::exchange(render, nullptr));
    }
    if (handle) {
        mpv_set_wakeup_callback(handle, nullptr, nullptr);
        mpv_terminate_destroy(std::exchange(handle, nullptr));
    }
}

void destroyMpvPlayer(mpv_handle*& handle) {
    mpv_render_context* none = nullptr;
    destroyMpvPlayer(handle, none);
}

QString mpvPropertyText(mpv_handle* handle, const char* name) {
    if (!handle) return {};
    char* value = mpv_get_property_string(handle, name);
    if (!value) return {};
    const QString text = QString::fromUtf8(value);
    mpv_free(value);
    return text;
}

void mpvSeekExact(mpv_handle* handle, int64_t positionMs, const char* failureText) {
    // QByteArray::number ignores the locale, so 1234 ms becomes "1.234" with a point.
    const QByteArray seconds = QByteArray::number(double(positionMs) / 1000.0, 'f', 3);
    const char* command[] = {"seek", seconds.constData(), "absolute+exact", nullptr};
    checkMpvStatus(mpv_command(handle, command), failureText);
}

}  // namespace kestrovan
