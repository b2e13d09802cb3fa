/*
 * Turns the facts of one export into an ordered list of analytics properties. Source duration,
 * frame rate and picture size are first reduced to a few fixed labels, and exportEventProperties
 * lists those labels in place of the raw numbers. It adds each entry through put, so a repeated
 * key keeps its first position and takes the latest value. The functions share no state.
 */
#include "app/export/export_analytics.h"

#include <algorithm>

namespace kestrovan {

QString exportDurationBucket(std::chrono::microseconds duration) {
    const long long s = duration.count() / 1000000;
    if (s < 30) return QStringLiteral("<30s");
    if (s < 60) return QStringLiteral("30-60s");
    if (s < 180) return QStringLiteral("1-3min");
    if (s > 599) return QStringLiteral("10min+");
    return QStringLiteral("3-10min");
}

QString sourceDurationBucket(std::optional<double> seconds) {
    if (!seconds) return QStringLiteral("unknown");
    if (*seconds < 60) return QStringLiteral("<1min");
    if (*seconds < 300) return QStringLiteral("1-5min");
    if (*seconds < 600) return QStringLiteral("5-10min");
    if (*seconds < 1800) return QStringLiteral("10-30min");
    return QStringLiteral("30min+");
}

// The upper bounds are inclusive and leave room for fractional rates: 23.976 and 25 both give
// "24", and 29.97 gives "30".
QString sourceFpsBucket(std::optional<double> fps) {
    if (!fps) return QStringLiteral("unknown");
    if (*fps <= 25) return QStringLiteral("24");
    if (*fps <= 31) return QStringLiteral("30");
    if (*fps <= 51) return QStringLiteral("50");
    if (*fps <= 61) return QStringLiteral("60");
    if (*fps <= 121) return QStringLiteral("120");
    return QStringLiteral("120+");
}

// The longer side decides, so 1920x1080 and 1080x1920 both give "1080p". A context left at 0x0
// gives "sub_720p".
QString sourceResolutionBucket(int width, int height) {
    const int larger = std::max(width, height);
    if (larger < 1200) return QStringLiteral("sub_720p");
    if (larger < 1900) return QStringLiteral("720p");
    if (larger < 2500) return QStringLiteral("1080p");
    if (larger < 3800) return QStringLiteral("2k");
    if (larger < 7000) return QStringLiteral("4k");
    return QStringLiteral("8k");
}

namespace {

void put(OrderedProperties& properties, const QString& key, const QVariant& value) {
    for (auto& entry : properties) {
        if (entry.first == key) {
            entry.second = value;
            return;
        }
    }
    properties.append({key, value});
}

}  // namespace

// The map sorts by key, so the order of the list ends here.
QVariantMap toVariantMap(const OrderedProperties& properties) {
    QVariantMap map;
    for (const auto& [key, value] : properties) map.insert(key, value);
    return map;
}

OrderedProperties exportEventProperties(const ExportAnalyticsContext& context, const QVariantMap& extra,
                                        const std::optional<QString>& resolution) {
    OrderedProperties properties;
    put(properties, QStringLiteral("export_mode"), context.exportMode);
    put(properties, QStringLiteral("enabled_overlay_count"), context.enabledOverlayCount);
    put(properties, QStringLiteral("video_overlay_count"), context.videoOverlayCount);
    put(properties, QStringLiteral("export_overlay_count"), static_cast<int>(context.exportedOverlayIds.size()));
    put(properties, QStringLiteral("overlay_ids"), context.exportedOverlayIds);
    put(properties, QStringLiteral("telemetry_mode"), context.telemetryModeName);
    put(properties, QStringLiteral("used_repaired_telemetry"), context.usedRepairedTelemetry);
    put(properties, QStringLiteral("source_duration_bucket"), sourceDurationBucket(context.sourceDurationSeconds));
    put(properties, QStringLiteral("source_fps_bucket"), sourceFpsBucket(context.sourceFps));
    put(properties, QStringLiteral("source_resolution"), sourceResolutionBucket(context.displayedWidth, context.displayedHeight));
    // The map is walked in key order: new keys are appended alphabetically, and a key already
    // listed above has its value replaced where it stands.
    for (auto it = extra.constBegin(); it != extra.constEnd(); ++it) put(properties, it.key(), it.value());
    // Set last, so it wins over a "resolution" in `extra`.
    if (resolution) put(properties, QStringLiteral("resolution"), *resolution);
    return properties;
}

}  // namespace kestrovan
