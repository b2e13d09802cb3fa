/*
 * Lays the project's timeline out as boxes in content coordinates and turns pointer gestures into
 * previews and, on release, into project edits. A change of the project, the panel size or the
 * horizontal offset leads to build(), which replaces layout_ and then emits rebuilt(). Clip moves
 * and trims run as begin, update, then end or cancel: begin takes a snapshot, updates fill the
 * edit preview fields that the layout reads, and end commits inside an edit transaction. Work put
 * off to a later frame or timer checks the alive_ token and mounted_ before it touches anything. A
 * trim released during playback leaves its commit to a timer, which is handed over if the panel
 * goes away first.
 */
#include "app/widgets/timeline_panel/timeline_panel_state.h"

#include "app/util/background_task.h"
#include "app/models/project_assets.h"
#include "app/native_preview/native_spherical_export_request.h"
#include "app/native_preview/native_spherical_preview_calibration.h"
#include "app/state/deferred_edit_commits.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/timeline/reframe_keyframe_layout.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/timeline/timeline_filmstrip_cache.h"
#include "app/timeline/timeline_filmstrip_view.h"
#include "app/timeline/timeline_snap_guide.h"
#include "app/timeline/timeline_snapping.h"
#include "app/timeline/timeline_track_functions.h"
#include "app/timeline/timeline_zoom.h"
#include "app/util/media_paths.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/timeline_panel/timeline_hover_frames.h"

#include "app/widgets/timeline_panel/ripple_feedback.h"
#include "app/widgets/timeline_panel/timeline_paint.h"

#include <nlohmann/json.hpp>

#include <QCryptographicHash>
#include <QMimeData>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <set>

namespace kestrovan {

namespace {

// Net distance in pixels between press and pointer at which a press on a clip becomes a move.
// Below it, endClipMove() treats the gesture as a click.
constexpr double kMoveArmDistancePx = 5;
// A ghost step shorter than this is not published, so sub-pixel jitter causes no repaint.
constexpr double kGhostMinStepPx = 0.25;
// Wait after a trim that was released during playback. The timer starts over while the project
// still plays.
constexpr int kDeferredCommitMs = 700;
constexpr double kLargestSide = 1073741824.0;

// Used ahead of std::clamp, which hands a NaN straight through because its comparisons with NaN
// are false. Infinities take the fallback too.
double finiteOr(double v, double fallback) { return std::isfinite(v) ? v : fallback; }

// The length on the timeline is the length of the source range. An out point before the in point
// counts as zero length, so an end can't lie before its start.
double clipLength(const VideoClip& c) { return std::max(0.0, c.sourceOutMs - c.sourceInMs); }
double clipEndMs(const VideoClip& c) { return c.timelineStartMs + clipLength(c); }

// Counts clips, not tracks: a timeline that has audio tracks but no clip on them is still empty.
bool timelineIsEmpty(const Timeline& t) {
    return t.videoClips.empty() && t.gpsStagingClips.empty() && t.overlayClips.empty() && t.audioClips.empty();
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Shared helpers

VideoClipDecoration videoClipDecoration(bool selected) {
    VideoClipDecoration d;
    d.fill = rgba(kThemeDialogButtonHoverRgb, selected ? 0.55 : 0.32);
    d.border = QColor::fromRgba(selected ? kThemeAccentRgb : 0xFF2B3A55);
    d.borderWidth = selected ? 2 : 1;
    d.radius = 6;
    return d;
}

// Accepts both separators on any platform, so "C:\media\a.mp4" gives "a.mp4". A path without a
// separator comes back whole, and one that ends in a separator gives an empty name.
QString fileBaseName(const QString& path) {
    const int cut = std::max(path.lastIndexOf(QLatin1Char('/')), path.lastIndexOf(QLatin1Char('\\')));
    return cut < 0 ? path : path.mid(cut + 1);
}

// The block stands for a fifth of the timeline, held between 8 and 60 seconds, or for 30 seconds
// when the end is zero or NaN. At an end of 100000 ms and 0.01 px/ms that is 20000 ms, so 200 px.
// The last clamp keeps the block readable at extreme zooms.
double mediaDropBlockWidth(double pxPerMs, double timelineEndMs) {
    const double span = !(timelineEndMs > 0) ? 30000.0 : std::clamp(0.2 * timelineEndMs, 8000.0, 60000.0);
    return std::clamp(finiteOr(span * pxPerMs, 96), 96.0, 360.0);
}

// A missing asset gets 16:9. Both sides are raised to at least 1 before the division, so an
// unknown size of 0 by 0 gives 1 and not NaN. The ratio stays between 0.125 and 8: a 10000 by 1000
// source gives 8, not 10.
double clipFrameAspect(const MediaAsset* asset, const VideoClip& clip) {
    if (!asset) return 16.0 / 9.0;
    const auto [w, h] = ProjectState::orientedSourceSize(*asset, clip.userRotation);
    const double width = std::clamp(double(w), 1.0, kLargestSide);
    const double height = std::clamp(double(h), 1.0, kLargestSide);
    return std::clamp(width / std::max(height, 1.0), 0.125, 8.0);
}

// Brings negative and large rotations into 0 to 359 before counting quarters: -90 becomes 270 and
// gives 3, 450 becomes 90 and gives 1. An angle between quarters rounds down.
int clipUserQuarterTurns(const VideoClip& clip) {
    const int r = ((clip.userRotation % 360) + 360) % 360;
    return (r / 90) & 3;
}

// The same settings and calibration give the same text, since ordered_json keeps the order of
// insertion, and so the same key. Renaming, adding or reordering a field here changes the key for
// clips whose settings did not change.
QString sphericalTileKeySeed(const VideoClip& clip, const NativeSphericalPreviewCalibration& calibration) {
    nlohmann::ordered_json j;
    j["settings"] = clip.insta360 ? clip.insta360->toJson() : nlohmann::ordered_json(nullptr);
    nlohmann::ordered_json cal;
    cal["radiusScale"] = calibration.radiusScale;
    cal["maxThetaDeg"] = calibration.maxThetaDeg;
    cal["seamBlendWidth"] = calibration.seamBlendWidth;
    cal["backRotationDeg"] = calibration.backRotationDeg;
    j["calibration"] = cal;
    const std::string text = j.dump();
    return QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromStdString(text), QCryptographicHash::Sha1).toHex());
}

std::optional<FilmstripSphericalTileSpec> sphericalTileSpecFor(const MediaAsset& asset, const VideoClip& clip,
                                                                const NativeSphericalPreviewCalibration& calibration) {
    // A flat asset has no spec, which tells the filmstrip inputs to carry no spherical part.
    if (!isSphericalAsset(asset)) return std::nullopt;
    FilmstripSphericalTileSpec spec;
    const bool stitched = asset.spherical && isStitchedEquirectangularSource(*asset.spherical);
    const bool goproMax = asset.spherical && asset.spherical->kind == SphericalSourceKind::goproMaxRaw;
    // The stitched test wins over the raw GoPro one, and whatever is neither counts as
    // originalInsv, including a spherical asset without a spherical record.
    spec.sourceKind = stitched    ? NativeSphericalPreviewSourceKind::stitchedEquirectangular
                      : goproMax ? NativeSphericalPreviewSourceKind::goproMaxRaw
                                 : NativeSphericalPreviewSourceKind::originalInsv;
    spec.calibration = calibration;
    // The suffix keeps keys of the two ways of drawing tiles apart even when settings and
    // calibration are equal.
    spec.viewportKey = sphericalTileKeySeed(clip, calibration) +
                       (goproMax ? QStringLiteral("|gopro-max-eac-v4") : QStringLiteral("|spherical-tile-exact-v1"));
    if (asset.insta360) spec.lrvPath = asset.insta360->lrvProxyPath;
    // Just the originalInsv kind gets a second lens file. The path stored with the asset goes
    // first; without one it is worked out from the asset's own file path.
    if (!stitched && !goproMax) {
        if (asset.insta360 && asset.insta360->pairedLensPath) spec.pairedLensPath = asset.insta360->pairedLensPath;
        else spec.pairedLensPath = pairedInsta360LensPath(asset.filePath);
    }
    return spec;
}

// The pointer leads into this layout's vector, so it dangles once the panel state builds again.
// Use it at once and keep the clip id instead.
const TimelineVideoClipBox* TimelinePanelLayout::videoClip(const QString& clipId) const {
    for (const auto& b : videoClips)
        if (b.clipId == clipId) return &b;
    return nullptr;
}

// Looks through GPS, overlay and audio clips and then headers, and returns the first match. Video
// clips are not among them; videoClip() finds those by id. The pointer ends with the layout, as
// there.
const TimelineLayoutBox* TimelinePanelLayout::box(const QString& key) const {
    for (const auto* list : {&gpsClips, &overlayClips, &audioClips, &headers})
        for (const auto& b : *list)
            if (b.key == key) return &b;
    return nullptr;
}

const TimelineRowBackground* TimelinePanelLayout::background(const QString& key) const {
    for (const auto& b : backgrounds)
        if (b.key == key) return &b;
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Life cycle

TimelinePanelState::TimelinePanelState(ProjectState& project, StudioState* studio, Environment environment,
                                       QObject* parent)
    : QObject(parent), project_(&project), studio_(studio), env_(std::move(environment)) {
    // The guide publishes through afterFrame(), so its queued work is dropped with this object
    // like the rest.
    snapGuide_ = std::make_unique<SnapGuidePublisher>([this](std::function<void()> work) { afterFrame(std::move(work)); });
    overlayLanes_ = std::make_unique<TimelineOverlayLanes>(
        *this, TimelineLaneGestureContext{.dragStartMs = dragStartMs_,
                                          .dragEndMs = dragEndMs_,
                                          .dragDx = dragDx_,
                                          .timers = [this]() -> DelayTimers& { return timers(); },
                                          .nowUs = [this] { return nowUs(); },
                                          .afterFrame = [this](std::function<void()> work) { afterFrame(std::move(work)); },
                                          .deferredCommits = env_.deferredCommits,
                                          .contentOriginGlobalY = contentOriginGlobalY_});
    // Connected after overlayLanes_ is made, because build() uses the lanes without a null check.
    connect(&project, &ProjectState::changed, this, &TimelinePanelState::build);
    // A preview factory from the environment goes before the default one that is built on the
    // messenger.
    hoverFrames_ = std::make_unique<TimelineHoverFrames>(
        *this, TimelineHoverFrames::Hooks{[this](std::function<void()> work) { afterFrame(std::move(work)); }, &timers(),
                                          env_.makeHoverPreview
                                              ? env_.makeHoverPreview
                                              : defaultHoverPreviewFactory(env_.messenger)});
}

// The open transaction and the deferred commit are settled first, while project_ and the timer
// handle are still there: the handle is the sign that a commit is outstanding. After alive_ is
// gone, callbacks still queued return without touching members.
TimelinePanelState::~TimelinePanelState() {
    closeAbandonedGestureTransaction();
    handOffDeferredCommits();
    // Queued work checks this token; timers drop with their handles.
    alive_.reset();
    deferredCommit_.reset();
    pendingPreviewSeekTimer_.reset();
}

ProjectState* TimelinePanelState::project() const { return project_; }

StudioState* TimelinePanelState::studio() const { return studio_; }

// Unmounting settles what a gesture left open, but keeps the object, its layout and its connection
// to the project. Callbacks that were queued before then find mounted_ false and do nothing.
void TimelinePanelState::setMounted(bool mounted) {
    mounted_ = mounted;
    snapGuide_->setMounted(mounted);
    if (!mounted) {
        closeAbandonedGestureTransaction();
        handOffDeferredCommits();
        pendingPreviewSeekTimer_.reset();
        hoverFrames_->dispose();
    }
}

void TimelinePanelState::afterFrame(std::function<void()> work) {
    // The environment's frame hook does not know when this object dies, so the work is wrapped in
    // a check of a weak token. Callers may therefore capture this, but should test mounted_ and
    // project_ themselves.
    auto guarded = [weak = std::weak_ptr<Alive>(alive_), work = std::move(work)] {
        if (weak.lock()) work();
    };
    // Without a hook, a zero timer runs the work once control is back in the event loop, so not
    // inside the current call.
    if (env_.afterFrame) env_.afterFrame(std::move(guarded));
    else QTimer::singleShot(0, this, std::move(guarded));
}

int64_t TimelinePanelState::nowUs() const {
    // Readings are good for differences alone. The steady clock keeps a change of the system time
    // from stalling or flooding the seek throttle.
    if (env_.nowUs) return env_.nowUs();
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

DelayTimers& TimelinePanelState::timers() const { return env_.timers ? *env_.timers : DelayTimers::system(); }

ValueNotifier<std::optional<double>>& TimelinePanelState::snapGuideMs() { return snapGuide_->guide(); }

void TimelinePanelState::showSnapGuide(std::optional<double> targetMs) { snapGuide_->show(targetMs); }

// ---------------------------------------------------------------------------------------------
// Building

void TimelinePanelState::setPanelSize(double width, double height) {
    // A negative, NaN or infinite size becomes 0. At width 0 horizontal scrolling counts as
    // detached and the zoom fit waits.
    panelWidth_ = std::isfinite(width) ? std::max(0.0, width) : 0.0;
    panelHeight_ = std::isfinite(height) ? std::max(0.0, height) : 0.0;
    build();
}

// Runs for each project change as well as for panel events, so it must stay cheap and must not
// itself change the project directly. Without a project the last layout stays and no signal goes
// out.
void TimelinePanelState::build() {
    if (!project_) return;
    ProjectState& p = *project_;
    // A dragged overlay that vanished ends its drag.
    overlayLanes_->pruneStaleOverlayPreviews();
    // The filmstrips rest while the project plays.
    if (TimelineFilmstripCache* cache = env_.filmstripCache ? env_.filmstripCache() : &TimelineFilmstripCache::instance())
        cache->setPaused(p.isPlaying());
    // The new layout and count are in place before the signal, so a slot on rebuilt() reads the
    // boxes of this build.
    layoutPanel();
    ++buildCount_;
    emit rebuilt();
}

// Tells whether a horizontal offset means anything. Zoom anchors, pinch anchors and panning skip
// their scroll part when it is false.
bool TimelinePanelState::horizontalAttached() const { return !layout_.empty && panelWidth_ > 0; }

// Content 5000 px wide in a 1200 px panel can scroll by 3800; content that fits gives 0.
double TimelinePanelState::horizontalMaxExtent() const {
    return std::max(0.0, layout_.contentWidth - panelWidth_);
}

// viewportHeight already leaves out the toolbar, so just the ruler comes off here.
double TimelinePanelState::trackAreaHeight() const { return std::max(0.0, layout_.viewportHeight - rulerHeight); }

double TimelinePanelState::verticalMaxExtent() const {
    if (layout_.empty) return 0;
    return std::max(0.0, layout_.contentHeight - trackAreaHeight());
}

// The bounds come from layout_, so the result is right for the layout that is stored at the time
// of the call. A NaN offset goes to 0.
double TimelinePanelState::clampedHorizontal(double offset) const {
    return std::clamp(finiteOr(offset, 0), 0.0, horizontalMaxExtent());
}

double TimelinePanelState::clampedVertical(double offset) const {
    return std::clamp(finiteOr(offset, 0), 0.0, verticalMaxExtent());
}

void TimelinePanelState::layoutPanel() {
    // Fills a local layout and moves it into layout_ at the end, so that the old one stays whole
    // in the meantime, apart from the four sizes that the scroll clamps need early.
    ProjectState& p = *project_;
    const Timeline& t = p.timeline();
    TimelinePanelLayout l;
    l.width = panelWidth_;
    l.height = panelHeight_;
    l.endMs = t.endMs();
    l.empty = timelineIsEmpty(t);

    const std::vector<VideoClip> sorted = t.sortedVideoClips();
    l.minPxPerMs = kestrovan::minPxPerMs(panelWidth_, l.endMs);
    // Any zoom change is queued for a later frame. The rest of this pass therefore works with the
    // zoom the project has now, and the fit shows in the build that follows it.
    autoFitZoom(sorted, panelWidth_, l.minPxPerMs);
    l.pxPerMs = effectivePxPerMs(p.timelinePxPerMs(), panelWidth_, l.endMs);
    l.contentWidth = timelineContentWidth(l.pxPerMs, l.endMs);
    l.overlayRows = overlayRows(t, overlayLanes_->pendingOverlayRow());
    l.gpsRowShown = !t.gpsStagingClips.empty();
    l.audioTrackCount = int(t.audioTracks.size());
    // The target track of a moved clip and the new track of hovering files are passed in, so a row
    // that does not exist in the project yet gets its place before the drop.
    l.videoTracks = displayedVideoTracks(t, editPreviewTrackIndex_, mediaDrop_.newTrack);
    const int rowCount = int(l.overlayRows.size());
    l.lanes = timelineLaneStack(t, rowCount, int(l.videoTracks.size()));
    l.contentHeight = timelineContentHeight(l.lanes);
    l.viewportHeight = std::max(0.0, panelHeight_ - toolbarHeight);
    // horizontalAttached() and the two clamps read layout_, not l. Without these early writes the
    // offsets would be held to the previous content size and could point past the end after a clip
    // was deleted.
    layout_.empty = l.empty;
    layout_.contentWidth = l.contentWidth;
    layout_.contentHeight = l.contentHeight;
    layout_.viewportHeight = l.viewportHeight;
    hOffset_ = clampedHorizontal(hOffset_);
    vOffset_ = clampedVertical(vOffset_);
    // Built from the offset that was just clamped, so the pinned headers match the scroll position
    // that is stored.
    HorizontalScrollMetrics scroll{horizontalAttached(), hOffset_, horizontalMaxExtent()};
    l.headerLeft = headerColumnLeft(scroll, l.contentWidth, panelWidth_);
    l.ticks = rulerTicks(l.pxPerMs, l.endMs);
    // An empty timeline still gets its scale, lanes and ruler ticks, but no row backgrounds, clips
    // or headers.
    if (l.empty) {
        layout_ = std::move(l);
        return;
    }
    const double fullWidth = l.contentWidth;
    const double px = l.pxPerMs;

    // Row backgrounds.
    if (l.gpsRowShown)
        l.backgrounds.push_back({QStringLiteral("gps-row-background"), QRectF(0, gpsRowTop(l.lanes), fullWidth, gpsRowBand),
                                 QColor::fromRgba(0xFF042F2E), QColor::fromRgba(0xFF134E4A), 1});
    for (int track : l.videoTracks) {
        const double y = videoRowTop(l.lanes, l.videoTracks, track);
        l.backgrounds.push_back({QStringLiteral("video-row-background-%1").arg(track), QRectF(0, y, fullWidth, videoTrackHeight),
                                 QColor::fromRgba(track == 0 ? kThemeDarkFillRgb : kThemeTileRgb), QColor(Qt::transparent), 0});
    }
    for (int i = 0; i < rowCount; ++i) {
        // i is the row's position from the top and index its track number. The position places the
        // row, while the number goes into keys, labels and lookups.
        const int index = l.overlayRows[size_t(i)].trackIndex;
        const bool visible = p.isOverlayRowVisible(index);
        const QRectF band(0, overlayRowTopAt(i), fullWidth, overlayRowHeight);
        if (overlayLanes_->isDragTargetRow(index)) {
            // The row an overlay is dragged into.
            l.backgrounds.push_back({QStringLiteral("overlay-row-background-%1").arg(index), band,
                                     rgba(kThemeAccentRgb, 0.07), rgba(kThemeAccentRgb, 0.7), 1.4});
            continue;
        }
        l.backgrounds.push_back({QStringLiteral("overlay-row-background-%1").arg(index), band,
                                 QColor::fromRgba(visible ? kThemeFieldRgb : 0xFF05080F),
                                 QColor::fromRgba(visible ? kThemeDividerRgb : kThemeDarkFillRgb), 1});
    }
    const double audioTop = audioBlockTop(l.lanes);
    // With no audio track the loop still runs once and leaves one plain lane. With three tracks it
    // makes three and no spare one.
    for (int i = 0; i < std::max(1, l.audioTrackCount); ++i) {
        // A track's lane is outlined, in the accent when its track is selected; the new-track lane is plain.
        const bool lane = i < l.audioTrackCount;
        // lane is tested first because the plain lane of a project without tracks has no entry in
        // audioTracks to index.
        const bool selectedTrack = lane && p.selectedAudioTrackId() == t.audioTracks[size_t(i)].id;
        l.backgrounds.push_back({QStringLiteral("audio-row-background-%1").arg(i),
                                 QRectF(0, audioTop + audioTrackPitch * i, fullWidth, audioRowHeight),
                                 QColor::fromRgba(lane ? kThemeDarkFillRgb : kThemeFieldRgb),
                                 lane ? QColor::fromRgba(selectedTrack ? kThemeAccentRgb : kThemeDividerRgb) : QColor(Qt::transparent),
                                 lane ? 1.0 : 0.0});
    }

    // GPS staging clips.
    if (l.gpsRowShown)
        for (const auto& g : t.gpsStagingClips)
            l.gpsClips.push_back({QStringLiteral("gps-clip-positioned-") + g.clipId,
                                  QRectF(xForMs(g.timelineStartMs, px), gpsRowTop(l.lanes) + 3,
                                         clipBoxWidth(g.durationMs(), px, gpsClipMinWidth), gpsItemHeight),
                                  QStringLiteral("GPS")});

    // Video clips as their visual layouts place them.
    const auto& selected = p.selectedClipId();
    // These carry the values of a running trim, so everything placed from v follows the drag while
    // the project still holds the old clip.
    for (const auto& v : videoClipLayouts()) {
        TimelineVideoClipBox b;
        b.clipId = v.clip.clipId;
        b.key = QStringLiteral("video-clip-positioned-") + b.clipId;
        b.trackIndex = v.clip.trackIndex;
        b.layout = v;
        b.selected = selected && *selected == b.clipId;
        // The start comes from the visual layout, not from the clip, since a trim that extends the
        // main track draws clips away from their stored start.
        const double x = xForMs(finiteOr(v.startMs, 0), px);
        const double y = videoRowTop(l.lanes, l.videoTracks, v.clip.trackIndex);
        const double w = clipBoxWidth(v.durationMs, px, videoClipMinWidth);
        b.rect = QRectF(x, y, w, videoTrackHeight);
        // The strip is inset by 2 px, and by 20 px at the right of a selected clip to leave room
        // for the close button. A box 100 px wide has a strip of 96 px, or 78 px when selected.
        b.filmstripRect = QRectF(x + 2, y + 2, std::max(0.0, w - 2 - (b.selected ? 20 : 2)), videoTrackHeight - 4);
        // Both handles lie inside the box, so on a box narrower than 20 px they overlap.
        b.leftHandleRect = QRectF(x, y, 10, videoTrackHeight);
        b.rightHandleRect = QRectF(x + w - 10, y, 10, videoTrackHeight);
        b.handleColor = QColor::fromRgba(b.selected ? kThemeAccentRgb : kThemeInfoTextRgb);
        // Tests the clip's true length at this scale and not w, which is worked out with a minimum
        // width. A clip that is too short on its own gets no button even though its box is wider.
        b.closeButton = b.selected && v.clip.durationMs() * px >= videoClipMinWidth;
        // Sits directly left of the 10 px trim handle, so the two do not share pixels.
        if (b.closeButton) b.closeRect = QRectF(x + w - 10 - 14, y + 5, 14, 14);
        const MediaAsset* asset = p.assetById(v.clip.assetId);
        b.label = asset ? fileBaseName(asset->filePath) : QStringLiteral("clip");
        l.videoClips.push_back(std::move(b));
    }

    // Ripple feedback: what deleting the selected video clip would take with it (the lanes draw it).
    l.rippleHighlightIds = rippleHighlightIdsFor(p);

    // Overlay clips.
    overlayLanes_->layoutClips(l);

    // Audio clips, one lane per track, with their headers (drawn by the audio lane). Ripple feedback
    // hands in the clips a deletion of the selected video clip would remove.
    l.audio = buildAudioLanes(p, audioTop, px, fullWidth, l.headerLeft, l.rippleHighlightIds);
    // Repeated as plain boxes so that box() can find an audio clip by its key.
    for (const auto& a : l.audio.clips) l.audioClips.push_back({a.key, a.rect, a.label});

    // The "Create V" block of files hovering over a new track.
    if (mediaDrop_.newTrack && mediaDrop_.ms)
        l.mediaDropBlock = TimelineLayoutBox{QStringLiteral("video-file-drop-create-track-block"),
                                             QRectF(xForMs(*mediaDrop_.ms, px),
                                                    videoRowTop(l.lanes, l.videoTracks, *mediaDrop_.newTrack) + 4,
                                                    mediaDropBlockWidth(px, l.endMs), 64),
                                             QStringLiteral("Create V%1").arg(*mediaDrop_.newTrack + 1)};

    // Headers, pinned at the viewport's left edge.
    const double hx = l.headerLeft;
    for (int track : l.videoTracks) {
        const double y = videoRowTop(l.lanes, l.videoTracks, track);
        const auto clips = t.videoClipsOnTrack(track);
        // A row is named after the first clip on its track. Track 1 starting with "b.mp4" reads
        // "V2 · b.mp4", and a track that is still empty reads "V2 · Video".
        const MediaAsset* asset = clips.empty() ? nullptr : p.assetById(clips.front().assetId);
        // An empty newTrack compares unequal to any track, so no row takes the drop header unless
        // files hover over a new one.
        const bool dropTrack = mediaDrop_.newTrack == track;
        l.headers.push_back({dropTrack    ? QStringLiteral("video-file-drop-create-track-header")
                             : track == 0 ? QStringLiteral("video-row-header")
                                          : QStringLiteral("video-row-header-%1").arg(track),
                             QRectF(hx, y, headerColumnWidth, videoTrackHeight),
                             QStringLiteral("V%1").arg(track + 1) + QStringLiteral(" · ") +
                                 (asset ? fileBaseName(asset->filePath) : QStringLiteral("Video"))});
    }
    if (l.gpsRowShown)
        l.headers.push_back({QStringLiteral("gps-row-header"), QRectF(hx, gpsRowTop(l.lanes) + 3, headerColumnWidth, gpsItemHeight),
                             QStringLiteral("GPS")});
    for (int i = 0; i < rowCount; ++i) {
        const int index = l.overlayRows[size_t(i)].trackIndex;
        l.headers.push_back({QStringLiteral("overlay-row-header-%1").arg(index),
                             QRectF(hx, overlayRowTopAt(i), headerColumnWidth, overlayRowHeight),
                             (overlayLanes_->pendingOverlayRow() == index ? QStringLiteral("Create O%1") : QStringLiteral("O%1"))
                                 .arg(index + 1)});
    }
    layout_ = std::move(l);
}

// Fits the zoom once when the first video clips appear, and later just lifts a zoom that fell
// below the minimum, for example after the panel grew wider.
void TimelinePanelState::autoFitZoom(const std::vector<VideoClip>& sorted, double width, double minimum) {
    if (sorted.empty()) {
        // Starting again from zero makes the next clip added to an emptied timeline count as a
        // first one.
        lastVideoClipCount_ = 0;
        return;
    }
    // Returns before the count is stored, so clips that arrive ahead of a usable width are still
    // fitted in the first build that has one.
    if (!(width > 0)) return;
    const bool first = lastVideoClipCount_ == 0;
    lastVideoClipCount_ = int(sorted.size());
    if (!first && project_->timelinePxPerMs() >= minimum) return;
    const double firstDuration = sorted.front().durationMs();
    // Queued because this is called from inside layoutPanel(), and changing the project there
    // could start another build in the middle of this one.
    afterFrame([this, first, firstDuration, width, minimum] {
        if (!mounted_ || !project_) return;
        if (first) {
            // A zoom that was set between the build and this frame wins over the fit.
            if (project_->timelineZoomSet()) return;
            project_->setTimelineZoom(fitFirstClipZoom(firstDuration, width, minimum));
            jumpHorizontal(0);
        } else if (project_->timelinePxPerMs() < minimum) {
            project_->setTimelineZoom(minimum);
        }
    });
}

// Ends a hover preview first, as its marker belongs to the content that was under the pointer
// before the scroll.
void TimelinePanelState::handleHorizontalScroll() {
    if (!mounted_) return;
    clearHoverPreview();
    // A full build is needed because the header boxes are stored in content coordinates and have
    // to move along to stay at the left edge.
    build();
}

void TimelinePanelState::jumpHorizontal(double offset) {
    // An offset beyond the content is cut to the last layout's extent. If nothing changes after
    // that, no build runs.
    const double next = clampedHorizontal(offset);
    if (next == hOffset_) return;
    hOffset_ = next;
    handleHorizontalScroll();
}

// ---------------------------------------------------------------------------------------------
// Drag state

void TimelinePanelState::beginGestureTransaction() {
    if (!project_) return;
    // One gesture at a time: a transaction another gesture left open ends before this one starts.
    closeAbandonedGestureTransaction();
    project_->beginEditTransaction();
    // Marks the transaction as this panel's, which is what later lets an abandoned one be closed.
    gestureTransactionOpen_ = true;
}

// The flag falls before the project is called, so a listener that gets back here through a change
// signal finds nothing left to close. The project is asked as well, since its transaction may have
// been ended elsewhere.
void TimelinePanelState::endGestureTransaction(bool assumeChanged, bool notify, bool persistentEdit) {
    gestureTransactionOpen_ = false;
    if (project_ && project_->hasOpenTransaction()) project_->endEditTransaction(assumeChanged, notify, persistentEdit);
}

void TimelinePanelState::cancelGestureTransaction() {
    gestureTransactionOpen_ = false;
    if (project_ && project_->hasOpenTransaction()) project_->cancelEditTransaction();
}

void TimelinePanelState::handOffDeferredCommits() {
    // A trim released during playback is in the project already; its count for saving, announcement
    // and playlist reload must not go away with the panel.
    if (deferredCommit_ && project_ && env_.deferredCommits) env_.deferredCommits->adopt(*project_, true);
    // Dropped after the handover, so this panel's own timer can't commit the same change a second
    // time.
    deferredCommit_.reset();
    if (overlayLanes_) overlayLanes_->unmount();
}

void TimelinePanelState::closeAbandonedGestureTransaction() {
    if (!gestureTransactionOpen_) return;
    // An unchanged project records nothing; live changes made so far become one undo step.
    endGestureTransaction();
}

void TimelinePanelState::setMediaDropPreview(MediaDropPreview preview) {
    // Drag events keep coming while the pointer rests, and this keeps them from building the same
    // layout over and over.
    if (preview == mediaDrop_) return;
    mediaDrop_ = preview;
    build();
}

// Clears the preview fields of moves and trims. Callers that still need a start, track or in point
// must copy it first, and they call build() themselves to show the result.
void TimelinePanelState::resetDragState(bool clearPreview) {
    // This ends an open transaction and keeps its changes. A path that wants them dropped has to
    // call cancelGestureTransaction() beforehand, as the trims do when nothing moved.
    closeAbandonedGestureTransaction();
    if (overlayLanes_) overlayLanes_->resetDragFields(clearPreview);
    dragStartMs_.reset();
    dragEndMs_.reset();
    dragDx_ = 0;
    dragClipAtStart_.reset();
    dragStartVideoClips_.reset();
    editPreviewClipId_.reset();
    editPreviewStartMs_.reset();
    editPreviewSourceInMs_.reset();
    editPreviewSourceOutMs_.reset();
    editPreviewTrackIndex_.reset();
    // A ghost frame may still be queued. With no pending position it does nothing, so it can't
    // bring the ghost back after the release.
    pendingGhostOffset_.reset();
    pushFollowingClipsRight_ = false;
    videoDragOffset.setValue(std::nullopt);
    videoDragPreview.setValue(std::nullopt);
    dragLanes_ = TimelineLaneStack();
    dragVideoTracks_.clear();
    dragContentTop_.reset();
    moveArmed_ = false;
    movePointerTravel_ = QPointF();
    if (project_) project_->clearOverlayClipRangePreview();
    showSnapGuide(std::nullopt);
}

void TimelinePanelState::clearHoverPreview() {
    hoverMs.setValue(std::nullopt);
    hoverMarkerX.setValue(std::nullopt);
    hoverFrames_->clear();
}

void TimelinePanelState::requestHoverFrameAt(double timelineMs) { hoverFrames_->requestHoverFrameAt(timelineMs); }

void TimelinePanelState::requestHoverFrameAt(double timelineMs, const HoverFrameTile& tile) {
    hoverFrames_->requestHoverFrameAt(timelineMs, tile);
}

int TimelinePanelState::highestVideoTrack() const {
    // Counts stored clips and not the previewed target, so a target above the result means that
    // the drop makes a new track. Without clips it is 0, the main track.
    int highest = 0;
    for (const auto& c : project_->timeline().videoClips) highest = std::max(highest, c.trackIndex);
    return highest;
}

// ---------------------------------------------------------------------------------------------
// Video clip move

void TimelinePanelState::beginClipMove(const VideoClip& clip) {
    // Opens no transaction: until the release a move lives in the preview fields alone, so
    // cancelling it has nothing to take back in the project.
    ProjectState& p = *project_;
    p.setPlaying(false);
    if (PreviewService* preview = env_.preview) runInBackground(preview->pausePlayback(), "Pausing the preview");
    // A seek still waiting in the throttle would otherwise move the preview after the drag has
    // begun.
    cancelPendingPreviewSeek();
    lastPreviewSeekAtUs_.reset();
    p.setScrubPreviewMs(std::nullopt);
    clearHoverPreview();
    showSnapGuide(std::nullopt);
    const Timeline& t = p.timeline();
    dragClipAtStart_ = clip;
    dragStartVideoClips_ = t.videoClips;
    // The rows, the lane stack and the content's top are held as they were at the press. Target
    // rows are measured against them, so a row that appears during the drag does not shift the
    // reference under the pointer.
    dragVideoTracks_ = displayedVideoTracks(t);
    dragLanes_ = timelineLaneStack(t, int(overlayRows(t).size()), int(dragVideoTracks_.size()));
    dragContentTop_ = contentOriginGlobalY_ ? contentOriginGlobalY_() : std::nullopt;
    dragDx_ = 0;
    moveArmed_ = false;
    movePointerTravel_ = QPointF();
}

void TimelinePanelState::updateClipMove(const VideoClip& clip, QPointF delta, double globalY) {
    if (!project_) return;
    // Positions are worked out from the clip at the press plus the whole travel, so clamping in
    // one step leaves no error in the next.
    const VideoClip c = dragClipAtStart_.value_or(clip);
    const double px = layout_.pxPerMs;
    movePointerTravel_ += delta;
    if (!moveArmed_) {
        if (std::hypot(movePointerTravel_.x(), movePointerTravel_.y()) < kMoveArmDistancePx) return;
        moveArmed_ = true;
        // Holds the travel before this step, because the step is added below. Steps of 3 and 4 px
        // arm at 7: this gives 3, and the addition brings it to 7, so the ghost catches up with
        // the pointer.
        dragDx_ = movePointerTravel_.x() - delta.x();
        setMovePreview(c, c.trackIndex, c.timelineStartMs, true);
    }
    dragDx_ += delta.x();
    int target = dragTargetTrackForY(globalY);
    // The last clip on the main track stays there: a target above it is turned back to track 0,
    // since the main track would be left empty.
    if (c.trackIndex == 0 && target > 0 && project_->timeline().videoClipsOnTrack(0).size() <= 1) target = 0;
    const bool targetChanged = target != editPreviewTrackIndex_;
    // The shown rows are taken again with the new target, which opens a row for a track that does
    // not exist yet.
    if (targetChanged) dragVideoTracks_ = displayedVideoTracks(project_->timeline(), target);
    // At 0.05 px/ms a drag of 100 px moves the start by 2000 ms. A scale of 0 makes the quotient
    // infinite or NaN and falls back to the old start, and the start does not go below 0.
    const double start = std::max(0.0, finiteOr(c.timelineStartMs + dragDx_ / px, c.timelineStartMs));
    setMovePreview(c, target, start, false);
    // Sideways motion moves just the ghost through its notifier. The rows change with the target,
    // and then a build is needed.
    if (targetChanged) build();
}

int TimelinePanelState::dragTargetTrackForY(double globalY) const {
    const Timeline& t = project_->timeline();
    // Without a content top from the press, position and lanes are taken as they are now. If there
    // is no origin either, y stays empty and videoTrackForY() decides.
    if (!dragContentTop_) {
        const auto tracks = displayedVideoTracks(t);
        const auto origin = contentOriginGlobalY_ ? contentOriginGlobalY_() : std::nullopt;
        const std::optional<double> y =
            origin ? std::optional<double>(globalY - *origin - rulerHeight + vOffset_) : std::nullopt;
        return videoTrackForY(y, timelineLaneStack(t, int(overlayRows(t).size()), int(tracks.size())), tracks, t);
    }
    const std::vector<int> tracks = dragVideoTracks_.empty() ? std::vector<int>{0} : dragVideoTracks_;
    const int highest = highestVideoTrack();
    const double top = videoBlockTop(dragLanes_);
    const double bottom = top + videoBlockHeight(int(tracks.size()));
    // Screen y becomes track-area y: the content's top and the ruler come off and the vertical
    // scroll is added.
    const double yy = globalY - *dragContentTop_ - rulerHeight + vOffset_;
    // Above the video block means a new track on top of the highest, below it the main track. In
    // between, each row owns its whole pitch, so the gap under a row belongs to it.
    if (yy < top) return highest + 1;
    if (yy >= bottom) return 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
        const double bandTop = top + videoTrackPitch * double(i);
        if (yy >= bandTop && yy < bandTop + videoTrackPitch) return tracks[i];
    }
    return 0;
}

double TimelinePanelState::videoDragRowTop(int trackIndex) const {
    const Timeline& t = project_->timeline();
    const auto shown = dragVideoTracks_.empty() ? displayedVideoTracks(t, editPreviewTrackIndex_) : dragVideoTracks_;
    const bool displayed = std::find(shown.begin(), shown.end(), trackIndex) != shown.end();
    // A new track that has no row yet is placed at the top of the block, where it would appear.
    if (!displayed && trackIndex > highestVideoTrack()) return videoBlockTop(dragLanes_);
    return videoRowTop(dragLanes_, shown, trackIndex);
}

// Stores where the moved clip would land and publishes the ghost. With immediate set the ghost
// appears at once, as it must when the move arms; later positions are gathered into one update per
// frame.
void TimelinePanelState::setMovePreview(const VideoClip& c, int target, double startMs, bool immediate) {
    editPreviewClipId_ = c.clipId;
    editPreviewStartMs_ = startMs;
    // A move changes no source range. Leftovers of a trim would change the previewed clip.
    editPreviewSourceInMs_.reset();
    editPreviewSourceOutMs_.reset();
    editPreviewTrackIndex_ = target;
    pushFollowingClipsRight_ = false;
    const QPointF ghost(xForMs(startMs, layout_.pxPerMs), videoDragRowTop(target));
    if (immediate) {
        pendingGhostOffset_.reset();
        videoDragOffset.setValue(ghost);
    } else {
        const auto& shown = videoDragOffset.value();
        // Measured against the published position and not the waiting one, so slow steps still add
        // up until they are large enough to show.
        const bool tiny = shown && std::hypot(shown->x() - ghost.x(), shown->y() - ghost.y()) < kGhostMinStepPx;
        if (!tiny) {
            pendingGhostOffset_ = ghost;
            // Further positions in the same frame just replace the pending one, and the queued
            // call picks up the latest.
            if (!ghostFrameScheduled_) {
                ghostFrameScheduled_ = true;
                afterFrame([this] {
                    ghostFrameScheduled_ = false;
                    const auto pending = std::exchange(pendingGhostOffset_, std::nullopt);
                    if (!mounted_ || !pending) return;
                    videoDragOffset.setValue(*pending);
                });
            }
        }
    }
    // The label is read from editPreviewTrackIndex_, so the target has to be stored above before
    // this line.
    const VideoDragPreview preview{c, target, videoMoveOutcomeLabel()};
    // While the pointer stays in one row the preview is equal, and its listeners are not notified
    // for sideways motion.
    if (videoDragPreview.value() && *videoDragPreview.value() == preview) return;
    videoDragPreview.setValue(preview);
}

// With V2 as the highest track, a target index of 2 reads "Create V3", an index of 1 reads "Move
// to V2" and 0 reads "Move to V1 Main".
QString TimelinePanelState::videoMoveOutcomeLabel() const {
    const int t = editPreviewTrackIndex_.value_or(0);
    const int highest = highestVideoTrack();
    if (dragClipAtStart_ && highest < t && t != dragClipAtStart_->trackIndex) return QStringLiteral("Create V%1").arg(t + 1);
    if (t != 0) return QStringLiteral("Move to V%1").arg(t + 1);
    return QStringLiteral("Move to V1 Main");
}

void TimelinePanelState::endClipMove(const VideoClip& clip) {
    if (!project_) return;
    ProjectState& p = *project_;
    const QString id = editPreviewClipId_ ? *editPreviewClipId_ : dragClipAtStart_ ? dragClipAtStart_->clipId : clip.clipId;
    // The press did not travel far enough to arm, so it was a click and selects the clip.
    if (!moveArmed_) {
        p.selectVideoClip(clip.clipId);
        resetDragState();
        build();
        return;
    }
    if (!dragClipAtStart_ || !editPreviewStartMs_ || !editPreviewTrackIndex_) {
        resetDragState();
        build();
        return;
    }
    // A clip put back where it was leaves no undo step. Both start and track must match, since a
    // change of row alone is a real move.
    if (std::abs(*editPreviewStartMs_ - dragClipAtStart_->timelineStartMs) < timelineNoChangeMs &&
        *editPreviewTrackIndex_ == dragClipAtStart_->trackIndex) {
        resetDragState();
        build();
        return;
    }
    // Copied out because resetDragState() clears both fields.
    const int target = *editPreviewTrackIndex_;
    const double start = *editPreviewStartMs_;
    resetDragState();
    // Opened after the reset, which would otherwise close it again before the edit was made.
    beginGestureTransaction();
    if (p.moveVideoClipToTrack(id, target, start)) {
        p.selectVideoClip(id);
        endGestureTransaction(true);
    } else {
        // The project refused the move, so the transaction is dropped and the selection stays as
        // it was.
        cancelGestureTransaction();
    }
    build();
}

void TimelinePanelState::cancelClipMove() {
    resetDragState();
    build();
}

// Gives the target row, ghost size and labels of a move, or an invisible layer when none runs. The
// ghost's position is not here: it comes through videoDragOffset, which changes far more often.
TimelineVideoDragLayer TimelinePanelState::buildVideoDragLayer() const {
    TimelineVideoDragLayer layer;
    const auto& preview = videoDragPreview.value();
    if (!preview || !project_) return layer;
    const VideoClip& c = preview->clip;
    const int t = preview->targetTrackIndex;
    layer.visible = true;
    layer.newTrack = t > highestVideoTrack() && t != c.trackIndex;
    const double y = videoDragRowTop(t);
    layer.rowKey = layer.newTrack ? QStringLiteral("video-drag-new-track-row") : QStringLiteral("video-drag-target-row");
    layer.rowRect = QRectF(0, y, layout_.contentWidth, videoTrackHeight);
    if (layer.newTrack) {
        layer.newTrackHeaderText = QStringLiteral("Create V%1").arg(t + 1);
        layer.newTrackHeaderRect = QRectF(8, y + 8, 100, 26);
    }
    layer.ghostWidth = clipBoxWidth(c.durationMs(), layout_.pxPerMs, videoClipMinWidth);
    const MediaAsset* asset = project_->assetById(c.assetId);
    layer.ghostLabel = asset ? fileBaseName(asset->filePath) : QStringLiteral("clip");
    layer.outcomeLabel = preview->label;
    return layer;
}

// ---------------------------------------------------------------------------------------------
// Video clip trims

double TimelinePanelState::sourceEndMs(const VideoClip& clip) const {
    // Without its asset the true source length is unknown. The current out point then serves as
    // the end, so the clip can be shortened but not drawn out.
    const MediaAsset* asset = project_->assetById(clip.assetId);
    return asset ? asset->durationMs : clip.sourceOutMs;
}

void TimelinePanelState::beginClipTrim(const VideoClip& clip) {
    ProjectState& p = *project_;
    // A trim opens its transaction at the press, unlike a move, and leaves playback running. That
    // is why finishTrim() has a path for a project that plays.
    beginGestureTransaction();
    p.selectVideoClip(clip.clipId);
    clearHoverPreview();
    dragClipAtStart_ = clip;
    dragStartVideoClips_ = p.timeline().videoClips;
    dragStartMs_ = clip.timelineStartMs;
    dragEndMs_ = clipEndMs(clip);
    dragDx_ = 0;
}

// Previews a new out point. The whole travel since the press is added to the end at the press, so
// limits and snapping in one step do not carry over into the next.
void TimelinePanelState::updateOutPointTrim(const VideoClip& clip, double dx) {
    if (!project_) return;
    ProjectState& p = *project_;
    const VideoClip c = dragClipAtStart_.value_or(clip);
    const double start0 = dragStartMs_.value_or(c.timelineStartMs);
    const double end0 = dragEndMs_.value_or(clipEndMs(c));
    dragDx_ += dx;
    const double sourceEnd = sourceEndMs(c);
    // The end can't pass the end of the source: a clip at 10000 ms that starts 2000 ms into a
    // source of 12000 ms may reach 20000 ms. The next clip on the track can bring that limit
    // forward.
    double maxEnd = sourceEnd - c.sourceInMs + c.timelineStartMs;
    if (const auto next = nextClipStartOnTrack(c, p.timeline().videoClips)) maxEnd = std::min(maxEnd, *next);
    const double minEnd = start0 + shortestClipMs;
    // std::clamp is undefined when its lower bound is above the upper one. When there is no room,
    // the last preview stays.
    if (!std::isfinite(minEnd) || !std::isfinite(maxEnd) || minEnd > maxEnd) return;
    const double px = layout_.pxPerMs;
    double end = std::clamp(finiteOr(end0 + dragDx_ / px, end0), minEnd, maxEnd);
    const SnapResult snap =
        snapToTargets(p.timeline(), {p.playheadMs(), p.scrubPreviewMs()}, c.clipId, end, px, end0);
    showSnapGuide(snap.targetMs);
    // A snap target can lie outside the allowed range, so the snapped end is limited a second
    // time.
    end = std::clamp(snap.snappedMs, minEnd, maxEnd);
    // Carries the shift of the end over to source time. If the out point is 8000 ms and the clip
    // ends at 16000 ms, a new end of 17000 ms gives an out point of 9000 ms. The upper bound is
    // raised to the lower one if the source is shorter than the shortest clip.
    const double out = std::clamp(c.sourceOutMs + (end - clipEndMs(c)), c.sourceInMs + shortestClipMs,
                                  std::max(c.sourceInMs + shortestClipMs, sourceEnd));
    setEditPreview(c.clipId, false, std::nullopt, out, std::nullopt);
}

// Mirrors the out point trim for the start, with one difference: on the main track a clip may grow
// leftwards against its neighbour, and the clips after it then make room.
void TimelinePanelState::updateInPointTrim(const VideoClip& clip, double dx) {
    if (!project_) return;
    ProjectState& p = *project_;
    const VideoClip c = dragClipAtStart_.value_or(clip);
    const double start0 = dragStartMs_.value_or(c.timelineStartMs);
    const double end0 = dragEndMs_.value_or(clipEndMs(c));
    dragDx_ += dx;
    const double prevEnd = previousClipEndOnTrack(c, p.timeline().videoClips);
    // The start can go back until the source's beginning is reached: a clip at 10000 ms with an in
    // point of 2000 ms stops at 8000 ms.
    double minStart = c.timelineStartMs - c.sourceInMs;
    // Off the main track the start stops at the left neighbour's end: an extension it blocks is
    // limited there, never turned into a lengthening to the right.
    if (c.trackIndex != 0) minStart = std::max(minStart, prevEnd);
    const double maxStart = end0 - shortestClipMs;
    if (!std::isfinite(minStart) || !std::isfinite(maxStart) || minStart > maxStart) return;
    const double px = layout_.pxPerMs;
    double start = std::clamp(finiteOr(start0 + dragDx_ / px, start0), minStart, maxStart);
    const SnapResult snap =
        snapToTargets(p.timeline(), {p.playheadMs(), p.scrubPreviewMs()}, c.clipId, start, px, start0);
    showSnapGuide(snap.targetMs);
    start = std::clamp(snap.snappedMs, minStart, maxStart);
    // A start moved from 10000 to 9000 ms takes an in point of 2000 ms to 1000 ms. The bound at
    // the top leaves at least the shortest clip before the out point.
    const double in = std::clamp(start - c.timelineStartMs + c.sourceInMs, 0.0,
                                 std::max(0.0, c.sourceOutMs - shortestClipMs));
    // With a left neighbour ending at 10000 ms, that same clip keeps its start at 10000 ms while
    // its in point drops to 1000 ms. It is longer by 1000 ms, so push is set for the clips after
    // it.
    const double newStart = std::max(prevEnd, c.timelineStartMs + (in - c.sourceInMs));
    const bool push = c.trackIndex == 0 && in < c.sourceInMs;
    setEditPreview(c.clipId, push, in, std::nullopt, newStart);
}

// An absent value means unchanged, not cleared: what an earlier step stored stays until
// resetDragState().
void TimelinePanelState::setEditPreview(const QString& clipId, bool pushFollowing, std::optional<double> sourceInMs,
                                        std::optional<double> sourceOutMs, std::optional<double> timelineStartMs) {
    editPreviewClipId_ = clipId;
    if (timelineStartMs) editPreviewStartMs_ = timelineStartMs;
    if (sourceInMs) editPreviewSourceInMs_ = sourceInMs;
    if (sourceOutMs) editPreviewSourceOutMs_ = sourceOutMs;
    pushFollowingClipsRight_ = pushFollowing;
    scheduleEditPreviewRebuild();
}

void TimelinePanelState::scheduleEditPreviewRebuild() {
    // Many pointer steps in one frame share a single build.
    if (!mounted_ || editPreviewRebuildScheduled_) return;
    editPreviewRebuildScheduled_ = true;
    afterFrame([this] {
        // Cleared before the build, so a request that comes up during it gets a frame of its own.
        editPreviewRebuildScheduled_ = false;
        if (mounted_) build();
    });
}

// The order matters: the new point is written first, commit then compares it with the clip as it
// was, the transaction closes, and last the preview goes. Resetting earlier would close the
// transaction with default flags and show the old clip for a moment.
void TimelinePanelState::finishTrim(const std::function<void()>& quietSet, const std::function<void(bool)>& commit) {
    ProjectState& p = *project_;
    // Read once, so that the commit, the end of the transaction and the deferred timer agree even
    // if playback stops in between.
    const bool playing = p.isPlaying();
    quietSet();
    commit(playing);
    // During playback the step is recorded without notifying or counting as a persistent edit. The
    // deferred commit makes up for both later.
    endGestureTransaction(true, !playing, !playing);
    if (playing) scheduleDeferredCommit();
    resetDragState();
    build();
}

void TimelinePanelState::endOutPointTrim() {
    if (!project_) return;
    ProjectState& p = *project_;
    const auto c0 = dragClipAtStart_;
    const auto out = editPreviewSourceOutMs_;
    // A press without a real change cancels the transaction, so a mere touch of the handle adds no
    // undo step.
    if (!c0 || !out || std::abs(*out - c0->sourceOutMs) < timelineNoChangeMs) {
        cancelGestureTransaction();
        resetDragState();
        build();
        return;
    }
    const VideoClip before = *c0;
    const double o = *out;
    finishTrim([&] { p.setVideoClipOutPointQuietly(before.clipId, o); },
               [&](bool playing) { p.trimVideoClip(before.clipId, before, !playing, !playing, !playing); });
}

void TimelinePanelState::endInPointTrim() {
    if (!project_) return;
    ProjectState& p = *project_;
    const auto c0 = dragClipAtStart_;
    const auto start = editPreviewStartMs_;
    const auto in = editPreviewSourceInMs_;
    // Compares the in point and not the start, because on the main track the start can stay at the
    // neighbour's end although the clip grew.
    if (!c0 || !start || !in || std::abs(*in - c0->sourceInMs) < timelineNoChangeMs) {
        cancelGestureTransaction();
        resetDragState();
        build();
        return;
    }
    const VideoClip before = *c0;
    const double s = *start, i = *in;
    // The quiet setter never pushes: the ripple commit moves the following clips itself, from the
    // untouched list, so that overlays, audio and GPS clips over them follow.
    finishTrim([&] { p.setVideoClipInPointQuietly(before.clipId, false, i, s); },
               [&](bool playing) { p.rippleTrimVideoClip(before.clipId, before, !playing, !playing, !playing); });
}

void TimelinePanelState::scheduleDeferredCommit() {
    // A newer trim replaces the waiting timer, so several trims in a row during playback end in
    // one commit.
    deferredCommit_.reset();
    // Remembered so that a timer started for one project does not commit to another one bound
    // since.
    QPointer<ProjectState> startedFor = project_;
    deferredCommit_ = timers().start(kDeferredCommitMs, [this, weak = std::weak_ptr<Alive>(alive_), startedFor] {
        if (!weak.lock()) return;
        // Clears the handle even before the commit, because handOffDeferredCommits() takes a set
        // handle as work still to be done.
        deferredCommit_.reset();
        if (!mounted_ || !project_ || project_ != startedFor) return;
        if (project_->isPlaying()) {
            scheduleDeferredCommit();
            return;
        }
        project_->commitOverlayChange();
        if (PreviewService* preview = env_.preview) runInBackground(preview->reloadTimelinePlaylistForEditedClips(), "Reloading the preview playlist");
    });
}

// ---------------------------------------------------------------------------------------------
// Clip view helpers

VideoClip TimelinePanelState::previewClipFor(const VideoClip& clip) const {
    // A clip being moved is returned as stored, so it stays in its old place while the ghost shows
    // the move. A trimmed clip comes back with the preview values that are set.
    const auto& drag = videoDragPreview.value();
    if (drag && drag->clip.clipId == clip.clipId) return clip;
    if (editPreviewClipId_ && *editPreviewClipId_ == clip.clipId) {
        VideoClip c = clip;
        if (editPreviewStartMs_) c.timelineStartMs = *editPreviewStartMs_;
        if (editPreviewSourceInMs_) c.sourceInMs = *editPreviewSourceInMs_;
        if (editPreviewSourceOutMs_) c.sourceOutMs = *editPreviewSourceOutMs_;
        if (editPreviewTrackIndex_) c.trackIndex = *editPreviewTrackIndex_;
        return c;
    }
    return clip;
}

// Where each video clip is drawn. Normally that is its previewed place; while the in point of a
// main track clip is extended, the extension is shown to the left instead.
std::vector<VideoClipVisualLayout> TimelinePanelState::videoClipLayouts() const {
    std::vector<VideoClipVisualLayout> out;
    const auto clips = project_->timeline().sortedVideoClips();
    std::optional<VideoClip> c0;
    const std::optional<VideoClip>& d = dragClipAtStart_;
    // Just the main track needs this, since clips on other tracks can't be extended past their
    // left neighbour.
    if (d && dragStartVideoClips_ && d->trackIndex == 0) {
        if (editPreviewClipId_ && *editPreviewClipId_ == d->clipId) c0 = previewClipFor(*d);
        else if (const VideoClip* current = project_->videoClipById(d->clipId)) c0 = *current;
    }
    const bool extending = c0 && c0->sourceInMs < d->sourceInMs;
    // How far the in point has gone back since the press: from 2000 to 1500 ms gives 500. c0 is
    // set only if d is, so d can be read here.
    const double ext = extending ? d->sourceInMs - c0->sourceInMs : 0;
    const auto atStart = [&](const QString& id) -> const VideoClip* {
        for (const auto& s : *dragStartVideoClips_)
            if (s.clipId == id) return &s;
        return nullptr;
    };
    for (const auto& k : clips) {
        if (!extending) {
            const VideoClip p = previewClipFor(k);
            out.push_back({p, p.timelineStartMs, p.durationMs()});
            continue;
        }
        if (k.clipId == d->clipId) {
            // Drawn earlier by the extension and longer by the same amount, so its right edge
            // stays still. With 500 ms gained, a clip at 10000 ms is drawn at 9500 ms.
            out.push_back({*c0, d->timelineStartMs - ext, c0->durationMs()});
            continue;
        }
        // Neighbours are sorted into before and after by their places at the press. Those before
        // shift left by the extension, those after keep their places, and one that is new or
        // overlaps the clip is drawn as stored.
        const VideoClip* s = atStart(k.clipId);
        if (s && clipEndMs(*s) <= d->timelineStartMs) out.push_back({k, s->timelineStartMs - ext, s->durationMs()});
        else if (s && s->timelineStartMs >= clipEndMs(*d)) out.push_back({k, s->timelineStartMs, s->durationMs()});
        else out.push_back({k, k.timelineStartMs, k.durationMs()});
    }
    return out;
}

// Finds the keyframe nearest to x, which counts from the clip's left edge in pixels. No keyframes
// or a scale that is not positive give none.
std::optional<ReframeKeyframe> TimelinePanelState::keyframeNodeAt(const VideoClip& clip, double pxPerMs, double x) const {
    const auto keyframes = sourceTimeKeyframesOf(clip);
    if (keyframes.empty() || !(pxPerMs > 0)) return std::nullopt;
    std::optional<ReframeKeyframe> best;
    double bestDistance = 12;
    for (const auto& k : keyframes) {
        const double d = std::abs((k.sourceTimeMs - clip.sourceInMs) * pxPerMs - x);
        // The limit starts at 12 px and shrinks to the best distance so far. On a tie the later
        // keyframe wins.
        if (d <= bestDistance) {
            bestDistance = d;
            best = k;
        }
    }
    return best;
}

std::optional<TimelineTransition> TimelinePanelState::clipFade(const VideoClip& clip, bool atStart) const {
    // A fade in hangs on the clip it leads into and a fade out on the clip it leaves, so each is
    // looked up by a different id.
    for (const auto& t : project_->timeline().transitions) {
        if (atStart && t.kind == TimelineTransitionKind::fadeIn && t.incomingClipId == clip.clipId) return t;
        if (!atStart && t.kind == TimelineTransitionKind::fadeOut && t.outgoingClipId == clip.clipId) return t;
    }
    return std::nullopt;
}

// The pinned header column covers the left of the panel, so clips become visible to its right.
double TimelinePanelState::visibleContentLeft() const { return layout_.headerLeft + headerColumnWidth; }

double TimelinePanelState::visibleContentRight() const {
    // With nothing to scroll against there is no right bound, and no part counts as out of view on
    // that side.
    if (!horizontalAttached()) return std::numeric_limits<double>::infinity();
    return layout_.headerLeft + panelWidth_;
}

TimelineFilmstripViewInputs TimelinePanelState::filmstripInputsFor(const TimelineVideoClipBox& box) const {
    const VideoClip& clip = box.layout.clip;
    const MediaAsset* asset = project_->assetById(clip.assetId);
    TimelineFilmstripViewInputs in;
    in.clipId = clip.clipId;
    // Without an asset or a path there is no identity, and the placeholder label and default shape
    // have to do.
    if (asset && !asset->filePath.isEmpty()) {
        FilmstripAssetIdentity id;
        id.path = asset->filePath;
        id.fileSizeBytes = asset->fileSizeBytes;
        id.fileMtimeMs = asset->fileMtimeMs;
        id.durationMs = asset->durationMs;
        id.posterPath = asset->thumbnailPath;
        if (studio_) id.spherical = sphericalTileSpecFor(*asset, clip, studio_->insta360RealtimeCalibration());
        else id.spherical = sphericalTileSpecFor(*asset, clip, NativeSphericalPreviewCalibration::defaults());
        in.identity = std::move(id);
    }
    in.placeholderLabel = asset ? fileBaseName(asset->filePath) : QStringLiteral("clip");
    in.tileWidthFactor = clipFrameAspect(asset, clip);
    in.quarterTurns = asset ? clipUserQuarterTurns(clip) : 0;
    in.sourceInMs = clip.sourceInMs;
    in.sourceOutMs = clip.sourceOutMs;
    in.timelineScalePxPerMs = layout_.pxPerMs;
    // The visible range is given relative to the strip, whose 2 px inset matches filmstripRect.
    // For a clip at x 500 the strip starts at 502, so a visible left edge at 1100 becomes 600.
    const double x0 = xForMs(clip.timelineStartMs, layout_.pxPerMs) + 2;
    in.visibleLeftPx = visibleContentLeft() + 2 - x0;
    in.visibleRightPx = visibleContentRight() - 2 - x0;
    // Set during a pinch. handlePanZoomEnd() builds once more so that the strips get their fine
    // steps back.
    in.coarseSteps = pinchZooming_;
    if (asset && isSphericalAsset(*asset)) {
        // The callback can outlive this call and the project, so it holds a guarded pointer and
        // its own copy of the clip, and gives a default viewport once the project is gone.
        QPointer<ProjectState> project = project_;
        in.viewportAt = [project, clip](double sourceMs) {
            return project ? project->sphericalViewportAt(clip, sourceMs) : SphericalViewport{};
        };
    }
    return in;
}

void TimelinePanelState::removeVideoClip(const QString& clipId) {
    if (project_) project_->removeVideoClip(clipId);
}

// ---------------------------------------------------------------------------------------------
// Scrubbing

double TimelinePanelState::msForLocalDx(double contentX) const {
    return kestrovan::msForLocalDx(contentX, layout_.pxPerMs, project_ ? project_->timeline().endMs() : 0);
}

void TimelinePanelState::beginScrub(double timeMs) {
    ProjectState& p = *project_;
    clearHoverPreview();
    if (PreviewService* preview = env_.preview; preview && !p.isPlaying()) runInBackground(preview->pausePlayback(), "Pausing the preview");
    // Set before the playhead moves, so listeners already see that move as part of a scrub.
    p.setScrubbing(true);
    // Serves as the last scrubbed time for a commit without one, and as the sign that a scrub is
    // running for cancelScrub().
    scrubMs_ = timeMs;
    p.setPlayheadMs(timeMs);
    throttledPreviewSeek(timeMs);
}

void TimelinePanelState::previewScrub(double timeMs) {
    scrubMs_ = timeMs;
    project_->setPlayheadMs(timeMs);
    throttledPreviewSeek(timeMs);
}

void TimelinePanelState::commitScrub(std::optional<double> timeMs) {
    ProjectState& p = *project_;
    const std::optional<double> t = timeMs ? timeMs : scrubMs_;
    scrubMs_.reset();
    // A throttled seek that is still waiting would arrive after the final seek and leave the
    // preview on an older frame.
    cancelPendingPreviewSeek();
    lastPreviewSeekAtUs_.reset();
    p.setScrubbing(false);
    if (t) {
        p.setPlayheadMs(*t);
        if (PreviewService* preview = env_.preview) runInBackground(preview->seekTimelineMs(*t), "Seeking the preview");
    }
}

void TimelinePanelState::cancelScrub() {
    // The playhead is not taken back: it stays where the scrub left it, and the preview is sent to
    // that same place.
    if (!scrubMs_) return;
    ProjectState& p = *project_;
    scrubMs_.reset();
    cancelPendingPreviewSeek();
    lastPreviewSeekAtUs_.reset();
    p.setScrubPreviewMs(std::nullopt);
    p.setScrubbing(false);
    if (PreviewService* preview = env_.preview) runInBackground(preview->seekTimelineMs(p.playheadMs()), "Seeking the preview");
}

void TimelinePanelState::cancelPendingPreviewSeek() {
    pendingPreviewSeekTimer_.reset();
    pendingPreviewSeekMs_.reset();
}

// The first request goes out at once, later ones at most once per interval, and the last one of a
// burst still goes out through the timer, so the preview ends on the newest time.
void TimelinePanelState::throttledPreviewSeek(double timeMs) {
    const int64_t now = nowUs();
    if (!lastPreviewSeekAtUs_ || now - *lastPreviewSeekAtUs_ >= previewSeekIntervalUs) {
        cancelPendingPreviewSeek();
        lastPreviewSeekAtUs_ = now;
        if (PreviewService* preview = env_.preview) preview->requestTimelinePreviewSeek(timeMs);
        return;
    }
    pendingPreviewSeekMs_ = timeMs;
    // The running timer reads the pending time when it fires, so a newer time needs no new timer.
    if (pendingPreviewSeekTimer_) return;
    const int64_t waitUs = previewSeekIntervalUs - (now - *lastPreviewSeekAtUs_);
    // Rounds up to whole milliseconds: 12500 microseconds become 13. Rounding down would let the
    // seek go before the interval is over.
    const int waitMs = int(std::max<int64_t>(0, (waitUs + 999) / 1000));
    pendingPreviewSeekTimer_ = timers().start(waitMs, [this, weak = std::weak_ptr<Alive>(alive_)] {
        if (!weak.lock()) return;
        pendingPreviewSeekTimer_.reset();
        const auto pending = std::exchange(pendingPreviewSeekMs_, std::nullopt);
        if (!mounted_ || !pending || !project_) return;
        // The next interval counts from this moment, since the timer may fire late.
        lastPreviewSeekAtUs_ = nowUs();
        if (PreviewService* preview = env_.preview) preview->requestTimelinePreviewSeek(*pending);
    });
}

// ---------------------------------------------------------------------------------------------
// Zoom and scrolling

void TimelinePanelState::zoomTimeline(double requestedPxPerMs, double minimumPxPerMs,
                                      std::optional<double> anchorTimelineMs, std::optional<double> anchorViewportX) {
    // Changes the scale while one time stays under one viewport position: the pointer's for a
    // pinch, otherwise the playhead where it is now.
    ProjectState& p = *project_;
    clearHoverPreview();
    // A NaN or infinite request becomes the minimum.
    const double target = std::max(finiteOr(requestedPxPerMs, minimumPxPerMs), minimumPxPerMs);
    if (!horizontalAttached()) {
        p.setTimelineZoom(target);
        return;
    }
    const double a = anchorTimelineMs.value_or(p.playheadMs());
    // Must be worked out before the zoom changes, as it uses the old scale. At 0.1 px/ms and an
    // offset of 200, a playhead at 5000 ms sits at 300 px plus the header column.
    const double anchorX = anchorViewportX.value_or(p.timelinePxPerMs() * a + headerColumnWidth - hOffset_);
    p.setTimelineZoom(target);
    // The scale is read back from the project and not taken from target, so the offset fits the
    // zoom that was really stored.
    const double next = anchoredScrollOffset(a, anchorX, p.timelinePxPerMs(), p.timeline().endMs(), panelWidth_);
    if (next != hOffset_) {
        hOffset_ = next;
        handleHorizontalScroll();
    }
}

void TimelinePanelState::zoomIn() {
    zoomTimeline(project_->timelinePxPerMs() * timelineZoomInFactor, layout_.minPxPerMs);
}

void TimelinePanelState::zoomOut() {
    zoomTimeline(project_->timelinePxPerMs() * timelineZoomOutFactor, layout_.minPxPerMs);
}

void TimelinePanelState::scrollTimelineBy(double delta) {
    if (!horizontalAttached()) return;
    clearHoverPreview();
    const double next = clampedHorizontal(hOffset_ + delta);
    if (next == hOffset_) return;
    hOffset_ = next;
    handleHorizontalScroll();
}

void TimelinePanelState::scrollTracksBy(double delta) {
    if (layout_.empty) return;
    const double next = clampedVertical(vOffset_ + delta);
    if (next == vOffset_) return;
    vOffset_ = next;
    // No build here: the boxes hold track-area coordinates that do not contain the vertical
    // offset, so a repaint is enough.
    emit scrolled();
}

void TimelinePanelState::scrollBy(TimelineScrollStep step) {
    switch (step.axis) {
    case TimelineScrollAxis::timeline: scrollTimelineBy(step.delta); break;
    case TimelineScrollAxis::tracks: scrollTracksBy(step.delta); break;
    case TimelineScrollAxis::none: break;
    }
}

void TimelinePanelState::handlePointerScroll(double dx, double dy) {
    // The step chooser is told whether there are tracks to scroll to, as that decides what a plain
    // vertical wheel turn does.
    scrollBy(wheelScrollStep(dx, dy, !layout_.empty && verticalMaxExtent() > 0));
}

void TimelinePanelState::handlePanZoomStart(double viewportX) {
    // Scales in the updates count from the start of the gesture, so the reference begins at 1.
    lastPinchScale_ = 1;
    if (horizontalAttached()) {
        pinchAnchorX_ = viewportX;
        // The time under the fingers, taken at the old scale, is what each zoom step of the pinch
        // holds in place.
        pinchAnchorMs_ = msForLocalDx(viewportX + hOffset_);
    } else {
        pinchAnchorX_.reset();
        pinchAnchorMs_.reset();
    }
}

void TimelinePanelState::handlePanZoomUpdate(double scale, double panX, double panY) {
    if (isPinchZoomStep(scale, lastPinchScale_)) {
        pinchZooming_ = true;
        // Scale is the total since the start, so the step is its ratio to the last one applied:
        // going from 1.2 to 1.5 zooms by 1.25. The pan of the same event is left out.
        zoomTimeline(project_->timelinePxPerMs() * scale / lastPinchScale_, layout_.minPxPerMs, pinchAnchorMs_,
                     pinchAnchorX_);
        // Moves on just after an applied zoom, so changes too small to count add up until they do.
        lastPinchScale_ = scale;
        return;
    }
    scrollBy(panScrollStep(panX, panY));
}

void TimelinePanelState::handlePanZoomEnd() {
    pinchAnchorMs_.reset();
    pinchAnchorX_.reset();
    if (pinchZooming_) {
        pinchZooming_ = false;
        build();
    }
}

// ---------------------------------------------------------------------------------------------
// Drops

bool TimelinePanelState::willAcceptDrop(const QMimeData& mime) const {
    if (!project_) return false;
    const size_t videoClips = project_->timeline().videoClips.size();
    if (OverlayTimelineDragPayload::readFrom(mime)) return videoClips >= 1;
    // A transition lies between two clips, so it needs two, while an overlay is content with one.
    if (TransitionTimelineDragPayload::readFrom(mime)) return videoClips >= 2;
    return false;
}

bool TimelinePanelState::acceptDrop(const QMimeData& mime, QPointF contentPoint) {
    if (!project_ || !willAcceptDrop(mime) || layout_.empty || !(layout_.width > 0)) return false;
    const double t = msForLocalDx(contentPoint.x());
    if (const auto overlay = OverlayTimelineDragPayload::readFrom(mime)) {
        // The row is found from y below the toolbar together with the vertical scroll, using the
        // rows of the current layout.
        const int track = overlayTrackForY(contentPoint.y(), vOffset_, layout_.overlayRows, project_->timeline());
        return dropOverlayPayload(*overlay, t, track);
    }
    // Transition tiles find their cut with the transition placement.
    return false;
}

bool TimelinePanelState::dropOverlayPayload(const OverlayTimelineDragPayload& payload, double timeMs, int overlayTrack) {
    ProjectState& p = *project_;
    if (p.timeline().videoClips.empty() || payload.overlayId.isEmpty()) return false;
    const OverlayUiState ui = studio_ ? studio_->overlayState(payload.overlayId) : OverlayUiState{};
    // The clip does not exist yet, so an empty id is passed and no clip is named as the one being
    // dragged.
    const SnapResult snap = snapToTargets(p.timeline(), {p.playheadMs(), p.scrubPreviewMs()}, QString(), timeMs, layout_.pxPerMs);
    OverlayAddOptions options;
    if (payload.text) {
        // A title keeps the centre of the place it asks for (or the kind's own) in a box that fits its text.
        options.size = p.newTextOverlayClipSize(*payload.text, payload.size);
        // Half of the size difference is taken off the offset. A box asked for at (50, 50) with
        // 200 by 100 that becomes 300 by 60 moves to (0, 70), and the centre stays at (150, 100).
        const QSizeF asked = payload.size.value_or(options.size);
        if (payload.offset)
            options.offset = *payload.offset - QPointF(options.size.width() - asked.width(), options.size.height() - asked.height()) / 2;
    } else {
        // What the payload asks for goes first, then the place and size this overlay has in the
        // studio. Without a studio those are the defaults.
        options.offset = payload.offset.value_or(ui.offset);
        options.size = payload.size.value_or(ui.size);
    }
    const OverlayClip clip = p.addOverlayClip(payload.overlayId, payload.text, overlayTrack, snap.snappedMs, options);
    // Selected by the id of the clip that was just made, before the panel that edits it opens.
    p.selectOverlayClip(clip.clipId);
    if (studio_) studio_->openOverlayPanel();
    return true;
}

}  // namespace kestrovan
