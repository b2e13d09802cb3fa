#pragma once

#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

namespace kestrovan {

// Brings a finished take to -16 LUFS with ffmpeg's loudnorm, in place. Best effort: without ffmpeg, or
// when any step fails, the take stays as recorded.
class RecordingAudioNormalizer {
public:
    static QString normalizedPath(const QString& path);
    static QString backupPath(const QString& path);
    static QStringList ffmpegArguments(const QString& path);

    QCoro::Task<void> normalize(QString path) const;

    // Replaceable for tests: where ffmpeg is, and the rename used for the two moves.
    std::function<std::optional<QString>()> locateFfmpeg;
    std::function<bool(const QString& from, const QString& to)> moveFile;
};

}  // namespace kestrovan
