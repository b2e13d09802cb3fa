/*
 * Runs ffmpeg as a child process of the export, either fed with overlay frames through its
 * standard input or with that input closed from the start. For a fed run, feed() comes first: it
 * renders ahead, queues bytes in the process object and pauses in flushInput() once enough have
 * piled up. finish() then closes the input, which ends the stream, and waits for the exit code.
 * One progress watch serves both the flushes and that last wait.
 */
#include "app/export/overlay_frame_pipe.h"

#include "app/export/export_canceled.h"
#include "app/export/export_controller.h"
#include "app/export/ffmpeg_stall_watch.h"
#include "app/util/process_event_wait.h"

#include <QElapsedTimer>
#include <QProcess>

#include <QPromise>
#include <QTimer>

#include <qcoro/qcorofuture.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <optional>
#include <stdexcept>
#include <utility>

namespace kestrovan {
namespace {

// A write into ffmpeg's input that could not be made.
class PipeWriteError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The slots hold a plain reference to `errors` but live as long as `context`, so whoever connects
// must disconnect before `errors` goes away. Standard output is read and discarded because
// QProcess would otherwise keep it all in memory.
void connectOutputs(QProcess* process, ChildErrorOutput& errors, QObject* context) {
    QObject::connect(process, &QProcess::readyReadStandardError, context, [&errors, process] { errors.drain(*process); });
    QObject::connect(process, &QProcess::readyReadStandardOutput, context, [process] { process->readAllStandardOutput(); });
}

int exitCodeOf(const QProcess& process) {
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

}  // namespace

// A 1920x1080 yuva420p frame is 5,184,000 bytes, so the threshold is 10,368,000; at 640x360 twice
// the frame is only 1,152,000 and the lower bound of 8 MiB applies.
qint64 stdinFlushThreshold(qint64 frameBytes) {
    return std::clamp<qint64>(2 * frameBytes, 8LL * 1024 * 1024, 64LL * 1024 * 1024);
}

QString ffmpegLogTail(const QString& text) { return text.size() > 500 ? text.right(500) : text; }

OverlayFramePipe::OverlayFramePipe(OverlayExportController& controller, std::shared_ptr<QProcess> process, QString label,
                                   OverlayStreamShape shape, qint64 flushThreshold)
    : controller_(controller), process_(std::move(process)), label_(std::move(label)), shape_(shape),
      flushThreshold_(flushThreshold),
      watch_(std::make_unique<FfmpegProgressWatch>(*process_, controller_.ffmpegStallDeadline())) {
    connectOutputs(process_.get(), errors_, &controller_);
}

// The process is shared and may outlive this object, while the connected slots write into errors_.
// This drops every connection from the process to the controller, not just the two made here.
OverlayFramePipe::~OverlayFramePipe() { QObject::disconnect(process_.get(), nullptr, &controller_, nullptr); }

void OverlayFramePipe::closeStdinQuietly() {
    if (process_->state() != QProcess::NotRunning) process_->closeWriteChannel();
}

QCoro::Task<void> OverlayFramePipe::flushInput() {
    // QProcess buffers without limit; waiting here is what bounds the buffer to the threshold.
    // An ffmpeg that stops taking its input and shows no other sign of work has stalled.
    watch_->restart();
    // Waits until the buffer is empty, not merely below the threshold. The wait is cut at 200 ms
    // or the watch's next check, whichever is sooner, so state and stall are looked at again even
    // if no event arrives.
    while (process_->bytesToWrite() > 0) {
        if (process_->state() != QProcess::Running) throw PipeWriteError("ffmpeg stopped reading its input");
        if (watch_->stalled()) co_await endStalledFfmpeg(process_.get(), watch_->deadline());
        co_await nextProcessEvent(process_.get(), true, std::min(std::chrono::milliseconds(200), watch_->nextCheck()));
    }
    unflushed_ = 0;
}

// Only queues the bytes and never waits; unflushed_ counts what was queued since the last flush,
// even if part of it has already gone out.
void OverlayFramePipe::write(const QByteArray& bytes) {
    if (process_->state() != QProcess::Running) throw PipeWriteError("ffmpeg stopped reading its input");
    if (process_->write(bytes) != bytes.size()) throw PipeWriteError(process_->errorString().toStdString());
    unflushed_ += bytes.size();
}

QCoro::Task<void> OverlayFramePipe::feed(int firstFrame, int frameCount, OverlayFrameRenderer renderer,
                                         CompositeEncodeResult& timers, std::function<void()> afterFrame) {
    // Unfinished renders are simply dropped: a task let go of runs to its end and discards its result.
    std::deque<QCoro::Task<QByteArray>> inFlight;
    int asked = 0;
    // Tops the queue up without passing the end: with firstFrame 300 and frameCount 2 it asks for
    // 300 and 301 and then stops. Renders may finish in any order, but the front is awaited first,
    // which keeps the frames in sequence.
    const auto askMore = [&] {
        while (asked < frameCount && int(inFlight.size()) < kOverlayFramesInFlight) inFlight.push_back(renderer(firstFrame + asked++));
    };
    // C++ allows no co_await inside a catch handler, so failures are carried out of the try block
    // and handled after it.
    std::optional<QString> writeFailure;
    std::exception_ptr failure;
    // The last frame written, held so that its bytes cannot be freed and another frame's take their place.
    QByteArray written;
    try {
        askMore();
        write(overlayStreamHeader(shape_));
        for (int j = 0; j < frameCount; ++j) {
            controller_.throwIfCanceled();
            QElapsedTimer renderWait;
            renderWait.start();
            QCoro::Task<QByteArray> next = std::move(inFlight.front());
            inFlight.pop_front();
            const QByteArray frame = co_await next;
            timers.overlayRenderMs += renderWait.elapsed();
            // Refilled before writing, so that the next renders can go on while this frame is
            // sent.
            askMore();

            QElapsedTimer writing;
            writing.start();
            // A repeated frame is mostly the very same bytes handed on again; comparing is still far
            // cheaper than sending a copy through the pipe. The last frame always goes: where the
            // video ends first, its last picture is held under the overlays until the stream's end.
            const bool repeats = j > 0 && j + 1 < frameCount && frame.size() == written.size() &&
                                 (frame.constData() == written.constData() ||
                                  std::memcmp(frame.constData(), written.constData(), size_t(frame.size())) == 0);
            // Three identical frames are sent as the first and the third; the second is skipped.
            if (!repeats) {
                // Stamped with j, not with the export's frame number: whatever firstFrame is, the
                // first picture is at 0 and, at 30 fps, the second at 33,333,333 ns.
                write(overlayStreamFrameHeader(overlayFrameTimestampNs(j, shape_.fps), frame.size()));
                write(frame);
                written = frame;
                if (unflushed_ >= flushThreshold_) co_await flushInput();
            }
            timers.pipeWriteMs += writing.elapsed();
            if (afterFrame) afterFrame();
        }
        // Sends the remainder that never reached the threshold, so a pipe that breaks on the last
        // frames is still reported as a write failure.
        if (unflushed_ > 0) co_await flushInput();
    } catch (const PipeWriteError& error) {
        writeFailure = QString::fromUtf8(error.what());
    } catch (...) {
        failure = std::current_exception();
    }
    if (!writeFailure && !failure) co_return;
    inFlight.clear();
    if (writeFailure) {
        // A cancel takes precedence over the broken pipe, which may be no more than its
        // consequence.
        controller_.throwIfCanceled();
        // Always throws, so the lines below are reached only with `failure` set.
        co_await failWhileWritingFrames(*writeFailure);
    }
    closeStdinQuietly();
    std::rethrow_exception(failure);
}

QCoro::Task<void> OverlayFramePipe::failWhileWritingFrames(QString errorText) {
    closeStdinQuietly();
    QString status;
    QElapsedTimer waited;
    waited.start();
    // The two seconds are shared by all the waits: after an event at 500 ms, the next wait lasts
    // at most 1500 ms.
    while (process_->state() != QProcess::NotRunning && waited.elapsed() < 2000) {
        co_await nextProcessEvent(process_.get(), false, std::chrono::milliseconds(2000 - waited.elapsed()));
    }
    if (process_->state() == QProcess::NotRunning) {
        // Picks up error output not yet read, so that ffmpeg's last words make it into the
        // message.
        errors_.drain(*process_);
        status = QStringLiteral("FFmpeg exited ") + QString::number(exitCodeOf(*process_));
    } else {
        process_->terminate();
        status = QStringLiteral("FFmpeg did not exit after closing stdin");
    }
    errors_.finish();
    QString detail = errorText;
    const QString tail = ffmpegLogTail(errors_.tail());
    if (!tail.isEmpty()) detail += QLatin1Char('\n') + tail;
    throw std::runtime_error((label_ + QStringLiteral(" failed while writing overlay frames (") + status +
                              QStringLiteral("): ") + detail)
                                 .toStdString());
}

QCoro::Task<int> OverlayFramePipe::waitForExit() {
    co_await waitForFfmpegExit(process_.get(), *watch_);
    errors_.drain(*process_);
    errors_.finish();
    co_return exitCodeOf(*process_);
}

// The cancel is checked after the exit, so ExportCanceled is thrown with the process already gone.
// A nonzero code is returned, not thrown, and is left to the caller to judge.
QCoro::Task<int> OverlayFramePipe::finish() {
    closeStdinQuietly();
    const int exitCode = co_await waitForExit();
    controller_.throwIfCanceled();
    co_return exitCode;
}

QCoro::Task<int> runExportFfmpeg(OverlayExportController& controller, QString ffmpegPath, QStringList arguments,
                                 ChildErrorOutput& errors) {
    controller.throwIfCanceled();
    const std::shared_ptr<QProcess> process = controller.startExportProcess(ffmpegPath, arguments);
    connectOutputs(process.get(), errors, &controller);
    // Nothing will be fed, so ffmpeg sees the end of its input at once instead of waiting for
    // some.
    process->closeWriteChannel();
    std::exception_ptr stalled;
    try {
        FfmpegProgressWatch watch(*process, controller.ffmpegStallDeadline());
        co_await waitForFfmpegExit(process.get(), watch);
    } catch (...) {
        // Held back until the disconnect below, since `errors` belongs to the caller and may be
        // destroyed as the exception unwinds.
        stalled = std::current_exception();
    }
    // `errors` is not heard from once this returns.
    QObject::disconnect(process.get(), nullptr, &controller, nullptr);
    if (stalled) std::rethrow_exception(stalled);
    // Reads directly what arrived without being collected by the slot, which is disconnected by
    // now.
    errors.drain(*process);
    errors.finish();
    controller.throwIfCanceled();
    co_return exitCodeOf(*process);
}

}  // namespace kestrovan
