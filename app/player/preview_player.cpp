/*
 * Plays a playlist through libmpv and turns its events into Qt signals and its pictures into
 * QImages. libmpv's two callbacks only queue work: drainEvents empties the event queue, feeds the
 * pending file load and emits property changes, while renderFrame draws a new picture and
 * announces it. Commands go the other way and throw when mpv refuses them or the player was
 * disposed. open and seek can suspend until a file has loaded, so both depend on drainEvents
 * running meanwhile, and dispose releases whatever still waits.
 */
#include "app/player/preview_player.h"

#include "app/player/mpv_player_core.h"

#include <QFuture>
#include <QMetaObject>
#include <QPromise>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <mpv/client.h>
#include <mpv/render.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

namespace kestrovan {
namespace {

// These ids are handed to mpv_observe_property and come back as reply_userdata, which is how
// handlePropertyChange tells the properties apart. An id also fixes the data type that is read
// there, so it must agree with the format given in the constructor.
enum PropertyId : uint64_t { propTimePos = 1, propDuration, propPause, propVolume, propVideoParams, propPlaylistPos };

// Answers 0 for a null map, a missing key or a value that is not a number, so 0 also means "not
// reported". A double loses its fraction: 1079.9 gives 1079.
int64_t nodeInt(const mpv_node_list* map, const char* key) {
    for (int i = 0; map && i < map->num; ++i) {
        if (std::strcmp(map->keys[i], key) != 0) continue;
        const mpv_node& v = map->values[i];
        if (v.format == MPV_FORMAT_INT64) return v.u.int64;
        if (v.format == MPV_FORMAT_DOUBLE) return int64_t(v.u.double_);
    }
    return 0;
}

QByteArray secondsText(int64_t ms) { return QByteArray::number(double(ms) / 1000.0, 'f', 3); }

}  // namespace

MpvPreviewPlayer::MpvPreviewPlayer(const QMap<QString, QString>& options) {
    handle_ = startMpvPlayer({{"terminal", "no"},
                              {"msg-level", "all=error"},
                              {"idle", "yes"},
                              {"vo", "libmpv"},
                              {"pause", "yes"},
                              {"keep-open", "yes"}},
                             options);
    // If this throws, the destructor does not run for the half-built object, but the renderer
    // function has already destroyed the player.
    render_ = createMpvSoftwareRenderer(handle_);
    mpv_observe_property(handle_, propTimePos, "time-pos", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle_, propDuration, "duration", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle_, propPause, "pause", MPV_FORMAT_FLAG);
    mpv_observe_property(handle_, propVolume, "volume", MPV_FORMAT_DOUBLE);
    mpv_observe_property(handle_, propVideoParams, "video-params", MPV_FORMAT_NODE);
    mpv_observe_property(handle_, propPlaylistPos, "playlist-pos", MPV_FORMAT_INT64);
    // libmpv calls both from its own threads; the work happens on the UI thread.
    mpv_render_context_set_update_callback(render_, &queueOnPlayer<MpvPreviewPlayer, &MpvPreviewPlayer::renderFrame>,
                                           this);
    mpv_set_wakeup_callback(handle_, &queueOnPlayer<MpvPreviewPlayer, &MpvPreviewPlayer::drainEvents>, this);
}

MpvPreviewPlayer::~MpvPreviewPlayer() { dispose(); }

PreviewPlayerFactory MpvPreviewPlayer::factory(QMap<QString, QString> options) {
    // The options are captured by value, so the factory can outlive its caller. Nothing starts
    // until it is called, and start-up errors are thrown then.
    return [options] { return std::unique_ptr<PreviewPlayer>(new MpvPreviewPlayer(options)); };
}

void MpvPreviewPlayer::requireHandle() const {
    if (!handle_) throw std::runtime_error("The media player was disposed");
}

void MpvPreviewPlayer::setRenderSize(QSize size) {
    // Each side is held between 2 and 4096 on its own, without keeping the proportions: 5000x1
    // becomes 4096x2.
    size = size.boundedTo(QSize(4096, 4096)).expandedTo(QSize(2, 2));
    if (size == renderSize_) return;
    renderSize_ = size;
    // A paused player sends no new frame by itself: draw the present one again at the new size.
    if (!frame_.isNull()) renderNow();
}

void MpvPreviewPlayer::renderFrame() {
    // A call queued before dispose can still arrive after it, when there is no renderer left.
    if (!render_) return;
    // The update callback only says that something changed; the flag tells whether there is a new
    // picture to draw.
    if (mpv_render_context_update(render_) & MPV_RENDER_UPDATE_FRAME) renderNow();
}

void MpvPreviewPlayer::renderNow() {
    QImage image = renderMpvFrame(render_, renderSize_);
    // A failed drawing keeps the previous picture and emits nothing.
    if (image.isNull()) return;
    ++framesRendered_;
    frame_ = std::move(image);
    emit frameReady();
}

void MpvPreviewPlayer::drainEvents() {
    // The handle is tested again on each round because a slot reached from the signals below may
    // dispose the player.
    while (handle_) {
        // A timeout of 0 makes this return at once when the queue is empty, so the UI thread does
        // not block. The event belongs to mpv and is valid only until the next call.
        mpv_event* event = mpv_wait_event(handle_, 0);
        if (!event || event->event_id == MPV_EVENT_NONE) break;
        fileLoad_.handleEvent(*event);
        if (event->event_id == MPV_EVENT_START_FILE) {
            fileLoading_ = true;
        } else if (event->event_id == MPV_EVENT_FILE_LOADED ||
                   (event->event_id == MPV_EVENT_END_FILE &&
                    static_cast<mpv_event_end_file*>(event->data)->reason == MPV_END_FILE_REASON_ERROR)) {
            fileLoading_ = false;
            // A failed load wakes the waiters too, and their seek then reports mpv's own error.
            // The list is emptied first, so a waiter added meanwhile is kept for the next load.
            for (const auto& waiter : std::exchange(loadWaiters_, {})) waiter->finish();
        }
        if (event->event_id == MPV_EVENT_PROPERTY_CHANGE)
            handlePropertyChange(event->reply_userdata, *static_cast<mpv_event_property*>(event->data));
    }
}

void MpvPreviewPlayer::handlePropertyChange(uint64_t id, const ::mpv_event_property& p) {
    // A property without a value, such as the position while nothing is loaded, arrives with no
    // data to read.
    if (p.format == MPV_FORMAT_NONE || !p.data) return;
    switch (id) {
    case propTimePos:
        // The position is rounded down and the duration to the nearest millisecond: 2.9996 s is
        // reported as position 2999 but as duration 3000.
        emit positionChanged(qint64(std::floor(*static_cast<double*>(p.data) * 1000.0)));
        break;
    case propDuration:
        emit durationChanged(qint64(std::llround(*static_cast<double*>(p.data) * 1000.0)));
        break;
    case propPause: {
        paused_ = *static_cast<int*>(p.data) != 0;
        emit playingChanged(!paused_);
        break;
    }
    case propVolume:
        emit volumeChanged(*static_cast<double*>(p.data));
        break;
    case propVideoParams: {
        const auto* node = static_cast<mpv_node*>(p.data);
        if (node->format != MPV_FORMAT_NODE_MAP) break;
        const mpv_node_list* map = node->u.list;
        PreviewVideoParams params;
        params.rotate = int(nodeInt(map, "rotate"));
        params.width = int(nodeInt(map, "w"));
        params.height = int(nodeInt(map, "h"));
        params.displayWidth = int(nodeInt(map, "dw"));
        params.displayHeight = int(nodeInt(map, "dh"));
        if (params.width > 0 || params.displayWidth > 0) emit videoParamsChanged(params);
        break;
    }
    default: {
        const int index = int(*static_cast<int64_t*>(p.data));
        // Building a playlist moves the position through entries that mean nothing to the caller.
        if (opening_ > 0 || index < 0 || index == lastPlaylistIndex_) break;
        lastPlaylistIndex_ = index;
        emit playlistIndexChanged(index);
        break;
    }
    }
}

void MpvPreviewPlayer::setProperty(const QString& name, const QString& value) {
    requireHandle();
    const QByteArray key = name.toUtf8();
    checkMpvStatus(mpv_set_property_string(handle_, key.constData(), value.toUtf8().constData()), key.constData());
}

void MpvPreviewPlayer::command(const QStringList& arguments) {
    requireHandle();
    std::vector<QByteArray> texts;
    for (const QString& a : arguments) texts.push_back(a.toUtf8());
    std::vector<const char*> argv;
    // argv only borrows the bytes held in `texts`, which must therefore stay alive and unchanged
    // until mpv_command returns. The list ends with a null pointer, as mpv expects.
    for (const QByteArray& t : texts) argv.push_back(t.constData());
    argv.push_back(nullptr);
    checkMpvStatus(mpv_command(handle_, argv.data()), texts.empty() ? "command" : texts.front().constData());
}

// Loads the chosen item first and builds the rest of the playlist around it, so a failure to open
// that item throws before any other is added. The playlist is taken by value because it is still
// read after the suspension.
QCoro::Task<void> MpvPreviewPlayer::open(std::vector<PreviewMediaItem> playlist, int index, bool play) {
    requireHandle();
    if (playlist.empty()) throw std::runtime_error("Nothing to open");
    index = std::clamp(index, 0, int(playlist.size()) - 1);
    ++opening_;
    // A counter rather than a flag lets overlapping opens each hold back index reports, and the
    // guard lowers it on a throw as well.
    struct Guard {
        int& count;
        ~Guard() { --count; }
    } guard{opening_};
    setProperty(QStringLiteral("pause"), QStringLiteral("yes"));
    // The first item goes in through the one awaited load; its start is the global start option,
    // every other item carries its own.
    setProperty(QStringLiteral("start"), QString::fromLatin1(secondsText(playlist[index].startMs)));
    QCoro::Task<void> loading = fileLoad_.load(handle_, playlist[index].path, "Could not open the video file");
    co_await std::move(loading);
    // The player may have been disposed during the wait.
    requireHandle();
    for (int i = index + 1; i < int(playlist.size()); ++i)
        command({QStringLiteral("loadfile"), playlist[i].path, QStringLiteral("append"),
                 QStringLiteral("start=") + QString::fromLatin1(secondsText(playlist[i].startMs))});
    // Earlier items are appended at the end and then moved to their place. With 4 items and index
    // 2, mpv holds items 2 and 3; item 0 lands at position 2 and moves to 0, then item 1 lands at
    // 3 and moves to 1.
    for (int i = 0; i < index; ++i) {
        command({QStringLiteral("loadfile"), playlist[i].path, QStringLiteral("append"),
                 QStringLiteral("start=") + QString::fromLatin1(secondsText(playlist[i].startMs))});
        command({QStringLiteral("playlist-move"), QString::number(int(playlist.size()) - index + i), QString::number(i)});
    }
    // The caller already knows this index, so mpv's late report of it is recognised as old and not
    // emitted.
    lastPlaylistIndex_ = index;
    if (play) setProperty(QStringLiteral("pause"), QStringLiteral("no"));
}

QCoro::Task<void> MpvPreviewPlayer::play() {
    setProperty(QStringLiteral("pause"), QStringLiteral("no"));
    co_return;
}

QCoro::Task<void> MpvPreviewPlayer::pause() {
    setProperty(QStringLiteral("pause"), QStringLiteral("yes"));
    co_return;
}

QCoro::Task<void> MpvPreviewPlayer::stop() {
    command({QStringLiteral("stop")});
    lastPlaylistIndex_ = -1;
    // Without a stored picture, setRenderSize has nothing to redraw after a stop.
    frame_ = {};
    co_return;
}

QCoro::Task<void> MpvPreviewPlayer::seek(int64_t positionMs) {
    // A seek into a playlist item that is still opening fails: wait for it (a few seconds at most).
    drainEvents();
    if (fileLoading_) {
        auto waiter = std::make_shared<QPromise<void>>();
        waiter->start();
        loadWaiters_.push_back(waiter);
        // When the time runs out the seek is sent anyway, and mpv decides whether it fails.
        QTimer::singleShot(3000, this, [waiter] {
            if (!waiter->future().isFinished()) waiter->finish();
        });
        QFuture<void> loaded = waiter->future();
        co_await std::move(loaded);
    }
    command({QStringLiteral("seek"), QString::fromLatin1(secondsText(positionMs)), QStringLiteral("absolute+exact")});
    co_return;
}

QCoro::Task<void> MpvPreviewPlayer::jump(int index) {
    // A refused index throws here, before the flag below is raised for a load that would not come.
    setProperty(QStringLiteral("playlist-pos"), QString::number(index));
    fileLoading_ = true;  // the item opens now; seeks wait for it
    co_return;
}

QCoro::Task<void> MpvPreviewPlayer::setVolume(double volume0To100) {
    setProperty(QStringLiteral("volume"), QString::number(volume0To100, 'f', 3));
    co_return;
}

int64_t MpvPreviewPlayer::positionMs() const {
    double seconds = 0;
    if (!handle_ || mpv_get_property(handle_, "time-pos", MPV_FORMAT_DOUBLE, &seconds) < 0) return 0;
    return int64_t(std::floor(seconds * 1000.0));
}

double MpvPreviewPlayer::volume() const {
    double value = 0;
    if (handle_) mpv_get_property(handle_, "volume", MPV_FORMAT_DOUBLE, &value);
    return value;
}

QString MpvPreviewPlayer::property(const char* name) const { return mpvPropertyText(handle_, name); }

void MpvPreviewPlayer::dispose() {
    // The handle goes first, so a coroutine woken by the next two lines finds it null and throws
    // instead of using a dead player. A second call finds nothing left to do, which lets the
    // destructor call this unconditionally.
    destroyMpvPlayer(handle_, render_);
    fileLoad_.abandon();
    for (const auto& waiter : std::exchange(loadWaiters_, {})) waiter->finish();
}

}  // namespace kestrovan
