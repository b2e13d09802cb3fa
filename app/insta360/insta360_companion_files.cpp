/*
 * Finds companion files by deriving likely names from the recording's own name and testing each
 * one on disk in the same folder. Both lookups give up at once when the recording itself is
 * missing. The GPX lookup collects every hit, while the proxy lookup returns the first, so the
 * order of its candidates is the order of preference.
 */
#include "app/insta360/insta360_companion_files.h"

#include "app/util/media_paths.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace kestrovan {
namespace {

bool fileExists(const QString& path) { return QFileInfo::exists(path); }

}  // namespace

QStringList Insta360CompanionFiles::sidecarGpxFiles(const QString& videoPath) {
    if (!fileExists(videoPath)) return {};
    const QString name = fileNameOfPath(videoPath);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    const QString stem = dot < 0 ? name : name.left(dot);

    QStringList candidates{stem + QStringLiteral(".gpx")};
    const qsizetype lens = stem.indexOf(QStringLiteral("_00_"));
    if (lens >= 0) {
        static const QRegularExpression clipNumber(QStringLiteral("_\\d+$"));
        // Skipping 4 characters drops "_00_" and one underscore is put back: VID_x_y_00_012
        // becomes VID_x_y_012, and removing the clip number leaves VID_x_y.
        QString recording = stem.left(lens) + QLatin1Char('_') + stem.mid(lens + 4);
        recording.remove(clipNumber);
        candidates << recording + QStringLiteral(".gpx");
    }
    QStringList found;
    for (const QString& candidate : candidates) {
        const QString path = replacePathFileName(videoPath, candidate);
        if (fileExists(path)) found << path;
    }
    return found;
}

std::optional<QString> Insta360CompanionFiles::lrvProxyFor(const QString& path) {
    const QString name = fileNameOfPath(path);
    if (!name.toLower().endsWith(QStringLiteral(".insv")) || !fileExists(path)) return std::nullopt;
    // The suffix test ignores case, so the 5 characters of ".insv" are cut by length.
    const QString stem = name.left(name.size() - 5);

    QStringList candidates;
    if (name.startsWith(QStringLiteral("VID_"))) candidates << QStringLiteral("LRV_") + name.mid(4);
    candidates << QStringLiteral("LRV_") + stem + QStringLiteral(".insv") << QStringLiteral("LRV_") + stem + QStringLiteral(".lrv")
               << stem + QStringLiteral(".lrv");
    for (const QString& candidate : candidates) {
        const QString candidatePath = replacePathFileName(path, candidate);
        if (fileExists(candidatePath)) return candidatePath;
    }
    return std::nullopt;
}

}  // namespace kestrovan
