/*
 * Runs ffmpeg at least once per timeline segment, then copies the resulting pieces into one file.
 * A plain segment goes through a single run that reads the clip and lays the overlays over it; a
 * transition needs three, one for each half and one for the blend that carries the overlays. The
 * pieces meet only through file names built from the segment index, so the join has to come last.
 * The runs are awaited one after another and share one set of work counters, from which the
 * progress is worked out.
 */
#include "app/export/timeline_segment_encoder.h"

#include "app/export/composite_filter_graph.h"
#include "app/export/export_canceled.h"
#include "app/export/export_controller.h"
#include "app/export/export_file_system_error.h"
#include "app/export/export_output_sizing.h"
#include "app/export/ffmpeg_number_text.h"
#include "app/export/flat_crop_send_cmd.h"
#include "app/export/native_base_video.h"
#include "app/export/reframe_source.h"
#include "app/export/export_temp_directory.h"
#include "app/export/spherical_reframe_filter.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace kestrovan {
namespace {

const QString kWorkPrefix = QStringLiteral("kestrovan_composite_");

// What encodeSolo needs for a whole plain segment or for one half of a transition. It is filled by
// position in braces, so a field added or moved here must be matched in the three places that
// build one.
struct SoloStretch {
    VideoClip clip;
    MediaAsset asset;
    int startFrame = 0;
    int frameCount = 0;
    // Length of the written piece. For a transition half this is the full window, even when the
    // clip was cut to its media and padding fills the rest.
    double outputDurationMs = 0;
    // Goes into work file names and log labels, so it must be unique within a run: segment 3 uses
    // "3", or "3_a" and "3_b" for its halves.
    QString tag;
    QString outputTsPath;
    QString baseTailFilter;
    bool blank = false;  // no clip: a black picture under the overlays
    bool overlays = true;  // false: a transition's half, whose overlays go over the blend
};

// All three parts must be there; a transition without its incoming clip or asset is encoded as a
// plain segment. encodeTransition dereferences these optionals without testing them again.
bool isBlend(const TimelineCompositeExportSegment& segment) {
    return segment.transition && segment.incomingClip && segment.incomingAsset;
}

// Holds references to the controller and the job, not copies, so both must outlive it. The
// counters run on across segments, so one object serves one whole export.
class SegmentRun {
public:
    SegmentRun(OverlayExportController& controller, TimelineSegmentEncode& encode, const QString& workDirectory)
        : controller_(controller), encode_(encode), work_(workDirectory) {
        flushThreshold_ = stdinFlushThreshold(encode.atlas.frameBytes());
        // Every segment pipes its frames once (a blend's go into the blend, not its halves); the join
        // counts as one frame more, so the progress reaches its end only when the file is whole.
        // A clip whose picture the host renders first counts its frames once more.
        for (const auto& segment : encode.segments) {
            // A plain segment of 90 frames adds 90, or 180 when the host renders it first. A
            // 30-frame blend with both sides rendered by the host adds 60 here and 30 below,
            // matching two renders and one piped blend.
            totalWork_ += segment.frameCount * (usesNativeRoad(encode.nativeExporter, segment.asset, segment.clip) ? 2 : 1);
            if (isBlend(segment) && usesNativeRoad(encode.nativeExporter, *segment.incomingAsset, *segment.incomingClip)) {
                totalWork_ += segment.frameCount;
            }
        }
        // Segments of 90 and 60 frames give 151, so the last piped frame reports 150/151. With no
        // segments the divisor is still 1.
        totalWork_ += 1;
    }

    // Plain segments, blends and the join all take the name from here. Indexes must differ between
    // segments, because ffmpeg runs with -y and would overwrite an earlier piece.
    QString tsPathFor(int index) const { return work_.filePath(QStringLiteral("timeline_%1.ts").arg(index)); }

    // Picks one source for the picture (black, the host's render, a spherical reframe or the flat
    // road), builds the matching graph and runs ffmpeg on it. The stretch is taken by value so
    // that it stays alive in the coroutine while this waits.
    QCoro::Task<void> encodeSolo(SoloStretch stretch) {
        const bool native = !stretch.blank && usesNativeRoad(encode_.nativeExporter, stretch.asset, stretch.clip);
        QString input = stretch.asset.filePath;
        if (native) {
            // The count as it stood before the render; the host's fraction is scaled to frames and
            // added to it. With 90 frames, 0 done and a total of 181, a fraction of 0.5 reports
            // 45/181.
            const double doneBefore = doneWork_;
            std::function<void(double)> hostProgress = [this, doneBefore, frames = stretch.frameCount](double fraction) {
                report((doneBefore + frames * fraction) / totalWork_);
            };
            QString out = work_.filePath(QStringLiteral("native_insta360_") + stretch.tag + QStringLiteral(".mp4"));
            input = co_await renderNativeBaseVideo(*encode_.nativeExporter, stretch.asset, encode_.calibration, stretch.clip,
                                                   encode_.fps, std::move(hostProgress), std::move(out), encode_.outputHeight,
                                                   encode_.outputWidth, &controller_);
            controller_.throwIfCanceled();
            // Books the render as whole frames, whatever fraction the host reported last, so the
            // piped frames count on from an exact number.
            doneWork_ += stretch.frameCount;
            report(doneWork_ / totalWork_);
        }
        // Stays empty for a host render or a blank stretch. For other clips an empty answer is
        // what sends them to the flat crop below.
        const QString spherical =
            native || stretch.blank ? QString()
                   : sphericalReframeFilter(stretch.asset, encode_.calibration, stretch.clip, encode_.fps,
                                            work_.filePath(QStringLiteral("reframe_") + stretch.tag + QStringLiteral(".cmd")),
                                            encode_.outputHeight, encode_.outputWidth);
        const bool reframed = isReframedSpherical(stretch.asset, stretch.clip);
        // ffmpeg is told not to rotate by itself, so the container's rotation and the user's are
        // added here: 270 and 180 make 450 before normalizing. Host renders and reframed pictures
        // get 0.
        const int rotation = native || reframed ? 0 : normalizeDegrees(stretch.asset.containerRotation + stretch.clip.userRotation);
        std::optional<QString> flat;
        if (!native && !stretch.blank && spherical.isEmpty()) {
            flat = flatCropSendCmdFilter(stretch.asset, stretch.clip, encode_.fps,
                                         work_.filePath(QStringLiteral("flat_reframe_") + stretch.tag + QStringLiteral(".cmd")),
                                         encode_.outputHeight, encode_.outputWidth);
        }
        const QString fps = QString::number(encode_.fps);
        // Blank is tested first because such a stretch has no clip for the other graphs to use.
        // Whichever graph is chosen must end in [out], the label mapped below.
        const QString graph =
            stretch.blank ? overlayCompositeGraph(QStringLiteral("[0:v]setpts=PTS-STARTPTS,format=yuv420p[base];"), encode_.atlas,
                                                  encode_.fps, encode_.plan.outputFilterTail)
            : stretch.overlays
                ? soloSegmentFilterGraph(flat, stretch.asset, stretch.baseTailFilter, stretch.clip, encode_.calibration, spherical,
                                         encode_.atlas, encode_.fps, rotation, encode_.outputHeight, encode_.outputWidth, native,
                                         encode_.plan.outputFilterTail)
                : soloSegmentPictureGraph(flat, stretch.asset, stretch.baseTailFilter, stretch.clip, encode_.calibration, spherical,
                                          rotation, encode_.outputHeight, encode_.outputWidth, native, encode_.plan.outputFilterTail);
        QStringList args{QStringLiteral("-y")};
        args << encode_.plan.deviceArgs;
        // The generated black picture takes the place of the clip as input 0, so the overlay
        // stream is still input 1.
        if (stretch.blank) {
            args << QStringLiteral("-f") << QStringLiteral("lavfi") << QStringLiteral("-i")
                 << QStringLiteral("color=c=black:s=%1x%2:r=%3").arg(encode_.outputWidth).arg(encode_.outputHeight).arg(fps);
        } else {
            // Decoder options apply to the next input, so they have to stand before its -i.
            if (encode_.hardwareDecode && !native) args << hardwareDecodeArgs();
            // The host's base video already starts at the clip's in point.
            args << QStringLiteral("-noautorotate") << QStringLiteral("-ss")
                 << (native ? QStringLiteral("0.000000") : fixedDecimals(stretch.clip.sourceInMs / 1000)) << QStringLiteral("-i")
                 << input;
        }
        if (stretch.overlays) args << overlayStreamInputArguments();
        args << QStringLiteral("-filter_complex") << graph << QStringLiteral("-map") << QStringLiteral("[out]")
             << QStringLiteral("-an");
        args << encode_.plan.args << encode_.plan.pixelFormatArgs();
        // Output options, so they follow the inputs. The frame count and the duration both limit
        // the piece, and the one reached first ends it.
        args << QStringLiteral("-r") << fps << QStringLiteral("-frames:v") << QString::number(stretch.frameCount)
             << QStringLiteral("-t") << fixedDecimals(stretch.outputDurationMs / 1000);
        args << QStringLiteral("-f") << QStringLiteral("mpegts") << stretch.outputTsPath;

        const QString label = QStringLiteral("FFmpeg timeline segment ") + stretch.tag;
        controller_.throwIfCanceled();
        // Nothing is piped to a half, so it needs no overlay pipe. It also leaves doneWork_ alone,
        // since the window's frames are counted once, in the blend.
        if (!stretch.overlays) {
            ChildErrorOutput errors;
            const int exitCode = co_await runExportFfmpeg(controller_, encode_.ffmpegPath, args, errors);
            if (exitCode != 0) {
                throw std::runtime_error(
                    (label + QStringLiteral(" failed (%1): ").arg(exitCode) + ffmpegLogTail(errors.tail())).toStdString());
            }
            co_return;
        }
        QCoro::Task<void> piping = encodeWithOverlays(args, label, stretch.startFrame, stretch.frameCount);
        co_await std::move(piping);
    }

    // Runs one ffmpeg that reads the overlay frames `startFrame` onwards from its standard input, counting
    // each frame into the progress; a non-zero exit fails with the end of its log.
    QCoro::Task<void> encodeWithOverlays(QStringList args, QString label, int startFrame, int frameCount) {
        OverlayFramePipe pipe(controller_, controller_.startExportProcess(encode_.ffmpegPath, args), label,
                              OverlayStreamShape::of(encode_.atlas, encode_.fps), flushThreshold_);
        // Reports on every tenth frame, counted across segments, and on the last piped frame: with
        // a total of 151, frame 150 meets 150 + 1 >= 151.
        std::function<void()> afterFrame = [this] {
            doneWork_ += 1;
            frameCounter_ += 1;
            if (frameCounter_ % 10 == 0 || doneWork_ + 1 >= totalWork_) report(doneWork_ / totalWork_);
        };
        co_await pipe.feed(startFrame, frameCount, encode_.renderFrame, result_, std::move(afterFrame));
        const int exitCode = co_await pipe.finish();
        if (exitCode != 0) {
            throw std::runtime_error((label + QStringLiteral(" failed (%1): ").arg(exitCode) + ffmpegLogTail(pipe.errors().tail()))
                                         .toStdString());
        }
    }

    // Call only when isBlend holds. Both halves must be finished before the blend starts, as it
    // reads their files.
    QCoro::Task<void> encodeTransition(const TimelineCompositeExportSegment& segment) {
        // Taken from the clip before the cuts below, so the halves and the blend keep the full
        // window length.
        const double windowMs = std::max(0.0, segment.clip.sourceOutMs - segment.clip.sourceInMs);
        const QString index = QString::number(segment.index);
        // A half whose window reaches past its media decodes what there is and holds the edge frame.
        VideoClip outgoing = segment.clip;
        // The padding must be worked out before the next line cuts the out point. With 10000 ms of
        // media and an out point of 10400, the pad is 400 and the out point becomes 10000. A
        // duration of 0 or less means no pad and no cut.
        const double tailPadMs = segment.asset.durationMs > 0 ? std::max(0.0, outgoing.sourceOutMs - segment.asset.durationMs) : 0;
        if (segment.asset.durationMs > 0) outgoing.sourceOutMs = std::min(outgoing.sourceOutMs, segment.asset.durationMs);
        VideoClip incoming = *segment.incomingClip;
        // The same at the head: an in point of -300 gives a pad of 300 and becomes 0, which keeps
        // a negative time out of the seek.
        const double headPadMs = std::max(0.0, -incoming.sourceInMs);
        incoming.sourceInMs = std::max(0.0, incoming.sourceInMs);

        const QString outgoingPath = work_.filePath(QStringLiteral("timeline_") + index + QStringLiteral("_a.ts"));
        const QString incomingPath = work_.filePath(QStringLiteral("timeline_") + index + QStringLiteral("_b.ts"));
        // The halves carry only the pictures: the overlays are laid over the blend, steady through a
        // push or a dip as the stage draws them. Named first: a braced temporary inside co_await is
        // destroyed twice by GCC 12.
        SoloStretch outgoingHalf{outgoing, segment.asset, segment.startFrame, segment.frameCount, windowMs,
                                 index + QStringLiteral("_a"), outgoingPath, tpadTail(0, tailPadMs), false, false};
        co_await encodeSolo(std::move(outgoingHalf));
        SoloStretch incomingHalf{incoming, *segment.incomingAsset, segment.startFrame, segment.frameCount, windowMs,
                                 index + QStringLiteral("_b"), incomingPath, tpadTail(headPadMs, 0), false, false};
        co_await encodeSolo(std::move(incomingHalf));

        // Inputs: the outgoing half, the overlay stream (input 1, as every overlay graph reads it), the
        // incoming half.
        const QString d = fixedDecimals(windowMs / 1000);
        // The blended picture is labelled [base], the name the overlay graph takes its background
        // from, as with the black picture of a blank stretch.
        const QString blend = transitionBlendFilter(*segment.transition, segment.windowStartMs(), segment.cutMs,
                                                    segment.windowEndMs(), QStringLiteral("[0:v]"), QStringLiteral("[2:v]")) +
                              QStringLiteral("[base];");
        QStringList args{QStringLiteral("-y")};
        args << encode_.plan.deviceArgs;
        args << QStringLiteral("-i") << outgoingPath << overlayStreamInputArguments() << QStringLiteral("-i") << incomingPath;
        args << QStringLiteral("-filter_complex") << overlayCompositeGraph(blend, encode_.atlas, encode_.fps, encode_.plan.outputFilterTail)
             << QStringLiteral("-map") << QStringLiteral("[out]") << QStringLiteral("-an");
        args << encode_.plan.args << encode_.plan.pixelFormatArgs();
        args << QStringLiteral("-r") << QString::number(encode_.fps) << QStringLiteral("-frames:v") << QString::number(segment.frameCount)
             << QStringLiteral("-t") << d << QStringLiteral("-f") << QStringLiteral("mpegts") << tsPathFor(segment.index);
        const QString label = QStringLiteral("FFmpeg transition xfade segment ") + index;
        controller_.throwIfCanceled();
        QCoro::Task<void> piping = encodeWithOverlays(args, label, segment.startFrame, segment.frameCount);
        co_await std::move(piping);
    }

    // Copies the streams without encoding again, in the order of the segment list. That relies on
    // the pieces sharing their codec settings, which come from the one plan.
    QCoro::Task<void> join() {
        QStringList paths;
        for (const auto& segment : encode_.segments) paths << tsPathFor(segment.index);
        const QString listPath = work_.filePath(QStringLiteral("segments.txt"));
        QFile list(listPath);
        // QFile buffers its writes, so a full disk may show only at the flush; ffmpeg must also
        // find the whole list on disk.
        if (!list.open(QIODevice::WriteOnly) || list.write(concatListText(paths).toUtf8()) < 0 || !list.flush()) {
            throw ExportFileSystemError(QStringLiteral("Could not write the segment list"), listPath, errno);
        }
        list.close();
        // "-safe 0" lets the list name absolute paths. Metadata and chapters are dropped, and
        // faststart puts the index at the front of the file.
        const QStringList args{QStringLiteral("-y"), QStringLiteral("-f"), QStringLiteral("concat"), QStringLiteral("-safe"),
                               QStringLiteral("0"), QStringLiteral("-i"), listPath, QStringLiteral("-c"), QStringLiteral("copy"),
                               QStringLiteral("-map_metadata"), QStringLiteral("-1"), QStringLiteral("-map_chapters"),
                               QStringLiteral("-1"), QStringLiteral("-movflags"), QStringLiteral("+faststart"),
                               encode_.outputPath};
        ChildErrorOutput errors;
        const int exitCode = co_await runExportFfmpeg(controller_, encode_.ffmpegPath, args, errors);
        if (exitCode != 0) {
            throw std::runtime_error((QStringLiteral("FFmpeg timeline concat failed (%1): ").arg(exitCode) + ffmpegLogTail(errors.tail()))
                                         .toStdString());
        }
    }

    void report(double fraction) {
        if (encode_.onProgress) encode_.onProgress(std::min(fraction, 1.0));
    }

    CompositeEncodeResult result() const {
        CompositeEncodeResult r = result_;
        r.segmentCount = int(encode_.segments.size());
        return r;
    }

private:
    OverlayExportController& controller_;
    TimelineSegmentEncode& encode_;
    QDir work_;
    qint64 flushThreshold_ = 0;
    double totalWork_ = 0;
    double doneWork_ = 0;
    int frameCounter_ = 0;
    CompositeEncodeResult result_;
};

}  // namespace

// A quote cannot be escaped inside single quotes, so the text is closed, given an escaped quote
// and opened again: it's.ts becomes file 'it'\''s.ts'.
QString concatListText(const QStringList& paths) {
    QStringList lines;
    for (QString path : paths) lines << QStringLiteral("file '") + path.replace(QLatin1Char('\''), QStringLiteral("'\\''")) + QLatin1Char('\'');
    return lines.join(QLatin1Char('\n'));
}

// The job is taken by value and lives in the coroutine, where SegmentRun refers to it. The
// controller is only referenced and must outlive the task.
QCoro::Task<CompositeEncodeResult> encodeTimelineSegments(OverlayExportController& controller, TimelineSegmentEncode encode) {
    // Private (0700) and removed with everything in it when the run ends, whatever happens.
    QTemporaryDir work(QDir(exportTemporaryDirectory()).filePath(kWorkPrefix + QStringLiteral("XXXXXX")));
    if (!work.isValid()) {
        throw ExportFileSystemError(QStringLiteral("Could not create the export work folder"), work.path());
    }
    SegmentRun run(controller, encode, work.path());
    for (const TimelineCompositeExportSegment& segment : encode.segments) {
        controller.throwIfCanceled();
        if (isBlend(segment)) {
            co_await run.encodeTransition(segment);
        } else {
            // The overlays flag is left at its default of true. A clip whose out point lies before
            // its in point gets a duration of 0, not a negative one.
            SoloStretch solo{segment.clip, segment.asset, segment.startFrame, segment.frameCount,
                             std::max(0.0, segment.clip.sourceOutMs - segment.clip.sourceInMs),
                             QString::number(segment.index), run.tsPathFor(segment.index), segment.edgeFadeFilter,
                             segment.blank};
            co_await run.encodeSolo(std::move(solo));
        }
    }
    controller.throwIfCanceled();
    co_await run.join();
    // The join adds nothing to doneWork_, so the counters stop one short and the end is reported
    // by hand.
    run.report(1.0);
    co_return run.result();
}

}  // namespace kestrovan
