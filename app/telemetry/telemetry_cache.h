#pragma once

#include <QString>

#include <optional>

namespace kestrovan {

// Cache keys of extracted telemetry: SHA-256 (lower-case hex) of "path|size|mtimeMs" with the path
// as given; none when the file is missing or cannot be examined. The Insta360 key hashes
// "v2-track-heading|path|size|mtimeMs".
std::optional<QString> telemetryCacheKey(const QString& path);
std::optional<QString> insta360TelemetryCacheKey(const QString& path);

// "<support>/telemetry_cache/<key>.json"; the file need not exist.
class TelemetryCache {
public:
    QString fileForKey(const QString& key) const;
};

// "<support>/insta360_telemetry_cache/<key>.json".
class Insta360TelemetryCache {
public:
    QString fileForKey(const QString& key) const;
    // Creates the folder when missing and writes the text, flushed to disk. Throws on failure.
    void write(const QString& key, const QByteArray& text) const;
};

}  // namespace kestrovan
