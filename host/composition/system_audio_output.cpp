// The system's sound output for the audio master clock: a QAudioSink in pull mode whose device asks
// the renderer for frames and interleaves its two planes. The sink lives on a thread of its own, so a
// busy main thread never starves the sound. Played frames come from the sink's processed-time counter
// (it moves in steps of a few milliseconds), interpolated with the steady clock in between.

#include "host/composition/audio_master_clock_renderer.h"
#include "host/composition/host_time.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

namespace kestrovan {
namespace {

// An endless stream that mixes sound only when the sink reads it. The counter belongs to the
// output and must outlive this device.
class PullDevice : public QIODevice {
public:
    PullDevice(AudioOutput::RenderFunction render, std::atomic<int64_t>* handedOut)
        : render_(std::move(render)), handedOut_(handedOut), left_(4096), right_(4096) {}

    bool isSequential() const override { return true; }
    // A fixed amount, since frames are made on demand and there is no store whose size could be
    // reported.
    qint64 bytesAvailable() const override { return 1 << 20; }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        // One frame is two floats, eight bytes, and only whole frames are delivered: a request for
        // 4,100 bytes gives 512 frames and returns 4,096.
        const qint64 frames = maxSize / qint64(2 * sizeof(float));
        if (frames <= 0) return 0;
        // The planes only grow, and always together, so checking one is enough. Reads of up to
        // 4,096 frames allocate nothing here.
        if (qint64(left_.size()) < frames) {
            left_.resize(size_t(frames));
            right_.resize(size_t(frames));
        }
        render_(int(frames), left_.data(), right_.data());
        auto* out = reinterpret_cast<float*>(data);
        for (qint64 i = 0; i < frames; ++i) {
            out[2 * i] = left_[size_t(i)];
            out[2 * i + 1] = right_[size_t(i)];
        }
        handedOut_->fetch_add(frames);
        return frames * qint64(2 * sizeof(float));
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const AudioOutput::RenderFunction render_;
    std::atomic<int64_t>* const handedOut_;
    std::vector<float> left_;
    std::vector<float> right_;
};

// The sink, its device and the sampling timer are made, used and deleted on the output thread;
// other threads reach them by invoking calls on the worker object. The blocking calls in start,
// stop and discardPending would deadlock if made from the output thread itself. The played
// position is shared under its own mutex.
class SystemAudioOutput : public AudioOutput {
public:
    SystemAudioOutput() : device_(QMediaDevices::defaultAudioOutput()) {}
    ~SystemAudioOutput() override { stop(); }

    double preferredSampleRate() override {
        if (device_.isNull()) return 0;
        const int rate = device_.preferredFormat().sampleRate();
        return rate > 0 ? rate : 0;
    }

    // Expects a stopped output, because the thread and the worker are replaced here.
    bool start(double sampleRate, RenderFunction render, QString* error) override {
        if (device_.isNull()) {
            if (error) *error = QStringLiteral("no audio output device");
            return false;
        }
        rate_ = sampleRate;
        format_.setSampleRate(int(std::lround(sampleRate)));
        format_.setChannelCount(2);
        format_.setSampleFormat(QAudioFormat::Float);
        thread_ = std::make_unique<QThread>();
        thread_->setObjectName(QStringLiteral("audio output"));
        worker_ = new QObject;
        worker_->moveToThread(thread_.get());
        thread_->start(QThread::TimeCriticalPriority);
        QString failure;
        // The call blocks until the function has run, which is what lets it capture locals by
        // reference and leave its failure text for the caller.
        QMetaObject::invokeMethod(
            worker_,
            [&] {
                device_io_ = new PullDevice(std::move(render), &handedOut_);
                // Unbuffered, because QIODevice would otherwise read ahead into a buffer of its
                // own and the counter would include frames the sink had not yet taken.
                device_io_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
                sink_ = new QAudioSink(device_, format_, worker_);
                // Applies a volume chosen before the start, which setVolume could only store.
                sink_->setVolume(volume_);
                sink_->start(device_io_);
                if (sink_->error() != QAudio::NoError || sink_->state() == QAudio::StoppedState) {
                    failure = QStringLiteral("audio sink did not start (error %1)").arg(int(sink_->error()));
                    return;
                }
                sampler_ = new QTimer(worker_);
                sampler_->setTimerType(Qt::PreciseTimer);
                QObject::connect(sampler_, &QTimer::timeout, worker_, [this] { sample(); });
                sampler_->start(2);
            },
            Qt::BlockingQueuedConnection);
        if (!failure.isEmpty()) {
            // Works although the output is not marked as running, since stop goes by the thread.
            // The timer does not exist yet on this path, and deleting null does nothing.
            stop();
            if (error) *error = failure;
            return false;
        }
        running_ = true;
        return true;
    }

    // The sink goes before the device it reads from, both on their own thread. The worker is
    // deleted only after that thread has ended, when no event can still be running on it. A second
    // call finds no thread and returns, so the destructor can call this at any time.
    void stop() override {
        if (!thread_) return;
        QMetaObject::invokeMethod(
            worker_,
            [this] {
                if (sink_) sink_->stop();
                delete sampler_;
                delete sink_;
                delete device_io_;
                sampler_ = nullptr;
                sink_ = nullptr;
                device_io_ = nullptr;
            },
            Qt::BlockingQueuedConnection);
        thread_->quit();
        thread_->wait();
        delete worker_;
        worker_ = nullptr;
        thread_.reset();
        running_ = false;
    }

    void setVolume(float volume) override {
        volume_ = volume;
        if (!running_) return;
        QMetaObject::invokeMethod(worker_, [this, volume] {
            // Checked on the output thread, where the sink is created and deleted.
            if (sink_) sink_->setVolume(volume);
        });
    }
    float volume() const override { return volume_; }

    int64_t playedFrames() const override {
        std::lock_guard guard(playedLock_);
        // Zero means no sample since the last reset, so the position rests at its base.
        if (changedAtSeconds_ <= 0) return baseFrames_;
        // Between two steps of the counter the sound goes on at the output rate, but never past what
        // was handed out.
        const double since = std::min(steadyHostSeconds() - changedAtSeconds_, 0.02);
        // With base 0, 100,000 µs processed 5 ms ago and a rate of 48,000, this gives about 5,040
        // frames, cut to 4,096 if only that many were handed out. As the time since the last step
        // is capped at 20 ms, a stalled counter soon halts the position.
        const int64_t frames = baseFrames_ + int64_t((double(processedUs_) / 1e6 + since) * rate_);
        return std::min(frames, handedOut_.load());
    }

    void discardPending() override {
        if (!running_) return;
        // Blocking: when this returns, nothing handed out before is still to be heard, and the next
        // frames the renderer mixes are the first of the new stream.
        QMetaObject::invokeMethod(worker_, [this] {
            if (!sink_) return;
            sink_->stop();
            {
                std::lock_guard guard(playedLock_);
                // Frames dropped unheard count as played: with 9,600 handed out and 8,000 heard,
                // the position moves to 9,600, where the new stream begins. The sink is stopped,
                // so no read moves the counter meanwhile.
                baseFrames_ = handedOut_.load();
                // The sink counts processed time from its latest start, so the stored value begins
                // at zero too.
                processedUs_ = 0;
                changedAtSeconds_ = 0;
            }
            if (!device_io_->isOpen()) device_io_->open(QIODevice::ReadOnly | QIODevice::Unbuffered);
            sink_->start(device_io_);
        }, Qt::BlockingQueuedConnection);
    }

private:
    void sample() {
        if (!sink_) return;
        const qint64 processed = sink_->processedUSecs();
        std::lock_guard guard(playedLock_);
        // The time is noted only when the counter moves, as interpolation runs from that step. The
        // second test lets the first sample after a reset set it even while the counter still
        // reads zero.
        if (processed != processedUs_ || changedAtSeconds_ <= 0) {
            processedUs_ = processed;
            changedAtSeconds_ = steadyHostSeconds();
        }
    }

    const QAudioDevice device_;
    QAudioFormat format_;
    double rate_ = 48'000;
    std::unique_ptr<QThread> thread_;
    QObject* worker_ = nullptr;
    // Used on the output thread only.
    QAudioSink* sink_ = nullptr;
    PullDevice* device_io_ = nullptr;
    QTimer* sampler_ = nullptr;

    std::atomic<float> volume_{1.0f};
    std::atomic<bool> running_{false};
    // Only grows; neither stop nor discardPending sets it back.
    std::atomic<int64_t> handedOut_{0};
    mutable std::mutex playedLock_;
    int64_t baseFrames_ = 0;
    qint64 processedUs_ = 0;
    double changedAtSeconds_ = 0;
};

}  // namespace

std::unique_ptr<AudioOutput> makeSystemAudioOutput() { return std::make_unique<SystemAudioOutput>(); }

}  // namespace kestrovan
