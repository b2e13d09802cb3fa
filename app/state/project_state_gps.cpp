// GPS tracks: GPX imports, a video's embedded GPS, the parsed dataset cache, matching clips to
// tracks by recording time, bindings, and the staging clips of the GPS row.

#include "app/state/project_state.h"
#include "app/state/edit_tolerances.h"

#include "app/analytics/desktop_analytics.h"
#include "app/telemetry/telemetry_dataset.h"
#include "app/util/generate_id.h"
#include "app/util/file_stem.h"
#include "app/util/worker_call.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrovan {
namespace {

// Doubles as the threshold below which a remainder left by a cut is dropped, so no sliver too
// short to handle stays on the row.
constexpr double kMinPieceMs = 50;  // the shortest staging clip
// Clip bounds are doubles while matches are rounded to whole milliseconds, so equality is tested
// with a tolerance: 20000 and 20000.6 count as the same bound, 20000 and 20002 do not.
constexpr double kSameRangeMs = 1;

// True when the clip already has a binding to this track over the same part of the video. The
// track's own range is not compared, and a disabled binding counts too. attachGpsMatches and
// autoAttachGpsForVideoAsset use it so that matching again adds no duplicates.
bool sameBinding(const VideoClip& clip, const QString& gpsAssetId, double videoIn, double videoOut) {
    return std::any_of(clip.externalTelemetryBindings.begin(), clip.externalTelemetryBindings.end(),
                       [&](const ExternalTelemetryBinding& b) {
                           return b.gpsAssetId == gpsAssetId && std::abs(b.videoSourceInMs - videoIn) <= kSameRangeMs &&
                                  std::abs(b.videoSourceOutMs - videoOut) <= kSameRangeMs;
                       });
}

// Gives each new track a fresh id. The id names the track within the project, while
// telemetrySidecarKey names where the track came from and is what the importers search by to find
// it again.
GpsAsset assetFrom(const GpsAssetFields& f) {
    GpsAsset a;
    a.assetId = generateId();
    a.filePath = f.filePath;
    a.displayName = f.displayName;
    a.fileSizeBytes = f.fileSizeBytes;
    a.fileMtimeMs = f.fileMtimeMs;
    a.creator = f.creator;
    a.startEpochMs = f.startEpochMs;
    a.endEpochMs = f.endEpochMs;
    a.sampleCount = f.sampleCount;
    a.minLat = f.minLat;
    a.minLon = f.minLon;
    a.maxLat = f.maxLat;
    a.maxLon = f.maxLon;
    a.telemetrySidecarKey = f.telemetrySidecarKey;
    return a;
}

}  // namespace

// Accepts null, so the result of gpsDatasetFor can be passed straight in.
bool hasGpsSamples(const TelemetryDataset* dataset) { return dataset && !dataset->gps.empty(); }

// The leading :: is needed here and in gpsAssetIdFor below: inside the class the plain name finds
// the member itself, which would call itself without end.
bool ProjectState::isGpxPath(const QString& path) { return ::kestrovan::isGpxPath(path); }

QString ProjectState::gpsAssetIdFor(const QString& path, int64_t fileSizeBytes, int64_t fileMtimeMs) {
    return ::kestrovan::gpsAssetIdFor(path, fileSizeBytes, fileMtimeMs);
}

// The pointer goes into the shared vector behind gpsAssets_. It must not be used after the list is
// replaced, unless the caller holds a reference to that vector as the matching methods do.
const GpsAsset* ProjectState::gpsAssetById(const QString& assetId) const {
    for (const auto& a : *gpsAssets_)
        if (a.assetId == assetId) return &a;
    // An unknown id gives null, so callers have to test the result.
    return nullptr;
}

void ProjectState::storeGpsDocument(const QString& gpsAssetId, nlohmann::ordered_json document,
                                    std::shared_ptr<const TelemetryDataset> dataset) {
    // The map is copied and the copy put in its place, because undo snapshots share the old map
    // through the same pointer and must go on seeing the documents they were taken with.
    auto telemetry = std::make_shared<GpsTelemetryMap>(*gpsTelemetry_);
    (*telemetry)[gpsAssetId] = std::move(document);
    gpsTelemetry_ = std::move(telemetry);
    ++gpsTelemetryRevision_;
    // The cache has to follow the document. Without a parsed dataset the old entry is dropped, so
    // that gpsDatasetFor parses the new document instead of returning the one before it.
    if (dataset)
        gpsDatasetCache_[gpsAssetId] = std::move(dataset);
    else
        gpsDatasetCache_.erase(gpsAssetId);
}

// ---------------------------------------------------------------------------------------------
// Adding tracks

QCoro::Task<std::optional<GpsAsset>> ProjectState::importGpxFile(QString path, GpxImportOptions options) {
    // The import gives up quietly, with no value and no change to the project, for a path that is
    // not GPX, a missing file, an import that is no longer current, or a track with fewer than two
    // points. A track that is already in the project is returned as it is.
    if (!isGpxPath(path) || !QFileInfo::exists(path)) co_return std::nullopt;
    const QFileInfo info(path);
    const int64_t size = info.size();
    const int64_t mtime = info.lastModified().toMSecsSinceEpoch();
    // isCurrent is asked here and again after the parse, so a caller who has moved on in the
    // meantime gets no track added. An empty callback means the import stays current.
    if (options.isCurrent && !options.isCurrent()) co_return std::nullopt;

    // The key is derived from path, size and modification time, so importing the unchanged file
    // again finds the track made from it before.
    const QString key = gpsAssetIdFor(path, size, mtime);
    for (const auto& a : *gpsAssets_)
        if (a.telemetrySidecarKey == key) co_return a;

    if (!gpxParse) co_return std::nullopt;
    // A long track takes a while to read and parse: that runs on a worker with its own copies, and the
    // result comes back here before anything of the project is touched.
    auto readAndParse = [parse = gpxParse, path] {
        // Runs on the worker, so it works from the captured copies of the parser and the path and
        // uses no member. A file that cannot be opened raises an exception here rather than giving
        // an empty result.
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error(QStringLiteral("Could not read %1: %2").arg(path, file.errorString()).toStdString());
        return parse(QString::fromUtf8(file.readAll()));
    };
    const GpxParseResult track = co_await runOnWorker(std::move(readAndParse));
    if (options.isCurrent && !options.isCurrent()) co_return std::nullopt;
    // One point has no duration and cannot be matched to a stretch of video.
    if (track.points.size() < 2) co_return std::nullopt;
    // The same file may have come in while this one was parsing.
    for (const auto& a : *gpsAssets_)
        if (a.telemetrySidecarKey == key) co_return a;

    GpsAssetFields fields;
    fields.filePath = path;
    fields.displayName = fileStem(path);
    fields.fileSizeBytes = size;
    fields.fileMtimeMs = mtime;
    fields.creator = track.creator;
    fields.startEpochMs = track.firstTimestampMs();
    fields.endEpochMs = track.lastTimestampMs();
    fields.sampleCount = int64_t(track.points.size());
    fields.minLat = track.minLat;
    fields.minLon = track.minLon;
    fields.maxLat = track.maxLat;
    fields.maxLon = track.maxLon;
    fields.telemetrySidecarKey = key;
    // This has to come before the document is stored, because the new asset's id, under which the
    // document is filed, is generated here.
    const GpsAsset asset =
        addGpsAsset(fields, double(track.durationMs()), options.createStagingClip, options.timelineStartMs.value_or(0));

    nlohmann::ordered_json document = track.toTelemetryJson();
    // The dataset is built before the document is moved away in the next call. Storing both
    // together spares gpsDatasetFor a second parse.
    auto dataset = std::make_shared<const TelemetryDataset>(TelemetryDataset::fromJson(document));
    storeGpsDocument(asset.assetId, std::move(document), std::move(dataset));
    markEdited();
    notifyListeners();
    co_return asset;
}

GpsAsset ProjectState::addGpsAsset(const GpsAssetFields& fields, double trackLengthMs, bool createStagingClip,
                                   double timelineStartMs) {
    // The undo snapshot is taken before the list changes. The staging clip is then applied with
    // recordHistory off, so that one undo removes both the track and its clip.
    pushHistory();
    const GpsAsset asset = assetFrom(fields);
    // The list is copied, extended and swapped in, as snapshots may still share the old vector.
    auto assets = *gpsAssets_;
    assets.push_back(asset);
    gpsAssets_ = std::make_shared<const std::vector<GpsAsset>>(std::move(assets));
    if (!createStagingClip) {
        markEdited();
        notifyListeners();
        return asset;
    }
    // The track is staged within the programme as it stands: cut at its end, and pulled back before
    // it when dropped at or past it, so that importing a track never lengthens the timeline.
    double start = std::max(0.0, timelineStartMs);
    // With a programme of 60000 ms and a track of 90000 ms, a drop at 20000 gives start 20000 and
    // length 40000. A drop at 60000 leaves less than 50 ms, so the start goes back to max(0, 60000
    // - 90000) = 0 and the length becomes 60000. On an empty timeline the end is 0, and the track
    // keeps its full length.
    double length = trackLengthMs;
    if (const double programmeEnd = timeline_->endMs(); programmeEnd > 0) {
        if (programmeEnd - start < kMinPieceMs) start = std::max(0.0, programmeEnd - length);
        length = std::min(length, programmeEnd - start);
    }
    GpsStagingClip clip;
    clip.clipId = generateId();
    clip.assetId = asset.assetId;
    clip.timelineStartMs = start;
    clip.sourceInMs = 0;
    clip.sourceOutMs = length;
    Timeline next = *timeline_;
    next.gpsStagingClips.push_back(clip);
    applyTimeline(std::move(next), {.notify = true, .persistentEdit = true, .recordHistory = false});
    if (analytics_)
        analytics_->track(QStringLiteral("gps_asset_added"),
                          {{QStringLiteral("gps_asset_count"), qlonglong(gpsAssets_->size())},
                           {QStringLiteral("sample_count"), qlonglong(asset.sampleCount)}});
    return asset;
}

std::optional<GpsAsset> ProjectState::upsertEmbeddedVideoGps(const TelemetryDataset& dataset,
                                                             const MediaAsset& videoAsset) {
    // Builds or refreshes the one track that stands for the GPS recorded inside a video. At least
    // one sample with a finite date is required, since a track without dates cannot be matched by
    // recording time.
    const auto& samples = dataset.gps;
    const TelemetryRawSample* firstDated = nullptr;
    for (const auto& s : samples)
        if (s.date && std::isfinite(*s.date)) {
            firstDated = &s;
            break;
        }
    if (!firstDated) return std::nullopt;

    // Both bounds start at the first dated sample and widen in the loop, so the samples need not
    // be in date order.
    int64_t lo = std::llround(*firstDated->date);
    int64_t hi = lo;
    double longest = 0;
    std::optional<double> minLat, minLon, maxLat, maxLon;
    for (const auto& s : samples) {
        // The latest sample time is a fallback for the length, used when the dataset's own
        // duration is shorter.
        longest = std::max(longest, s.cts);
        if (s.date && std::isfinite(*s.date)) {
            const int64_t v = std::llround(*s.date);
            hi = std::max(hi, v);
            lo = std::min(lo, v);
        }
        if (s.value.size() >= 2) {
            const double lat = s.value[0];
            const double lon = s.value[1];
            // Coordinates that are not finite or lie outside the valid degrees are kept out of the
            // bounding box, as one bad fix would stretch it. Such samples still count towards the
            // dates and the sample count.
            if (std::isfinite(lat) && std::isfinite(lon) && lat >= -90 && lat <= 90 && lon >= -180 && lon <= 180) {
                minLat = minLat ? std::min(*minLat, lat) : lat;
                maxLat = maxLat ? std::max(*maxLat, lat) : lat;
                minLon = minLon ? std::min(*minLon, lon) : lon;
                maxLon = maxLon ? std::max(*maxLon, lon) : lon;
            }
        }
    }
    const double length = std::max(dataset.effectiveDurationSeconds() * 1000.0, longest);
    // When all dates are equal, the range is stretched by the length: a single date at 5000 with a
    // length of 12000 gives 5000 to 17000. If the length is 0 as well, the range stays empty and
    // no track is made.
    if (lo >= hi && length > 0) hi = lo + std::llround(length);
    if (lo >= hi) return std::nullopt;

    // The key depends on the video asset's id rather than on its file, so a video keeps its one
    // GPS track even when its path changes.
    const QString key = QStringLiteral("embedded-video-gps:") + videoAsset.assetId;
    nlohmann::ordered_json document = dataset.toJson();

    GpsAsset result;
    const auto& current = *gpsAssets_;
    const auto existing =
        std::find_if(current.begin(), current.end(), [&](const GpsAsset& a) { return a.telemetrySidecarKey == key; });
    if (existing != current.end()) {
        // A refresh: same id, place, file fields and key; no undo step of its own.
        const GpsAsset before = *existing;
        GpsAsset after = before;
        after.filePath = videoAsset.filePath;
        after.displayName = QStringLiteral("GPS from ") + fileStem(videoAsset.filePath);
        after.creator = QStringLiteral("Embedded video telemetry");
        after.startEpochMs = lo;
        after.endEpochMs = hi;
        after.sampleCount = int64_t(samples.size());
        // The four bounds are set together, so testing one is enough. When the new samples hold no
        // usable position, the earlier box stays.
        if (minLat) {
            after.minLat = minLat;
            after.minLon = minLon;
            after.maxLat = maxLat;
            after.maxLon = maxLon;
        }
        auto assets = current;
        // The index is worked out while gpsAssets_ still holds the vector the iterator points
        // into. The assignment below may release that vector, so neither current nor existing may
        // be used after it.
        assets[size_t(existing - current.begin())] = after;
        gpsAssets_ = std::make_shared<const std::vector<GpsAsset>>(std::move(assets));
        // As the refresh makes no undo step, the change is handed to the history as well. The
        // document is passed by pointer here and must not be moved away before this call.
        carryGpsChangeIntoHistory(before, after, &document);
        result = after;
    } else {
        GpsAssetFields fields;
        fields.filePath = videoAsset.filePath;
        fields.displayName = QStringLiteral("GPS from ") + fileStem(videoAsset.filePath);
        fields.creator = QStringLiteral("Embedded video telemetry");
        fields.startEpochMs = lo;
        fields.endEpochMs = hi;
        fields.sampleCount = int64_t(samples.size());
        fields.minLat = minLat;
        fields.minLon = minLon;
        fields.maxLat = maxLat;
        fields.maxLon = maxLon;
        fields.telemetrySidecarKey = key;
        // No staging clip is made, as this GPS belongs to a video already; the length is therefore
        // not used for placing anything. Unlike the refresh, this path records an undo step.
        result = addGpsAsset(fields, length, false);
    }
    storeGpsDocument(result.assetId, std::move(document), std::make_shared<const TelemetryDataset>(dataset));
    markEdited();
    notifyListeners();
    return result;
}

// Returns the parsed dataset, parsing the stored document on first use and caching it. Null means
// there is no document for the id or it could not be parsed.
std::shared_ptr<const TelemetryDataset> ProjectState::gpsDatasetFor(const QString& gpsAssetId) {
    const auto cached = gpsDatasetCache_.find(gpsAssetId);
    if (cached != gpsDatasetCache_.end()) return cached->second;
    const auto document = gpsTelemetry_->find(gpsAssetId);
    if (document == gpsTelemetry_->end()) return nullptr;
    try {
        auto dataset = std::make_shared<const TelemetryDataset>(TelemetryDataset::fromJson(document->second));
        gpsDatasetCache_[gpsAssetId] = dataset;
        return dataset;
    } catch (const std::exception&) {
        return nullptr;  // a damaged document gives no dataset and is tried again next time
    }
}

// ---------------------------------------------------------------------------------------------
// Matching by recording time

std::optional<GpsTelemetryMatch> ProjectState::gpsMatchForClip(const std::shared_ptr<const MediaAsset>& videoAsset,
                                                               const std::shared_ptr<const VideoClip>& clip,
                                                               const std::shared_ptr<const GpsAsset>& gpsAsset,
                                                               int64_t recordingStartEpochMs) const {
    // Intersects the part of the recording that the clip shows with the time span of the track,
    // both on the epoch clock, then converts the overlap back to each source's own time.
    if (!gpsAsset->startEpochMs || !gpsAsset->endEpochMs) return std::nullopt;
    const int64_t s = *gpsAsset->startEpochMs;
    const int64_t r = recordingStartEpochMs;
    // With r = 1000000, a clip using 10000 to 40000 covers 1010000 to 1040000. Against a track
    // from 1020000 to 1100000, a is 1020000 and b is 1040000. The video range becomes 20000 to
    // 40000 and the track range 0 to 20000.
    const int64_t a = std::max<int64_t>(r + std::llround(clip->sourceInMs), s);
    const int64_t b = std::min<int64_t>(r + std::llround(clip->sourceOutMs), *gpsAsset->endEpochMs);
    // Ranges that only touch have no overlap and give no match.
    if (a >= b) return std::nullopt;
    GpsTelemetryMatch m;
    m.videoAsset = videoAsset;
    m.videoClip = clip;
    m.gpsAsset = gpsAsset;
    m.startEpochMs = a;
    m.endEpochMs = b;
    m.videoSourceInMs = double(a - r);
    m.videoSourceOutMs = double(b - r);
    m.gpsSourceInMs = double(a - s);
    m.gpsSourceOutMs = double(b - s);
    return m;
}

// The video clips are the resolver's: the timeline's clips in start order, already shared.
std::vector<GpsTelemetryMatch> ProjectState::gpsMatchesForGpsAsset(const QString& gpsAssetId) const {
    std::vector<GpsTelemetryMatch> out;
    const GpsAsset* gps = gpsAssetById(gpsAssetId);
    if (!gps || !gps->startEpochMs || !gps->endEpochMs || *gps->startEpochMs >= *gps->endEpochMs) return out;
    // Aliasing pointer: it points at one track but keeps the whole vector alive, so a match stays
    // readable after gpsAssets_ is replaced. The media asset below is shared the same way.
    const std::shared_ptr<const GpsAsset> shared(gpsAssets_, gps);
    for (const auto& clip : resolver_->sortedClips()) {
        const MediaAsset* asset = assetById(clip->assetId);
        // A video with no known recording start cannot be placed on the clock and is passed over.
        if (!asset || !asset->recordingStartEpochMs) continue;
        if (auto m = gpsMatchForClip(std::shared_ptr<const MediaAsset>(assets_, asset), clip, shared,
                                     *asset->recordingStartEpochMs))
            out.push_back(std::move(*m));
    }
    return out;
}

std::vector<GpsTelemetryMatch> ProjectState::gpsMatchesForVideoAsset(const QString& videoAssetId) const {
    std::vector<GpsTelemetryMatch> out;
    const MediaAsset* asset = assetById(videoAssetId);
    if (!asset || !asset->recordingStartEpochMs) return out;
    const std::shared_ptr<const MediaAsset> shared(assets_, asset);
    // The clips of this video are gathered once, then tried against each track. The matches
    // therefore come grouped by track, in the order of the track list, and within a track in clip
    // order.
    std::vector<std::shared_ptr<const VideoClip>> clips;
    for (const auto& clip : resolver_->sortedClips())
        if (clip->assetId == videoAssetId) clips.push_back(clip);
    if (clips.empty()) return out;
    for (const auto& gps : *gpsAssets_) {
        // A track whose span is empty or unknown cannot overlap a clip.
        if (!gps.startEpochMs || !gps.endEpochMs || *gps.startEpochMs >= *gps.endEpochMs) continue;
        const std::shared_ptr<const GpsAsset> track(gpsAssets_, &gps);
        for (const auto& clip : clips)
            if (auto m = gpsMatchForClip(shared, clip, track, *asset->recordingStartEpochMs)) out.push_back(std::move(*m));
    }
    return out;
}

void ProjectState::attachGpsMatches(const std::vector<GpsTelemetryMatch>& matches) {
    if (matches.empty()) return;
    // Bindings are gathered in a copy of the clips and applied in one go at the end. Because
    // sameBinding looks at this copy, a match listed twice in the same call is attached once.
    auto clips = timeline_->videoClips;
    std::vector<GpsCoveredRange> covered;
    for (const auto& m : matches) {
        const auto it = std::find_if(clips.begin(), clips.end(),
                                     [&](const VideoClip& c) { return c.clipId == m.videoClip->clipId; });
        // A match refers to the clip as it was when the match was made. The clip is looked up
        // again by id, and skipped if it has since gone.
        if (it == clips.end()) continue;
        if (sameBinding(*it, m.gpsAsset->assetId, m.videoSourceInMs, m.videoSourceOutMs)) continue;
        ExternalTelemetryBinding binding;
        binding.bindingId = generateId();
        binding.gpsAssetId = m.gpsAsset->assetId;
        binding.videoSourceInMs = m.videoSourceInMs;
        binding.videoSourceOutMs = m.videoSourceOutMs;
        binding.gpsSourceInMs = m.gpsSourceInMs;
        binding.gpsSourceOutMs = m.gpsSourceOutMs;
        binding.attachMethod = ExternalTelemetryAttachMethod::timestamp;
        binding.confidence = ExternalTelemetryConfidence::high;
        binding.enabled = true;
        it->externalTelemetryBindings.push_back(binding);
        // An existing preference is kept; the first binding becomes the preferred one just on a
        // clip that had none.
        if (!it->preferredTelemetryBindingId) it->preferredTelemetryBindingId = binding.bindingId;
        // Remembers which part of the track now belongs to a video, so that it can be cut out of
        // the staging row.
        covered.push_back({m.gpsAsset->assetId, m.gpsSourceInMs, m.gpsSourceOutMs});
    }
    // Nothing new was attached, so the timeline is left alone and no edit is made.
    if (covered.empty()) return;
    Timeline next = *timeline_;
    next.videoClips = std::move(clips);
    next.gpsStagingClips = stagingClipsWithoutRanges(covered);
    applyTimeline(std::move(next));
}

std::vector<GpsStagingClip> ProjectState::stagingClipsWithoutRanges(const std::vector<GpsCoveredRange>& covered) const {
    const auto& staging = timeline_->gpsStagingClips;
    // Cuts the covered ranges out of the staging clips. A clip from 0 to 100000 at timeline 5000,
    // with 20000 to 60000 covered, becomes 0 to 20000 at 5000 and 60000 to 100000 at 65000.
    if (covered.empty()) return staging;
    std::vector<GpsStagingClip> out;
    for (const auto& clip : staging) {
        std::vector<std::pair<double, double>> pieces{{clip.sourceInMs, clip.sourceOutMs}};
        for (const auto& range : covered) {
            // Ranges of other tracks, and ranges that miss the clip altogether, leave the pieces
            // as they are.
            if (range.assetId != clip.assetId || !(range.endMs > clip.sourceInMs && range.startMs < clip.sourceOutMs))
                continue;
            std::vector<std::pair<double, double>> cut;
            for (const auto& [p, q] : pieces) {
                // Clamping to the piece turns a range lying beside it into an empty one at its
                // edge, which the test below recognises. This matters from the second range on,
                // when a range can hit one piece and miss another.
                const double c1 = std::clamp(range.startMs, p, q);
                const double c2 = std::clamp(range.endMs, p, q);
                if (c2 <= p || c1 >= q) {
                    cut.emplace_back(p, q);
                    continue;
                }
                // Each remainder is kept if it is longer than kMinPieceMs. When neither is, the
                // piece disappears, and a fully covered clip leaves the row.
                if (c1 > p + kMinPieceMs) cut.emplace_back(p, c1);
                if (c2 < q - kMinPieceMs) cut.emplace_back(c2, q);
            }
            pieces = std::move(cut);
        }
        for (size_t i = 0; i < pieces.size(); ++i) {
            GpsStagingClip piece = clip;
            // The first piece keeps the clip's id, so whatever refers to the clip still finds it.
            // Further pieces need ids of their own, as ids must stay unique.
            if (i > 0) piece.clipId = generateId();
            piece.sourceInMs = pieces[i].first;
            piece.sourceOutMs = pieces[i].second;
            // Each piece moves by as much as its source start moved, so the remaining data keeps
            // its place on the timeline.
            piece.timelineStartMs = clip.timelineStartMs + (pieces[i].first - clip.sourceInMs);
            out.push_back(std::move(piece));
        }
    }
    return out;
}

// Attaches the given tracks to the clips of one video and returns the number of matches attached.
// It is 0 when the video is unknown or nothing new overlaps.
int ProjectState::autoAttachGpsForVideoAsset(const QString& videoAssetId, const std::vector<QString>& gpsAssetIds) {
    if (gpsAssetIds.empty() || !assetById(videoAssetId)) return 0;
    // A video without a recording start is assumed to begin with the earliest of the given tracks.
    // With tracks starting at 8000 and 5000 it gets 5000, which makes matching by time possible
    // below.
    if (!assetById(videoAssetId)->recordingStartEpochMs) {
        std::optional<int64_t> earliest;
        for (const auto& id : gpsAssetIds)
            if (const GpsAsset* gps = gpsAssetById(id); gps && gps->startEpochMs)
                earliest = earliest ? std::min(*earliest, *gps->startEpochMs) : *gps->startEpochMs;
        // The asset list is replaced here, so pointers taken from assetById earlier no longer
        // hold; the matching below looks the video up afresh.
        if (earliest) replaceMediaAsset(assetById(videoAssetId)->copyWith({.recordingStartEpochMs = *earliest}));
    }
    std::vector<GpsTelemetryMatch> matches;
    for (auto& m : gpsMatchesForVideoAsset(videoAssetId)) {
        if (std::find(gpsAssetIds.begin(), gpsAssetIds.end(), m.gpsAsset->assetId) == gpsAssetIds.end()) continue;
        // Matches that are already bound are left out here so that they do not count in the
        // result.
        if (sameBinding(*m.videoClip, m.gpsAsset->assetId, m.videoSourceInMs, m.videoSourceOutMs)) continue;
        matches.push_back(std::move(m));
    }
    if (matches.empty()) return 0;
    attachGpsMatches(matches);

    std::set<QString> matched;
    for (const auto& m : matches) matched.insert(m.gpsAsset->assetId);
    // Read again after attachGpsMatches, which has put a new timeline in place. What is left of a
    // matched track's staging clips is removed here too, including the pieces no video covers.
    Timeline next = *timeline_;
    auto& staging = next.gpsStagingClips;
    const size_t before = staging.size();
    staging.erase(std::remove_if(staging.begin(), staging.end(),
                                 [&](const GpsStagingClip& c) { return matched.count(c.assetId) > 0; }),
                  staging.end());
    // Applied just when a clip was removed, so an unchanged row causes no further edit.
    if (staging.size() != before) applyTimeline(std::move(next));
    return int(matches.size());
}

void ProjectState::replaceMediaAsset(const MediaAsset& asset) {
    const MediaAsset* current = assetById(asset.assetId);
    if (!current) return;
    // A copy, because setAssets replaces the list that current points into, and the history still
    // needs the old values afterwards.
    const MediaAsset before = *current;
    auto assets = *assets_;
    for (auto& a : assets)
        if (a.assetId == asset.assetId) a = asset;
    setAssets(std::move(assets));
    // No undo step is recorded for the replacement; the history is told of the change instead, so
    // that its snapshots can take it over.
    carryAssetChangeIntoHistory(before, asset);
    markEdited();
    notifyListeners();
}

// ---------------------------------------------------------------------------------------------
// Staging clips on the GPS row

double ProjectState::gpsTrackLengthMs(const GpsStagingClip& clip) {
    // The length comes from the track's dates if they form a range, else from the dataset's
    // duration. Failing both, the clip's present end is returned, so that its end cannot be
    // dragged beyond data known to exist.
    const GpsAsset* gps = gpsAssetById(clip.assetId);
    if (gps && gps->startEpochMs && gps->endEpochMs && *gps->startEpochMs < *gps->endEpochMs)
        return double(*gps->endEpochMs - *gps->startEpochMs);
    if (const auto dataset = gpsDatasetFor(clip.assetId); dataset && dataset->durationSeconds > 0)
        return dataset->durationSeconds * 1000.0;
    return clip.sourceOutMs;
}

void ProjectState::commitGpsClip(const QString& clipId,
                                 const std::function<std::optional<GpsStagingClip>(const GpsStagingClip&)>& change) {
    // Common path for edits of one staging clip. The callback gets the present clip and returns
    // the changed one, or no value when there is nothing to do; an unknown id or no value leaves
    // the timeline untouched and adds no edit.
    const GpsStagingClip* clip = gpsStagingClipById(clipId);
    if (!clip) return;
    const auto changed = change(*clip);
    if (!changed) return;
    Timeline next = *timeline_;
    for (auto& c : next.gpsStagingClips)
        if (c.clipId == clipId) c = *changed;
    applyTimeline(std::move(next));
}

void ProjectState::moveGpsClip(const QString& clipId, double timelineStartMs) {
    // std::max and std::clamp give no useful result for NaN, so a position that is not finite is
    // refused up front. The trims do the same.
    if (!std::isfinite(timelineStartMs)) return;
    commitGpsClip(clipId, [&](const GpsStagingClip& c) -> std::optional<GpsStagingClip> {
        const double start = std::max(0.0, timelineStartMs);
        // A move smaller than kTouchMs counts as no change and does not become an edit.
        if (std::abs(start - c.timelineStartMs) < kTouchMs) return std::nullopt;
        return c.copyWith({.timelineStartMs = start});
    });
}

void ProjectState::trimGpsClipStart(const QString& clipId, double sourceInMs) {
    if (!std::isfinite(sourceInMs)) return;
    commitGpsClip(clipId, [&](const GpsStagingClip& c) -> std::optional<GpsStagingClip> {
        // For a clip with source start 1000 at timeline 400, lo is 600. Asking for 0 gives v = 600
        // and start = 400 + 600 - 1000 = 0, so the data stays in place and the clip stops at the
        // timeline's start.
        const double lo = std::max(0.0, c.sourceInMs - c.timelineStartMs);  // the clip cannot start before 0
        // Keeps at least kMinPieceMs of the clip. The outer max keeps hi from falling below lo,
        // which std::clamp requires.
        const double hi = std::max(lo, c.sourceOutMs - kMinPieceMs);
        const double v = std::clamp(sourceInMs, lo, hi);
        const double start = std::max(0.0, c.timelineStartMs + v - c.sourceInMs);
        if (std::abs(v - c.sourceInMs) < kTouchMs && std::abs(start - c.timelineStartMs) < kTouchMs) return std::nullopt;
        return c.copyWith({.timelineStartMs = start, .sourceInMs = v});
    });
}

void ProjectState::trimGpsClipEnd(const QString& clipId, double sourceOutMs) {
    if (!std::isfinite(sourceOutMs)) return;
    const GpsStagingClip* clip = gpsStagingClipById(clipId);
    if (!clip) return;
    // Measured before the commit, as the lookup may parse the track's document and fill the
    // dataset cache.
    const double trackLength = gpsTrackLengthMs(*clip);
    commitGpsClip(clipId, [&](const GpsStagingClip& c) -> std::optional<GpsStagingClip> {
        const double lo = c.sourceInMs + kMinPieceMs;
        // The end stays at least 50 ms after the start and goes no further than the track. A track
        // shorter than that would put the upper bound below lo, hence the max.
        const double v = std::clamp(sourceOutMs, lo, std::max(lo, trackLength));
        if (std::abs(v - c.sourceOutMs) < kTouchMs) return std::nullopt;
        return c.copyWith({.sourceOutMs = v});
    });
}

void ProjectState::deleteGpsClip(const QString& clipId) {
    // Leaving early for an unknown id avoids an edit that changes nothing.
    if (!gpsStagingClipById(clipId)) return;
    Timeline next = *timeline_;
    auto& staging = next.gpsStagingClips;
    staging.erase(std::remove_if(staging.begin(), staging.end(), [&](const GpsStagingClip& c) { return c.clipId == clipId; }),
                  staging.end());
    applyTimeline(std::move(next));  // the selection check clears a selection of the removed clip
}

void ProjectState::selectGpsClip(const std::optional<QString>& clipId) {
    // Choosing the present selection again notifies nobody, which spares the listeners a needless
    // update.
    if (clipId == selection_.gpsClipId) return;
    selection_.selectOnly(ProjectSelection::Item::gpsClip, clipId);
    notifyListeners();
}

}  // namespace kestrovan
