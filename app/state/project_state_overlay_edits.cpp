// Overlay clips: adding with defaults by kind, removing, live placement on the frame, timeline
// moves and trims, text and stopwatch content, hidden rows, and the AI text previews.

#include "app/state/project_state.h"
#include "app/state/edit_tolerances.h"

#include "app/analytics/desktop_analytics.h"
#include "app/models/overlay_placement.h"
#include "app/overlays/overlay_kind_rules.h"
#include "app/overlays/kinds/overlay_kind_registry.h"
#include "app/overlays/text_overlay_box.h"
#include "app/timeline/canvas_geometry.h"
#include "app/util/generate_id.h"
#include "app/util/enum_text.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>

namespace kestrovan {
namespace {

// setOverlayClipRange uses this when it sorts clips into left and right neighbours, so two clips
// whose edges overlap by a rounding error of up to 0.001 ms still bound each other.
constexpr double kNeighbourSlackMs = 0.001;
// The shortest trim of a clip without text. When such a clip is added with less than this, it does
// not grow to 50 ms but gets kShortOverlayFallbackMs instead.
constexpr double kMinOverlayMs = 50;
constexpr double kMinTextOverlayMs = 1000;
constexpr double kShortOverlayFallbackMs = 60000;
constexpr double kMinDefaultLengthMs = 60000;
constexpr double kMaxDefaultLengthMs = 300000;
constexpr double kAiPreviewHoldMs = 2000;
const QPointF kDefaultOffset{0.08, 0.08};
const QSizeF kDefaultSize{0.24, 0.24};


// The caller's value counts as "not chosen" only when it is the default exactly.
bool exactly(const QPointF& a, const QPointF& b) { return a.x() == b.x() && a.y() == b.y(); }
// Plain == on these Qt types compares with a tolerance, which could take a box placed very near
// the default for the default itself.
bool exactly(const QSizeF& a, const QSizeF& b) { return a.width() == b.width() && a.height() == b.height(); }

// Gives end() for an unknown id. Callers subtract begin() to get an index and use it on a copy of
// the list, so the list searched and the list copied must be the same one, in the same order.
std::vector<OverlayClip>::const_iterator findClip(const std::vector<OverlayClip>& clips, const QString& clipId) {
    return std::find_if(clips.begin(), clips.end(), [&](const OverlayClip& c) { return c.clipId == clipId; });
}

bool rowUsed(const std::vector<OverlayClip>& clips, int row) {
    return std::any_of(clips.begin(), clips.end(), [&](const OverlayClip& c) { return c.trackIndex == row; });
}

}  // namespace

// The shared last step of the overlay edits that go through commitOverlayClips, and of overlay
// splits. Callers that change the selection or hidden rows first push history themselves and pass
// recordHistory = false, otherwise the undo step would hold the state after those changes.
void ProjectState::applyOverlayTimeline(Timeline next, CommitOptions options) {
    // Must come first, while timeline_ still holds the old clips.
    if (options.recordHistory) pushHistory();
    normalizeOverlayTracks(next);
    revalidateSelection(next);
    auto timeline = std::make_shared<const Timeline>(std::move(next));
    // The resolver is rebuilt from the same timeline that the next line installs. Replacing one
    // without the other would leave lookups answering for clips that are no longer there.
    resolver_ = std::make_shared<const TimelineResolver>(resolver_->withTimeline(timeline));
    timeline_ = std::move(timeline);
    // While a history transaction is open the project is not marked as edited here.
    if (options.persistentEdit && !history_.hasOpenTransaction()) markEdited();
    if (options.notify) notifyListeners();
}

void ProjectState::commitOverlayClips(std::vector<OverlayClip> clips, CommitOptions options,
                                      std::optional<int> minimumRows) {
    // The long overlay list is replaced, never copied first.
    const int rows = minimumRows ? std::max(timeline_->overlayTrackCount, *minimumRows) : timeline_->overlayTrackCount;
    applyOverlayTimeline(timeline_->copyWith({.overlayClips = std::move(clips), .overlayTrackCount = rows}), options);
}

// Marks and notifies without touching the timeline, for changes that are already in place. Whether
// to mark is judged by the selected clip: with an AI preview selected, listeners are told but the
// project stays unedited.
void ProjectState::commitOverlayChange() {
    if (!(selection_.overlayClipId && isPreviewOverlay(*selection_.overlayClipId))) markEdited();
    notifyListeners();
}

bool ProjectState::isPreviewOverlay(const QString& clipId) const { return previewOverlayClipIds_.count(clipId) > 0; }

void ProjectState::selectOverlayClip(const std::optional<QString>& clipId, bool notify) {
    if (clipId == selection_.overlayClipId) return;
    selection_.selectOnly(ProjectSelection::Item::overlayClip, clipId);
    if (notify) notifyListeners();
}

// Collects the rows with a clip overlapping the span, then takes the lowest row not among them.
// With clips on rows 0 and 2 only, row 1 is returned; if row 1 is hidden and visibleOnly is set,
// row 2 is tried next, and then row 3. Without clips the loop does not run and the result is row
// 0.
int ProjectState::firstFreeOverlayRow(double startMs, double endMs, bool visibleOnly) const {
    // One pass over the clips rather than one per row.
    int highest = -1;
    std::set<int> busy;
    for (const auto& c : timeline_->overlayClips) {
        highest = std::max(highest, c.trackIndex);
        // Strict comparisons, so clips that only touch do not collide: a clip ending at 5000
        // leaves its row free for a span starting at 5000.
        if (startMs < c.timelineEndMs && endMs > c.timelineStartMs) busy.insert(c.trackIndex);
    }
    for (int row = 0; row <= highest; ++row)
        if (!busy.count(row) && (!visibleOnly || isOverlayRowVisible(row))) return row;
    return highest + 1;
}

std::optional<QSizeF> ProjectState::newOverlayClipSize(const QString& overlayId) const {
    // Sizes are fractions of the frame's width and height, so a box's shape depends on the canvas
    // aspect. A canvas that has been set wins over the effective one.
    return kestrovan::newOverlayClipSize(overlayKindRules(overlayId), canvasAspect(canvas_ ? *canvas_ : effectiveCanvas()));
}

QSizeF ProjectState::newTextOverlayClipSize(const TextOverlayData& text, std::optional<QSizeF> requested) const {
    // A requested size takes the place of the kind's minimum as the lower size handed to the
    // fitting.
    const QSizeF atLeast = requested.value_or(minOverlaySizeOnVideo(textOverlayKindId()));
    return textOverlayBoxFitting(text, atLeast, canvasAspect(canvas_ ? *canvas_ : effectiveCanvas()));
}

// Settles the box first, then the time span, then the row, since each step needs the one before.
// The row and start can differ from those asked for. The returned clip is a copy made before the
// commit, so the stored one is to be found by its id, as showAiTextPreview does.
OverlayClip ProjectState::addOverlayClip(const QString& overlayId, std::optional<TextOverlayData> text, int trackIndex,
                                         double startMs, const OverlayAddOptions& options) {
    const double s = startMs;
    const double contentEnd = videoContentEndMs();
    std::optional<double> end = options.timelineEndMs;
    QPointF offset = options.offset;
    QSizeF size = options.size;
    std::optional<StopwatchOverlayData> stopwatch;

    const OverlayKindRules& rules = overlayKindRules(overlayId);
    // Applies only where the caller gave no end and the clip starts before the video ends. Past
    // that point the general default length further down is used.
    if (rules.runsToVideoEnd && !end && s < contentEnd) end = contentEnd;
    const bool offsetChosen = !exactly(offset, kDefaultOffset);
    // The size is settled before the offset, because both the centring and the move into the frame
    // work from the final size.
    if (exactly(size, kDefaultSize)) size = newOverlayClipSize(overlayId).value_or(size);
    if (rules.newClipOffset && !offsetChosen) {
        // For example, with a kind size of 0.4 by 0.2 and an actual size of 0.2 by 0.2, the offset
        // moves right by 0.1, half the difference in width, and stays the same vertically.
        offset = *rules.newClipOffset;
        // A box of another size than the kind's own is centred where the kind's would be.
        if (rules.newClipSize) offset += QPointF(rules.newClipSize->width() - size.width(), rules.newClipSize->height() - size.height()) / 2;
    }
    if (rules.carriesStopwatch) stopwatch = StopwatchOverlayData::defaults();
    // Without a text from the caller, the style last set through updateTextOverlay is reused with
    // placeholder wording, so only the look carries over.
    if (rules.carriesText && !text)
        text = lastTextOverlayStyle_ ? lastTextOverlayStyle_->copyWith({.content = QStringLiteral("Your text")}) : defaultTextOverlay();
    // A new clip starts inside the frame: moved in, never cut at an edge.
    offset = overlayOffsetInsideFrame(offset, size);
    // The default is a quarter of the video, held between one and five minutes: a 600000 ms video
    // gives 150000, a 100000 ms one gives 60000 instead of 25000. An empty timeline gives 60000.
    if (!end) {
        const double length =
            contentEnd <= 0 ? kMinDefaultLengthMs : std::clamp(0.25 * contentEnd, kMinDefaultLengthMs, kMaxDefaultLengthMs);
        end = s + length;
        // A clip that starts within the video is cut at its end: started at 580000 in a 600000 ms
        // video it ends at 600000. One that starts later keeps the full length.
        if (s < contentEnd && *end > contentEnd) end = contentEnd;
    }
    // A short text grows to one second, while another short overlay gets a full minute. An overlay
    // added 20 ms before the video's end is first cut to 20 ms above and then runs 60000 ms, past
    // the end.
    if (text && *end < s + kMinTextOverlayMs)
        end = s + kMinTextOverlayMs;
    else if (!text && *end < s + kMinOverlayMs)
        end = s + kShortOverlayFallbackMs;

    // The clip lands at the wanted time: where its row is taken then, it goes to the first shown row
    // free over its span rather than to a free place later on (which could lie past the video's end).
    const double length = *end - s;
    const double start = std::max(0.0, s);
    int row = options.preferFreeTrack ? firstFreeOverlayRow(s, *end) : std::max(0, trackIndex);
    // Any start other than the wanted one means the row is taken at that time. The row is then
    // changed and the start kept.
    if (nearestFreeOverlayStartMs(QString(), row, length, start) != start)
        row = firstFreeOverlayRow(start, start + length, true);

    OverlayClip clip;
    clip.clipId = generateId();
    clip.overlayId = overlayId;
    clip.trackIndex = row;
    clip.timelineStartMs = start;
    clip.timelineEndMs = start + length;
    clip.surface = OverlaySurface::video;
    clip.offset = offset;
    clip.size = size;
    clip.dataRange = OverlayDataRange::overlaySpan;
    clip.telemetryPolicy = OverlayTelemetryPolicy::automatic();
    clip.text = text;
    clip.stopwatch = stopwatch;

    std::vector<OverlayClip> clips;
    clips.reserve(timeline_->overlayClips.size() + 1);
    clips.insert(clips.end(), timeline_->overlayClips.begin(), timeline_->overlayClips.end());
    clips.push_back(clip);
    // The minimum of row + 1 makes room when the clip was given a row below the last existing one.
    commitOverlayClips(std::move(clips),
                       {.notify = options.notify, .persistentEdit = options.persistentEdit,
                        .recordHistory = options.recordHistory},
                       row + 1);
    if (options.trackAnalytics && analytics_) {
        analytics_->track(QStringLiteral("timeline_overlay_added"),
                          {{QStringLiteral("overlay_id"), overlayId}, {QStringLiteral("track_index"), trackIndex}});
        if (clip.text && clip.text->creationPresetId)
            analytics_->track(QStringLiteral("text_creation_preset_added"),
                              {{QStringLiteral("preset_id"), *clip.text->creationPresetId}});
    }
    return clip;
}

void ProjectState::removeOverlayClip(const QString& clipId) {
    const auto& current = timeline_->overlayClips;
    const auto it = findClip(current, clipId);
    if (it == current.end()) return;
    const int row = it->trackIndex;
    // Read before the id is erased further down, because the commit at the end still needs to know
    // whether this was a preview.
    const bool preview = isPreviewOverlay(clipId);
    if (!preview) pushHistory();  // before the hidden rows and the selection change

    std::vector<OverlayClip> remaining;
    remaining.reserve(current.size());
    for (const auto& c : current)
        if (c.clipId != clipId) remaining.push_back(c);
    // A row that loses its last clip is shown again. Otherwise the hidden mark would outlive its
    // clips, and one added there later would be invisible.
    if (!rowUsed(remaining, row)) showOverlayRow(row);
    if (selection_.overlayClipId == clipId) selection_.overlayClipId.reset();
    // When the last preview clip goes, the draft id goes too, so a later commitAiTextPreview for
    // that draft does nothing.
    if (previewOverlayClipIds_.erase(clipId) && previewOverlayClipIds_.empty()) previewDraftId_.reset();
    commitOverlayClips(std::move(remaining), {.notify = true, .persistentEdit = !preview, .recordHistory = false});
}

// Removes every clip of one kind as a single undo step. When there is none, it returns before
// history is pushed, so no empty step is left behind.
void ProjectState::removeOverlayClipsOf(const QString& overlayId) {
    const auto& current = timeline_->overlayClips;
    if (std::none_of(current.begin(), current.end(), [&](const OverlayClip& c) { return c.overlayId == overlayId; }))
        return;
    // Comes before the rows are shown and the selection is cleared, so undo brings back both along
    // with the clips.
    pushHistory();
    std::vector<OverlayClip> remaining;
    std::set<int> rows;
    bool selectedRemoved = false;
    for (const auto& c : current) {
        if (c.overlayId != overlayId) {
            remaining.push_back(c);
            continue;
        }
        rows.insert(c.trackIndex);
        if (selection_.overlayClipId == c.clipId) selectedRemoved = true;
    }
    // Runs after the whole list is split, as a row counts as empty only once all the clips that
    // stay are known.
    for (int row : rows)
        if (!rowUsed(remaining, row)) showOverlayRow(row);
    if (selectedRemoved) selection_.overlayClipId.reset();
    commitOverlayClips(std::move(remaining), {.notify = true, .persistentEdit = true, .recordHistory = false});
}

// Moves the box without recording history, marking the project or telling listeners, so it can run
// at each step of a gesture. Those duties remain with the caller, for instance through
// commitOverlayChange.
void ProjectState::moveOverlayLive(const QString& clipId, const QPointF& offset, std::optional<QSizeF> size) {
    const auto& current = timeline_->overlayClips;
    const auto it = findClip(current, clipId);
    if (it == current.end()) return;
    if (exactly(it->offset, offset) && (!size || exactly(*size, it->size))) return;
    // The installed timeline is shared and const, so the change is made on a copy. The index found
    // in the old list fits the copy because the order is the same.
    auto next = std::make_shared<Timeline>(*timeline_);
    auto& clip = next->overlayClips[size_t(it - current.begin())];
    clip.offset = offset;
    if (size) clip.size = *size;
    // Has to run before the next line, which moves the pointer out of next.
    resolver_ = std::make_shared<const TimelineResolver>(resolver_->withTimeline(next));
    timeline_ = std::move(next);
}

// The recorded counterpart of moveOverlayLive: the same check and change, but sent through
// commitOverlayClips with the caller's options.
void ProjectState::placeOverlayClip(const QString& clipId, const QPointF& offset, std::optional<QSizeF> size,
                                    CommitOptions options) {
    const auto& current = timeline_->overlayClips;
    const auto it = findClip(current, clipId);
    if (it == current.end()) return;
    if (exactly(it->offset, offset) && (!size || exactly(*size, it->size))) return;
    // A preview clip stays out of the history and the saved state, whatever the caller asked for.
    if (isPreviewOverlay(clipId)) options.persistentEdit = options.recordHistory = false;
    auto clips = current;
    OverlayClip& clip = clips[size_t(it - current.begin())];
    clip.offset = offset;
    if (size) clip.size = *size;
    commitOverlayClips(std::move(clips), options);
}

void ProjectState::setOverlayClipRange(const QString& clipId, std::optional<double> startMs,
                                       std::optional<double> endMs, CommitOptions options) {
    const auto& current = timeline_->overlayClips;
    const auto it = findClip(current, clipId);
    if (it == current.end()) return;
    const OverlayClip clip = *it;
    if (isPreviewOverlay(clipId)) options.persistentEdit = options.recordHistory = false;

    // A missing edge keeps its present value, so one call can trim the left edge, the right edge
    // or both.
    double start = std::max(0.0, startMs.value_or(clip.timelineStartMs));
    double end = endMs.value_or(clip.timelineEndMs);
    double leftBound = 0;
    double rightBound = std::numeric_limits<double>::infinity();
    for (const auto& c : current) {
        if (c.clipId == clipId || c.trackIndex != clip.trackIndex) continue;
        // Neighbours are sorted by where the clip lies now, not by the wanted range, so an edge
        // dragged across a neighbour stops at it. With a neighbour ending at 2000 and the clip at
        // 3000 to 6000, a wanted start of 1000 becomes 2000.
        if (c.timelineEndMs <= clip.timelineStartMs + kNeighbourSlackMs) leftBound = std::max(leftBound, c.timelineEndMs);
        if (c.timelineStartMs >= clip.timelineEndMs - kNeighbourSlackMs)
            rightBound = std::min(rightBound, c.timelineStartMs);
    }
    start = std::max(start, leftBound);
    end = std::min(end, rightBound);
    const double minimum = clip.text ? kMinTextOverlayMs : kMinOverlayMs;
    // The end gives way, also when it was the start that moved: an overlay without text at 3000 to
    // 6000 with a wanted start of 5990 becomes 5990 to 6040.
    if (end < start + minimum) end = start + minimum;
    // If that minimum length does not fit before the right neighbour, the whole trim is dropped
    // and the clip stays as it was. An unchanged range returns too, without adding an undo step.
    if (end > rightBound || (start == clip.timelineStartMs && end == clip.timelineEndMs)) return;

    OverlayClip changed = clip.copyWith({.timelineStartMs = start, .timelineEndMs = end});
    // Marker times count from the clip's start, so they shift the opposite way. When the start
    // goes from 3000 to 2000, a marker at 500 becomes 1500 and still sits at 3500 on the timeline.
    if (clip.stopwatch) changed.stopwatch = clip.stopwatch->shiftedBy(clip.timelineStartMs - start);
    auto clips = current;
    clips[size_t(it - current.begin())] = changed;
    commitOverlayClips(std::move(clips), options);
}

// Keeps the clip's length and changes its start, its row or both. The start comes from
// nearestFreeOverlayStartMs for the target row, so the clip may land beside the wanted time.
void ProjectState::moveOverlayClip(const QString& clipId, std::optional<double> startMs, std::optional<int> row,
                                   CommitOptions options) {
    const auto& current = timeline_->overlayClips;
    const auto it = findClip(current, clipId);
    if (it == current.end()) return;
    // Refers into the installed timeline, so it must not be used after the commit replaces that.
    const OverlayClip& clip = *it;
    if (isPreviewOverlay(clipId)) options.persistentEdit = options.recordHistory = false;

    const double length = std::max(0.0, clip.timelineEndMs - clip.timelineStartMs);
    const int targetRow = std::max(0, row.value_or(clip.trackIndex));
    const double wanted = startMs ? std::max(0.0, *startMs) : clip.timelineStartMs;
    const double start = nearestFreeOverlayStartMs(clipId, targetRow, length, wanted);
    if (targetRow == clip.trackIndex && start == clip.timelineStartMs && start + length == clip.timelineEndMs) return;

    auto clips = current;
    clips[size_t(it - current.begin())] =
        clip.copyWith({.trackIndex = targetRow, .timelineStartMs = start, .timelineEndMs = start + length});
    // Dropping the clip below the last row adds the rows needed to hold it.
    commitOverlayClips(std::move(clips), options, targetRow + 1);
}

// Asks the same nearestFreeOverlayStartMs as moveOverlayClip but changes nothing, so a drag can
// show where the clip would land. An unknown id only has its time raised to zero.
double ProjectState::overlayLandingStartMs(const QString& clipId, int row, double wantedStartMs) const {
    const auto& current = timeline_->overlayClips;
    const auto it = findClip(current, clipId);
    if (it == current.end()) return std::max(0.0, wantedStartMs);
    return nearestFreeOverlayStartMs(clipId, std::max(0, row), std::max(0.0, it->timelineEndMs - it->timelineStartMs),
                                     wantedStartMs);
}

// Shows a range during a drag by handing over a changed copy of the clip list. timeline_ and the
// history are untouched, and the bounds and minimum length of setOverlayClipRange are not applied
// here.
void ProjectState::previewOverlayClipRange(const QString& clipId, double startMs, double endMs) {
    // Compared with what is on show first, so a pointer move smaller than kTouchMs does not
    // rebuild the list.
    const auto& shown = overlayPreviewClips_ ? *overlayPreviewClips_ : timeline_->overlayClips;
    const auto previewed = findClip(shown, clipId);
    if (previewed == shown.end()) return;
    if (std::abs(previewed->timelineStartMs - startMs) < kTouchMs && std::abs(previewed->timelineEndMs - endMs) < kTouchMs)
        return;
    const auto& committed = timeline_->overlayClips;
    const auto it = findClip(committed, clipId);
    if (it == committed.end()) return;
    // Back at the committed range no preview is needed, so it is dropped instead of being kept as
    // an equal copy.
    if (std::abs(it->timelineStartMs - startMs) < kTouchMs && std::abs(it->timelineEndMs - endMs) < kTouchMs) {
        setOverlayPreviewClips(std::nullopt);
        return;
    }
    // Starts from the committed clips, not from the previous preview, so only one clip at a time
    // differs from the timeline.
    auto clips = committed;
    clips[size_t(it - committed.begin())] = it->copyWith({.timelineStartMs = startMs, .timelineEndMs = endMs});
    setOverlayPreviewClips(std::move(clips));
}

void ProjectState::clearOverlayClipRangePreview() {
    if (overlayPreviewClips_) setOverlayPreviewClips(std::nullopt);
}

void ProjectState::updateTextOverlay(const QString& clipId, const TextOverlayData& text) {
    const auto& current = timeline_->overlayClips;
    const auto it = findClip(current, clipId);
    // An equal text returns here, so it adds no undo step.
    if (it == current.end() || it->text == text) return;
    const bool preview = isPreviewOverlay(clipId);
    auto clips = current;
    OverlayClip& clip = clips[size_t(it - current.begin())];
    clip.text = text;
    // An AI-designed title sets its glyphs as one block centred in its box, without wrapping: a
    // longer text grows the box around its centre (inside the frame) rather than being cut at both
    // ends. A classic title wraps inside its box instead.
    if (text.aiAnim) {
        const QSizeF fitted = textOverlayBoxFitting(text, clip.size, canvasAspect(canvas_ ? *canvas_ : effectiveCanvas()));
        if (!exactly(fitted, clip.size)) {
            // For example, a box at x 0.3 with width 0.2 has its centre at 0.4. If the text needs
            // a width of 0.4, the box moves to x 0.2 and the centre stays, unless the frame's edge
            // pushes it in.
            const QPointF centre = clip.offset + QPointF(clip.size.width(), clip.size.height()) / 2;
            clip.offset = overlayOffsetInsideFrame(centre - QPointF(fitted.width(), fitted.height()) / 2, fitted);
            clip.size = fitted;
        }
    }
    // addOverlayClip takes this as the look of the next text clip that comes without a text of its
    // own.
    lastTextOverlayStyle_ = text;
    commitOverlayClips(std::move(clips), {.notify = true, .persistentEdit = !preview, .recordHistory = !preview});
}

// Replaces the whole stopwatch data of a clip and reshapes its box when the design changes. The
// setting name serves only the analytics event.
void ProjectState::updateStopwatch(const QString& clipId, const StopwatchOverlayData& data, const QString& setting) {
    const auto& current = timeline_->overlayClips;
    const auto it = findClip(current, clipId);
    if (it == current.end() || !overlayKindRules(it->overlayId).carriesStopwatch) return;
    const StopwatchOverlayData& before = it->stopwatch ? *it->stopwatch : StopwatchOverlayData::defaults();
    // Compared as JSON text, so data that would be stored the same way counts as unchanged and
    // makes no commit.
    if (before.toJson().dump() == data.toJson().dump()) return;

    OverlayClip clip = *it;
    // The strip is wider than the other designs, so the width grows by half on the way in and
    // shrinks to two thirds on the way out, which undoes it. The height then follows from the
    // canvas aspect and the design's ratio. At 16:9, a width of 0.2 becomes 0.3 with height 0.3 *
    // 1.778 / 2.6, about 0.205.
    if (data.design != before.design) {
        const double factor = data.design == StopwatchDesign::strip    ? 1.5
                              : before.design == StopwatchDesign::strip ? 2.0 / 3.0
                                                                        : 1.0;
        const double a = canvasAspect(canvas_ ? *canvas_ : effectiveCanvas());
        const double ratio = data.design == StopwatchDesign::strip ? 2.6 : 1.0;
        const double w = std::clamp(clip.size.width() * factor, 0.08, 1.0);
        clip.size = QSizeF(w, w * a / ratio);
    }
    clip.stopwatch = data;
    auto clips = current;
    clips[size_t(it - current.begin())] = clip;
    commitOverlayClips(std::move(clips), {});

    // A slider's gesture is reported once, where it ends (reportStopwatchSetting).
    if (!history_.hasOpenTransaction()) reportStopwatchSetting(data, setting);
}

void ProjectState::reportStopwatchSetting(const StopwatchOverlayData& data, const QString& setting) {
    if (!analytics_) return;
    // Only the design and the precision have a value of their own to report. Other settings send
    // their name as the value, as markers do, where the name is the action.
    QString value = setting;
    if (setting == QLatin1String("design")) value = enumText(data.design);
    if (setting == QLatin1String("precision")) value = enumText(data.precision);
    analytics_->track(QStringLiteral("overlay_setting_changed"), {{QStringLiteral("overlay_id"), stopwatchOverlayKindId()},
                                                                  {QStringLiteral("overlay_category"), QStringLiteral("carTrack")},
                                                                  {QStringLiteral("setting"), setting},
                                                                  {QStringLiteral("value"), value}});
}

void ProjectState::addStopwatchMarker(const QString& clipId, StopwatchAction action) {
    const auto& current = timeline_->overlayClips;
    const auto it = findClip(current, clipId);
    if (it == current.end() || !overlayKindRules(it->overlayId).carriesStopwatch) return;
    // Both ends of the clip count as inside; with the playhead elsewhere nothing is added.
    if (playheadMs_ < it->timelineStartMs || playheadMs_ > it->timelineEndMs) return;
    const StopwatchOverlayData& data = it->stopwatch ? *it->stopwatch : StopwatchOverlayData::defaults();
    // The marker is stored relative to the clip's start: with a clip from 3000 and the playhead at
    // 4500 it gets 1500. Going through updateStopwatch gives it the same commit and reporting as
    // other settings.
    updateStopwatch(clipId, data.withMarkerAt(action, playheadMs_ - it->timelineStartMs), enumText(action));
}

void ProjectState::setOverlayClipDataRange(const QString& clipId, OverlayDataRange range) {
    const auto& current = timeline_->overlayClips;
    const auto it = findClip(current, clipId);
    if (it == current.end() || it->dataRange == range) return;
    Timeline next = *timeline_;
    next.overlayClips[size_t(it - current.begin())].dataRange = range;
    applyTimeline(std::move(next));
}

void ProjectState::toggleOverlayRowHidden(int row) {
    pushHistory();
    std::set<int> rows = *hiddenOverlayTracks_;
    // erase returns 0 when the row was not hidden, and only then is it inserted, which makes this
    // a toggle.
    if (!rows.erase(row)) rows.insert(row);
    setHiddenOverlayRows(std::move(rows));
    markEdited();
    notifyListeners();
}

bool ProjectState::isOverlayRowVisible(int row) const { return hiddenOverlayTracks_->count(row) == 0; }

// ---------------------------------------------------------------------------------------------
// AI text previews: ordinary text clips that are never saved or recorded until committed.

OverlayClip ProjectState::showAiTextPreview(const TextOverlayData& text, const QString& draftId, double startMs) {
    // Only one draft is previewed at a time. The old one goes without a notification, so listeners
    // are not told of the moment between the two.
    clearAiTextPreviews(false);
    const int inMs = text.aiAnim ? text.aiAnim->inPhase.durationMs : text.animations.inAnim.durationMs;
    const int outMs = text.aiAnim ? text.aiAnim->outPhase.durationMs : text.animations.outAnim.durationMs;
    // The in and out animations plus two seconds of rest: 500 in and 500 out give 3000 ms. The
    // floor of 1 keeps the length positive.
    const double length = std::max(1.0, double(inMs) + double(outMs) + kAiPreviewHoldMs);
    double s = startMs;
    const double contentEnd = videoContentEndMs();
    // Near the video's end the preview starts earlier so that its out animation still fits: with
    // the end at 10000 and a length of 3000, a start of 9000 becomes 7000. In a video shorter than
    // the preview it starts at 0.
    if (contentEnd > 0 && s + length > contentEnd) s = std::max(0.0, contentEnd - length);
    // The id is registered as a preview only after this call, so isPreviewOverlay cannot protect
    // the clip yet. The options must switch off saving, history and analytics themselves.
    const OverlayClip clip = addOverlayClip(textOverlayKindId(), text, 0, s,
                                            {.persistentEdit = false, .preferFreeTrack = true, .recordHistory = false,
                                             .size = newTextOverlayClipSize(text, std::nullopt),
                                             .timelineEndMs = s + length, .trackAnalytics = false});
    previewOverlayClipIds_.insert(clip.clipId);
    previewDraftId_ = draftId;
    selectOverlayClip(clip.clipId);
    return clip;
}

void ProjectState::updateAiTextPreview(const TextOverlayData& text) {
    if (previewOverlayClipIds_.empty()) return;
    auto clips = timeline_->overlayClips;
    bool changed = false;
    for (auto& c : clips)
        if (isPreviewOverlay(c.clipId) && c.text != text) {
            c.text = text;
            // A refined draft (a larger size, another font) keeps a box that shows all of it.
            const QSizeF fitted = newTextOverlayClipSize(text, std::nullopt);
            // The fit starts from the kind's minimum, not from the present box, so unlike in
            // updateTextOverlay the box may also shrink. Its centre is kept where the frame
            // allows.
            const QPointF centre = c.offset + QPointF(c.size.width(), c.size.height()) / 2;
            c.offset = overlayOffsetInsideFrame(centre - QPointF(fitted.width(), fitted.height()) / 2, fitted);
            c.size = fitted;
            changed = true;
        }
    if (changed) commitOverlayClips(std::move(clips), {.notify = true, .persistentEdit = false, .recordHistory = false});
}

void ProjectState::clearAiTextPreviews(bool notify) {
    if (previewOverlayClipIds_.empty()) {
        previewDraftId_.reset();
        return;
    }
    std::vector<OverlayClip> remaining;
    for (const auto& c : timeline_->overlayClips)
        if (!isPreviewOverlay(c.clipId)) remaining.push_back(c);
    // Has to happen before the ids are cleared, because isPreviewOverlay reads them; the filter
    // above depends on them as well.
    if (selection_.overlayClipId && isPreviewOverlay(*selection_.overlayClipId)) selection_.overlayClipId.reset();
    previewOverlayClipIds_.clear();
    previewDraftId_.reset();
    commitOverlayClips(std::move(remaining), {.notify = notify, .persistentEdit = false, .recordHistory = false});
}

// Turns the previewed clips into ordinary ones where they stand, as one undo step. A draft id that
// is no longer the one on show is ignored.
void ProjectState::commitAiTextPreview(const QString& draftId, const TextOverlayData& savedDesign) {
    if (previewDraftId_ != draftId || previewOverlayClipIds_.empty()) return;
    // Must be taken while the ids are still registered, since they are what marks the clips to
    // leave out. Undo then leads back to a project without the title.
    ProjectEditSnapshot before = captureEditSnapshot();  // leaves the preview out
    auto next = std::make_shared<Timeline>(*timeline_);
    for (auto& c : next->overlayClips) {
        if (!isPreviewOverlay(c.clipId)) continue;
        // The clip's own text wins, so changes made to it during the preview are kept. Only the
        // media id comes from the saved design.
        const TextOverlayData base = c.text ? *c.text : savedDesign;
        c.text = base.copyWith({.sourceAiMediaId = savedDesign.sourceAiMediaId});
    }
    resolver_ = std::make_shared<const TimelineResolver>(resolver_->withTimeline(next));
    timeline_ = std::move(next);
    // Dropping the ids is what makes the clips permanent: from here on isPreviewOverlay is false
    // for them and their edits are recorded.
    previewOverlayClipIds_.clear();
    previewDraftId_.reset();
    appendUndoSnapshot(std::move(before));
    markEdited();
    if (analytics_)
        analytics_->track(QStringLiteral("timeline_overlay_added"),
                          {{QStringLiteral("overlay_id"), textOverlayKindId()}, {QStringLiteral("source"), QStringLiteral("ai_studio_preview")}});
    notifyListeners();
}

}  // namespace kestrovan
