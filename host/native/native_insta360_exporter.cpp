#include "host/native/native_insta360_exporter.h"

#include "app/util/usable_cores.h"
#include "host/native/equirectangular_reframe_renderer.h"
#include "host/native/fisheye_reframe_renderer.h"
#include "host/native/gopro_max_eac_reframe_renderer.h"
#include "host/native/lens_frame_reader.h"
#include "host/native/native_export_failure.h"
#include "host/native/serial_work_queue.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <QElapsedTimer>
#include <QFile>

#include <algorithm>
#include <array>
#include <cmath>
#include <deque>
#include <filesystem>
#include <future>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

namespace kestrovan {
namespace {

using Error = NativeInsta360ExportError;

// A few frames of each stage in flight: enough that no stage waits on another's passing hiccup, few
// enough that memory stays flat over any length (a 2880 × 2880 lens frame is 12 MB).
constexpr int kLensFramesAhead = 3;
constexpr int kReframesInFlight = 2;
constexpr int kEncoderFrames = 4;  // two being reframed, two with the encoder

void check(int status) {
    if (status < 0) throw NativeExportFailure::fromAverror(status);
}

// One H.264 stream in an MP4 file: the reframe writes yuv420p straight into the encoder's frame,
// packets go into the muxer.
class H264FileWriter {
public:
    explicit H264FileWriter(QString path) : path_(std::move(path)) {}

    void start(int width, int height, int fps, int64_t bitRate) {
        const QByteArray encoded = QFile::encodeName(path_);
        AVFormatContext* format = nullptr;
        check(avformat_alloc_output_context2(&format, nullptr, "mp4", encoded.constData()));
        format_.reset(format);

        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) codec = avcodec_find_encoder(AV_CODEC_ID_H264);
        if (!codec) throw NativeExportFailure(Error::writerInputUnavailable);
        stream_ = avformat_new_stream(format_.get(), nullptr);
        codec_.reset(avcodec_alloc_context3(codec));
        if (!stream_ || !codec_) throw NativeExportFailure(Error::writerInputUnavailable);

        AVCodecContext* context = codec_.get();
        context->width = width;
        context->height = height;
        context->pix_fmt = AV_PIX_FMT_YUV420P;
        context->time_base = AVRational{1, fps};
        context->framerate = AVRational{fps, 1};
        context->bit_rate = bitRate;
        context->color_range = AVCOL_RANGE_MPEG;
        context->colorspace = AVCOL_SPC_SMPTE170M;
        context->color_primaries = AVCOL_PRI_SMPTE170M;
        context->color_trc = AVCOL_TRC_SMPTE170M;
        // One encoder thread per core the process may use: x264's own count (one and a half per core of
        // the machine) crowds out the reframe, which runs beside it on the same cores.
        context->thread_count = usableCoreCount();
        if (format_->oformat->flags & AVFMT_GLOBALHEADER) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        // An intermediate file that the composite encode encodes again, at a bit rate where the faster
        // preset's coarser search costs no visible quality: speed over size. It keeps the High profile's
        // tools (CABAC, 8 × 8 transforms), and without look-ahead a frame leaves the encoder sooner.
        // No B-frames: at this rate they buy little (1.4 dB on a clean picture already past 55 dB,
        // nothing on a noisy one) for a quarter to two fifths of the encoder's time, and a P-only
        // stream is cheaper for the composite encode to decode again.
        av_opt_set(context->priv_data, "preset", "superfast", 0);
        av_opt_set(context->priv_data, "profile", "high", 0);
        av_opt_set(context->priv_data, "x264-params", "log=1:bframes=0", 0);  // log: warnings and errors only
        if (avcodec_open2(context, codec, nullptr) < 0) throw NativeExportFailure(Error::writerStartFailed);
        check(avcodec_parameters_from_context(stream_->codecpar, context));
        stream_->time_base = context->time_base;
        stream_->avg_frame_rate = context->framerate;

        if (const int opened = avio_open(&format_->pb, encoded.constData(), AVIO_FLAG_WRITE); opened < 0) {
            throw NativeExportFailure::fromAverror(opened, path_);
        }
        opened_ = true;
        check(avformat_write_header(format_.get(), nullptr));

        packet_.reset(av_packet_alloc());
        if (!packet_) throw NativeExportFailure::fromAverror(AVERROR(ENOMEM));
        for (auto& frame : frames_) {
            frame.reset(av_frame_alloc());
            if (!frame) throw NativeExportFailure::fromAverror(AVERROR(ENOMEM));
            frame->format = AV_PIX_FMT_YUV420P;
            frame->width = width;
            frame->height = height;
            check(av_frame_get_buffer(frame.get(), 0));
        }
    }

    ~H264FileWriter() {
        if (opened_) avio_closep(&format_->pb);
    }

    // The planes of frame `index` to fill (BT.601 limited range, as the stream states). Frames take
    // the slots in turn: a slot may be filled while the others are being appended, never before the
    // append of the frame that last used it has returned.
    Yuv420Target frameToFill(int64_t index) {
        AVFrame* frame = frames_[size_t(index % kEncoderFrames)].get();
        if (const int status = av_frame_make_writable(frame); status < 0) throw NativeExportFailure(Error::appendFailed, status);
        return {frame->data[0], frame->data[1], frame->data[2], frame->linesize[0], frame->linesize[1], frame->width,
                frame->height};
    }

    // Encodes frame `index`, filled since frameToFill(index). Appends run one at a time, in order.
    void appendFilled(int64_t index) {
        AVFrame* frame = frames_[size_t(index % kEncoderFrames)].get();
        frame->pts = index;
        send(frame, Error::appendFailed);
    }

    void finish() {
        send(nullptr, Error::writerFinishFailed);
        check(av_write_trailer(format_.get()));
        opened_ = false;
        if (avio_closep(&format_->pb) < 0) throw NativeExportFailure(Error::writerFinishFailed);
    }

    // Closes the file and removes it: a failed or canceled export leaves no partial output.
    void abandon() noexcept {
        if (opened_) avio_closep(&format_->pb);
        opened_ = false;
        std::error_code ignored;
        std::filesystem::remove(std::filesystem::path(QFile::encodeName(path_).toStdString()), ignored);
    }

private:
    void send(const AVFrame* frame, Error ownCase) {
        const int sent = avcodec_send_frame(codec_.get(), frame);
        if (sent < 0) throw NativeExportFailure(ownCase, sent);
        for (;;) {
            const int received = avcodec_receive_packet(codec_.get(), packet_.get());
            if (received == AVERROR(EAGAIN) || received == AVERROR_EOF) return;
            if (received < 0) throw NativeExportFailure(ownCase, received);
            av_packet_rescale_ts(packet_.get(), codec_->time_base, stream_->time_base);
            packet_->stream_index = stream_->index;
            check(av_interleaved_write_frame(format_.get(), packet_.get()));
        }
    }

    struct FormatFreer {
        void operator()(AVFormatContext* context) const { avformat_free_context(context); }
    };
    struct CodecFreer {
        void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
    };
    struct FrameFreer {
        void operator()(AVFrame* frame) const { av_frame_free(&frame); }
    };
    struct PacketFreer {
        void operator()(AVPacket* packet) const { av_packet_free(&packet); }
    };

    QString path_;
    std::unique_ptr<AVFormatContext, FormatFreer> format_;
    std::unique_ptr<AVCodecContext, CodecFreer> codec_;
    // The reframes fill theirs while the encoder takes the others.
    std::array<std::unique_ptr<AVFrame, FrameFreer>, kEncoderFrames> frames_;
    std::unique_ptr<AVPacket, PacketFreer> packet_;
    AVStream* stream_ = nullptr;
    bool opened_ = false;
};

// The renderer of the source kind, kept for the whole export.
class KindRenderer {
public:
    explicit KindRenderer(NativeSphericalSourceKind kind) : kind_(kind) {}

    bool render(const BgraFrameBuffer& front, const BgraFrameBuffer& back, const Yuv420Target& destination,
                const SphericalViewportPayload& viewport, const FisheyeCalibrationPayload& calibration) {
        switch (kind_) {
        case NativeSphericalSourceKind::stitchedEquirectangular: return equirect_.render(front, destination, viewport);
        case NativeSphericalSourceKind::goProMaxRaw: return gopro_.render(front, back, destination, viewport);
        case NativeSphericalSourceKind::dualFisheye: return fisheye_.render(front, back, destination, viewport, calibration);
        }
        return false;
    }

private:
    NativeSphericalSourceKind kind_;
    FisheyeReframeRenderer fisheye_;
    EquirectangularReframeRenderer equirect_;
    GoProMaxEacReframeRenderer gopro_;
};

// A lens frame as read for one output time, with the local time of the lens's last frame once its
// stream has ended.
struct LensRead {
    BgraFrameBuffer frame;
    std::optional<double> endedAtMs;
};

// One lens read on a thread of its own, a few output frames ahead of the reframe, so that the two
// lenses decode beside each other and beside the reframe and encode of earlier frames.
class LensReadAhead {
public:
    LensReadAhead(LensFrameReader& reader, std::string threadName) : reader_(reader), queue_(std::move(threadName)) {}

    // Asks for the frame at `localTimeMs`; times never go back.
    void request(double localTimeMs) {
        pending_.push_back(queue_.submit([this, localTimeMs] {
            BgraFrameBuffer frame = reader_.frame(localTimeMs);
            return LensRead{std::move(frame), reader_.endedAtMs()};
        }));
    }

    // The oldest frame asked for and not yet taken, waiting for its read.
    LensRead take() {
        std::future<LensRead> read = std::move(pending_.front());
        pending_.pop_front();
        return read.get();
    }

private:
    LensFrameReader& reader_;
    std::deque<std::future<LensRead>> pending_;
    SerialWorkQueue queue_;  // last: its thread stops before the rest goes
};

// One of the reframes in flight: a renderer of its own, driven from a thread of its own.
struct ReframeLane {
    ReframeLane(NativeSphericalSourceKind kind, std::string threadName) : renderer(kind), queue(std::move(threadName)) {}

    KindRenderer renderer;
    double seconds = 0;  // time spent reframing, read once every frame is appended
    SerialWorkQueue queue;  // last: its thread stops before the renderer goes
};

// Two lenses recorded together end together; one that ends while the other goes on would leave its
// half of the picture frozen on its last frame.
void requireLensesGoOnTogether(const LensRead& front, const LensRead& back, double localTimeMs,
                               const NativeInsta360ExportRequest& request) {
    // A frame or two apart is how two streams of one recording may end.
    const double toleranceMs = std::max(100.0, 3000.0 / double(request.fps));
    const auto endsEarly = [&](const LensRead& lens, const LensRead& other) {
        if (!lens.endedAtMs || localTimeMs - *lens.endedAtMs <= toleranceMs) return false;
        return !other.endedAtMs || *other.endedAtMs - *lens.endedAtMs > toleranceMs;
    };
    const bool frontShort = endsEarly(front, back);
    if (!frontShort && !endsEarly(back, front)) return;
    const double endedAtMs = *(frontShort ? front : back).endedAtMs;
    const auto seconds = [](double ms) { return QString::number(std::max(0.0, ms) / 1000, 'f', 1); };
    throw NativeExportFailure(
        QStringLiteral("The %1 lens video of this clip ends after %2 s, but the clip runs %3 s. Its file may be incomplete: "
                       "copy the recording from the camera again, then export.")
            .arg(frontShort ? QStringLiteral("front") : QStringLiteral("back"), seconds(endedAtMs), seconds(request.durationMs)),
        std::nullopt);
}

void removeExistingOutput(const QString& path) {
    const std::filesystem::path file(QFile::encodeName(path).toStdString());
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::symlink_status(file, error);
    if (error || !std::filesystem::exists(status)) return;
    std::filesystem::remove(file, error);
    if (error) throw NativeExportFailure::fromErrno(error.value(), path);
}

// Requests outside what the writer can take: odd sizes (4:2:0 needs even ones), a frame count past
// 64 bits, a rate past the 32-bit time base, a bit rate past 64 bits.
void requireWritableRequest(const NativeInsta360ExportRequest& request, double rawFrames) {
    const int64_t w = request.width, h = request.height;
    const bool sizeFits = w >= 2 && h >= 2 && w <= std::numeric_limits<int>::max() && h <= std::numeric_limits<int>::max() &&
                          w <= std::numeric_limits<int64_t>::max() / 12 / h;
    const bool even = w % 2 == 0 && h % 2 == 0;
    const bool fpsFits = request.fps >= 1 && request.fps <= std::numeric_limits<int32_t>::max();
    const bool framesFit = std::isfinite(rawFrames) && rawFrames < 9.2e18;
    if (!sizeFits || !even || !fpsFits || !framesFit) throw NativeExportFailure(Error::writerStartFailed);
}

}  // namespace

double nativeExportRawFrames(double durationMs, int64_t fps) { return std::ceil(durationMs / 1000 * double(fps)); }

int64_t nativeExportProgressStride(double rawFrames, int64_t frameCount) {
    if (rawFrames < 120) return 1;
    if (rawFrames < 3600) return std::max<int64_t>(1, frameCount / 120);
    return 30;
}

int64_t nativeExportBitRate(int64_t width, int64_t height) { return std::max<int64_t>(20'000'000, width * height * 12); }

void NativeInsta360Exporter::exportVideo(const NativeInsta360ExportRequest& request, const Progress& onProgress,
                                         const std::atomic<bool>* stop, NativeExportTimings* timings) {
    removeExistingOutput(request.outputPath);
    const double rawFrames = nativeExportRawFrames(request.durationMs, request.fps);
    requireWritableRequest(request, rawFrames);
    const int64_t frameCount = std::max<int64_t>(1, int64_t(rawFrames));
    const auto stopped = [stop] { return stop && stop->load(std::memory_order_relaxed); };
    if (stopped()) throw NativeExportFailure(Error::canceled);

    LensFrameReader front(request.sourcePath, 0, request.sourceInMs);
    std::unique_ptr<LensFrameReader> back;
    if (request.sourceKind != NativeSphericalSourceKind::stitchedEquirectangular) {
        if (request.pairedLensPath) {
            back = std::make_unique<LensFrameReader>(*request.pairedLensPath, 0, request.sourceInMs);
        } else {
            try {
                back = std::make_unique<LensFrameReader>(request.sourcePath, 1, request.sourceInMs);
            } catch (const NativeExportFailure&) {
                // A recording without a second stream is rendered from its front lens alone.
            }
        }
    }

    const int width = int(request.width), height = int(request.height), fps = int(request.fps);
    H264FileWriter writer(request.outputPath);
    // Each lens keeps its own timings on its own thread; they are added up once every read is done.
    LensReadTimings frontTimings, backTimings;
    if (timings) {
        front.setTimings(&frontTimings);
        if (back) back->setTimings(&backTimings);
    }
    try {
        writer.start(width, height, fps, nativeExportBitRate(request.width, request.height));
        const int64_t stride = nativeExportProgressStride(rawFrames, frameCount);
        const double lastLocalMs = std::max(0.0, request.durationMs - 0.001);
        const double frameStepMs = 1000.0 / double(fps);
        const SphericalViewportPayload neutral;
        const std::vector<SphericalViewportPayload>& samples = request.viewportSamples;

        // The stages run side by side, each in its own order, so the file is the same as one made
        // step by step: each lens decodes a few frames ahead on a thread of its own, two reframes run
        // at once on threads of their own (taking frames in turn, so that one's last rows overlap the
        // other's), and the encoder appends the reframed frames in order on another. This thread hands
        // the frames on. The stages end with this block, before the writer is abandoned on a failure.
        double encodeSeconds = 0;
        std::deque<std::future<void>> appends;  // appended or waiting to be, oldest first
        SerialWorkQueue encoder("export encode");
        std::array<std::unique_ptr<ReframeLane>, kReframesInFlight> lanes;
        for (size_t n = 0; n < lanes.size(); ++n) {
            lanes[n] = std::make_unique<ReframeLane>(request.sourceKind, "export reframe" + std::to_string(n));
        }
        LensReadAhead frontReads(front, "export front");
        std::optional<LensReadAhead> backReads;
        if (back) backReads.emplace(*back, "export back");
        int64_t requested = 0;
        const auto requestReadsUpTo = [&](int64_t end) {
            for (; requested < std::min(end, frameCount); ++requested) {
                const double t = std::min(lastLocalMs, double(requested) * frameStepMs);
                frontReads.request(t);
                if (backReads) backReads->request(t);
            }
        };
        requestReadsUpTo(kLensFramesAhead);
        QElapsedTimer clock;
        for (int64_t i = 0; i < frameCount; ++i) {
            if (stopped()) throw NativeExportFailure(Error::canceled);
            clock.start();
            LensRead frontRead = frontReads.take();
            LensRead backRead = backReads ? backReads->take() : LensRead{};
            requestReadsUpTo(i + 1 + kLensFramesAhead);
            if (frontRead.frame.isNull()) throw NativeExportFailure(Error::missingFrontFrame);
            if (backReads) requireLensesGoOnTogether(frontRead, backRead, std::min(lastLocalMs, double(i) * frameStepMs), request);
            BgraFrameBuffer frontFrame = std::move(frontRead.frame);
            BgraFrameBuffer backFrame = std::move(backRead.frame);
            const SphericalViewportPayload viewport =
                samples.empty() ? neutral : samples[size_t(std::min<int64_t>(i, int64_t(samples.size()) - 1))];
            const qint64 readNs = clock.nsecsElapsed();
            // Frame i's encoder frame is free once the append of frame i - kEncoderFrames is done.
            while (appends.size() >= size_t(kEncoderFrames)) {
                appends.front().get();
                appends.pop_front();
            }
            if (timings) {
                timings->lensWaitSeconds += double(readNs) / 1e9;
                timings->encoderWaitSeconds += double(clock.nsecsElapsed() - readNs) / 1e9;
            }
            ReframeLane& lane = *lanes[size_t(i % kReframesInFlight)];
            std::shared_future<void> reframing =
                lane.queue
                    .submit([&lane, &writer, &request, frontFrame = std::move(frontFrame), backFrame = std::move(backFrame),
                             viewport, i] {
                        QElapsedTimer reframeClock;
                        reframeClock.start();
                        if (!lane.renderer.render(frontFrame, backFrame, writer.frameToFill(i), viewport, request.calibration)) {
                            throw NativeExportFailure(Error::renderFailed);
                        }
                        lane.seconds += double(reframeClock.nsecsElapsed()) / 1e9;
                    })
                    .share();
            appends.push_back(encoder.submit([&writer, &encodeSeconds, reframing, i] {
                reframing.get();
                QElapsedTimer encodeClock;
                encodeClock.start();
                writer.appendFilled(i);
                encodeSeconds += double(encodeClock.nsecsElapsed()) / 1e9;
            }));
            const int64_t n = i + 1;
            if (onProgress && (i == 0 || n == frameCount || n % stride == 0)) onProgress(double(n) / double(frameCount));
        }
        for (; !appends.empty(); appends.pop_front()) appends.front().get();
        if (timings) {
            for (const auto& lane : lanes) timings->reframeSeconds += lane->seconds;
            timings->encodeSeconds += encodeSeconds;
            for (const LensReadTimings* lens : {&frontTimings, &backTimings}) {
                timings->reads.decodeSeconds += lens->decodeSeconds;
                timings->reads.convertSeconds += lens->convertSeconds;
            }
        }
        if (stopped()) throw NativeExportFailure(Error::canceled);
        clock.start();
        writer.finish();
        if (timings) timings->encodeSeconds += double(clock.nsecsElapsed()) / 1e9;
    } catch (...) {
        writer.abandon();
        throw;
    }
    if (onProgress) onProgress(1.0);
}

}  // namespace kestrovan
