#include "app/gps/gpx_parser.h"

#include "app/telemetry/telemetry_series.h"
#include "app/util/iso8601_date.h"

#include <QCryptographicHash>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kestrovan {
namespace {

constexpr auto kCaseless = QRegularExpression::CaseInsensitiveOption;
constexpr auto kCaselessDotAll = QRegularExpression::CaseInsensitiveOption | QRegularExpression::DotMatchesEverythingOption;

// One level of entities; the ampersand goes last so "&amp;amp;" decodes to "&amp;".
QString decodeEntities(QString text) {
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

std::optional<QString> elementText(const QString& text, const QString& name) {
    const QString escaped = QRegularExpression::escape(name);
    const QRegularExpression pattern(QStringLiteral("<(?:\\w+:)?") + escaped + QStringLiteral("\\b[^>]*>(.*?)</(?:\\w+:)?") +
                                         escaped + QStringLiteral(">"),
                                     kCaselessDotAll);
    const auto match = pattern.match(text);
    if (!match.hasMatch()) return std::nullopt;
    return decodeEntities(match.captured(1).trimmed());
}

std::optional<QString> attributeValue(const std::optional<QString>& attributes, const QString& name) {
    if (!attributes) return std::nullopt;
    const QRegularExpression pattern(QRegularExpression::escape(name) + QStringLiteral("\\s*=\\s*[\"']([^\"']*)[\"']"),
                                     kCaseless);
    const auto match = pattern.match(*attributes);
    if (!match.hasMatch()) return std::nullopt;
    return decodeEntities(match.captured(1));
}

std::optional<double> number(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    bool ok = false;
    const double value = text->trimmed().toDouble(&ok);
    if (!ok) return std::nullopt;
    return value;
}

std::optional<int64_t> timeMs(const std::optional<QString>& text) {
    if (!text) return std::nullopt;
    const auto ms = parseIso8601EpochMs(text->trimmed());
    if (!ms || !std::isfinite(*ms)) return std::nullopt;
    return int64_t(std::floor(*ms));
}

double derivedSpeed(const std::vector<GpxTrackPoint>& points, std::size_t i) {
    if (points.size() < 2) return 0;
    const GpxTrackPoint& p = points[i];
    const GpxTrackPoint& neighbour = points[i == 0 ? 1 : i - 1];
    const double dtMs = std::abs(double(p.timestampMs - neighbour.timestampMs));
    if (dtMs <= 0) return 0;
    return haversineMeters(p.latitude, p.longitude, neighbour.latitude, neighbour.longitude) / (dtMs / 1000.0);
}

}  // namespace

std::optional<int64_t> GpxParseResult::firstTimestampMs() const {
    if (points.empty()) return std::nullopt;
    return points.front().timestampMs;
}

std::optional<int64_t> GpxParseResult::lastTimestampMs() const {
    if (points.empty()) return std::nullopt;
    return points.back().timestampMs;
}

double GpxParseResult::durationMs() const {
    const auto first = firstTimestampMs();
    const auto last = lastTimestampMs();
    if (first && last && *last > *first) return double(*last - *first);
    return 0;
}

nlohmann::ordered_json GpxParseResult::toTelemetryJson() const {
    using json = nlohmann::ordered_json;
    if (points.empty()) {
        return json{{"video", json{{"duration", 0}, {"frameRate", 30.0}}}, {"streams", json{{"gps", json::array()}}}};
    }
    const int64_t first = points.front().timestampMs;
    json samples = json::array();
    for (std::size_t i = 0; i < points.size(); ++i) {
        const GpxTrackPoint& p = points[i];
        const double speed = p.speed ? *p.speed : derivedSpeed(points, i);
        samples.push_back(json{{"cts", double(p.timestampMs - first)},
                               {"date", double(p.timestampMs)},
                               {"value", json::array({p.latitude, p.longitude, p.elevation.value_or(0.0), speed})}});
    }
    return json{{"video", json{{"duration", durationMs() / 1000.0}, {"frameRate", 30.0}}},
                {"streams", json{{"gps", std::move(samples)}}}};
}

GpxParseResult GpxParser::parse(const QString& text) {
    GpxParseResult result;

    static const QRegularExpression gpxPattern(QStringLiteral("<(?:\\w+:)?gpx\\b([^>]*)>"), kCaseless);
    static const QRegularExpression boundsPattern(QStringLiteral("<(?:\\w+:)?bounds\\b([^>]*)\\/?>"), kCaseless);
    static const QRegularExpression pointPattern(
        QStringLiteral("<(?:\\w+:)?trkpt\\b([^>]*)>(.*?)<\\/(?:\\w+:)?trkpt>"), kCaselessDotAll);

    const auto gpx = gpxPattern.match(text);
    if (gpx.hasMatch()) result.creator = attributeValue(gpx.captured(1), QStringLiteral("creator"));

    std::optional<QString> boundsAttributes;
    const auto bounds = boundsPattern.match(text);
    if (bounds.hasMatch()) boundsAttributes = bounds.captured(1);

    for (auto it = pointPattern.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        const QString attributes = match.captured(1);
        const QString body = match.captured(2);
        const auto lat = number(attributeValue(attributes, QStringLiteral("lat")));
        const auto lon = number(attributeValue(attributes, QStringLiteral("lon")));
        const auto time = timeMs(elementText(body, QStringLiteral("time")));
        if (!lat || !lon || !time) continue;
        result.points.push_back(GpxTrackPoint{*lat, *lon, *time, number(elementText(body, QStringLiteral("ele"))),
                                              number(elementText(body, QStringLiteral("speed")))});
    }
    std::stable_sort(result.points.begin(), result.points.end(),
                     [](const GpxTrackPoint& a, const GpxTrackPoint& b) { return a.timestampMs < b.timestampMs; });

    if (!result.points.empty()) {
        double minLat = std::numeric_limits<double>::infinity(), minLon = minLat;
        double maxLat = -minLat, maxLon = -minLat;
        for (const auto& p : result.points) {
            minLat = std::min(minLat, p.latitude);
            maxLat = std::max(maxLat, p.latitude);
            minLon = std::min(minLon, p.longitude);
            maxLon = std::max(maxLon, p.longitude);
        }
        result.minLat = minLat;
        result.minLon = minLon;
        result.maxLat = maxLat;
        result.maxLon = maxLon;
    }
    auto bound = [&](std::optional<double>& field, const char* name) {
        if (const auto value = number(attributeValue(boundsAttributes, QLatin1String(name)))) field = value;
    };
    bound(result.minLat, "minlat");
    bound(result.minLon, "minlon");
    bound(result.maxLat, "maxlat");
    bound(result.maxLon, "maxlon");
    return result;
}

bool isGpxPath(const QString& path) { return path.toLower().endsWith(QStringLiteral(".gpx")); }

QString gpsAssetIdFor(const QString& path, int64_t fileSizeBytes, int64_t modifiedEpochMs) {
    const QString material = path + QLatin1Char('|') + QString::number(fileSizeBytes) + QLatin1Char('|') +
                             QString::number(modifiedEpochMs);
    return QString::fromLatin1(QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace kestrovan
