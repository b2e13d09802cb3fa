/*
 * Derives names from paths and ids by text alone, without touching the disk.
 */
#include "app/util/file_stem.h"

#include <QRegularExpression>

namespace kestrovan {

QString fileStem(const QString& path) {
    QString name = path;
    name.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Without a separator, -1 + 1 = 0 keeps the whole name.
    name = name.mid(name.lastIndexOf(QLatin1Char('/')) + 1);
    const int dot = name.lastIndexOf(QLatin1Char('.'));
    // "clip.tar.gz" gives "clip.tar".
    return dot > 0 ? name.left(dot) : name;
}

QString safeProjectFileStem(const QString& projectId) {
    static const QRegularExpression unsafe(QStringLiteral("[^a-zA-Z0-9_-]"));
    QString stem = projectId;
    return stem.replace(unsafe, QStringLiteral("_"));
}

}  // namespace kestrovan
