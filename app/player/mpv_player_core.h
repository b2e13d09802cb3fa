#pragma once

#include <QImage>
#include <QMap>
#include <QMetaObject>
#include <QSize>
#include <QString>

#include <cstdint>
#include <initializer_list>

struct mpv_handle;
struct mpv_render_context;

namespace kestrovan {

// The pieces every mpv-backed player of the editor is made of: one started player handle, an optional
// software renderer drawing into QImages, and their orderly teardown.

struct MpvOption {
    const char* name;
    const char* value;
};

// Starts a player with `base`, then the caller's `extra` options (which win). Throws std::runtime_error
// when the media player library or the player cannot be started.
mpv_handle* startMpvPlayer(std::initializer_list<MpvOption> base, const QMap<QString, QString>& extra = {});

// Adds libmpv's software renderer to `handle`. When it cannot be made, the player is destroyed (`handle`
// ends null) and std::runtime_error is thrown.
mpv_render_context* createMpvSoftwareRenderer(mpv_handle*& handle);

// The present frame drawn at `size` as RGBX, or a null image when the renderer draws nothing.
QImage renderMpvFrame(mpv_render_context* render, QSize size);

// Detaches both callbacks, then frees the renderer and the player; both pointers end null.
void destroyMpvPlayer(mpv_handle*& handle, mpv_render_context*& render);
void destroyMpvPlayer(mpv_handle*& handle);

// A property as text; empty when there is no player or no value.
QString mpvPropertyText(mpv_handle* handle, const char* name);

// A frame-exact absolute seek; throws "<failureText>: <reason>" when mpv refuses it.
void mpvSeekExact(mpv_handle* handle, int64_t positionMs, const char* failureText);

// libmpv calls its wakeup and update callbacks on its own threads: this one queues `Method` on the
// player's own thread. Use as `mpv_set_wakeup_callback(h, &queueOnPlayer<P, &P::drainEvents>, this)`.
template <class Player, void (Player::*Method)()>
void queueOnPlayer(void* player) {
    QMetaObject::invokeMethod(static_cast<Player*>(player), Method, Qt::QueuedConnection);
}

}  // namespace kestrovan
