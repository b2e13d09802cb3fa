#include "app/telemetry/telemetry_cache.h"

#include "app/util/app_support_paths.h"
#include "app/util/durable_files.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QFileInfo>

namespace kestrovan {
namespace {

std::optional<QString> keyOf(const QString& prefix, const QString& path) {
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) return std::nullopt;
    // Whole milliseconds, rounded down; Qt keeps milliseconds of the file's time stamp. Qt answers an
    // invalid time for a file stamped exactly at the epoch: that file exists, and its time is 0.
    const QDateTime modified = info.lastModified();
    const qint64 modifiedMs = modified.isValid() ? modified.toMSecsSinceEpoch() : 0;
    const QString text = prefix + path + QLatin1Char('|') + QString::number(info.size()) + QLatin1Char('|') +
                         QString::number(modifiedMs);
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

std::optional<QString> telemetryCacheKey(const QString& path) { return keyOf(QString(), path); }

std::optional<QString> insta360TelemetryCacheKey(const QString& path) {
    return keyOf(QStringLiteral("v2-track-heading|"), path);
}

QString TelemetryCache::fileForKey(const QString& key) const {
    return appSupportSubdirectory(QStringLiteral("telemetry_cache")) + QLatin1Char('/') + key + QStringLiteral(".json");
}

QString Insta360TelemetryCache::fileForKey(const QString& key) const {
    return appSupportSubdirectory(QStringLiteral("insta360_telemetry_cache")) + QLatin1Char('/') + key +
           QStringLiteral(".json");
}

void Insta360TelemetryCache::write(const QString& key, const QByteArray& text) const {
    createFolders(appSupportSubdirectory(QStringLiteral("insta360_telemetry_cache")));
    writeFileDurably(fileForKey(key), text);
}

}  // namespace kestrovan
