/*
 * Demuxes one video stream of a file with libavformat, decodes it with libavcodec and hands out
 * its pictures as BGRA or as references to the decoder's own planes. open() builds an Impl that
 * owns the container and the codec; receive() pumps packets until a picture comes out, nextFrame()
 * gives it a time and picture() chooses the road for its pixels. A search by time must decode one
 * picture too far, so that one is parked in `held`, which nextFrame() empties before decoding
 * again. None of this state is locked, so calls on one decoder must not overlap.
 */
#include "host/native/libav_video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <QDebug>
#include <QFile>

#include <cmath>
#include <new>
#include <utility>

namespace kestrovan {

namespace {

// A frame time is compared with a requested time to within this much: container time bases round.
constexpr double kDecoderTimeTolerance = 1e-4;

// FFmpeg's free functions take the address of a pointer so that they can null it. Here that is
// only the deleter's own parameter; the unique_ptr clears its copy itself.
struct FormatCloser {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct CodecFreer {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
// Freeing a frame drops its references to the picture buffers, not the buffers as such: a clone
// held elsewhere keeps them alive.
struct FrameFreer {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFreer {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};

using FormatPtr = std::unique_ptr<AVFormatContext, FormatCloser>;


// Cover art is stored as a video stream holding a single picture. Counting it would shift the
// index of the real streams.
bool isVideoStream(const AVStream* stream) {
    return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO && !(stream->disposition & AV_DISPOSITION_ATTACHED_PIC);
}

// The container index of the `videoIndex`-th video stream, or -1.
int containerStreamIndex(const AVFormatContext* context, int videoIndex) {
    if (videoIndex < 0) return -1;
    // With streams sound, video, cover art, video, a videoIndex of 1 passes over the first video
    // (seen becomes 1), ignores the cover and returns container index 3.
    int seen = 0;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        if (!isVideoStream(context->streams[i])) continue;
        if (seen == videoIndex) return int(i);
        ++seen;
    }
    return -1;
}

// The matrix of a frame's samples: the stream's own; none for a matrix the planes road does not
// know. An unstated one is BT.601 at every size, as ffmpeg's own conversions (the export's other
// road) read it, so both roads show the same picture.
std::optional<YuvToRgbFactors::Matrix> matrixOf(const AVFrame* frame) {
    // BT470BG and SMPTE170M are the two FFmpeg names for the BT.601 coefficients. A matrix outside
    // these cases, such as BT.2020, sends the frame down the BGRA road.
    switch (frame->colorspace) {
    case AVCOL_SPC_BT709: return YuvToRgbFactors::Matrix::bt709;
    case AVCOL_SPC_BT470BG:
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_UNSPECIFIED: return YuvToRgbFactors::Matrix::bt601;
    default: return std::nullopt;
    }
}

// YUVJ420P means full range by its format alone, so it counts even when color_range is unset.
// Other frames with an unstated range are read as limited.
bool isFullRange(const AVFrame* frame) {
    return frame->color_range == AVCOL_RANGE_JPEG || frame->format == AV_PIX_FMT_YUVJ420P;
}

// Where the planes road reads the frame: 4:2:0 in 8 or 10 bits, three planes or NV12's two, an
// even size, a known matrix; empty otherwise.
YuvPixelsView yuvPixelsViewOf(const AVFrame* frame) {
    const std::optional<YuvToRgbFactors::Matrix> matrix = matrixOf(frame);
    // In 4:2:0 one chroma sample covers a block of 2 × 2 luma samples, so an odd side would leave
    // blocks cut in half at the edge.
    if (!matrix || frame->width % 2 != 0 || frame->height % 2 != 0) return {};
    if (frame->color_range != AVCOL_RANGE_UNSPECIFIED && frame->color_range != AVCOL_RANGE_MPEG &&
        frame->color_range != AVCOL_RANGE_JPEG) {
        return {};
    }
    YuvPixelsView view;
    view.width = frame->width;
    view.height = frame->height;
    view.luma = frame->data[0];
    view.lumaBytesPerRow = frame->linesize[0];
    int bitDepth = 8;
    switch (frame->format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV420P10LE:
        bitDepth = frame->format == AV_PIX_FMT_YUV420P10LE ? 10 : 8;
        view.cb = frame->data[1];
        view.cr = frame->data[2];
        // The view has a single stride for both chroma planes, so a frame whose Cb and Cr strides
        // differ cannot be described by it.
        if (frame->linesize[1] != frame->linesize[2]) return {};
        view.chromaBytesPerRow = frame->linesize[1];
        break;
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_P010LE:
        bitDepth = frame->format == AV_PIX_FMT_P010LE ? 10 : 8;
        // Cb and Cr alternate in one plane here, so the next sample of the same kind is two
        // samples on. Cr starts one sample after Cb: 1 byte in NV12, 2 bytes in P010.
        view.chromaStep = 2;
        view.cb = frame->data[1];
        view.cr = frame->data[1] + (bitDepth > 8 ? 2 : 1);
        view.chromaBytesPerRow = frame->linesize[1];
        // P010 keeps its ten bits at the top of a 16-bit word: a stored 0x8000 shifted right by 6
        // gives 512, the middle of the 10-bit range. YUV420P10LE keeps them at the bottom and
        // needs no shift.
        view.sampleShift = frame->format == AV_PIX_FMT_P010LE ? 6 : 0;
        break;
    default: return {};
    }
    // Rows read bottom up (negative strides) are left to the converter.
    if (!view.luma || !view.cb || view.lumaBytesPerRow <= 0 || view.chromaBytesPerRow <= 0) return {};
    view.wide = bitDepth > 8;
    // The whole-frame converter reads only 8-bit three-plane frames with nearest chroma.
    view.smoothChroma = frame->format != AV_PIX_FMT_YUV420P && frame->format != AV_PIX_FMT_YUVJ420P;
    view.colour = YuvToRgbFactors::of(*matrix, isFullRange(frame), bitDepth);
    return view;
}

// Whole frames to BGRA by the frame's own matrix and range, as the planes road reads them and as the
// export writes them (the converter's own default would read every file as BT.601); big frames are
// split over several threads.
struct BgraConverter {
    SwsContext* scaler = nullptr;
    // What the current scaler was built for; scalerFor() compares every one of these with the next
    // frame.
    int width = 0, height = 0, format = -1, colorspace = -1;
    bool fullRange = false;

    BgraConverter() = default;
    // A copy would free the same scaler twice.
    BgraConverter(const BgraConverter&) = delete;
    BgraConverter& operator=(const BgraConverter&) = delete;
    ~BgraConverter() { sws_freeContext(scaler); }

    // Reuses the scaler while size, format, matrix and range stay the same, and rebuilds it when
    // one of them changes midway through a stream. The converter keeps ownership: the pointer is
    // good until a later call rebuilds it. Null when a scaler cannot be made.
    SwsContext* scalerFor(const AVFrame* decoded) {
        const bool full = isFullRange(decoded);
        if (scaler && width == decoded->width && height == decoded->height && format == decoded->format &&
            colorspace == decoded->colorspace && fullRange == full) {
            return scaler;
        }
        sws_freeContext(scaler);
        scaler = sws_alloc_context();
        if (!scaler) return nullptr;
        // These options have to be set before sws_init_context(), which builds the conversion from
        // them. Source and target sizes are equal: only the pixel format changes.
        av_opt_set_int(scaler, "srcw", decoded->width, 0);
        av_opt_set_int(scaler, "srch", decoded->height, 0);
        av_opt_set_int(scaler, "src_format", decoded->format, 0);
        av_opt_set_int(scaler, "dstw", decoded->width, 0);
        av_opt_set_int(scaler, "dsth", decoded->height, 0);
        av_opt_set_int(scaler, "dst_format", AV_PIX_FMT_BGRA, 0);
        av_opt_set_int(scaler, "sws_flags", SWS_BILINEAR, 0);
        // Small frames gain nothing from threads.
        av_opt_set_int(scaler, "threads", int64_t(decoded->width) * decoded->height >= 1920 * 1080 ? 0 : 1, 0);
        if (sws_init_context(scaler, nullptr, nullptr) < 0) {
            // Nulled so that the destructor does not free it again and the next call tries afresh,
            // whatever the remembered settings say.
            sws_freeContext(scaler);
            scaler = nullptr;
            return nullptr;
        }
        // The converter's own default is BT.601 whatever the stream says. RGB sources refuse this and keep theirs.
        const std::optional<YuvToRgbFactors::Matrix> matrix = matrixOf(decoded);
        // The SWS_CS_ numbers follow AVColorSpace, so a matrix matrixOf() does not know can be
        // passed on by its own number. An unstated one has already become BT.601 here.
        const int space = !matrix                                         ? int(decoded->colorspace)
                          : *matrix == YuvToRgbFactors::Matrix::bt709 ? SWS_CS_ITU709
                                                                        : SWS_CS_ITU601;
        // The target side is full range (the 1 after its coefficients). Brightness is 0, and
        // contrast and saturation are 16.16 fixed point, where 1 << 16 is 1.0: no adjustment.
        sws_setColorspaceDetails(scaler, sws_getCoefficients(space), full ? 1 : 0, sws_getCoefficients(SWS_CS_DEFAULT), 1, 0,
                                 1 << 16, 1 << 16);
        width = decoded->width;
        height = decoded->height;
        format = decoded->format;
        colorspace = decoded->colorspace;
        fullRange = full;
        return scaler;
    }

    // Writes decoded->height rows of target.bytesPerRow bytes, so the caller must size the target
    // for this very frame; only an empty target is refused here.
    bool convert(const AVFrame* decoded, const BgraPixelsTarget& target) {
        SwsContext* converter = scalerFor(decoded);
        if (!converter || target.isEmpty()) return false;
        // The target lends its pixels to the converter; nothing is freed with the wrapping frame.
        std::unique_ptr<AVFrame, FrameFreer> wrapped(av_frame_alloc());
        if (!wrapped) return false;
        wrapped->format = AV_PIX_FMT_BGRA;
        wrapped->width = decoded->width;
        wrapped->height = decoded->height;
        wrapped->data[0] = target.bits;
        wrapped->linesize[0] = int(target.bytesPerRow);
        // sws_scale_frame() allocates new pixels for a destination that has no buffer reference,
        // and the picture would then miss the target. Hence the target's memory is wrapped in one,
        // with a free callback that does nothing.
        wrapped->buf[0] = av_buffer_create(target.bits, size_t(target.bytesPerRow) * size_t(decoded->height),
                                           [](void*, uint8_t*) {}, nullptr, 0);
        if (!wrapped->buf[0]) return false;
        return sws_scale_frame(converter, wrapped.get(), decoded) >= 0;
    }
};

// A decoded frame's planes held by a reference of their own: the decoder's pool gets the buffers
// back when the last frame handle goes.
class AvFramePlanes final : public DecodedYuvPlanes {
public:
    AvFramePlanes(std::unique_ptr<AVFrame, FrameFreer>&& reference, const YuvPixelsView& view)
        : frame_(std::move(reference)), view_(view) {}
    AvFramePlanes(const AvFramePlanes&) = delete;
    AvFramePlanes& operator=(const AvFramePlanes&) = delete;

    YuvPixelsView view() const override { return view_; }
    // A converter of its own for each call: this const method then changes nothing in the object,
    // at the price of building a scaler every time.
    bool convertToBgra(const BgraPixelsTarget& target) const override {
        BgraConverter converter;
        return converter.convert(frame_.get(), target);
    }

private:
    // The pointers in view_ lead into this frame's buffers, so the two must live and die together.
    std::unique_ptr<AVFrame, FrameFreer> frame_;
    YuvPixelsView view_;
};

}  // namespace

// Members are destroyed in reverse order, so the frames, the packet and the codec go before the
// container, and the container before the interrupt it calls. Keep that order when adding members.
struct LibavVideoDecoder::Impl {
    std::unique_ptr<MediaReadInterrupt> interrupt;  // declared before the format that calls it
    FormatPtr format;
    std::unique_ptr<AVCodecContext, CodecFreer> codec;
    // Reused for every picture: the next receive() overwrites it, so a picture needed longer has
    // to be moved out or cloned first.
    std::unique_ptr<AVFrame, FrameFreer> frame{av_frame_alloc()};
    std::unique_ptr<AVPacket, PacketFreer> packet{av_packet_alloc()};
    // A frame decoded ahead of the reader (past the one a search returned), handed out next.
    std::unique_ptr<AVFrame, FrameFreer> held{av_frame_alloc()};
    // Set exactly while `held` carries a picture; nextFrame() tests this and not the frame itself.
    std::optional<double> heldTimeSeconds;
    // Borrowed from `format`, which owns it.
    AVStream* stream = nullptr;
    int streamIndex = -1;
    // The container has no more packets, though the codec may still give out pictures it holds
    // back.
    bool inputEnded = false;
    // Stays set, and receive() keeps answering false, until a successful seek clears it.
    bool failed = false;

    // Containers may start their clock above zero; this offset is subtracted so that times count
    // from the start of the stream. A start_time of 45000 in units of 1/90000 is 0.5 s.
    double streamStartSeconds() const {
        if (stream->start_time == AV_NOPTS_VALUE) return 0;
        return double(stream->start_time) * av_q2d(stream->time_base);
    }

    // Raw streams carry no times: their frames are counted from the start at the stream's rate.
    double untimedNext = 0;

    // Describes the picture decoded last. It still fits a held one, since nothing is decoded
    // between parking it and handing it out.
    bool lastFrameTimed = true;

    // Call this once for each decoded picture, in order, because it moves the count for untimed
    // ones on. At 25 frames per second untimed pictures get 0, 0.04, 0.08; after a picture timed
    // at 1.0 an untimed one gets 1.04.
    double frameTimeSeconds(const AVFrame* decoded) {
        int64_t pts = decoded->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = decoded->pts;
        lastFrameTimed = pts != AV_NOPTS_VALUE;
        const double time =
            pts == AV_NOPTS_VALUE ? untimedNext : double(pts) * av_q2d(stream->time_base) - streamStartSeconds();
        untimedNext = time + 1.0 / frameRate();
        return time;
    }

    // The average rate comes first, then the container's base rate, then 30. The result is above
    // zero in each case, so callers may divide by it.
    double frameRate() const {
        AVRational rate = stream->avg_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) rate = stream->r_frame_rate;
        if (rate.num <= 0 || rate.den <= 0) return 30;
        return av_q2d(rate);
    }

    // Feeds packets until the decoder gives a frame into `frame`; false at the end or on an error.
    bool receive() {
        while (!failed) {
            // Asks the codec before reading: one packet can yield several pictures, and with frame
            // threads the first comes only after several packets. EAGAIN means it wants more
            // input.
            const int received = avcodec_receive_frame(codec.get(), frame.get());
            if (received == 0) return true;
            if (received == AVERROR_EOF) return false;
            if (received != AVERROR(EAGAIN)) {
                failed = true;
                return false;
            }
            // The codec was told of the end and still asks for input: without this the loop would
            // go on reading a finished file.
            if (inputEnded) return false;
            const int read = av_read_frame(format.get(), packet.get());
            // Any read error counts as the end, a cancelled read included, so the pictures already
            // in the codec are still handed out.
            if (read < 0) {
                inputEnded = true;
                avcodec_send_packet(codec.get(), nullptr);  // drains the frames still held
                continue;
            }
            if (packet->stream_index == streamIndex) {
                const int sent = avcodec_send_packet(codec.get(), packet.get());
                // A packet the decoder rejects ends this stream's frames; what came before stays.
                if (sent < 0 && sent != AVERROR(EAGAIN)) failed = true;
            }
            // The packet is reused, so its payload must be released after each read, for packets
            // of other streams too.
            av_packet_unref(packet.get());
        }
        return false;
    }

    BgraConverter converter;
    QString path;
    bool toldOfBgraRoad = false;
    bool keepPlanes = false;

    BgraFrameBuffer convert(const AVFrame* decoded) {
        // A stream may change its size midway: the limit holds for every frame, not the first only.
        if (decoded->width <= 0 || decoded->height <= 0 || !frameSizeAllowed(decoded->width, decoded->height)) return {};
        WritableBgraFrameBuffer target;
        try {
            target = WritableBgraFrameBuffer(decoded->width, decoded->height);
        } catch (const std::bad_alloc&) {
            return {};  // the caller sees a frame that could not be converted
        }
        if (target.isNull()) return {};
        if (!converter.convert(decoded, target.target())) return {};
        return std::move(target).publish();
    }

    // The frame's own planes, kept alive by a new reference; the BGRA road for what they cannot be.
    BgraFrameBuffer planes(const AVFrame* decoded) {
        if (decoded->width <= 0 || decoded->height <= 0 || !frameSizeAllowed(decoded->width, decoded->height)) return {};
        YuvPixelsView view = yuvPixelsViewOf(decoded);
        if (view.isEmpty()) {
            if (!toldOfBgraRoad) {
                toldOfBgraRoad = true;
                const char* name = av_get_pix_fmt_name(AVPixelFormat(decoded->format));
                qInfo().noquote() << QStringLiteral("video decoder: %1 (%2, %3 × %4, colour space %5) is converted to BGRA whole")
                                         .arg(path, QString::fromLatin1(name ? name : "unknown"))
                                         .arg(decoded->width)
                                         .arg(decoded->height)
                                         .arg(int(decoded->colorspace));
            }
            return convert(decoded);
        }
        // The clone adds references and copies no pixels, so the pointers in `view`, taken from
        // `decoded`, are valid for it as well.
        std::unique_ptr<AVFrame, FrameFreer> reference(av_frame_clone(decoded));
        if (!reference) return {};
        try {
            return BgraFrameBuffer::fromDecodedPlanes(std::make_shared<const AvFramePlanes>(std::move(reference), view));
        } catch (const std::bad_alloc&) {
            return {};  // the reference goes with whichever owner held it
        }
    }

    BgraFrameBuffer picture(const AVFrame* decoded) { return keepPlanes ? planes(decoded) : convert(decoded); }
};

LibavVideoDecoder::LibavVideoDecoder(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
LibavVideoDecoder::~LibavVideoDecoder() = default;

// The product is taken in 64 bits because two large int sides could overflow. Zero or negative
// sides pass, which is why convert() and planes() test for them first.
bool LibavVideoDecoder::frameSizeAllowed(int width, int height) {
    return width <= kMaxFrameSide && height <= kMaxFrameSide && int64_t(width) * height <= kMaxFramePixels;
}

// Uses the same test as containerStreamIndex(), so each index from 0 to the count less one names a
// stream open() can find.
int LibavVideoDecoder::videoStreamCount(const QString& path) {
    const LocalMediaInput input = openLocalMediaInput(path);
    const AVFormatContext* format = input.format;
    if (!format) return 0;
    int count = 0;
    for (unsigned i = 0; i < format->nb_streams; ++i) count += isVideoStream(format->streams[i]) ? 1 : 0;
    return count;
}

// The cast picks the OpenFailure overload; a bare nullptr would fit the OpenError one equally
// well.
std::unique_ptr<LibavVideoDecoder> LibavVideoDecoder::open(const QString& path, int videoTrackIndex) {
    return open(path, videoTrackIndex, static_cast<OpenFailure*>(nullptr), 0);
}

std::unique_ptr<LibavVideoDecoder> LibavVideoDecoder::open(const QString& path, int videoTrackIndex, OpenError* error,
                                                           int codecThreads, MediaReadCancel cancel) {
    OpenFailure failure;
    auto decoder = open(path, videoTrackIndex, &failure, codecThreads, std::move(cancel));
    if (error) *error = failure.reason;
    return decoder;
}

// Every early return fills in `failure` first, and `impl` then releases whatever was opened so
// far. On success the reason stays `none`.
std::unique_ptr<LibavVideoDecoder> LibavVideoDecoder::open(const QString& path, int videoTrackIndex, OpenFailure* failure,
                                                           int codecThreads, MediaReadCancel cancel) {
    OpenFailure ignored;
    if (!failure) failure = &ignored;
    *failure = {};
    auto impl = std::make_unique<Impl>();
    // These three were allocated by Impl's member initialisers, which cannot report a failure
    // themselves.
    if (!impl->frame || !impl->packet || !impl->held) {
        failure->averror = AVERROR(ENOMEM);
        failure->reason = OpenError::decoderUnavailable;
        return nullptr;
    }
    LocalMediaInput input = openLocalMediaInput(path, {.cancel = std::move(cancel)});
    if (!input) {
        failure->averror = input.averror;
        failure->reason = OpenError::unreadable;
        return nullptr;
    }
    impl->path = path;
    impl->interrupt = std::move(input.interrupt);
    // The input gives up its pointer, so that the context has one owner only.
    impl->format.reset(std::exchange(input.format, nullptr));
    impl->streamIndex = containerStreamIndex(impl->format.get(), videoTrackIndex);
    if (impl->streamIndex < 0) {
        failure->missingStream = true;
        failure->reason = OpenError::noSuchStream;
        return nullptr;
    }
    // Lets the demuxer drop packets of sound and of other video streams early; receive() still
    // checks the index of each packet it gets.
    for (unsigned i = 0; i < impl->format->nb_streams; ++i)
        impl->format->streams[i]->discard = int(i) == impl->streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    impl->stream = impl->format->streams[impl->streamIndex];
    // Refuses an oversized picture before a codec is set up for it. This is only the size the
    // container states: each frame is measured again when its pixels are made.
    if (!frameSizeAllowed(impl->stream->codecpar->width, impl->stream->codecpar->height)) {
        failure->averror = AVERROR(ERANGE);
        failure->reason = OpenError::frameTooLarge;
        return nullptr;
    }

    const AVCodec* decoder = avcodec_find_decoder(impl->stream->codecpar->codec_id);
    if (!decoder) {
        failure->averror = AVERROR_DECODER_NOT_FOUND;
        failure->reason = OpenError::decoderUnavailable;
        return nullptr;
    }
    impl->codec.reset(avcodec_alloc_context3(decoder));
    if (!impl->codec || avcodec_parameters_to_context(impl->codec.get(), impl->stream->codecpar) < 0) {
        failure->averror = AVERROR(ENOMEM);
        failure->reason = OpenError::decoderUnavailable;
        return nullptr;
    }
    // Tells the codec the unit of the packets' timestamps; it has to be set before the codec is
    // opened.
    impl->codec->pkt_timebase = impl->stream->time_base;
    impl->codec->thread_count = std::max(codecThreads, 0);
    impl->codec->thread_type = FF_THREAD_SLICE | FF_THREAD_FRAME;
    if (const int opened = avcodec_open2(impl->codec.get(), decoder, nullptr); opened < 0) {
        failure->averror = opened;
        failure->reason = OpenError::decoderUnavailable;
        return nullptr;
    }
    // The constructor is private, out of reach of std::make_unique.
    return std::unique_ptr<LibavVideoDecoder>(new LibavVideoDecoder(std::move(impl)));
}

std::optional<double> LibavVideoDecoder::durationSeconds() const {
    const AVFormatContext* format = impl_->format.get();
    // A duration guessed from the bit rate (raw streams) is no duration.
    if (format->duration_estimation_method == AVFMT_DURATION_FROM_BITRATE) return std::nullopt;
    // The container counts its duration in microseconds (12500000 is 12.5 s), while a stream uses
    // its own time base.
    if (format->duration != AV_NOPTS_VALUE && format->duration > 0) return double(format->duration) / AV_TIME_BASE;
    const AVStream* stream = impl_->stream;
    if (stream->duration != AV_NOPTS_VALUE && stream->duration > 0)
        return double(stream->duration) * av_q2d(stream->time_base);
    return std::nullopt;
}

double LibavVideoDecoder::frameRate() const { return impl_->frameRate(); }

// Only looks in the index: neither the read position nor the codec changes. The time is turned
// back into container units and rounded down, so 1.5 s with a base of 1/90000 and no start offset
// searches for 135000.
std::optional<double> LibavVideoDecoder::keyframeTimeAtOrBefore(double seconds) const {
    AVStream* stream = impl_->stream;
    const double timeBase = av_q2d(stream->time_base);
    const auto timestamp = int64_t(std::floor((std::max(0.0, seconds) + impl_->streamStartSeconds()) / timeBase));
    const int index = av_index_search_timestamp(stream, timestamp, AVSEEK_FLAG_BACKWARD);
    if (index < 0) return std::nullopt;
    const AVIndexEntry* entry = avformat_index_get_entry(stream, index);
    if (!entry) return std::nullopt;
    return double(entry->timestamp) * timeBase - impl_->streamStartSeconds();
}

bool LibavVideoDecoder::seekToKeyframeBefore(double seconds) {
    const double target = std::max(0.0, seconds) + impl_->streamStartSeconds();
    const auto timestamp = int64_t(std::floor(target / av_q2d(impl_->stream->time_base)));
    // A refused seek returns before anything is flushed, so decoding can carry on from the old
    // place.
    if (av_seek_frame(impl_->format.get(), impl_->streamIndex, timestamp, AVSEEK_FLAG_BACKWARD) < 0) return false;
    // The codec still holds pictures and references from the old place. Flushing also lets it take
    // packets again after it was drained at the end.
    avcodec_flush_buffers(impl_->codec.get());
    // The parked picture belongs to the old position and would otherwise come out first after the
    // seek.
    av_frame_unref(impl_->held.get());
    impl_->heldTimeSeconds.reset();
    impl_->inputEnded = false;
    impl_->failed = false;
    return true;
}

// A picture that cannot be converted also ends in none, so with `convert` on, none does not prove
// that the stream is over.
std::optional<LibavVideoDecoder::Frame> LibavVideoDecoder::nextFrame(bool convert) {
    Frame result;
    if (impl_->heldTimeSeconds) {
        // av_frame_move_ref() expects an empty destination: without the unref the old picture's
        // buffers would leak.
        av_frame_unref(impl_->frame.get());
        av_frame_move_ref(impl_->frame.get(), impl_->held.get());
        result.timeSeconds = *impl_->heldTimeSeconds;
        impl_->heldTimeSeconds.reset();
    } else {
        if (!impl_->receive()) return std::nullopt;
        result.timeSeconds = impl_->frameTimeSeconds(impl_->frame.get());
    }
    result.durationSeconds = 1.0 / impl_->frameRate();
    result.timed = impl_->lastFrameTimed;
    if (convert) {
        result.pixels = impl_->picture(impl_->frame.get());
        if (result.pixels.isNull()) return std::nullopt;
    }
    return result;
}

// Works because `frame` keeps its picture until the next decode. The result is null when the
// conversion fails.
BgraFrameBuffer LibavVideoDecoder::convertLastFrame() { return impl_->picture(impl_->frame.get()); }

void LibavVideoDecoder::setKeepsDecodedPlanes(bool keep) { impl_->keepPlanes = keep; }

void LibavVideoDecoder::setSkipsNonReferenceFrames(bool skip) {
    impl_->codec->skip_frame = skip ? AVDISCARD_NONREF : AVDISCARD_DEFAULT;
}

std::optional<LibavVideoDecoder::Frame> LibavVideoDecoder::frameShownAt(double startSeconds, double windowSeconds) {
    // The order of the arguments matters: std::max returns the first unless it is smaller, so a
    // NaN start becomes 0 as a negative one does.
    const double start = std::max(0.0, startSeconds);
    // Raw streams (no stated duration) seek unreliably: they are read from where they stand.
    if (start > 0 && durationSeconds()) seekToKeyframeBefore(start);
    return decodeToFrameShownAt(start, windowSeconds);
}

// Keeps the latest picture at or before the start as the candidate until one beyond it turns up,
// and converts only the picture returned. With pictures at 0, 0.04 and 0.08 and a start of 0.05,
// the first two become the candidate in turn, 0.08 is parked and 0.04 is returned.
std::optional<LibavVideoDecoder::Frame> LibavVideoDecoder::decodeToFrameShownAt(double startSeconds, double windowSeconds) {
    const double start = std::max(0.0, startSeconds);
    std::unique_ptr<AVFrame, FrameFreer> candidate(av_frame_alloc());
    std::optional<Frame> candidateFrame;
    while (auto next = nextFrame(false)) {
        // The tolerance keeps a picture that rounding put at 1.00004 from being missed when 1.0 is
        // asked for.
        if (next->timeSeconds <= start + kDecoderTimeTolerance) {
            av_frame_unref(candidate.get());
            av_frame_move_ref(candidate.get(), impl_->frame.get());
            candidateFrame = next;
            continue;
        }
        if (candidateFrame) {
            // `held` is empty here: had it carried a picture, nextFrame() would have taken that
            // one out first.
            av_frame_move_ref(impl_->held.get(), impl_->frame.get());
            impl_->heldTimeSeconds = next->timeSeconds;
            break;
        }
        // No picture lies at or before the start, so the first later one serves if it falls within
        // the window: with start 0 and window 0.5, one at 0.2 is shown and one at 0.5 is not.
        if (next->timeSeconds >= start + windowSeconds) return std::nullopt;
        next->pixels = convertLastFrame();
        if (next->pixels.isNull()) return std::nullopt;
        return next;
    }
    if (!candidateFrame) return std::nullopt;
    // At the end of the stream the last frame is shown only until its own end.
    if (candidateFrame->timeSeconds + candidateFrame->durationSeconds <= start - kDecoderTimeTolerance) return std::nullopt;
    // The chosen picture was moved into `candidate`, so convertLastFrame(), which reads `frame`,
    // would not find it.
    candidateFrame->pixels = impl_->picture(candidate.get());
    if (candidateFrame->pixels.isNull()) return std::nullopt;
    return candidateFrame;
}

}  // namespace kestrovan
