#include "app/recording/recording_audio_normalizer.h"

#include "app/util/ffmpeg_resolver.h"
#include "app/util/untracked_child_run.h"

#include <QFile>
#include <QFileInfo>
#include <QtEndian>

namespace kestrovan {

namespace {

QString normalizerSibling(const QString& path, const QString& prefix) {
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return path.left(slash + 1) + prefix + path.mid(slash + 1);
}

bool normalizerFileExists(const QString& path) { return QFileInfo(path).isFile(); }

// The bytes of sound a WAV file says it holds, when the file really holds them; none for a file whose
// header was never completed (ffmpeg leaves its sizes open, and still exits with 0, when the disk
// refuses its last writes) or that ends before its sound does.
std::optional<qint64> normalizerWholeSoundBytes(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const qint64 size = file.size();
    const QByteArray riff = file.read(12);
    if (riff.size() != 12 || !riff.startsWith("RIFF") || riff.mid(8, 4) != "WAVE") return std::nullopt;
    qint64 at = 12;
    while (at + 8 <= size) {
        if (!file.seek(at)) return std::nullopt;
        const QByteArray chunk = file.read(8);
        if (chunk.size() != 8) return std::nullopt;
        const quint32 length = qFromLittleEndian<quint32>(chunk.constData() + 4);
        if (chunk.startsWith("data")) {
            if (length == 0xFFFFFFFFu || at + 8 + qint64(length) > size) return std::nullopt;
            return qint64(length);
        }
        at += 8 + qint64(length) + (length & 1);
    }
    return std::nullopt;
}

// A normalised take replaces the recorded one only when it is whole: as long as the take, give or take
// a tenth of a second of the filter's edges, with its header completed.
bool normalizerOutputIsWhole(const QString& take, const QString& normalized) {
    const std::optional<qint64> taken = normalizerWholeSoundBytes(take);
    const std::optional<qint64> made = normalizerWholeSoundBytes(normalized);
    constexpr qint64 kToleranceBytes = 48000 / 10 * 2;
    return made && (!taken || *made >= *taken - kToleranceBytes);
}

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
        if (run.exitCode == 0 && !run.timedOut && normalizerFileExists(normalized) && normalizerOutputIsWhole(path, normalized)) {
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
