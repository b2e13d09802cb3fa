/*
 * Builds the short display strings for GPS matches and bindings out of plain values, without
 * changing what it is given. Nearly every duration goes through formatGpsDuration, so rounding and
 * clamping are decided in one place. The summary lines work on a whole list of matches:
 * distinctGpsAssets reduces it to its sources, and mergedRangeLengthMs measures how much of a
 * track is used. The row lines describe one match, measuring overlap on the epoch clock and ranges
 * on each source's own clock.
 */
#include "app/project/gps_match_texts.h"

#include <QDateTime>
#include <QSet>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace kestrovan {

// A display name that is set wins even when it is empty; the path is looked at only when there is
// none.
QString gpsName(const GpsAsset* asset) {
    if (!asset) return QStringLiteral("GPS data");
    if (asset->displayName) return *asset->displayName;
    return displayFileName(asset->filePath);
}

QString displayFileName(const QString& path) {
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // Without a separator lastIndexOf gives -1, so mid starts at 0 and keeps the whole text. Both
    // "C:\rides\a.gpx" and "/rides/a.gpx" give "a.gpx".
    const QString name = normalized.mid(normalized.lastIndexOf(QLatin1Char('/')) + 1);
    return name.isEmpty() ? QStringLiteral("GPS data") : name;
}

QString formatGpsDuration(double ms) {
    // Rounding comes before the split into hours, minutes and seconds, so a carry reaches every
    // part: 3,599,600 ms becomes 3600 s and reads "1:00:00", not "59:60". NaN and infinity become
    // 0, as casting them to an integer would be undefined.
    const double rounded = std::isfinite(ms) ? std::round(ms / 1000.0) : 0.0;
    const auto seconds = static_cast<int64_t>(std::max(0.0, rounded));
    const int64_t hours = seconds / 3600;
    const int64_t minutes = (seconds % 3600) / 60;
    const int64_t rest = seconds % 60;
    if (hours == 0) return QStringLiteral("%1:%2").arg(minutes).arg(rest, 2, 10, QLatin1Char('0'));
    return QStringLiteral("%1:%2:%3").arg(hours).arg(minutes, 2, 10, QLatin1Char('0')).arg(rest, 2, 10, QLatin1Char('0'));
}

QString clipCoverageText(const GpsTelemetryMatch& match) {
    const double clipMs = match.videoClip ? match.videoClip->durationMs() : 0.0;
    // Written as a negated test so that NaN ends here too, ahead of the division. A match without
    // a clip takes the same way out.
    if (!(clipMs > 0)) return QStringLiteral("partial coverage");
    // The clamp keeps a match longer than its clip at full coverage and a reversed one at 0 %. A
    // 45,000 ms match on a 60,000 ms clip gives 0.75 and reads "75% clip coverage".
    const double ratio = std::clamp(static_cast<double>(match.endEpochMs - match.startEpochMs) / clipMs, 0.0, 1.0);
    if (ratio >= 0.98) return QStringLiteral("full clip coverage");
    return QStringLiteral("%1% clip coverage").arg(std::llround(ratio * 100));
}

QString gpsSourceLabel(const GpsAsset* asset) {
    if (asset && asset->telemetrySidecarKey && asset->telemetrySidecarKey->startsWith(QLatin1String("embedded-video-gps:"))) {
        return QStringLiteral("Embedded video GPS");
    }
    return QStringLiteral("GPX file");
}

QString utcTimeText(int64_t epochMs) {
    QString text = QDateTime::fromMSecsSinceEpoch(epochMs, Qt::UTC).toString(Qt::ISODateWithMs);
    // Cuts the five characters ".000Z" and puts the "Z" back, so "10:00:00.000Z" ends as
    // "10:00:00Z" while "10:00:00.250Z" stays as it is.
    if (text.endsWith(QLatin1String(".000Z"))) text = text.left(text.size() - 5) + QLatin1Char('Z');
    return text;
}

double mergedRangeLengthMs(const std::vector<GpsTelemetryMatch>& matches) {
    if (matches.empty()) return 0;
    std::vector<std::pair<double, double>> ranges;
    ranges.reserve(matches.size());
    for (const GpsTelemetryMatch& match : matches) ranges.emplace_back(match.gpsSourceInMs, match.gpsSourceOutMs);
    // The single pass below depends on this order: a range can then only join the current run or
    // start a new one.
    std::sort(ranges.begin(), ranges.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    double total = 0;
    double start = ranges.front().first;
    double end = ranges.front().second;
    for (size_t i = 1; i < ranges.size(); ++i) {
        // Touching ranges join as well, and the max keeps a range lying inside the run from
        // shortening it. For 0-10, 5-12 and 20-25 the run grows to 0-12, is added at 20, and the
        // last run brings the total to 12 + 5 = 17.
        if (ranges[i].first <= end) {
            end = std::max(end, ranges[i].second);
        } else {
            total += end - start;
            start = ranges[i].first;
            end = ranges[i].second;
        }
    }
    return total + (end - start);
}

namespace {

// The distinct GPS assets of the matches, in order of first appearance.
std::vector<const GpsAsset*> distinctGpsAssets(const std::vector<GpsTelemetryMatch>& matches) {
    std::vector<const GpsAsset*> assets;
    QSet<QString> seen;
    for (const GpsTelemetryMatch& match : matches) {
        // Matches without an asset share one id and so yield a single null entry, which gpsName
        // can name. The returned pointers are borrowed from the matches and must not outlive them.
        const QString id = match.gpsAsset ? match.gpsAsset->assetId : QString();
        if (seen.contains(id)) continue;
        seen.insert(id);
        assets.push_back(match.gpsAsset.get());
    }
    return assets;
}

}  // namespace

QString gpsMatchSourcesText(const std::vector<GpsTelemetryMatch>& matches) {
    QStringList names;
    for (const GpsAsset* asset : distinctGpsAssets(matches)) names << gpsName(asset);
    return names.join(QStringLiteral(", "));
}

QString gpsMatchesText(const std::vector<GpsTelemetryMatch>& matches) {
    QSet<QString> clipIds;
    double overlapMs = 0;
    for (const GpsTelemetryMatch& match : matches) {
        clipIds.insert(match.videoClip ? match.videoClip->clipId : QString());
        // Overlaps are summed, not merged: two matches over the same minute count as two. The
        // leftover line uses the merged length instead.
        overlapMs += static_cast<double>(match.endEpochMs - match.startEpochMs);
    }
    const auto n = clipIds.size();
    return QStringLiteral("%1 %2 · %3 total")
        .arg(n)
        .arg(n == 1 ? QStringLiteral("video") : QStringLiteral("videos"))
        .arg(formatGpsDuration(overlapMs));
}

std::optional<QString> gpsLeftoverText(const std::vector<GpsTelemetryMatch>& matches) {
    const std::vector<const GpsAsset*> assets = distinctGpsAssets(matches);
    if (assets.size() != 1) return std::nullopt;
    const GpsAsset* asset = assets.front();
    double durationMs = 0;
    if (asset && asset->startEpochMs && asset->endEpochMs && *asset->startEpochMs < *asset->endEpochMs) {
        durationMs = static_cast<double>(*asset->endEpochMs - *asset->startEpochMs);
    }
    // Merging keeps GPS time used by two clips from being subtracted twice. For a 600,000 ms track
    // with matches on 0-240,000 and 180,000-300,000, the union is 300,000 and the text starts with
    // "5:00". An asset without a valid time span has length 0 and ends as "None".
    const double leftoverMs = std::max(0.0, durationMs - mergedRangeLengthMs(matches));
    if (leftoverMs > 1) return formatGpsDuration(leftoverMs) + QStringLiteral(" stays in GPS lane");
    return QStringLiteral("None");
}

QString gpsMatchOverlapText(const GpsTelemetryMatch& match) {
    return formatGpsDuration(static_cast<double>(match.endEpochMs - match.startEpochMs)) + QStringLiteral(" overlap · ") +
           clipCoverageText(match);
}

QString gpsRangeText(double inMs, double outMs) {
    return formatGpsDuration(inMs) + QLatin1Char('-') + formatGpsDuration(outMs);
}

QString gpsMatchRangesText(const GpsTelemetryMatch& match) {
    return QStringLiteral("Video ") + gpsRangeText(match.videoSourceInMs, match.videoSourceOutMs) + QStringLiteral(" · GPS ") +
           gpsRangeText(match.gpsSourceInMs, match.gpsSourceOutMs);
}

QString gpsBindingCoverageText(const VideoClip& clip, const ExternalTelemetryBinding& binding) {
    // The overlap of two source ranges is the smaller end minus the larger start. A clip on
    // 10,000-40,000 and a binding on 25,000-60,000 share 15,000 ms; ranges that do not meet come
    // out negative and are raised to 0.
    const double coveredMs = std::max(0.0, std::min(clip.sourceOutMs, binding.videoSourceOutMs) -
                                               std::max(clip.sourceInMs, binding.videoSourceInMs));
    return formatGpsDuration(coveredMs) + QStringLiteral(" of ") + formatGpsDuration(clip.durationMs());
}

}  // namespace kestrovan
