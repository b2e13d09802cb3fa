#include "app/gps/gpx_parser.h"

#include "app/telemetry/telemetry_series.h"
#include "app/util/iso8601_date.h"

#include <QCryptographicHash>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <nlohmann/json.hpp>

namespace kestrovan {
namespace {

// The reader picks elements out of the text with forward scans rather than patterns: a pattern with a
// lazy body rescans the rest of the text from every opening tag that is never closed, which made a
// file of unclosed points take minutes. The scans match what these patterns match:
//   opening tag   <(?:\w+:)?NAME\b([^>]*)>          (case-insensitive, any prefix)
//   element       opening tag, then (.*?)</(?:\w+:)?NAME>
//   attribute     NAME\s*=\s*["']([^"']*)["']
// Each scan stops as soon as nothing further can match, so a whole parse reads the text a bounded
// number of times.

bool isWordChar(QChar c) { return c.unicode() < 128 && (c.isLetterOrNumber() || c == QLatin1Char('_')); }

bool isSpace(QChar c) {
    const char16_t u = c.unicode();
    return u == ' ' || u == '\t' || u == '\n' || u == '\r' || u == '\f' || u == '\v';
}

// The end of the word run starting at `at`.
qsizetype wordRunEnd(QStringView text, qsizetype at) {
    while (at < text.size() && isWordChar(text[at])) ++at;
    return at;
}

bool startsWithAt(QStringView text, qsizetype at, QStringView word) {
    return at + word.size() <= text.size() && text.sliced(at, word.size()).compare(word, Qt::CaseInsensitive) == 0;
}

// Where `name` (optionally after a "prefix:") starts right after the '<' or "</" at `at`, or -1.
qsizetype nameAfterPrefix(QStringView text, qsizetype at, QStringView name, bool needBoundary) {
    auto fits = [&](qsizetype where) {
        if (!startsWithAt(text, where, name)) return false;
        const qsizetype after = where + name.size();
        return !needBoundary || after == text.size() || !isWordChar(text[after]);
    };
    // The prefix is tried first, as the pattern's greedy optional group does.
    const qsizetype runEnd = wordRunEnd(text, at);
    if (runEnd > at && runEnd < text.size() && text[runEnd] == QLatin1Char(':') && fits(runEnd + 1)) return runEnd + 1;
    return fits(at) ? at : -1;
}

struct TagMatch {
    qsizetype start = -1;       // the '<'
    qsizetype attributes = 0;   // after the name
    qsizetype close = 0;        // the '>'
};

// The first opening tag of `name` at or after `from`. Without a '>' after it there can be none later.
std::optional<TagMatch> findOpeningTag(QStringView text, QStringView name, qsizetype from) {
    for (qsizetype at = text.indexOf(QLatin1Char('<'), from); at >= 0; at = text.indexOf(QLatin1Char('<'), at + 1)) {
        const qsizetype nameAt = nameAfterPrefix(text, at + 1, name, true);
        if (nameAt < 0) continue;
        const qsizetype attributes = nameAt + name.size();
        const qsizetype close = text.indexOf(QLatin1Char('>'), attributes);
        if (close < 0) return std::nullopt;
        return TagMatch{at, attributes, close};
    }
    return std::nullopt;
}

// The first closing tag of `name` at or after `from`: its start and its end.
std::optional<std::pair<qsizetype, qsizetype>> findClosingTag(QStringView text, QStringView name, qsizetype from) {
    const QString closed = name.toString() + QLatin1Char('>');
    for (qsizetype at = text.indexOf(QLatin1String("</"), from); at >= 0; at = text.indexOf(QLatin1String("</"), at + 1)) {
        const qsizetype nameAt = nameAfterPrefix(text, at + 2, closed, false);
        if (nameAt >= 0) return std::make_pair(at, nameAt + closed.size());
    }
    return std::nullopt;
}

struct ElementMatch {
    QStringView attributes;
    QStringView body;
    qsizetype end = 0;
};

// The first element of `name` at or after `from` whose opening tag has a closing tag after it. When the
// first opening tag has none, no later one has either.
std::optional<ElementMatch> findElement(QStringView text, QStringView name, qsizetype from) {
    const auto open = findOpeningTag(text, name, from);
    if (!open) return std::nullopt;
    const auto closing = findClosingTag(text, name, open->close + 1);
    if (!closing) return std::nullopt;
    return ElementMatch{text.sliced(open->attributes, open->close - open->attributes),
                        text.sliced(open->close + 1, closing->first - open->close - 1), closing->second};
}

// One level of entities; the ampersand goes last so "&amp;amp;" decodes to "&amp;".
QString decodeEntities(QString text) {
    text.replace(QStringLiteral("&quot;"), QStringLiteral("\""));
    text.replace(QStringLiteral("&apos;"), QStringLiteral("'"));
    text.replace(QStringLiteral("&lt;"), QStringLiteral("<"));
    text.replace(QStringLiteral("&gt;"), QStringLiteral(">"));
    text.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
    return text;
}

std::optional<QString> elementText(QStringView text, QStringView name) {
    const auto element = findElement(text, name, 0);
    if (!element) return std::nullopt;
    return decodeEntities(element->body.trimmed().toString());
}

std::optional<QString> attributeValue(std::optional<QStringView> attributes, QStringView name) {
    if (!attributes || name.isEmpty()) return std::nullopt;
    const QStringView text = *attributes;
    auto isQuote = [](QChar c) { return c == QLatin1Char('"') || c == QLatin1Char('\''); };
    for (qsizetype at = text.indexOf(name, 0, Qt::CaseInsensitive); at >= 0; at = text.indexOf(name, at + 1, Qt::CaseInsensitive)) {
        qsizetype p = at + name.size();
        while (p < text.size() && isSpace(text[p])) ++p;
        if (p >= text.size() || text[p] != QLatin1Char('=')) continue;
        ++p;
        while (p < text.size() && isSpace(text[p])) ++p;
        if (p >= text.size() || !isQuote(text[p])) continue;
        const qsizetype valueStart = p + 1;
        qsizetype valueEnd = valueStart;
        while (valueEnd < text.size() && !isQuote(text[valueEnd])) ++valueEnd;
        // No quote closes this value, so none can close a later one either.
        if (valueEnd >= text.size()) return std::nullopt;
        return decodeEntities(text.sliced(valueStart, valueEnd - valueStart).toString());
    }
    return std::nullopt;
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

    const QStringView view(text);
    if (const auto gpx = findOpeningTag(view, u"gpx", 0)) {
        result.creator = attributeValue(view.sliced(gpx->attributes, gpx->close - gpx->attributes), u"creator");
    }

    std::optional<QStringView> boundsAttributes;
    if (const auto bounds = findOpeningTag(view, u"bounds", 0)) {
        boundsAttributes = view.sliced(bounds->attributes, bounds->close - bounds->attributes);
    }

    for (auto point = findElement(view, u"trkpt", 0); point; point = findElement(view, u"trkpt", point->end)) {
        const auto lat = number(attributeValue(point->attributes, u"lat"));
        const auto lon = number(attributeValue(point->attributes, u"lon"));
        const auto time = timeMs(elementText(point->body, u"time"));
        if (!lat || !lon || !time) continue;
        result.points.push_back(
            GpxTrackPoint{*lat, *lon, *time, number(elementText(point->body, u"ele")), number(elementText(point->body, u"speed"))});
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
    auto bound = [&](std::optional<double>& field, const char16_t* name) {
        if (const auto value = number(attributeValue(boundsAttributes, QStringView(name)))) field = value;
    };
    bound(result.minLat, u"minlat");
    bound(result.minLon, u"minlon");
    bound(result.maxLat, u"maxlat");
    bound(result.maxLon, u"maxlon");
    return result;
}

bool isGpxPath(const QString& path) { return path.toLower().endsWith(QStringLiteral(".gpx")); }

QString gpsAssetIdFor(const QString& path, int64_t fileSizeBytes, int64_t modifiedEpochMs) {
    const QString material = path + QLatin1Char('|') + QString::number(fileSizeBytes) + QLatin1Char('|') +
                             QString::number(modifiedEpochMs);
    return QString::fromLatin1(QCryptographicHash::hash(material.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace kestrovan
