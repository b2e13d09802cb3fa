#include "app/export/audio_mix_preflight.h"

#include "app/export/ffmpeg_failure.h"
#include "app/util/untracked_child_run.h"

#include <QHash>
#include <QRegularExpression>

#include <stdexcept>

namespace kestrovan {
namespace {

QString lastPathSegment(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QStringList probeArguments(const QString& mediaPath) {
    return {QStringLiteral("-hide_banner"), QStringLiteral("-nostdin"), QStringLiteral("-i"), mediaPath};
}

}  // namespace

QCoro::Task<int> probeAudioStreamCount(QString ffmpegPath, QString mediaPath, std::chrono::milliseconds limit) {
    const QStringList arguments = probeArguments(mediaPath);
    const UntrackedChildResult result = co_await runUntrackedChild(ffmpegPath, arguments, limit);
    if (result.timedOut) {
        throw std::runtime_error(QStringLiteral("Timed out after %1 s inspecting %2")
                                     .arg(limit.count() / 1000.0)
                                     .arg(mediaPath)
                                     .toStdString());
    }
    static const QRegularExpression lineBreaks(QStringLiteral("[\r\n]+"));
    static const QRegularExpression audioStream(QStringLiteral("Stream #0:\\d+.*Audio:"));
    static const QRegularExpression videoStream(QStringLiteral("Stream #0:\\d+.*Video:"));
    int audioCount = 0;
    bool hasVideo = false;
    const QStringList lines = result.errorOutput.split(lineBreaks, Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        if (audioStream.match(line).hasMatch()) ++audioCount;
        if (videoStream.match(line).hasMatch()) hasVideo = true;
    }
    // Without an output file ffmpeg always exits with 1 after listing the streams.
    if ((result.exitCode == 0 || result.exitCode == 1) && (audioCount >= 1 || hasVideo)) co_return audioCount;
    const QString tail = result.errorOutput.right(65536);
    throw FfmpegFailure(result.exitCode, FailureStage::probe, classifyFfmpegFailure(tail), lastPathSegment(mediaPath), mediaPath);
}

QCoro::Task<CompositeAudioMixPlan> preflightAudioMixPlan(CompositeAudioMixPlan plan, QString ffmpegPath,
                                                         std::function<void()> throwIfCanceled,
                                                         std::chrono::milliseconds probeLimit) {
    QHash<QString, int> countsByPath;
    CompositeAudioMixPlan checked;
    checked.durationSeconds = plan.durationSeconds;
    for (const AudioMixLayer& layer : plan.layers) {
        if (throwIfCanceled) throwIfCanceled();
        int count = 0;
        if (const auto cached = countsByPath.constFind(layer.path); cached != countsByPath.constEnd()) {
            count = *cached;
        } else {
            count = co_await probeAudioStreamCount(ffmpegPath, layer.path, probeLimit);
            countsByPath.insert(layer.path, count);
        }
        if (throwIfCanceled) throwIfCanceled();
        if (layer.fromVideo && count == 0) continue;
        if (count < 1) {
            throw FfmpegFailure(1, FailureStage::probe, FailureReason::invalidInput, lastPathSegment(layer.path), layer.path);
        }
        checked.layers.push_back(layer);
    }
    co_return checked;
}

}  // namespace kestrovan
