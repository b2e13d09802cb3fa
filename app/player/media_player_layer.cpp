#include "app/player/media_player_layer.h"

#include <QtGlobal>

#include <clocale>
#include <mpv/client.h>

namespace kestrovan {

bool initializeMediaPlayerLayer() {
    static const bool initialized = [] {
        // libmpv refuses to start unless numbers are formatted the C way.
        std::setlocale(LC_NUMERIC, "C");
        mpv_handle* handle = mpv_create();
        if (!handle) return false;
        mpv_set_option_string(handle, "terminal", "no");
        mpv_set_option_string(handle, "idle", "yes");
        mpv_set_option_string(handle, "vo", "null");
        if (mpv_initialize(handle) < 0) {
            mpv_terminate_destroy(handle);
            qWarning("The media player library could not be initialised");
            return false;
        }
        // The handle lives for the whole process; players attach their own clients to it.
        return true;
    }();
    return initialized;
}

}  // namespace kestrovan
