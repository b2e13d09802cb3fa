/*
 * Gets a small JPEG of a video through ffmpeg and keeps it in a cache folder. The smaller
 * functions work out the file name, the frame time and the arguments; the coroutine at the end
 * looks for a cached image, else runs ffmpeg into a partial file and renames that into place. The
 * name depends on path, size and modification time, so a video whose size or time changed gets a
 * new image.
 */
#include "app/widgets/timeline_panel/timeline_thumbnails.h"

#include "app/util/app_support_paths.h"
#include "app/util/low_priority_ffmpeg.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <exception>

namespace kestrovan {

QString timelineThumbnailDirectory() { return appSupportSubdirectory(QStringLiteral("timeline_thumbnails")); }

QString timelineThumbnailFileName(const QString& videoPath, int64_t sizeBytes, int64_t mtimeMs) {
    // The separators keep the numbers apart: sizes and times of 12 and 3 or 1 and 23 would
    // otherwise join to the same text.
    const QString identity = videoPath + QLatin1Char('|') + QString::number(sizeBytes) + QLatin1Char('|') +
                             QString::number(mtimeMs);
    return QString::fromLatin1(QCryptographicHash::hash(identity.toUtf8(), QCryptographicHash::Sha1).toHex()) +
           QStringLiteral(".jpg");
}

double timelineThumbnailFrameSeconds(double durationMs) {
    // Written as a negated test so that NaN is caught along with zero and negative durations.
    if (!(durationMs > 0)) return 0.25;
    // 4000 ms gives 0.6 s, 1000 ms gives 0.15 raised to 0.25, and 60000 ms gives 9 cut to 3.
    return std::clamp(durationMs / 1000.0 * 0.15, 0.25, 3.0);
}

QStringList timelineThumbnailArguments(const QString& videoPath, double seconds, const QString& outputPath) {
    return QStringList{QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                       QStringLiteral("-nostdin"),     QStringLiteral("-y"),        QStringLiteral("-ss"),
                       QString::number(seconds, 'f', 3)} +
           ffmpegLocalInputArguments(videoPath) +
           QStringList{QStringLiteral("-an"),       QStringLiteral("-sn"), QStringLiteral("-dn"),
                       QStringLiteral("-frames:v"), QStringLiteral("1"),  QStringLiteral("-vf"),
                       QStringLiteral("scale=360:-1:force_original_aspect_ratio=decrease"),
                       QStringLiteral("-threads"),  QStringLiteral("1"),  QStringLiteral("-q:v"),
                       QStringLiteral("4"),         outputPath};
}

// The parameters are taken by value because the coroutine can suspend, and references to the
// caller's arguments might not last that long.
QCoro::Task<std::optional<QString>> timelineThumbnailFor(QString videoPath, double durationMs) {
    // Declared outside the try block so that the clean-up at the end can still see it.
    QString partialPath;
    try {
        const QFileInfo source(videoPath);
        if (!source.exists()) co_return std::nullopt;
        const QString directory = timelineThumbnailDirectory();
        if (!QDir().mkpath(directory)) co_return std::nullopt;
        const QString name = timelineThumbnailFileName(videoPath, source.size(), source.lastModified().toMSecsSinceEpoch());
        const QString cachePath = directory + QLatin1Char('/') + name;
        // The size is 0 for a missing file too, so an absent and an empty image are both made
        // anew.
        if (QFileInfo(cachePath).size() > 0) co_return cachePath;

        // The temporary name keeps ".jpg": ffmpeg picks its image writer from the ending.
        partialPath = directory + QLatin1Char('/') + name.chopped(4) + QStringLiteral(".partial-") +
                      QString::number(QCoreApplication::applicationPid()) + QStringLiteral(".jpg");
        QFile::remove(partialPath);
        QCoro::Task<FfmpegRunResult> running =
            runLowPriorityFfmpeg(timelineThumbnailArguments(videoPath, timelineThumbnailFrameSeconds(durationMs), partialPath));
        const FfmpegRunResult result = co_await std::move(running);
        if (result.exitCode == 0 && QFileInfo(partialPath).size() > 0) {
            // QFile::rename does not overwrite, so whatever has the cache name must go first.
            QFile::remove(cachePath);
            if (QFile::rename(partialPath, cachePath)) co_return cachePath;
        }
    } catch (...) {
    }
    // Reached after a failed run, a failed rename or an exception; the path is still empty if the
    // exception came before it was set.
    if (!partialPath.isEmpty()) QFile::remove(partialPath);
    co_return std::nullopt;
}

}  // namespace kestrovan
