/*
 * Runs ffmpeg on the sound files of a mix plan and reads its stream listing to learn which layers
 * can be mixed. preflightAudioMixPlan starts one probeAudioStreams per distinct path, then walks
 * the layers in order, awaiting each probe at the first layer that needs it and building a new
 * plan from the layers that pass. Layers that share a path share one slot in the parallel vectors
 * of paths, probes, answers and awaited flags, so those four must stay index-aligned. A failure or
 * cancellation is held back until the remaining probes have finished, then rethrown.
 */
#include "app/export/audio_mix_preflight.h"

#include "app/export/ffmpeg_failure.h"
#include "app/util/untracked_child_run.h"

#include <QRegularExpression>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>
#include <vector>

namespace kestrovan {
namespace {

// Without a slash lastIndexOf gives -1, so mid(0) returns the whole text.
QString lastPathSegment(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

// No output file is named, so ffmpeg only lists the streams; -nostdin keeps it from reading the
// application's input.
QStringList probeArguments(const QString& mediaPath) {
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-i"), mediaPath};
}

}  // namespace

int channelCountOfStreamLine(const QString& line) {
    // The name stops at a comma or an opening bracket: "Audio: aac, 48000 Hz, 5.1(side), fltp"
    // captures "5.1", which falls through to 0. A line that does not match captures nothing and
    // also ends at 0.
    static const QRegularExpression layout(QStringLiteral("Audio:.*?\\d+ Hz, ([^,(]+)"));
    const QString name = layout.match(line).captured(1).trimmed();
    if (name == QLatin1String("mono")) return 1;
    if (name == QLatin1String("stereo")) return 2;
    static const QRegularExpression counted(QStringLiteral("^(\\d+) channels$"));
    if (const QRegularExpressionMatch m = counted.match(name); m.hasMatch()) return m.captured(1).toInt();
    return 0;
}

QCoro::Task<int> probeAudioStreamCount(QString ffmpegPath, QString mediaPath, std::chrono::milliseconds limit) {
    const AudioStreamsProbe probe = co_await probeAudioStreams(std::move(ffmpegPath), std::move(mediaPath), limit);
    co_return probe.streamCount;
}

QCoro::Task<AudioStreamsProbe> probeAudioStreams(QString ffmpegPath, QString mediaPath, std::chrono::milliseconds limit) {
    const QStringList arguments = probeArguments(mediaPath);
    const UntrackedChildResult result = co_await runUntrackedChild(ffmpegPath, arguments, limit);
    // The time-out is tested first, so output cut short by it is never read as a stream list.
    if (result.timedOut) {
        throw std::runtime_error(QStringLiteral("Timed out after %1 s inspecting %2")
                                     .arg(limit.count() / 1000.0)
                                     .arg(mediaPath)
                                     .toStdString());
    }
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
    static const QRegularExpression audioStream(QStringLiteral("Stream #0:\\d+.*Audio:"));
    static const QRegularExpression videoStream(QStringLiteral("Stream #0:\\d+.*Video:"));
    AudioStreamsProbe probe;
    // A picture without sound is a valid answer with a count of 0; that is what lets the preflight
    // drop a silent video instead of failing on it.
    bool hasVideo = false;
    const QStringList lines = result.errorOutput.split(lineBreaks, Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (audioStream.match(line).hasMatch()) {
            // Later streams only raise the count. The channels are those of the first one, which
            // is the stream a layer reads while its streamIndex is 0.
            if (probe.streamCount++ == 0) probe.firstStreamChannels = channelCountOfStreamLine(line);
        }
        if (videoStream.match(line).hasMatch()) hasVideo = true;
    }
    // Without an output file ffmpeg always exits with 1 after listing the streams.
    if ((result.exitCode == 0 || result.exitCode == 1) && (probe.streamCount >= 1 || hasVideo)) co_return probe;
    // Only the last 65536 characters are classified, which bounds the work on very long output.
    const QString tail = result.errorOutput.right(65536);
    throw FfmpegFailure(result.exitCode, FailureStage::probe, classifyFfmpegFailure(tail), lastPathSegment(mediaPath), mediaPath);
}

QCoro::Task<CompositeAudioMixPlan> preflightAudioMixPlan(CompositeAudioMixPlan plan, QString ffmpegPath,
                                                         std::function<void()> throwIfCanceled,
                                                         std::chrono::milliseconds probeLimit) {
    // Every file is probed at once: each probe is mostly ffmpeg's own start, and none depends on
    // another. The answers are still read in layer order, so the first failing layer is the one
    // reported.
    std::vector<QString> paths;
    // A QCoro task begins running when it is called, not when it is awaited, so filling this
    // vector is what makes the probes run side by side.
    std::vector<QCoro::Task<AudioStreamsProbe>> probes;
    // Kept in a lambda so that nothing is launched until the first cancellation check has passed;
    // a plan without layers launches nothing.
    const auto startProbes = [&] {
        for (const AudioMixLayer& layer : plan.layers) {
            if (std::find(paths.begin(), paths.end(), layer.path) != paths.end()) continue;
            paths.push_back(layer.path);
            probes.push_back(probeAudioStreams(ffmpegPath, layer.path, probeLimit));
        }
    };
    std::vector<AudioStreamsProbe> counts;
    std::vector<bool> awaited;
    // May end up with no layers when each one was silent video; ffmpegArguments throws on such a
    // plan.
    CompositeAudioMixPlan checked;
    checked.durationSeconds = plan.durationSeconds;
    std::exception_ptr failure;
    try {
        for (const AudioMixLayer& layer : plan.layers) {
            if (throwIfCanceled) throwIfCanceled();
            if (probes.empty()) {
                startProbes();
                counts.resize(probes.size());
                awaited.resize(probes.size(), false);
            }
            const size_t index = size_t(std::find(paths.begin(), paths.end(), layer.path) - paths.begin());
            if (!awaited[index]) {
                // Set before the wait: if this probe throws, the closing loop must not await the
                // same task a second time.
                awaited[index] = true;
                counts[index] = co_await probes[index];
            }
            const int count = counts[index].streamCount;
            // Checked again because the user may have canceled during the wait.
            if (throwIfCanceled) throwIfCanceled();
            if (layer.fromVideo && count == 0) continue;
            if (count < 1) {
                throw FfmpegFailure(1, FailureStage::probe, FailureReason::invalidInput, lastPathSegment(layer.path), layer.path);
            }
            checked.layers.push_back(layer);
            checked.layers.back().sourceChannels = counts[index].firstStreamChannels;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // No probe outlives the check, whatever ended it.
    for (size_t i = 0; i < probes.size(); ++i) {
        // Only a run that ended early leaves probes here. Their own errors are dropped so that the
        // first failure is the one reported.
        if (awaited[i]) continue;
        try {
            co_await probes[i];
        } catch (...) {
        }
    }
    // The exception was stored because co_await is not allowed inside a catch block, and the
    // waiting above has to come before the rethrow.
    if (failure) std::rethrow_exception(failure);
    co_return checked;
}

}  // namespace kestrovan
