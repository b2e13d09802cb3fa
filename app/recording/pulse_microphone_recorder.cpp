#include "app/recording/pulse_microphone_recorder.h"

#include <QElapsedTimer>

#include <pulse/error.h>
#include <pulse/pulseaudio.h>
#include <pulse/simple.h>

#include <atomic>
#include <thread>

namespace kestrovan {

namespace {

constexpr int kPulseRate = 48000;
// 50 ms of 16-bit mono: one level reading per read.
constexpr int kPulseChunkBytes = kPulseRate / 20 * 2;
constexpr int kPulseListTimeoutMs = 1500;

struct PulseListing {
    QList<AudioInputDevice> devices;
    QByteArray defaultSource;
};

// The server's inputs over a connection of its own, or none when no server answers.
std::optional<QList<AudioInputDevice>> pulseListSources() {
    pa_mainloop* loop = pa_mainloop_new();
    if (!loop) return std::nullopt;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Kestrovan");
    std::optional<QList<AudioInputDevice>> result;
    if (context && pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        PulseListing listing;
        pa_operation* sources = nullptr;
        pa_operation* server = nullptr;
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < kPulseListTimeoutMs) {
            const pa_context_state_t state = pa_context_get_state(context);
            if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) break;
            if (state == PA_CONTEXT_READY && !sources) {
                server = pa_context_get_server_info(
                    context,
                    [](pa_context*, const pa_server_info* info, void* data) {
                        if (info && info->default_source_name)
                            static_cast<PulseListing*>(data)->defaultSource = info->default_source_name;
                    },
                    &listing);
                sources = pa_context_get_source_info_list(
                    context,
                    [](pa_context*, const pa_source_info* info, int eol, void* data) {
                        // A monitor of an output is the computer's own sound, not a microphone.
                        if (eol || !info || info->monitor_of_sink != PA_INVALID_INDEX) return;
                        static_cast<PulseListing*>(data)->devices.append(
                            {QString::fromUtf8(info->name), QString::fromUtf8(info->description ? info->description : "")});
                    },
                    &listing);
                if (!sources || !server) break;
            }
            if (sources && server && pa_operation_get_state(sources) != PA_OPERATION_RUNNING &&
                pa_operation_get_state(server) != PA_OPERATION_RUNNING) {
                const QString defaultId = QString::fromUtf8(listing.defaultSource);
                for (qsizetype i = 0; i < listing.devices.size(); ++i)
                    if (listing.devices[i].id == defaultId) listing.devices.move(i, 0);
                result = listing.devices;
                break;
            }
            if (pa_mainloop_prepare(loop, 50000) < 0 || pa_mainloop_poll(loop) < 0 || pa_mainloop_dispatch(loop) < 0) break;
        }
        if (sources) pa_operation_unref(sources);
        if (server) pa_operation_unref(server);
        pa_context_disconnect(context);
    }
    if (context) pa_context_unref(context);
    pa_mainloop_free(loop);
    return result;
}

}  // namespace

// One recording stream and the thread that reads it. Its chunks and its failure reach the UI thread
// through the receiver's event queue.
class PulseRecordingStream {
public:
    struct Opened {
        std::shared_ptr<PulseRecordingStream> stream;
        QString error;
    };

    // Blocks until the stream records or is refused.
    static Opened open(const std::optional<QString>& deviceId) {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kPulseRate, 1};
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = kPulseChunkBytes;
        const QByteArray device = deviceId && !deviceId->isEmpty() ? deviceId->toUtf8() : QByteArray();
        int error = 0;
        pa_simple* simple = pa_simple_new(nullptr, "Kestrovan", PA_STREAM_RECORD, device.isEmpty() ? nullptr : device.constData(),
                                          "Voice-over", &spec, nullptr, &attr, &error);
        if (!simple) return {nullptr, QString::fromUtf8(pa_strerror(error))};
        auto stream = std::shared_ptr<PulseRecordingStream>(new PulseRecordingStream(simple));
        return {stream, {}};
    }

    ~PulseRecordingStream() {
        stopping_ = true;
        if (reader_.joinable()) reader_.join();
        pa_simple_free(simple_);
    }

    void run(QObject* receiver, std::function<void(QByteArray)> onChunk, std::function<void(QString)> onFailure) {
        reader_ = std::thread([this, receiver, onChunk = std::move(onChunk), onFailure = std::move(onFailure)] {
            while (!stopping_) {
                QByteArray chunk(kPulseChunkBytes, Qt::Uninitialized);
                int error = 0;
                if (pa_simple_read(simple_, chunk.data(), size_t(chunk.size()), &error) < 0) {
                    failed_ = true;
                    const QString reason = QString::fromUtf8(pa_strerror(error));
                    QMetaObject::invokeMethod(receiver, [onFailure, reason] { onFailure(reason); }, Qt::QueuedConnection);
                    return;
                }
                QMetaObject::invokeMethod(receiver, [onChunk, chunk] { onChunk(chunk); }, Qt::QueuedConnection);
            }
        });
    }

    bool running() const { return reader_.joinable() && !failed_; }

private:
    explicit PulseRecordingStream(pa_simple* simple) : simple_(simple) {}

    pa_simple* simple_;
    std::thread reader_;
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
};

// A connection that stays open to hear of sources coming and going (and of the server going away).
class PulseInputWatch {
public:
    explicit PulseInputWatch(MicrophoneRecorder* recorder) : recorder_(recorder) {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return;
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Kestrovan input watch");
        if (!context_) return;
        pa_context_set_state_callback(context_, &PulseInputWatch::stateChanged, this);
        pa_context_set_subscribe_callback(context_, &PulseInputWatch::eventArrived, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            dead_ = true;
            return;
        }
        if (pa_threaded_mainloop_start(loop_) < 0) dead_ = true;
        else started_ = true;
    }

    ~PulseInputWatch() {
        if (started_) pa_threaded_mainloop_stop(loop_);
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_set_subscribe_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_) pa_threaded_mainloop_free(loop_);
    }

    bool alive() const { return loop_ && context_ && !dead_; }

private:
    static void stateChanged(pa_context* context, void* data) {
        auto* self = static_cast<PulseInputWatch*>(data);
        const pa_context_state_t state = pa_context_get_state(context);
        if (state == PA_CONTEXT_READY) {
            const auto mask = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
        } else if (state == PA_CONTEXT_FAILED || state == PA_CONTEXT_TERMINATED) {
            // The server went away: its inputs with it.
            const bool wasUp = self->ready_.exchange(false);
            self->dead_ = true;
            if (wasUp) self->announce();
            return;
        }
        if (state == PA_CONTEXT_READY) self->ready_ = true;
    }

    static void eventArrived(pa_context*, pa_subscription_event_type_t type, uint32_t, void* data) {
        // A source that comes or goes, or a new default; not a source changing state, which every
        // stream that starts or stops on it causes.
        const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SOURCE && kind == PA_SUBSCRIPTION_EVENT_CHANGE) return;
        static_cast<PulseInputWatch*>(data)->announce();
    }

    // Queued to the recorder's thread; dropped when the recorder is gone by then.
    void announce() {
        MicrophoneRecorder* recorder = recorder_;
        QMetaObject::invokeMethod(recorder, [recorder] { emit recorder->inputsChanged(); }, Qt::QueuedConnection);
    }

    MicrophoneRecorder* recorder_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool started_ = false;
    std::atomic<bool> dead_{false};
    std::atomic<bool> ready_{false};
};

PulseMicrophoneRecorder::PulseMicrophoneRecorder(QObject* parent) : MicrophoneRecorder(parent) { watchInputs(); }

PulseMicrophoneRecorder::~PulseMicrophoneRecorder() {
    watch_.reset();
    stopNow();
}

void PulseMicrophoneRecorder::watchInputs() {
    if (!watch_ || !watch_->alive()) watch_ = std::make_unique<PulseInputWatch>(this);
}

QCoro::Task<bool> PulseMicrophoneRecorder::hasPermission() { co_return true; }

QCoro::Task<QList<AudioInputDevice>> PulseMicrophoneRecorder::listInputDevices() {
    // On the UI thread, as the callers expect an answer before anything else changes: a local server
    // answers in a few milliseconds, and a server that hangs is given up after a short wait.
    const std::optional<QList<AudioInputDevice>> listed = pulseListSources();
    // A server found now is watched from now on.
    if (listed) watchInputs();
    co_return listed.value_or(QList<AudioInputDevice>());
}

QCoro::Task<void> PulseMicrophoneRecorder::start(std::optional<QString> deviceId, QString path) {
    startStream(deviceId, path);
    co_return;
}

QCoro::Task<void> PulseMicrophoneRecorder::startMetering(std::optional<QString> deviceId) {
    startStream(deviceId, std::nullopt);
    co_return;
}

void PulseMicrophoneRecorder::startStream(const std::optional<QString>& deviceId, const std::optional<QString>& path) {
    stopNow();
    finishedPath_.reset();
    const quint64 serial = ++streamSerial_;
    // The stream is ready when this returns (a local server takes milliseconds).
    const PulseRecordingStream::Opened opened = PulseRecordingStream::open(deviceId);
    if (!opened.stream) {
        if (deviceId && !deviceId->isEmpty())
            throw AudioInputUnavailable(("The selected audio input is not connected (" + opened.error + ").").toStdString());
        throw AudioInputUnavailable(("No audio input is available (" + opened.error + ").").toStdString());
    }
    maxDb_ = -160;
    meterPeaks_ = Pcm16BlockPeaks();
    if (path) {
        auto* writer = new WavFileWriter(*path, kPulseRate, this);
        try {
            writer->begin();
        } catch (...) {
            delete writer;
            throw;
        }
        writer->onWriteFailed = [this, serial](const QString& reason) {
            // Out of the write that failed: the stream is stopped from the event loop.
            QMetaObject::invokeMethod(
                this,
                [this, serial, reason] { interrupt(serial, QStringLiteral("The recording could not be written (%1).").arg(reason)); },
                Qt::QueuedConnection);
        };
        writer->onBlockPeak = [this](double peakDb) { reportLevel(peakDb); };
        writer_ = writer;
    }
    // The reader's deliveries carry the serial, so late ones of a stopped stream are dropped.
    stream_ = opened.stream;
    stream_->run(
        this, [this, serial](QByteArray bytes) { takeSamples(serial, bytes); },
        [this, serial](QString) { interrupt(serial, QStringLiteral("The audio input was disconnected.")); });
}

void PulseMicrophoneRecorder::takeSamples(quint64 streamSerial, const QByteArray& bytes) {
    if (streamSerial != streamSerial_ || !stream_) return;
    if (writer_) {
        writer_->write(bytes);
    } else {
        meterPeaks_.feed(bytes.constData(), bytes.size(), [this](double peakDb) { reportLevel(peakDb); });
    }
}

void PulseMicrophoneRecorder::reportLevel(double peakDb) {
    maxDb_ = std::max(maxDb_, peakDb);
    emit levelSampled(AudioLevelSample{peakDb, maxDb_});
}

void PulseMicrophoneRecorder::interrupt(quint64 streamSerial, const QString& message) {
    if (streamSerial != streamSerial_ || !stream_) return;
    stopNow();  // keeps the finished path for the next stop()
    emit captureInterrupted(message);
}

bool PulseMicrophoneRecorder::isRecording() const {
    if (!stream_ || !stream_->running()) return false;
    return !writer_ || writer_->isOpen();
}

qint64 PulseMicrophoneRecorder::framesCaptured() const { return writer_ ? writer_->framesWritten() : 0; }

void PulseMicrophoneRecorder::stopNow() {
    ++streamSerial_;
    stream_.reset();
    if (writer_) {
        writer_->onWriteFailed = nullptr;
        writer_->finish();
        finishedPath_ = writer_->path();
        writer_->deleteLater();
        writer_ = nullptr;
    }
}

QCoro::Task<std::optional<QString>> PulseMicrophoneRecorder::stop() {
    stopNow();
    co_return std::exchange(finishedPath_, std::nullopt);
}

void PulseMicrophoneRecorder::release() {
    stopNow();
    finishedPath_.reset();
    watch_.reset();
}

}  // namespace kestrovan
