#include "app/recording/recording_audio_normalizer.h"

#include "app/util/ffmpeg_resolver.h"
#include "app/util/untracked_child_run.h"

#include <QFile>
#include <QFileInfo>

namespace kestrovan {

namespace {

QString normalizerSibling(const QString& path, const QString& prefix) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + prefix + path.mid(slash + 1);
}

bool normalizerFileExists(const QString& path) { return QFileInfo(path).isFile(); }

}  // namespace

QString RecordingAudioNormalizer::normalizedPath(const QString& path) {
    return normalizerSibling(path, QStringLiteral(".normalized_"));
}

QString RecordingAudioNormalizer::backupPath(const QString& path) {
    return normalizerSibling(path, QStringLiteral(".original_"));
}

QStringList RecordingAudioNormalizer::ffmpegArguments(const QString& path) {
    return {QStringLiteral("-y"),  QStringLiteral("-hide_banner"),
            QStringLiteral("-loglevel"), QStringLiteral("error"),
            QStringLiteral("-i"),  path,
            QStringLiteral("-af"), QStringLiteral("loudnorm=I=-16:TP=-1.5:LRA=11"),
            QStringLiteral("-ar"), QStringLiteral("48000"),
            QStringLiteral("-ac"), QStringLiteral("1"),
            QStringLiteral("-c:a"), QStringLiteral("pcm_s16le"),
            normalizedPath(path)};
}

QCoro::Task<void> RecordingAudioNormalizer::normalize(QString path) const {
    if (!normalizerFileExists(path)) co_return;
    const std::optional<QString> ffmpeg = locateFfmpeg ? locateFfmpeg() : FfmpegResolver::resolveFfmpeg();
    if (!ffmpeg || ffmpeg->isEmpty()) co_return;
    const auto move = [this](const QString& from, const QString& to) {
        return moveFile ? moveFile(from, to) : QFile::rename(from, to);
    };
    const QString normalized = normalizedPath(path);
    const QString backup = backupPath(path);
    try {
        if (normalizerFileExists(normalized)) QFile::remove(normalized);
        // A take of hours still finishes well inside a day; the limit only guards against a hung child.
        const UntrackedChildResult run =
            co_await runUntrackedChild(*ffmpeg, ffmpegArguments(path), std::chrono::hours(24));
        if (run.exitCode == 0 && !run.timedOut && normalizerFileExists(normalized)) {
            if (normalizerFileExists(backup)) QFile::remove(backup);
            if (move(path, backup)) {
                if (move(normalized, path)) {
                    QFile::remove(backup);
                    co_return;
                }
                if (!normalizerFileExists(path) && normalizerFileExists(backup)) move(backup, path);
            }
        }
    } catch (...) {
    }
    if (normalizerFileExists(normalized)) QFile::remove(normalized);
}

}  // namespace kestrovan
