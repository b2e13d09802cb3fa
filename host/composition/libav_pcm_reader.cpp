// The FFmpeg reader behind AudioPcmProvider: the first audio stream of a file, decoded from a start
// time and converted to interleaved float stereo at the output's rate.

#include "host/composition/audio_pcm_provider.h"

#include "host/native/local_media_input.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <QFile>

#include <cmath>
#include <utility>

namespace kestrovan {
namespace {

QString averrorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// Pulls audio through one chain: packets from the demuxer, frames from the decoder, float samples
// from the resampler. open must have returned ready before nextBlock is called, since the decoding
// steps use the codec, packet and frame without checking them.
class LibavPcmReader : public PcmReader {
public:
    // These free functions accept null pointers, so a reader whose open stopped halfway is
    // released the same way as a complete one.
    ~LibavPcmReader() override {
        swr_free(&resampler_);
        av_frame_free(&frame_);
        av_packet_free(&packet_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
    }

    PcmReaderOpening open(const QString& path, int64_t startUs, double sampleRate) {
        PcmReaderOpening result;
        LocalMediaInput input = openLocalMediaInput(path);
        if (!input) return failed(PcmReaderOpening::Status::openFailed, averrorText(input.averror));
        interrupt_ = std::move(input.interrupt);
        // Leaves null behind in input, so the context has one owner and is closed by this reader's
        // destructor.
        format_ = std::exchange(input.format, nullptr);
        int code = 0;
        streamIndex_ = av_find_best_stream(format_, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
        // A file without audio gets its own status and no error text, which lets the caller tell
        // it from a file that failed to open.
        if (streamIndex_ < 0) {
            result.status = PcmReaderOpening::Status::noAudioTrack;
            return result;
        }
        AVStream* stream = format_->streams[streamIndex_];
        const AVCodec* decoder = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!decoder) return failed(PcmReaderOpening::Status::openFailed, QStringLiteral("no decoder for the audio stream"));
        codec_ = avcodec_alloc_context3(decoder);
        if (!codec_ || avcodec_parameters_to_context(codec_, stream->codecpar) < 0)
            return failed(PcmReaderOpening::Status::openFailed, QStringLiteral("cannot set up the audio decoder"));
        // Gives the decoder the unit of the packet timestamps, which it needs to adjust frame
        // times when it trims samples.
        codec_->pkt_timebase = stream->time_base;
        code = avcodec_open2(codec_, decoder, nullptr);
        if (code < 0) return failed(PcmReaderOpening::Status::openFailed, averrorText(code));
        packet_ = av_packet_alloc();
        frame_ = av_frame_alloc();
        // The resampler takes a whole number of hertz, so 44,099.6 becomes 44,100.
        outputRate_ = int(std::lround(sampleRate));
        timeBase_ = av_q2d(stream->time_base);
        startSeconds_ = double(startUs) / 1e6;
        if (startUs > 0) {
            // Converts seconds to stream ticks: 1.5 s in a time base of 1/48000 is about tick
            // 72,000. Truncation can only move the target earlier, and convert drops the surplus.
            const int64_t target = int64_t(startSeconds_ / timeBase_);
            code = av_seek_frame(format_, streamIndex_, target, AVSEEK_FLAG_BACKWARD);
            // The second attempt also accepts positions that are not keyframes, for streams where
            // the first finds no entry point.
            if (code < 0) code = av_seek_frame(format_, streamIndex_, target, AVSEEK_FLAG_BACKWARD | AVSEEK_FLAG_ANY);
            if (code < 0) return failed(PcmReaderOpening::Status::startFailed, averrorText(code));
        }
        result.status = PcmReaderOpening::Status::ready;
        return result;
    }

    // An empty block does not mean the end: a frame may lie wholly before the start time or yield
    // no samples yet. The loop passes over these, so a returned block holds at least one stereo
    // pair.
    std::optional<std::vector<float>> nextBlock() override {
        for (;;) {
            if (!decodedFrame()) return std::nullopt;
            std::vector<float> block = convert();
            if (!block.empty()) return block;
        }
    }

private:
    static PcmReaderOpening failed(PcmReaderOpening::Status status, QString error) {
        PcmReaderOpening result;
        result.status = status;
        result.error = std::move(error);
        return result;
    }

    bool decodedFrame() {
        for (;;) {
            // The decoder is asked before the file is read, because one packet can hold several
            // frames; EAGAIN means that it needs more input.
            const int received = avcodec_receive_frame(codec_, frame_);
            if (received == 0) return true;
            // Once draining has begun, ended_ keeps the loop from reading the file again. Frames
            // still held by the decoder were already returned by the test above, one per call.
            if (received == AVERROR_EOF || ended_) return false;
            if (received != AVERROR(EAGAIN)) return false;
            const int read = av_read_frame(format_, packet_);
            if (read < 0) {
                avcodec_send_packet(codec_, nullptr);  // drain what the decoder holds
                ended_ = true;
                const int last = avcodec_receive_frame(codec_, frame_);
                return last == 0;
            }
            if (packet_->stream_index == streamIndex_) avcodec_send_packet(codec_, packet_);
            // Packets of other streams own a buffer too, so the release is done whether or not the
            // packet was sent.
            av_packet_unref(packet_);
        }
    }

    bool setUpResampler() {
        const int channels = frame_->ch_layout.nb_channels;
        mono_ = channels <= 1;
        AVChannelLayout in{};
        // The resampler needs a definite channel layout. When the frame gives only a count, the
        // default for that count is used, such as stereo for 2; a count of zero or less is treated
        // as mono.
        if (frame_->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC || channels <= 0)
            av_channel_layout_default(&in, channels <= 0 ? 1 : channels);
        else
            av_channel_layout_copy(&in, &frame_->ch_layout);
        AVChannelLayout out{};
        // Mono stays mono through the resampler and is doubled in convert, so both sides carry the
        // same sample without the resampler's own upmix gain.
        av_channel_layout_default(&out, mono_ ? 1 : 2);
        const int made = swr_alloc_set_opts2(&resampler_, &out, AV_SAMPLE_FMT_FLT, outputRate_, &in,
                                             AVSampleFormat(frame_->format), frame_->sample_rate, 0, nullptr);
        // The resampler keeps its own copies of the layouts, so these are released whether or not
        // the allocation succeeded.
        av_channel_layout_uninit(&in);
        av_channel_layout_uninit(&out);
        return made >= 0 && swr_init(resampler_) >= 0;
    }

    // Builds the resampler from the first frame, because the sample format, rate and layout are
    // read from decoded data. An empty result covers both a failure and a frame with nothing to
    // deliver.
    std::vector<float> convert() {
        if (!resampler_) {
            if (!setUpResampler()) return {};
            // The first decoded frame after the seek may start before the requested time: its frames
            // before that time are dropped once converted.
            if (frame_->pts != AV_NOPTS_VALUE) {
                const double frameStart = double(frame_->pts) * timeBase_;
                const double lead = startSeconds_ - frameStart;
                // The count is in output frames, as the skipping happens after conversion: a start
                // of 1.00 s and a first frame at 0.98 s give 0.02 * 48,000 = 960.
                if (lead > 0) skipFrames_ = int64_t(std::llround(lead * outputRate_));
            }
        }
        // An upper bound that includes samples buffered inside the resampler. The real count is
        // the result of swr_convert, so the code below goes by produced and not by the size of the
        // buffer.
        const int capacity = swr_get_out_samples(resampler_, frame_->nb_samples);
        if (capacity <= 0) return {};
        const int channels = mono_ ? 1 : 2;
        std::vector<float> converted(size_t(capacity) * channels);
        // One plane is enough because the output format is packed; the input may be planar, hence
        // extended_data with a pointer per channel.
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(converted.data())};
        const int produced = swr_convert(resampler_, outPlanes, capacity, const_cast<const uint8_t**>(frame_->extended_data),
                                         frame_->nb_samples);
        if (produced <= 0) return {};
        // The skip can span several blocks: with 960 to drop and 500 produced, this block comes
        // out empty and 460 remain for the next.
        int64_t first = std::min<int64_t>(skipFrames_, produced);
        skipFrames_ -= first;
        std::vector<float> block;
        block.reserve(size_t(produced - first) * 2);
        for (int64_t i = first; i < produced; ++i) {
            if (mono_) {
                block.push_back(converted[size_t(i)]);
                block.push_back(converted[size_t(i)]);
            } else {
                block.push_back(converted[size_t(i) * 2]);
                block.push_back(converted[size_t(i) * 2 + 1]);
            }
        }
        return block;
    }

    std::unique_ptr<MediaReadInterrupt> interrupt_;  // outlives format_: the destructor closes that first
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwrContext* resampler_ = nullptr;
    int streamIndex_ = -1;
    int outputRate_ = 48'000;
    double timeBase_ = 0;
    double startSeconds_ = 0;
    int64_t skipFrames_ = 0;
    bool mono_ = false;
    bool ended_ = false;
};

}  // namespace

PcmReaderOpener libavPcmReaderOpener(const QString& filePath) {
    // Each call opens the file anew with a reader of its own, and the path is captured by value,
    // so the opener can outlive the caller's string.
    return [filePath](int64_t startUs, double sampleRate) {
        auto reader = std::make_unique<LibavPcmReader>();
        PcmReaderOpening opening = reader->open(filePath, startUs, sampleRate);
        // For any other status the reader is destroyed on return, which closes whatever open had
        // already acquired.
        if (opening.status == PcmReaderOpening::Status::ready) opening.reader = std::move(reader);
        return opening;
    };
}

}  // namespace kestrovan
