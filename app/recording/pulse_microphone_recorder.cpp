#include "app/recording/pulse_microphone_recorder.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <pulse/error.h>
#include <pulse/pulseaudio.h>

#include <qcoro/qcorofuture.h>
#include <qcoro/qcorotimer.h>

#include <atomic>
#include <mutex>

namespace kestrovan {

namespace {

constexpr int kPulseRate = 48000;
// 50 ms of 16-bit mono: one level reading per read.
constexpr int kPulseChunkBytes = kPulseRate / 20 * 2;
constexpr int kPulseListTimeoutMs = 1500;
// A server that has not opened the stream by then is taken as not there.
constexpr int kPulseOpenTimeoutMs = 1500;
constexpr std::chrono::milliseconds kPulseOpenPoll{10};
// A running stream that delivers nothing for this long past its block length has lost its input (a
// stalled server, a suspended source). A microphone's blocks come every 50 ms; a source of fixed
// latency delivers a block of that latency at a time.
constexpr qint64 kPulseSilentLimitMs = 1000;
const QString kPulseLostInputText = QStringLiteral("The audio input was disconnected.");

QString recordingWriteFailureText(const QString& reason) {
    return QStringLiteral("The recording could not be written. %1").arg(reason);
}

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

// One recording stream on a connection and a loop thread of its own. The loop thread only copies what
// the server delivers into 50 ms chunks and hands them (and a failure) to the receiver's event queue;
// nothing on the caller's thread ever waits on the server: opening answers at once and is followed
// through state(), and the end closes the connection without a word back from the server, however
// long it stays silent. The stream may not move: when its input goes, the server ends it, rather than
// carrying the take on from another microphone.
class PulseRecordingStream {
public:
    enum class State { connecting, recording, failed };
    using ChunkHandler = std::function<void(QByteArray)>;
    using FailureHandler = std::function<void(QString)>;

    // Starts connecting to the given input (the server's default when none or empty).
    static std::shared_ptr<PulseRecordingStream> open(const std::optional<QString>& deviceId, QObject* receiver,
                                                      ChunkHandler onChunk, FailureHandler onFailure) {
        auto stream = std::shared_ptr<PulseRecordingStream>(new PulseRecordingStream(receiver, std::move(onChunk), std::move(onFailure)));
        stream->device_ = deviceId && !deviceId->isEmpty() ? deviceId->toUtf8() : QByteArray();
        stream->connect();
        return stream;
    }

    ~PulseRecordingStream() {
        if (!loop_) return;
        if (started_) pa_threaded_mainloop_lock(loop_);
        if (stream_) {
            pa_stream_set_state_callback(stream_, nullptr, nullptr);
            pa_stream_set_read_callback(stream_, nullptr, nullptr);
            pa_stream_disconnect(stream_);
            pa_stream_unref(stream_);
        }
        if (context_) {
            pa_context_set_state_callback(context_, nullptr, nullptr);
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (started_) {
            pa_threaded_mainloop_unlock(loop_);
            // The loop thread waits in poll without the lock: it ends at once.
            pa_threaded_mainloop_stop(loop_);
        }
        pa_threaded_mainloop_free(loop_);
    }

    State state() const { return state_; }
    // Why the stream failed, in the server's words (for logs, not for the user).
    QString failureReason() const {
        std::lock_guard guard(reasonLock_);
        return failureReason_;
    }
    // How long ago the server last delivered samples (since the stream recorded, before the first).
    qint64 msSinceLastData() const {
        const qint64 last = lastDataMs_;
        return last < 0 ? 0 : pulseStreamClock().elapsed() - last;
    }
    // The length of the blocks the server delivers, as agreed when the stream opened.
    qint64 blockMs() const { return blockMs_; }

private:
    PulseRecordingStream(QObject* receiver, ChunkHandler onChunk, FailureHandler onFailure)
        : receiver_(receiver), onChunk_(std::move(onChunk)), onFailure_(std::move(onFailure)) {}

    static const QElapsedTimer& pulseStreamClock() {
        static const QElapsedTimer clock = [] {
            QElapsedTimer c;
            c.start();
            return c;
        }();
        return clock;
    }

    void connect() {
        loop_ = pa_threaded_mainloop_new();
        if (!loop_) return fail(QStringLiteral("no sound server loop"));
        context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "Kestrovan");
        if (!context_) return fail(QStringLiteral("no sound server connection"));
        pa_context_set_state_callback(context_, &PulseRecordingStream::contextChanged, this);
        if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            return fail(QString::fromUtf8(pa_strerror(pa_context_errno(context_))));
        if (pa_threaded_mainloop_start(loop_) < 0) return fail(QStringLiteral("the sound server loop did not start"));
        started_ = true;
    }

    // On the loop thread from here on (or before it started): the loop's lock is held.
    static void contextChanged(pa_context* context, void* data) {
        auto* self = static_cast<PulseRecordingStream*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY:
            self->connectStream();
            break;
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            self->fail(QString::fromUtf8(pa_strerror(pa_context_errno(context))));
            break;
        default:
            break;
        }
    }

    void connectStream() {
        const pa_sample_spec spec{PA_SAMPLE_S16LE, kPulseRate, 1};
        stream_ = pa_stream_new(context_, "Voice-over", &spec, nullptr);
        if (!stream_) return fail(QString::fromUtf8(pa_strerror(pa_context_errno(context_))));
        pa_stream_set_state_callback(stream_, &PulseRecordingStream::streamChanged, this);
        pa_stream_set_read_callback(stream_, &PulseRecordingStream::samplesArrived, this);
        pa_buffer_attr attr;
        attr.maxlength = uint32_t(-1);
        attr.tlength = uint32_t(-1);
        attr.prebuf = uint32_t(-1);
        attr.minreq = uint32_t(-1);
        attr.fragsize = kPulseChunkBytes;
        const auto flags = pa_stream_flags_t(PA_STREAM_DONT_MOVE | PA_STREAM_ADJUST_LATENCY);
        if (pa_stream_connect_record(stream_, device_.isEmpty() ? nullptr : device_.constData(), &attr, flags) < 0)
            fail(QString::fromUtf8(pa_strerror(pa_context_errno(context_))));
    }

    static void streamChanged(pa_stream* stream, void* data) {
        auto* self = static_cast<PulseRecordingStream*>(data);
        switch (pa_stream_get_state(stream)) {
        case PA_STREAM_READY:
            if (self->state_ == State::connecting) {
                if (const pa_buffer_attr* agreed = pa_stream_get_buffer_attr(stream))
                    self->blockMs_ = qint64(agreed->fragsize) * 1000 / (kPulseRate * 2);
                self->lastDataMs_ = pulseStreamClock().elapsed();
                self->state_ = State::recording;
            }
            break;
        case PA_STREAM_FAILED:
        case PA_STREAM_TERMINATED:
            // Its input was unloaded or unplugged (the stream may not move), or the server went.
            self->fail(QString::fromUtf8(pa_strerror(pa_context_errno(self->context_))));
            break;
        default:
            break;
        }
    }

    static void samplesArrived(pa_stream* stream, size_t, void* data) {
        auto* self = static_cast<PulseRecordingStream*>(data);
        const void* bytes = nullptr;
        size_t length = 0;
        while (pa_stream_readable_size(stream) > 0) {
            if (pa_stream_peek(stream, &bytes, &length) < 0 || length == 0) break;
            // A hole in the stream is silence of its length.
            if (bytes) self->pending_.append(static_cast<const char*>(bytes), qsizetype(length));
            else self->pending_.append(qsizetype(length), '\0');
            pa_stream_drop(stream);
        }
        self->lastDataMs_ = pulseStreamClock().elapsed();
        while (self->pending_.size() >= kPulseChunkBytes) {
            const QByteArray chunk = self->pending_.left(kPulseChunkBytes);
            self->pending_.remove(0, kPulseChunkBytes);
            QMetaObject::invokeMethod(self->receiver_, [onChunk = self->onChunk_, chunk] { onChunk(chunk); }, Qt::QueuedConnection);
        }
    }

    void fail(const QString& reason) {
        if (state_.exchange(State::failed) == State::failed) return;
        {
            std::lock_guard guard(reasonLock_);
            failureReason_ = reason;
        }
        QMetaObject::invokeMethod(receiver_, [onFailure = onFailure_, reason] { onFailure(reason); }, Qt::QueuedConnection);
    }

    QObject* receiver_;
    const ChunkHandler onChunk_;
    const FailureHandler onFailure_;
    QByteArray device_;
    pa_threaded_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    pa_stream* stream_ = nullptr;
    bool started_ = false;
    QByteArray pending_;
    std::atomic<State> state_{State::connecting};
    std::atomic<qint64> lastDataMs_{-1};
    std::atomic<qint64> blockMs_{50};
    mutable std::mutex reasonLock_;
    QString failureReason_;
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

PulseMicrophoneRecorder::PulseMicrophoneRecorder(QObject* parent) : MicrophoneRecorder(parent) {
    silenceWatch_ = new QTimer(this);
    silenceWatch_->setInterval(200);
    connect(silenceWatch_, &QTimer::timeout, this, [this] {
        // A server that stopped answering, or an input the server suspended, delivers nothing more.
        if (stream_ && stream_->state() == PulseRecordingStream::State::recording &&
            stream_->msSinceLastData() > kPulseSilentLimitMs + stream_->blockMs())
            interrupt(streamSerial_, kPulseLostInputText);
    });
    watchInputs();
}

PulseMicrophoneRecorder::~PulseMicrophoneRecorder() {
    watch_.reset();
    stopNow();
}

void PulseMicrophoneRecorder::watchInputs() {
    if (!watch_ || !watch_->alive()) watch_ = std::make_unique<PulseInputWatch>(this);
}

QCoro::Task<bool> PulseMicrophoneRecorder::hasPermission() { co_return true; }

QCoro::Task<QList<AudioInputDevice>> PulseMicrophoneRecorder::listInputDevices() {
    // On a thread of its own: a server that hangs is given up after a short wait, and the UI goes on meanwhile.
    QPointer<PulseMicrophoneRecorder> self(this);
    const std::optional<QList<AudioInputDevice>> listed = co_await QtConcurrent::run(&pulseListSources);
    // A server found now is watched from now on.
    if (listed && self) self->watchInputs();
    co_return listed.value_or(QList<AudioInputDevice>());
}

QCoro::Task<void> PulseMicrophoneRecorder::start(std::optional<QString> deviceId, QString path) {
    // Named and moved into the wait, as GCC 12 destroys an awaited temporary task twice once it suspends.
    QCoro::Task<void> starting = startStream(std::move(deviceId), std::optional<QString>(std::move(path)));
    co_await std::move(starting);
}

QCoro::Task<void> PulseMicrophoneRecorder::startMetering(std::optional<QString> deviceId) {
    QCoro::Task<void> starting = startStream(std::move(deviceId), std::nullopt);
    co_await std::move(starting);
}

QCoro::Task<void> PulseMicrophoneRecorder::startStream(std::optional<QString> deviceId, std::optional<QString> path) {
    stopNow();
    finishedPath_.reset();
    const quint64 serial = ++streamSerial_;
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
        writer->onBlockPeak = [this](double peakDb) { reportLevel(peakDb); };
        writer_ = writer;
    }
    // The reader's deliveries carry the serial, so late ones of a stopped stream are dropped.
    starting_ = true;
    stream_ = PulseRecordingStream::open(
        deviceId, this, [this, serial](QByteArray bytes) { takeSamples(serial, bytes); },
        [this, serial](QString) { interrupt(serial, kPulseLostInputText); });
    // The server's answer is awaited without holding the UI thread.
    QPointer<PulseMicrophoneRecorder> self(this);
    QCoro::Task<bool> answering = awaitStreamAnswer(this, serial);
    const bool current = co_await std::move(answering);
    if (!current || !self) co_return;  // stopped or started anew meanwhile
    starting_ = false;
    if (stream_->state() == PulseRecordingStream::State::recording) {
        silenceWatch_->start();
        // A write that failed before the stream was confirmed ends the take now.
        if (writer_ && writer_->writeFailure()) interrupt(serial, recordingWriteFailureText(*writer_->writeFailure()));
        co_return;
    }
    const bool refused = stream_->state() == PulseRecordingStream::State::failed;
    const QString reason = refused ? stream_->failureReason() : QStringLiteral("the sound server does not answer");
    // Nothing was recorded: the take's file goes with the stream.
    stopNow();
    if (path) {
        QFile::remove(*path);
        finishedPath_.reset();
    }
    if (deviceId && !deviceId->isEmpty())
        throw AudioInputUnavailable(("The selected audio input is not connected (" + reason + ").").toStdString());
    throw AudioInputUnavailable(("No audio input is available (" + reason + ").").toStdString());
}

QCoro::Task<bool> PulseMicrophoneRecorder::awaitStreamAnswer(QPointer<PulseMicrophoneRecorder> recorder, quint64 serial) {
    QElapsedTimer clock;
    clock.start();
    bool current = true;
    while (current && recorder->stream_->state() == PulseRecordingStream::State::connecting &&
           clock.elapsed() < kPulseOpenTimeoutMs) {
        QCoro::Task<void> sleeping = QCoro::sleepFor(kPulseOpenPoll);
        co_await std::move(sleeping);
        current = recorder && serial == recorder->streamSerial_;
    }
    co_return current;
}

void PulseMicrophoneRecorder::takeSamples(quint64 streamSerial, const QByteArray& bytes) {
    if (streamSerial != streamSerial_ || !stream_) return;
    if (writer_) {
        // A writer that failed takes nothing more; the take is being ended.
        if (!writer_->accepting()) return;
        writer_->write(bytes);
        if (const std::optional<QString>& failure = writer_->writeFailure())
            interrupt(streamSerial, recordingWriteFailureText(*failure));
    } else {
        meterPeaks_.feed(bytes.constData(), bytes.size(), [this](double peakDb) { reportLevel(peakDb); });
    }
}

void PulseMicrophoneRecorder::reportLevel(double peakDb) {
    maxDb_ = std::max(maxDb_, peakDb);
    emit levelSampled(AudioLevelSample{peakDb, maxDb_});
}

void PulseMicrophoneRecorder::interrupt(quint64 streamSerial, const QString& message) {
    // While the stream opens, its failure is the start's to tell.
    if (streamSerial != streamSerial_ || !stream_ || starting_) return;
    stopNow();  // keeps the finished path for the next stop()
    emit captureInterrupted(message);
}

bool PulseMicrophoneRecorder::isRecording() const {
    if (!stream_ || starting_ || stream_->state() != PulseRecordingStream::State::recording) return false;
    return !writer_ || writer_->accepting();
}

qint64 PulseMicrophoneRecorder::framesCaptured() const { return writer_ ? writer_->framesWritten() : 0; }

void PulseMicrophoneRecorder::stopNow() {
    ++streamSerial_;
    starting_ = false;
    silenceWatch_->stop();
    // Closes the connection without waiting for the server.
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
