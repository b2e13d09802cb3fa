/*
 * Answers the UI's method calls on one channel by driving at most one composition session. "open"
 * reads the plan, disposes the old session, creates a new one and returns its session and texture
 * ids. Playback, volume and viewport calls then act on that session, and report success even when
 * there is none. The session's position reports go back over the same channel, through a weak
 * handle that expires with the bridge. Probing a media file needs no session and runs on a pool
 * thread.
 */
#include "host/composition/composition_preview_bridge.h"

#include "app/util/channel_values.h"
#include "host/native/bgra_frame_buffer.h"
#include "host/native/local_media_input.h"
#include "host/native/spherical_view_values.h"
#include "engine/texture_registry.h"
#include "host/composition/composition_log.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QSize>
#include <QThreadPool>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace kestrovan {
namespace {

MethodResult badPlan(const char* message) { return MethodResult::error(QStringLiteral("bad_plan"), QString::fromLatin1(message)); }
MethodResult pathRequired() { return MethodResult::error(QStringLiteral("bad_args"), QStringLiteral("path required")); }

// Anything but a map reads as an empty one, so each method then follows its own rule for missing
// entries.
QVariantMap argumentMap(const QVariant& arguments) {
    return arguments.typeId() == QMetaType::QVariantMap ? arguments.toMap() : QVariantMap();
}

// A preview never needs more than a 4K screen's pixels; a larger request would hold gigabytes of
// frame buffers. The longer side may reach 3840 either way round (a portrait canvas is taller than wide).
constexpr int kMaxPreviewOutputSide = 3840;
constexpr int64_t kMaxPreviewOutputPixels = 3840 * 2160;

// Returns the request unchanged when it fits, even if a side is 0 or negative; otherwise scales
// both sides by one factor, which keeps the shape. 7680x4320 becomes 3840x2160. 3840x3840 has
// allowed sides but too many pixels, so the square root of 0.5625 scales it by 0.75 to 2880x2880.
QSize previewOutputSize(int64_t sessionId, int width, int height) {
    // The sides are raised to 1 for the arithmetic only, which keeps the divisions below valid.
    // The 64-bit type leaves room for the product.
    const int64_t w = std::max(width, 1), h = std::max(height, 1);
    if (w <= kMaxPreviewOutputSide && h <= kMaxPreviewOutputSide && w * h <= kMaxPreviewOutputPixels) return {width, height};
    const double scale = std::min({double(kMaxPreviewOutputSide) / double(w), double(kMaxPreviewOutputSide) / double(h),
                                   std::sqrt(double(kMaxPreviewOutputPixels) / double(w * h))});
    // Each side is rounded down to an even number, so rounding cannot exceed the limits. The
    // minimum of 2 keeps extreme shapes from losing a side: 16384x1 becomes 3840x2.
    const QSize clamped(std::max(2, int(std::floor(double(w) * scale)) / 2 * 2),
                        std::max(2, int(std::floor(double(h) * scale)) / 2 * 2));
    // Shared by all sessions, so the message appears once per process.
    static std::atomic<bool> logged{false};
    if (!logged.exchange(true))
        compositionLog(QStringLiteral("session %1: output %2x%3 is larger than a preview needs; using %4x%5")
                           .arg(sessionId)
                           .arg(width)
                           .arg(height)
                           .arg(clamped.width())
                           .arg(clamped.height()));
    return clamped;
}

}  // namespace

const QString& CompositionPreviewBridge::channelName() {
    static const QString name = QStringLiteral("kestrovan/composition_preview");
    return name;
}

CompositionPreviewBridge::CompositionPreviewBridge(BinaryMessenger* messenger, TextureRegistry* textures, Options options)
    : channel_(messenger, channelName(), ChannelSide::host),
      textures_(textures),
      options_(std::move(options)),
      self_(std::make_shared<CompositionPreviewBridge*>(this)) {
    // The handler holds a weak handle instead of the bridge pointer, so a call arriving after
    // destruction finds nothing. Locking keeps the pointer's holder alive, not the bridge, so a
    // call must not overlap the destructor.
    channel_.setMethodCallHandler([weak = std::weak_ptr<CompositionPreviewBridge*>(self_)](const MethodCall& call, MethodReply reply) {
        if (const auto self = weak.lock()) (*self)->handle(call, reply);
    });
}

// The order matters: first no new calls come in, then the weak handles expire, and only then does
// the session end. A position report sent while the session shuts down therefore no longer reaches
// a half-destroyed bridge.
CompositionPreviewBridge::~CompositionPreviewBridge() {
    channel_.setMethodCallHandler({});
    self_.reset();
    disposeSession();
}

// Disposes explicitly, because the session is shared and dropping this reference alone would not
// end it while another owner remains. Does nothing without a session.
void CompositionPreviewBridge::disposeSession() {
    if (!session_) return;
    session_->dispose();
    session_.reset();
}

// Missing text and a plan that cannot be read both come out as nothing, and callers answer
// "bad_plan" for either.
std::optional<CompositionPlan> CompositionPreviewBridge::parsePlan(const QVariant& arguments) {
    const std::optional<QString> text = channelTextEntry(arguments, QStringLiteral("planJson"));
    if (!text) return std::nullopt;
    return CompositionPlan::fromJsonText(text->toStdString());
}

void CompositionPreviewBridge::handle(const MethodCall& call, const MethodReply& reply) {
    const QString& method = call.method;
    const QVariantMap args = argumentMap(call.arguments);
    if (method == QLatin1String("capabilities")) {
        // Fixed answers, given without trying the compositor; whether one can be created shows
        // only in "open".
        reply(MethodResult::success(QVariantMap{{QStringLiteral("backend"), QStringLiteral("metalCompositor")},
                                                {QStringLiteral("supportsFlat"), true},
                                                {QStringLiteral("supportsSpherical"), true},
                                                {QStringLiteral("harness"), true}}));
    } else if (method == QLatin1String("open")) {
        open(args, reply);
    } else if (method == QLatin1String("updatePlan")) {
        // An unreadable plan gives an error and leaves the session on the plan it has.
        const std::optional<CompositionPlan> plan = parsePlan(call.arguments);
        if (!session_ || !plan) return reply(badPlan("No session or invalid plan"));
        session_->updatePlan(*plan);
        reply(MethodResult::success());
    } else if (method == QLatin1String("play")) {
        // A missing time is passed on as nothing, leaving the starting point to the session. The
        // rate is not limited here.
        const std::optional<int64_t> from = channelIntegerEntry(args, QStringLiteral("timelineUs"));
        const double rate = channelNumberEntry(args, QStringLiteral("rate")).value_or(1.0);
        if (session_) session_->play(from, rate);
        reply(MethodResult::success());
    } else if (method == QLatin1String("pause")) {
        if (session_) session_->pause();
        reply(MethodResult::success());
    } else if (method == QLatin1String("seek")) {
        // The UI's "exact" flag changes nothing: every seek shows the frame at that time.
        if (const auto to = channelIntegerEntry(args, QStringLiteral("timelineUs")); to && session_) session_->seek(*to);
        reply(MethodResult::success());
    } else if (method == QLatin1String("setVolume")) {
        const std::optional<double> volume = channelNumberEntry(args, QStringLiteral("volume"));
        // A session may have no audio renderer, and then the volume is dropped. Values are limited
        // to 0 to 1, so 1.7 is set as 1.0.
        if (volume && session_ && session_->audioRenderer())
            session_->audioRenderer()->setVolume(float(std::clamp(*volume, 0.0, 1.0)));
        reply(MethodResult::success());
    } else if (method == QLatin1String("setViewportOverride")) {
        const std::optional<QString> sourceId = channelTextEntry(args, QStringLiteral("sourceId"));
        // Tests for the key, not its value, so a null viewport still sets an override. Leaving out
        // either the source id or the viewport clears the override instead.
        if (sourceId && args.contains(QStringLiteral("viewport"))) {
            const SphericalViewportPayload viewport = SphericalViewportPayload::from(args.value(QStringLiteral("viewport")));
            if (session_) session_->setViewportOverride(sourceId, viewport);
        } else if (session_) {
            session_->setViewportOverride(std::nullopt, std::nullopt);
        }
        reply(MethodResult::success());
    } else if (method == QLatin1String("probeMedia")) {
        const std::optional<QString> path = channelTextEntry(args, QStringLiteral("path"));
        if (!path) return reply(pathRequired());
        // Opening a file can block, so it happens off the calling thread. The task copies the path
        // and the reply and does not touch the bridge, which may be gone by the time it finishes.
        QThreadPool::globalInstance()->start([path = *path, reply] {
            QVariant probe = probeMediaFile(path);
            // The reply is queued to the application object's thread instead of being called from
            // the pool. Once the application object is gone, there is nowhere to deliver it and it
            // is dropped.
            QCoreApplication* app = QCoreApplication::instance();
            if (!app) return;
            QMetaObject::invokeMethod(
                app, [reply, probe = std::move(probe)] { reply(MethodResult::success(probe)); }, Qt::QueuedConnection);
        });
    } else if (method == QLatin1String("debugStats")) {
        reply(MethodResult::success(session_ ? session_->debugStats() : QVariantMap()));
    } else if (method == QLatin1String("debugDumpFrame")) {
        const std::optional<QString> path = channelTextEntry(args, QStringLiteral("path"));
        if (!session_ || !path) return reply(pathRequired());
        // Holds its own handle to the frame, so a newer one may be published while the PNG is
        // being written. The encoding runs within this call and the reply waits for it.
        const BgraFrameBuffer frame = session_->outputTexture()->latestFrame();
        if (frame.isNull())
            return reply(MethodResult::error(QStringLiteral("no_frame"), QStringLiteral("No published frame")));
        if (!writeFramePng(frame, *path))
            return reply(MethodResult::error(QStringLiteral("dump_failed"), QStringLiteral("PNG write failed")));
        reply(MethodResult::success(*path));
    } else if (method == QLatin1String("dispose")) {
        const std::optional<int64_t> requested = channelIntegerEntry(args, QStringLiteral("sessionId"));
        // A late dispose must not end a newer session: if session 4 was replaced by 5, a request
        // for 4 is logged and ignored, yet still answered with success. Without an id the current
        // session is disposed.
        if (requested && session_ && *requested != session_->sessionId()) {
            compositionLog(QStringLiteral("dispose ignored: requested session %1, current %2").arg(*requested).arg(session_->sessionId()));
        } else {
            disposeSession();
        }
        reply(MethodResult::success());
    } else {
        reply(MethodResult::notImplemented());
    }
}

// The plan is checked before the old session goes, so an invalid one leaves playback untouched. If
// creating the new session fails, however, the old one is already gone and none remains.
void CompositionPreviewBridge::open(const QVariantMap& arguments, const MethodReply& reply) {
    const std::optional<CompositionPlan> plan = parsePlan(arguments);
    if (!plan) return reply(badPlan("Invalid composition plan"));
    // Limited while still 64 bits wide, so a huge number cannot wrap when narrowed to int:
    // 5,000,000,000 becomes 16384, which previewOutputSize then reduces.
    const int requestedWidth =
        int(std::clamp<int64_t>(channelIntegerEntry(arguments, QStringLiteral("outputWidth")).value_or(1280), -1, 16384));
    const int requestedHeight =
        int(std::clamp<int64_t>(channelIntegerEntry(arguments, QStringLiteral("outputHeight")).value_or(720), -1, 16384));
    // The old session goes before the new one exists: two never run at once.
    disposeSession();
    // Taken before creation, so a failed open uses up its number too.
    const int64_t id = nextSessionId_++;
    const QSize output = previewOutputSize(id, requestedWidth, requestedHeight);
    const int width = output.width();
    const int height = output.height();
    std::shared_ptr<CompositionSession> session =
        CompositionSession::create(int(id), *plan, width, height, textures_, options_.session);
    if (!session) {
        return reply(MethodResult::error(QStringLiteral("compositor_unavailable"),
                                         QStringLiteral("Metal compositor unavailable on this system")));
    }
    // Each report carries the id captured here, so the receiver can tell which session it came
    // from.
    session->setPositionCallback([weak = std::weak_ptr<CompositionPreviewBridge*>(self_), id](int64_t timelineUs, bool playing) {
        const auto self = weak.lock();
        if (!self) return;
        (*self)->channel_.invokeMethod(QStringLiteral("position"),
                                       QVariantMap{{QStringLiteral("sessionId"), qint64(id)},
                                                   {QStringLiteral("timelineUs"), qint64(timelineUs)},
                                                   {QStringLiteral("playing"), playing}},
                                       [](MethodResult) {});
    });
    session_ = std::move(session);
    reply(MethodResult::success(
        QVariantMap{{QStringLiteral("sessionId"), qint64(id)}, {QStringLiteral("textureId"), qint64(session_->textureId())}}));
}

// Gives a null value when the file cannot be opened or has no video stream; "probeMedia" passes
// that on as a success, not an error.
QVariant CompositionPreviewBridge::probeMediaFile(const QString& path) {
    const LocalMediaInput input = openLocalMediaInput(path);
    AVFormatContext* format = input.format;
    QVariant result;
    if (format) {
        AVStream* video = nullptr;
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            AVStream* stream = format->streams[i];
            // Cover art also appears as a video stream; without the second test a music file would
            // be reported with the size of its cover.
            if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC)) {
                video = stream;
                break;
            }
        }
        if (video) {
            int rotation = 0;
            size_t size = 0;
            // A display matrix is nine 32-bit numbers, 36 bytes; a shorter block is ignored.
            if (const uint8_t* matrix = av_stream_get_side_data(video, AV_PKT_DATA_DISPLAYMATRIX, &size); matrix && size >= 36) {
                // FFmpeg's angle turns the other way round from the matrix's atan2(b, a).
                const double angle = -av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
                // FFmpeg returns NaN for a matrix that has no angle, and that cannot be rounded to
                // an integer; the rotation then stays 0.
                if (std::isfinite(angle)) {
                    // Rounds to the nearest quarter turn and brings it into 0 to 270. An FFmpeg
                    // angle of 90 is negated to -90; % keeps the sign, so 360 is added and the
                    // result is 270.
                    const int quarter = int(std::lround(angle / 90.0)) * 90;
                    rotation = ((quarter % 360) + 360) % 360;
                }
            }
            // FFmpeg gives the container's duration in microseconds, so 12,345,000 becomes 12,345
            // ms; an unknown duration is reported as 0.
            const double durationMs = format->duration != AV_NOPTS_VALUE ? double(format->duration) / 1000.0 : 0.0;
            const AVRational rate = video->avg_frame_rate;
            // Width and height are those of the stream, before rotation: a 1920x1080 stream turned
            // by 90 is still reported as 1920x1080. A frame rate with a zero denominator is given
            // as 0 to avoid the division.
            result = QVariantMap{{QStringLiteral("width"), video->codecpar->width},
                                 {QStringLiteral("height"), video->codecpar->height},
                                 {QStringLiteral("containerRotation"), rotation},
                                 {QStringLiteral("durationMs"), durationMs},
                                 {QStringLiteral("frameRate"), rate.den ? av_q2d(rate) : 0.0}};
        }
    }
    return result;
}

bool CompositionPreviewBridge::writeFramePng(const BgraFrameBuffer& frame, const QString& path) {
    // Converted before the file is opened, because opening truncates it: a frame without an image
    // leaves an existing file as it was.
    const QImage image = frame.toImage();
    if (image.isNull()) return false;
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        compositionLog(QStringLiteral("dump failed: ") + file.errorString());
        return false;
    }
    // By now the file has been truncated, so a failed encoding does not bring back its former
    // content.
    if (!image.save(&file, "PNG")) {
        compositionLog(QStringLiteral("dump failed: PNG encoding failed"));
        return false;
    }
    return true;
}

}  // namespace kestrovan
