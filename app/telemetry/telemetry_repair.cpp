/*
 * Cleans a GPS stream by marking bad samples and refilling them, then builds a dataset around the
 * result. repairTelemetrySamples normalizes the input, marks samples in three passes (start
 * segment, jumps between neighbours, distance from the local median) and fills each marked run
 * from the samples beside it. The passes share one list of flags, so their order affects the
 * outcome. After normalization the number of samples and their times stay fixed and only values
 * change. repairDatasetGps feeds a dataset's raw GPS through this, looks up dates again and stores
 * the outcome beside the raw stream.
 */
#include "app/telemetry/telemetry_repair.h"

#include "app/telemetry/telemetry_series.h"

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

constexpr double kFeetPerMeter = telemetry_units::feetPerMeter;

double distanceBetween(const RawTelemetryPoint& a, const RawTelemetryPoint& b) {
    return haversineMeters(gpsValueAt(a.value, 0), gpsValueAt(a.value, 1), gpsValueAt(b.value, 0), gpsValueAt(b.value, 1));
}

// The median of the values, reordering them; nth_element picks the very values a full sort would.
double medianInPlace(std::vector<double>& values) {
    if (values.empty()) return 0;
    const std::size_t mid = values.size() / 2;
    std::nth_element(values.begin(), values.begin() + std::ptrdiff_t(mid), values.end());
    const double upper = values[mid];
    if (values.size() % 2 == 1) return upper;
    // For an even count the lower middle value is the largest one before mid, as nth_element
    // leaves nothing greater there. For 4, 1, 3, 2 the upper is 3 and the lower 2, giving 2.5.
    const double lower = *std::max_element(values.begin(), values.begin() + std::ptrdiff_t(mid));
    return (lower + upper) / 2.0;
}

// The median absolute deviation around `center`, using `deviations` as scratch space.
double medianAbsoluteDeviation(const std::vector<double>& values, double center, std::vector<double>& deviations) {
    deviations.clear();
    for (const double v : values) deviations.push_back(std::abs(v - center));
    return medianInPlace(deviations);
}

// Covers zero or one usable sample. A single one counts as full coverage but gets a confidence of
// only 0.45; none gives 0 for both.
TelemetryRepairSummary notEnoughPoints(const NormalizedSampleResult& normalized, std::size_t inputCount) {
    TelemetryRepairSummary summary;
    summary.totalSamples = int64_t(inputCount);
    summary.malformedSamplesRemoved = normalized.droppedCount;
    const bool one = normalized.samples.size() == 1;
    summary.repairedCoverageRatio = one ? 1.0 : 0.0;
    summary.confidenceScore = one ? 0.45 : 0.0;
    summary.warnings = {QStringLiteral("Not enough valid GPS points for repair.")};
    return summary;
}

}  // namespace

double gpsValueAt(const std::vector<double>& value, std::size_t slot) {
    if (value.empty()) return 0.0;
    return slot < value.size() ? value[slot] : value.back();
}

NormalizedSampleResult normalizeTelemetrySamples(const std::vector<RawTelemetryPoint>& points) {
    std::vector<const RawTelemetryPoint*> timed;
    timed.reserve(points.size());
    for (const auto& p : points) {
        // Non-finite times must go before the sort, because NaN would break the ordering the
        // comparison has to provide.
        if (std::isfinite(p.cts)) timed.push_back(&p);
    }
    // Stability keeps equal times in input order, which is what lets the later input sample win in
    // the merge below.
    std::stable_sort(timed.begin(), timed.end(), [](const auto* a, const auto* b) { return a->cts < b->cts; });
    NormalizedSampleResult result;
    result.samples.reserve(timed.size());
    for (const auto* p : timed) {
        if (p->value.size() < 2 || !std::isfinite(p->value[0]) || !std::isfinite(p->value[1])) continue;
        // Compares with the last kept sample, which a merge replaces, so close times can chain: 0,
        // 0.0005 and 0.0012 ms all collapse into the last.
        if (!result.samples.empty() && std::abs(p->cts - result.samples.back().cts) < 0.001) {
            result.samples.back() = *p;
        } else {
            result.samples.push_back(*p);
        }
    }
    // Counts merged duplicates as well as malformed samples.
    result.droppedCount = std::max(0, int(points.size()) - int(result.samples.size()));
    return result;
}

// The points must be sorted by time, as normalizeTelemetrySamples leaves them.
int firstIndexAtOrAfter(const std::vector<RawTelemetryPoint>& points, double t) {
    if (points.empty()) return -1;
    if (t <= points.front().cts) return 0;
    if (t > points.back().cts) return -1;
    // Throughout the loop points[lo] lies before t and points[hi] at or after it, so hi ends on
    // the smallest match even among equal times.
    int lo = 0, hi = int(points.size()) - 1;
    while (hi - lo > 1) {
        const int mid = (lo + hi) / 2;
        if (t <= points[mid].cts) hi = mid;
        else lo = mid;
    }
    return hi;
}

// Looks for the first sample that reports movement and is followed by at least 12 m of path up to
// the first sample 2.5 s later. At 5 m/s with samples every 500 ms that is 12.5 m, which passes. A
// sample with less than 2.5 s left after it cannot qualify, and if none does the result is 0, so a
// recording that stands still loses nothing. Both lists must have the same length.
int detectStartupLockOn(const std::vector<RawTelemetryPoint>& points, const std::vector<double>& cumulativeMeters) {
    for (std::size_t i = 0; i < points.size(); ++i) {
        if (gpsValueAt(points[i].value, 3) < 1.2) continue;
        const int j = firstIndexAtOrAfter(points, points[i].cts + 2500);
        if (j >= 0 && cumulativeMeters[j] - cumulativeMeters[i] >= 12) return int(i);
    }
    return 0;
}

TelemetryRepairResult repairTelemetrySamples(const std::vector<RawTelemetryPoint>& points) {
    if (points.empty()) {
        TelemetryRepairSummary summary;
        summary.warnings = {QStringLiteral("No GPS samples to repair.")};
        return {{}, summary};
    }
    NormalizedSampleResult normalized = normalizeTelemetrySamples(points);
    const std::vector<RawTelemetryPoint>& p = normalized.samples;
    const std::size_t n = p.size();
    if (n <= 1) return {p, notEnoughPoints(normalized, points.size())};

    std::vector<double> distance(n, 0.0);
    for (std::size_t i = 1; i < n; ++i) distance[i] = distance[i - 1] + distanceBetween(p[i - 1], p[i]);

    std::vector<bool> valid(n, true);
    const int startup = detectStartupLockOn(p, distance);
    // Set directly and not through reject, so the start segment is not counted among the outliers.
    for (int i = 0; i < startup; ++i) valid[i] = false;
    int64_t outliers = 0;
    // Counts a sample once, however many tests it fails.
    auto reject = [&](std::size_t k) {
        if (!valid[k]) return;
        valid[k] = false;
        ++outliers;
    };

    // Jump test: always against the preceding sample, so the sample after a spike goes too.
    for (std::size_t k = std::max<std::size_t>(startup, 1); k < n; ++k) {
        // The preceding sample is used even if it was itself rejected or belongs to the start
        // segment.
        const double dt = std::abs(p[k].cts - p[k - 1].cts) / 1000.0;
        // Times this close survive normalization but give no meaningful speed, so the later sample
        // is rejected.
        if (dt < 0.01) {
            reject(k);
            continue;
        }
        const double d = distanceBetween(p[k - 1], p[k]);
        const bool weak = std::abs(gpsValueAt(p[k].value, 3)) < 0.8;
        const double climbFeet = std::abs(gpsValueAt(p[k].value, 2) - gpsValueAt(p[k - 1].value, 2)) * kFeetPerMeter;
        // A step of 30 m in one second passes at a reported speed of 5, being under 45 m/s, but is
        // rejected at 0.3, where more than 25 m counts as a jump.
        if ((weak && d > 25) || d / dt > 45 || (weak && climbFeet / dt > 120)) reject(k);
    }

    // Window test against the robust spread of the valid neighbours within 2.5 s. The buffers are
    // reused from one sample to the next.
    std::vector<double> altitudes, speeds, deviations;
    // Rejections take effect at once, so a sample thrown out here no longer shapes the medians of
    // those after it.
    for (std::size_t i = startup; i < n; ++i) {
        if (!valid[i]) continue;
        // The window grows by time over rejected samples too; they are left out only when the
        // values are collected.
        std::size_t l = i, m = i;
        while (l > 0 && p[l - 1].cts >= p[i].cts - 2500) --l;
        while (m + 1 < n && p[m + 1].cts <= p[i].cts + 2500) ++m;
        altitudes.clear();
        speeds.clear();
        for (std::size_t w = l; w <= m; ++w) {
            if (!valid[w]) continue;
            altitudes.push_back(gpsValueAt(p[w].value, 2) * kFeetPerMeter);
            speeds.push_back(std::abs(gpsValueAt(p[w].value, 3)));
        }
        // With fewer than five valid samples, this one included, the spread says too little and
        // the sample stays.
        if (altitudes.size() < 5) continue;
        const double altitudeCenter = medianInPlace(altitudes);
        const double altitudeScale =
            std::max(1.4826 * medianAbsoluteDeviation(altitudes, altitudeCenter, deviations), 1.0);
        // The limit stays at 40 feet until the scale exceeds 10. A deviation of 10 feet gives a
        // scale of 14.8 and a limit of about 59 feet.
        if (std::abs(gpsValueAt(p[i].value, 2) * kFeetPerMeter - altitudeCenter) > std::max(4 * altitudeScale, 40.0)) {
            reject(i);
            continue;
        }
        const double speedCenter = medianInPlace(speeds);
        const double speedScale = std::max(1.4826 * medianAbsoluteDeviation(speeds, speedCenter, deviations), 0.2);
        // Same rule for speed with a floor of 2: a deviation of 1 gives a limit of about 5.9.
        if (std::abs(std::abs(gpsValueAt(p[i].value, 3)) - speedCenter) > std::max(4 * speedScale, 2.0)) reject(i);
    }

    // Fill each run of rejected samples from its valid neighbours.
    std::vector<RawTelemetryPoint> out = p;
    int64_t interpolated = 0, held = 0;
    std::size_t validCount = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (valid[i]) ++validCount;
    }
    for (std::size_t a = 0; a < n;) {
        if (valid[a]) {
            ++a;
            continue;
        }
        std::size_t b = a;
        while (b + 1 < n && !valid[b + 1]) ++b;
        // Runs are taken at full length, so an existing neighbour on either side is a valid
        // sample.
        const std::optional<std::size_t> before = a > 0 ? std::optional<std::size_t>(a - 1) : std::nullopt;
        const std::optional<std::size_t> after = b + 1 < n ? std::optional<std::size_t>(b + 1) : std::nullopt;
        const int64_t runLength = int64_t(b - a + 1);
        // The limit applies to the time between the two valid neighbours, not to the length of the
        // run itself.
        if (before && after && p[*after].cts - p[*before].cts <= 2000) {
            const auto& from = p[*before].value;
            const auto& to = p[*after].value;
            const double span = p[*after].cts - p[*before].cts;
            for (std::size_t h = a; h <= b; ++h) {
                // Weighted by time, not by index: between neighbours at 1000 and 2000 ms a sample
                // at 1250 gets 0.25, so 10 and 20 give 12.5.
                const double u = span > 0 ? std::clamp((p[h].cts - p[*before].cts) / span, 0.0, 1.0) : 0.0;
                // Takes the longer of the two lists; the shorter one repeats its last entry for
                // the extra slots.
                std::vector<double> value(std::max(from.size(), to.size()));
                for (std::size_t w = 0; w < value.size(); ++w) {
                    value[w] = gpsValueAt(from, w) + (gpsValueAt(to, w) - gpsValueAt(from, w)) * u;
                }
                out[h].value = std::move(value);
            }
            interpolated += runLength;
        } else if (before || after) {
            // Prefers the earlier neighbour. A run at the very start, such as the lock-on segment,
            // has none and takes the first valid sample after it. If no sample is valid, the
            // values stay as they were and count as neither held nor interpolated.
            const auto& source = p[before ? *before : *after].value;
            for (std::size_t h = a; h <= b; ++h) out[h].value = source;
            held += runLength;
        }
        a = b + 1;
    }

    TelemetryRepairSummary summary;
    summary.totalSamples = int64_t(points.size());
    summary.malformedSamplesRemoved = normalized.droppedCount;
    summary.startupSamplesExcluded = startup;
    summary.hardOutlierSamplesRemoved = outliers;
    summary.interpolatedSamples = interpolated;
    summary.heldSamples = held;
    // Measures the share of samples that kept their own values; filled ones do not count.
    summary.repairedCoverageRatio = std::clamp(double(validCount) / double(n), 0.0, 1.0);
    // Start samples weigh 1.5 when a valid sample follows, since they are held as well. With 100
    // samples, 10 at the start and 5 interpolated outliers, the score is 1 - (5 + 10 + 5) / 100 =
    // 0.8.
    summary.confidenceScore = std::clamp(1.0 - (double(outliers) + double(held) + 0.5 * startup) / double(n), 0.0, 1.0);
    if (startup > 0) summary.warnings << QStringLiteral("Excluded startup GPS lock-on segment.");
    if (outliers > 0) summary.warnings << QStringLiteral("Removed GPS outlier samples.");
    if (held > 0) summary.warnings << QStringLiteral("Long gaps were held at last valid telemetry value.");
    if (summary.warnings.isEmpty()) summary.warnings << QStringLiteral("No significant outliers were detected.");
    return {std::move(out), std::move(summary)};
}

std::optional<double> interpolatedSampleDate(const SharedList<TelemetryRawSample>& samples, double t) {
    if (samples.empty()) return std::nullopt;
    // Times outside the range take the end sample's date without extrapolating, even if that date
    // is absent.
    if (t <= samples.front().cts) return samples.front().date;
    if (t >= samples.back().cts) return samples.back().date;
    std::size_t lo = 0, hi = samples.size() - 1;
    // Needs ascending times; samples[lo] stays at or before t and samples[hi] after it.
    while (hi - lo > 1) {
        const std::size_t mid = (lo + hi) / 2;
        if (t < samples[mid].cts) hi = mid;
        else lo = mid;
    }
    const TelemetryRawSample& lower = samples[lo];
    const TelemetryRawSample& upper = samples[hi];
    if (!lower.date && !upper.date) return std::nullopt;
    // With a date on one side only, that date is used unchanged, without correcting for the
    // distance in time.
    if (!lower.date) return upper.date;
    if (!upper.date) return lower.date;
    // Keeps the division below away from a span near zero.
    if (std::abs(upper.cts - lower.cts) <= 0.0001) return lower.date;
    const double u = std::clamp((t - lower.cts) / (upper.cts - lower.cts), 0.0, 1.0);
    return *lower.date + (*upper.date - *lower.date) * u;
}

TelemetryDataset datasetWithRepair(const TelemetryDataset& dataset, std::vector<TelemetryRawSample> repairedSamples,
                                   const TelemetryRepairSummary& summary) {
    TelemetryDataset repaired = dataset;
    repaired.repairedTrackPoints = deriveTrackPoints(repairedSamples);
    repaired.repairedHeadingSeries = deriveHeadingSeries(repairedSamples);
    repaired.repairedAltitudeProfile = deriveAltitudeProfile(repairedSamples);
    // Must come after the three derivations, because the move empties repairedSamples.
    repaired.repairedGps = std::move(repairedSamples);
    repaired.repairSummary = summary;
    return repaired;
}

TelemetryDataset repairDatasetGps(const TelemetryDataset& dataset) {
    std::vector<RawTelemetryPoint> points;
    points.reserve(dataset.gps.size());
    // The repair works on times and values only, so dates are dropped here and looked up again by
    // time afterwards.
    for (const auto& sample : dataset.gps) points.push_back({sample.cts, sample.value});
    TelemetryRepairResult result = repairTelemetrySamples(points);
    std::vector<TelemetryRawSample> samples;
    samples.reserve(result.samples.size());
    for (auto& point : result.samples) {
        // Dates come from the raw stream, as merging may have removed samples and indexes no
        // longer match.
        samples.push_back({point.cts, std::move(point.value), interpolatedSampleDate(dataset.gps, point.cts)});
    }
    return datasetWithRepair(dataset, std::move(samples), result.summary);
}

}  // namespace kestrovan
