/*
 * Builds a telemetry dataset from raw sensor samples and converts it to and from JSON. fromJson
 * hands its parsed lists to fromStreams, which derives the track, heading, altitude and tilt
 * series; toJson writes the raw samples and not those series, so they are derived again on
 * loading. Readers choose original or repaired data by mode, and hasRepairedSeries decides whether
 * the repaired choice is honoured. thinDenseSensorStreams edits a JSON document in place, so it
 * affects only datasets parsed from it afterwards.
 */
#include "app/telemetry/telemetry_dataset.h"
#include "app/telemetry/telemetry_document_members.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <nlohmann/json.hpp>

namespace kestrovan {
namespace {

nlohmann::ordered_json samplesToJson(const SharedList<TelemetryRawSample>& samples) {
    auto out = nlohmann::ordered_json::array();
    for (const auto& s : samples) out.push_back(s.toJson());
    return out;
}

// Takes the last sample as the latest, so the list must be in time order. The result is in
// milliseconds, 0 for an empty list.
double lastCts(const SharedList<TelemetryRawSample>& samples) { return samples.empty() ? 0.0 : samples.back().cts; }

}  // namespace

QString toName(TelemetryDataMode mode) {
    return mode == TelemetryDataMode::repaired ? QStringLiteral("repaired") : QStringLiteral("original");
}

// The six sample lists share one type, so the compiler does not notice two of them swapped at a
// call.
TelemetryDataset TelemetryDataset::fromStreams(double durationSeconds, double frameRate,
                                               std::vector<TelemetryRawSample> gps, std::vector<TelemetryRawSample> accl,
                                               std::vector<TelemetryRawSample> gyro, std::vector<TelemetryRawSample> grav,
                                               std::vector<TelemetryRawSample> magn,
                                               std::vector<TelemetryRawSample> repairedGps,
                                               std::optional<TelemetryRepairSummary> repairSummary) {
    TelemetryDataset d;
    d.durationSeconds = durationSeconds;
    d.frameRate = frameRate;
    // The derivations read vectors that the moves below give away, so they have to come first.
    d.trackPoints = deriveTrackPoints(gps);
    d.headingSeries = deriveHeadingSeries(gps);
    d.altitudeProfile = deriveAltitudeProfile(gps);
    d.tiltSamples = deriveFourByFourTilt(accl, grav);
    d.repairedTrackPoints = deriveTrackPoints(repairedGps);
    d.repairedHeadingSeries = deriveHeadingSeries(repairedGps);
    d.repairedAltitudeProfile = deriveAltitudeProfile(repairedGps);
    d.gps = std::move(gps);
    d.accl = std::move(accl);
    d.gyro = std::move(gyro);
    d.grav = std::move(grav);
    d.magn = std::move(magn);
    d.repairedGps = std::move(repairedGps);
    d.repairSummary = std::move(repairSummary);
    return d;
}

TelemetryDataset TelemetryDataset::fromJson(const nlohmann::ordered_json& document) {
    if (!document.is_object()) throw std::invalid_argument("Telemetry document must be a JSON object");
    const auto* streams = telemetryObjectMember(document, "streams", "streams");
    const auto* video = telemetryObjectMember(document, "video", "video");
    const auto* repaired = telemetryObjectMember(document, "repaired", "repaired");
    auto gps = parseRawSampleList(telemetryMember(streams, "gps"));
    auto accl = parseRawSampleList(telemetryMember(streams, "accl"));
    auto gyro = parseRawSampleList(telemetryMember(streams, "gyro"));
    auto grav = parseRawSampleList(telemetryMember(streams, "grav"));
    auto magn = parseRawSampleList(telemetryMember(streams, "magn"));
    auto repairedGps = parseRawSampleList(telemetryMember(repaired, "gps"));
    std::optional<TelemetryRepairSummary> summary;
    if (const auto* s = telemetryMember(repaired, "summary")) summary = TelemetryRepairSummary::fromJson(*s);
    const double duration = telemetryNumberOr(video, "duration", 0.0);
    const double frameRate = telemetryNumberOr(video, "frameRate", 30.0);
    return fromStreams(duration, frameRate, std::move(gps), std::move(accl), std::move(gyro), std::move(grav),
                       std::move(magn), std::move(repairedGps), std::move(summary));
}

nlohmann::ordered_json TelemetryDataset::toJson() const {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    out["video"] = {{"duration", durationSeconds}, {"frameRate", frameRate}};
    // ordered_json keeps its members in a vector, so adding another key to out can invalidate this
    // reference; the streams are therefore filled before "repaired" is added.
    auto& streams = out["streams"] = nlohmann::ordered_json::object();
    streams["gps"] = samplesToJson(gps);
    streams["accl"] = samplesToJson(accl);
    streams["gyro"] = samplesToJson(gyro);
    streams["grav"] = samplesToJson(grav);
    streams["magn"] = samplesToJson(magn);
    // Without repaired samples there is no "repaired" member, and a summary, if set, is not
    // written.
    if (!repairedGps.empty()) {
        auto& rep = out["repaired"] = nlohmann::ordered_json::object();
        rep["gps"] = samplesToJson(repairedGps);
        if (repairSummary) rep["summary"] = repairSummary->toJson();
    }
    return out;
}

// The derived lists are tested too, since samples may yield no track or altitude points. The
// heading list is not tested and may be empty.
bool TelemetryDataset::hasRepairedSeries() const {
    return !repairedGps.empty() && !repairedTrackPoints.empty() && !repairedAltitudeProfile.empty();
}

// The four selectors share one test, so a mode gives either the repaired lists or the original
// ones, not a mix. The reference points into the dataset and must not outlive it.
const SharedList<TelemetryRawSample>& TelemetryDataset::gpsSamplesFor(TelemetryDataMode mode) const {
    return mode == TelemetryDataMode::repaired && hasRepairedSeries() ? repairedGps : gps;
}
const SharedList<TelemetryTrackPoint>& TelemetryDataset::trackPointsFor(TelemetryDataMode mode) const {
    return mode == TelemetryDataMode::repaired && hasRepairedSeries() ? repairedTrackPoints : trackPoints;
}
const SharedList<SmoothedHeadingSample>& TelemetryDataset::headingSeriesFor(TelemetryDataMode mode) const {
    return mode == TelemetryDataMode::repaired && hasRepairedSeries() ? repairedHeadingSeries : headingSeries;
}
const SharedList<TelemetryAltitudePoint>& TelemetryDataset::altitudeProfileFor(TelemetryDataMode mode) const {
    return mode == TelemetryDataMode::repaired && hasRepairedSeries() ? repairedAltitudeProfile : altitudeProfile;
}

// Takes the larger of the stated duration and the latest time found: 10 s with a last GPS sample
// at 12500 ms gives 12.5. A negative or NaN duration counts as 0.
double TelemetryDataset::effectiveDurationSeconds() const {
    const double own = durationSeconds > 0 ? durationSeconds : 0.0;
    double latestMs = std::max({lastCts(gps), lastCts(accl), lastCts(gyro), lastCts(grav)});
    if (!trackPoints.empty()) latestMs = std::max(latestMs, trackPoints.back().ctsMs);
    return std::max(own, latestMs / 1000.0);
}

bool TelemetryDataset::hasAnySensorData() const {
    return !gps.empty() || !accl.empty() || !gyro.empty() || !grav.empty() || !magn.empty();
}

void thinDenseSensorStreams(nlohmann::ordered_json& document) {
    if (!document.is_object()) return;
    const auto streams = document.find("streams");
    if (streams == document.end() || !streams->is_object()) return;
    for (const char* key : {"accl", "gyro", "grav", "magn"}) {
        const auto it = streams->find(key);
        if (it == streams->end() || !it->is_array() || it->size() <= kDenseStreamLimit) continue;
        auto& list = *it;
        const std::size_t n = list.size();
        // Rounded up so that the stride alone keeps no more than the limit. If the limit were 4,
        // 11 entries would give step 3 and keep 0, 3, 6 and 9; entry 10 is added below, so the
        // result can exceed the limit by one.
        const std::size_t step = (n + kDenseStreamLimit - 1) / kDenseStreamLimit;
        auto thinned = nlohmann::ordered_json::array();
        thinned.get_ref<nlohmann::ordered_json::array_t&>().reserve(n / step + 2);
        std::size_t lastKept = 0;
        for (std::size_t i = 0; i < n; i += step) {
            thinned.push_back(std::move(list[i]));
            lastKept = i;
        }
        // Keeps the stream's end time. If the stride already took the last entry, it has been
        // moved from, and pushing it again would add a null.
        if (lastKept != n - 1) thinned.push_back(std::move(list[n - 1]));
        list = std::move(thinned);
    }
}

// An empty GPS list passes, and otherwise one sample with a finite fifth value is enough. The size
// is tested first because samples may hold fewer values.
bool gpsSamplesCarryCourse(const TelemetryDataset& dataset) {
    if (dataset.gps.empty()) return true;
    return std::any_of(dataset.gps.begin(), dataset.gps.end(),
                       [](const TelemetryRawSample& s) { return s.value.size() >= 5 && std::isfinite(s.value[4]); });
}

nlohmann::ordered_json telemetryByAssetIdToJson(const TelemetryDatasetsByAssetId& datasets) {
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    // Should an ID occur twice, the later dataset replaces the earlier one under that key.
    for (const auto& [assetId, dataset] : datasets) out[assetId.toStdString()] = dataset.toJson();
    return out;
}

RestoredProjectTelemetry restoreProjectTelemetryFromJson(const nlohmann::ordered_json& telemetryByAssetId) {
    RestoredProjectTelemetry out;
    if (!telemetryByAssetId.is_object()) return out;
    for (const auto& [assetId, document] : telemetryByAssetId.items()) {
        try {
            auto dataset = TelemetryDataset::fromJson(document);
            // Has to be read before the next line moves the dataset's contents away.
            out.hasRepaired = out.hasRepaired || dataset.hasRepairedSeries();
            out.datasets.emplace_back(QString::fromStdString(assetId), std::move(dataset));
            // Reached only after parsing and storing succeeded, so skipped entries are not
            // counted.
            ++out.restoredCount;
        } catch (const std::exception&) {
            // A damaged entry costs only itself.
        }
    }
    return out;
}

}  // namespace kestrovan
