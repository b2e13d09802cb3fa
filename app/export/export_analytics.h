#pragma once

#include <QString>
#include <QStringList>
#include <QList>
#include <QPair>
#include <QVariantMap>

#include <chrono>
#include <optional>

namespace kestrovan {

// What the analytics of an export run describe, gathered by the road from the studio and telemetry.
struct ExportAnalyticsContext {
    QString exportMode;             // "composite" or "timeline_composite"
    int enabledOverlayCount = 0;
    int videoOverlayCount = 0;
    QStringList exportedOverlayIds;
    QString telemetryModeName;
    bool usedRepairedTelemetry = false;
    std::optional<double> sourceDurationSeconds;  // none without a telemetry dataset
    std::optional<double> sourceFps;              // none without a telemetry dataset
    int displayedWidth = 0;
    int displayedHeight = 0;
};

// Analytics properties in the order they are listed.
using OrderedProperties = QList<QPair<QString, QVariant>>;

// The properties of every export event, in their fixed order, then `extra` (overwriting in place)
// and "resolution" when given.
OrderedProperties exportEventProperties(const ExportAnalyticsContext& context, const QVariantMap& extra = {},
                                  const std::optional<QString>& resolution = std::nullopt);

// The properties as the analytics service takes them.
QVariantMap toVariantMap(const OrderedProperties& properties);

QString exportDurationBucket(std::chrono::microseconds duration);
QString sourceDurationBucket(std::optional<double> seconds);
QString sourceFpsBucket(std::optional<double> fps);
QString sourceResolutionBucket(int width, int height);

}  // namespace kestrovan
