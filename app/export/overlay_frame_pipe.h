#pragma once

// Feeding overlay frames into a running ffmpeg: render a few frames ahead, write them in order as a
// timed stream (a frame equal to the one before is left out), flush the pipe in large batches, and
// end a run whose input broke with ffmpeg's own words.

#include "app/export/overlay_frame_stream.h"
#include "app/util/child_error_output.h"

#include <QByteArray>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

class QProcess;

namespace kestrovan {

class FfmpegProgressWatch;
class OverlayExportController;

// How long an encode waited for overlay frames and for the pipe.
struct CompositeEncodeResult {
    qint64 overlayRenderMs = 0;
    qint64 pipeWriteMs = 0;
    int segmentCount = 1;
};

// The overlay bytes of an output frame.
using OverlayFrameRenderer = std::function<QCoro::Task<QByteArray>(int frame)>;

// Twice a frame's bytes, within 8..64 MiB: the most the pipe's buffer holds before it is flushed.
qint64 stdinFlushThreshold(qint64 frameBytes);

// The last 500 characters of ffmpeg's error output.
QString ffmpegLogTail(const QString& text);

// Frames in flight while earlier ones are written.
inline constexpr int kOverlayFramesInFlight = 3;

// One ffmpeg run whose standard input takes the overlay stream (overlayStreamInputArguments) of
// pictures of `shape`. Its error output is collected as it comes; standard output is dropped.
class OverlayFramePipe {
public:
    OverlayFramePipe(OverlayExportController& controller, std::shared_ptr<QProcess> process, QString label,
                     OverlayStreamShape shape, qint64 flushThreshold);
    ~OverlayFramePipe();

    // Writes the stream's header, then frames first..first+count-1 in order, asking for at most three
    // ahead; frame first is the stream's time 0. A frame whose bytes are those of the last one
    // written is not written again, except the last frame, so that the stream lasts as long as
    // the frames do. `afterFrame` runs after each frame, written or not. A cancel between frames throws ExportCanceled; a frame that fails to
    // render passes its error on; a broken pipe ends the run through failWhileWritingFrames. On
    // every failure the frames still rendering are abandoned and the input is closed.
    QCoro::Task<void> feed(int firstFrame, int frameCount, OverlayFrameRenderer renderer, CompositeEncodeResult& timers,
                           std::function<void()> afterFrame);

    // Closes the input and waits for the exit; ExportCanceled when a cancel came meanwhile. An ffmpeg
    // that shows no progress for the controller's stall deadline, while frames wait for it or while it
    // finishes, is killed and the run fails with FfmpegStalled.
    QCoro::Task<int> finish();

    const ChildErrorOutput& errors() const { return errors_; }

private:
    QCoro::Task<void> flushInput();
    void write(const QByteArray& bytes);
    QCoro::Task<void> failWhileWritingFrames(QString errorText);
    QCoro::Task<int> waitForExit();
    void closeStdinQuietly();

    OverlayExportController& controller_;
    std::shared_ptr<QProcess> process_;
    QString label_;
    OverlayStreamShape shape_;
    qint64 flushThreshold_;
    qint64 unflushed_ = 0;
    ChildErrorOutput errors_;
    std::unique_ptr<FfmpegProgressWatch> watch_;
};

// Runs one ffmpeg stage of the export without frames to feed: error output collected, ExportCanceled
// after the exit when a cancel came, FfmpegStalled when it stalls. Answers the exit code (-1 for a crash).
QCoro::Task<int> runExportFfmpeg(OverlayExportController& controller, QString ffmpegPath, QStringList arguments,
                                 ChildErrorOutput& errors);

}  // namespace kestrovan
