/*
 * Keeps the editor's interface state in memory and makes it known in two ways: the changed()
 * signal for listeners and named events for analytics. Many operations first return early if
 * nothing would change, then write the members, report, and emit last. The report usually follows
 * the write because trackEvent and overlayProperties read the members when called, so the counts
 * they add describe the new state. Overlay ids tie the catalogue of definitions to the placement
 * kept in overlayStates_. The export setters mirror a pipeline's progress, and exportRunning_ also
 * decides whether a selection may replace the export panel.
 */
#include "app/state/studio_state.h"

#include "app/analytics/desktop_analytics.h"
#include "app/util/enum_text.h"
#include "app/models/overlay_placement.h"
#include "app/overlays/kinds/overlay_kind_registry.h"

#include <QColor>
#include <QLocale>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {

// Names the cell of a 3 by 3 grid that holds the overlay's top-left corner, not its centre. The
// limits themselves belong to the middle cell: x = 0.33 is "center", while the starting offset
// (0.05, 0.05) gives "top_left".
QString zoneOf(QPointF offset) {
    const QString column = offset.x() < 0.33 ? QStringLiteral("left")
                           : offset.x() > 0.66 ? QStringLiteral("right")
                                                : QStringLiteral("center");
    const QString row = offset.y() < 0.33 ? QStringLiteral("top")
                        : offset.y() > 0.66 ? QStringLiteral("bottom")
                                             : QStringLiteral("middle");
    return row + QLatin1Char('_') + column;
}

}  // namespace

// Gives every catalogue overlay an entry up front. The operations below look ids up without adding
// them, so an id with no entry is ignored rather than created.
StudioState::StudioState(DesktopAnalytics* analytics, QObject* parent) : QObject(parent), analytics_(analytics) {
    for (const OverlayDefinition& definition : overlayDefinitions()) {
        overlayStates_.insert(definition.id,
                              OverlayUiState{false, OverlaySurface::tray, QPointF(0.05, 0.05), defaultOverlaySize(definition.id)});
    }
}

StudioState::~StudioState() = default;

QSizeF StudioState::defaultOverlaySize(const QString& id) {
    const OverlayDefinition* definition = overlayDefinition(id);
    return definition ? definition->defaultSize : kDefaultOverlaySize;
}

// ---- Reporting

void StudioState::trackEvent(const QString& name, const QVariantMap& properties) {
    // The QPointer turns null when the analytics object is destroyed, so later events are dropped
    // instead of reaching a dead object.
    if (!analytics_) return;
    // The common properties come first, the caller's after them (replacing a common one in place).
    AnalyticsProperties all{{QStringLiteral("has_video_loaded"), videoPath_.has_value()},
                            {QStringLiteral("enabled_overlay_count"), int(enabledOverlays().size())},
                            {QStringLiteral("video_overlay_count"), int(videoOverlays().size())}};
    all.merge(properties);
    analytics_->track(name, all);
}

// An id missing from the catalogue still yields "overlay_id", just without name and category. The
// zone is added only on the video, because an overlay in the tray keeps an offset that no longer
// says where it is shown.
QVariantMap StudioState::overlayProperties(const QString& overlayId) const {
    QVariantMap properties{{QStringLiteral("overlay_id"), overlayId}};
    if (const OverlayDefinition* definition = overlayDefinition(overlayId)) {
        properties.insert(QStringLiteral("overlay_name"), definition->label);
        properties.insert(QStringLiteral("overlay_category"), enumText(definition->category));
    }
    const auto state = overlayStates_.constFind(overlayId);
    if (state != overlayStates_.constEnd()) {
        properties.insert(QStringLiteral("enabled"), state->enabled);
        const bool onVideo = state->surface == OverlaySurface::video;
        properties.insert(QStringLiteral("surface"), onVideo ? QStringLiteral("video") : QStringLiteral("tray"));
        if (onVideo) properties.insert(QStringLiteral("position_zone"), zoneOf(state->offset));
    }
    return properties;
}

void StudioState::trackOverlayEvent(const QString& name, const QString& overlayId, const QVariantMap& extra) {
    QVariantMap properties = overlayProperties(overlayId);
    // Inserting a map replaces equal keys, so the caller's extras win over the properties read
    // from the state.
    properties.insert(extra);
    trackEvent(name, properties);
}

void StudioState::trackOverlaySettingChanged(const QString& overlayId, const QString& setting, const QVariant& value) {
    // Only setting reports stop here. Moves, resizes and panel events take other paths and are
    // sent even while reports are held.
    if (settingReportsHeld_) return;
    QVariantMap extra{{QStringLiteral("setting"), setting}};
    // The default argument is an invalid QVariant, which leaves "value" out of the event
    // altogether.
    if (value.isValid()) extra.insert(QStringLiteral("value"), settingValueText(value));
    trackOverlayEvent(QStringLiteral("overlay_setting_changed"), overlayId, extra);
}

void StudioState::trackSelectedOverlaySetting(const QString& setting, const QVariant& value) {
    if (selectedOverlayId_) trackOverlaySettingChanged(*selectedOverlayId_, setting, value);
}

void StudioState::trackTextOverlaySetting(const QString& setting, const QVariant& value) {
    trackOverlaySettingChanged(textOverlayKindId(), setting, value);
}

// The branch follows the type stored in the variant, so an int 2 gives "2" but a double 2.0 gives
// "2.0".
QString StudioState::settingValueText(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value.toDouble();
        QString text = QString::number(number, 'g', QLocale::FloatingPointShortest);
        // The suffix is for finite whole numbers in plain digits. A text such as "1e+30" already
        // reads as a real number, and infinity or NaN must not become "inf.0" or "nan.0".
        if (std::isfinite(number) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e'))) {
            text += QStringLiteral(".0");
        }
        return text;
    }
    case QMetaType::QColor:
        // The alpha byte is the highest one, so opaque red is 4294901760 (0xffff0000).
        return QString::number(value.value<QColor>().rgba());
    default:
        return value.toString();
    }
}

std::vector<OverlayDefinition> StudioState::enabledOverlays() const {
    std::vector<OverlayDefinition> out;
    // Walks the definitions rather than overlayStates_, whose hash order is arbitrary, so the
    // result keeps the catalogue's order.
    for (const OverlayDefinition& d : overlayDefinitions()) {
        if (overlayStates_.value(d.id).enabled) out.push_back(d);
    }
    return out;
}

std::vector<OverlayDefinition> StudioState::videoOverlays() const {
    std::vector<OverlayDefinition> out;
    for (const OverlayDefinition& d : overlayDefinitions()) {
        const OverlayUiState state = overlayStates_.value(d.id);
        if (state.enabled && state.surface == OverlaySurface::video) out.push_back(d);
    }
    return out;
}

const OverlayDefinition* StudioState::overlayDefinition(const QString& overlayId) {
    return overlayDefinitionById(overlayId);
}

// ---- Panels

void StudioState::selectOverlayCategory(std::optional<OverlayCategoryId> category) {
    // An empty category stands for no filter and is compared like any other value, so choosing
    // "all" twice reports once.
    if (gaugesCategoryFilter_ == category) return;
    gaugesCategoryFilter_ = category;
    trackEvent(QStringLiteral("overlay_category_opened"),
               {{QStringLiteral("overlay_category"), category ? enumText(*category) : QStringLiteral("all")},
                {QStringLiteral("selection_source"), QStringLiteral("gauges_filter")}});
    emit changed();
}

// Shared by the open functions, which never close: asking for the panel already shown neither
// reports nor emits.
void StudioState::setRightPanel(const QString& panelId, const QString& openedEvent, const QVariantMap& properties) {
    if (rightPanel_ == panelId) return;
    rightPanel_ = panelId;
    trackEvent(openedEvent, properties);
    emit changed();
}

void StudioState::openAccountPanel() { setRightPanel(QStringLiteral("account"), QStringLiteral("account_panel_opened")); }

void StudioState::openInsta360Panel() { setRightPanel(QStringLiteral("insta360"), QStringLiteral("insta360_panel_opened")); }

// Both conditions matter. Once the user has switched away from the export panel, selections may
// open their panels again although the export still runs.
bool StudioState::exportPanelHeld() const { return exportRunning_ && rightPanel_ == QLatin1String("export"); }

void StudioState::openOverlayPanel() {
    if (exportPanelHeld()) return;
    setRightPanel(QStringLiteral("overlay"), QStringLiteral("overlay_panel_opened"),
                  {{QStringLiteral("panel_location"), QStringLiteral("right")}});
}

void StudioState::openTransitionPanel() {
    if (exportPanelHeld()) return;
    setRightPanel(QStringLiteral("transition"), QStringLiteral("transition_panel_opened"));
}

void StudioState::showAudioRightPanel() {
    if (rightPanel_ == QLatin1String("audio") || exportPanelHeld()) return;
    rightPanel_ = QStringLiteral("audio");
    emit changed();
}

// Unlike the audio panel, this one does not ask exportPanelHeld(), so it takes the place of the
// export panel even during an export.
void StudioState::showRecordRightPanel() {
    if (rightPanel_ == QLatin1String("record")) return;
    rightPanel_ = QStringLiteral("record");
    emit changed();
}

// Leaves the selected overlay alone and sends no event, unlike the icon rail's toggles for gauges
// and text.
void StudioState::toggleAiAudioPanel() {
    leftPanel_ = leftPanel_ == QLatin1String("aiAudio") ? std::nullopt : std::optional<QString>(QStringLiteral("aiAudio"));
    emit changed();
}

// Does not ask exportPanelHeld(), so a button can leave a running export's panel. The closing
// event is built from the id ("insta360" gives "insta360_panel_closed"), while opening reports
// only the three ids listed.
void StudioState::toggleRightPanel(const QString& panelId) {
    if (rightPanel_ == panelId) {
        rightPanel_.reset();
        trackEvent(panelId + QStringLiteral("_panel_closed"));
    } else {
        rightPanel_ = panelId;
        if (panelId == QLatin1String("export")) trackEvent(QStringLiteral("export_panel_opened"));
        else if (panelId == QLatin1String("account")) trackEvent(QStringLiteral("account_panel_opened"));
        else if (panelId == QLatin1String("overlay"))
            trackEvent(QStringLiteral("overlay_panel_opened"), {{QStringLiteral("panel_location"), QStringLiteral("right")}});
    }
    emit changed();
}

void StudioState::closeRightPanel() {
    if (!rightPanel_) return;
    // Empties the member but keeps the old id, which is still needed to choose the event.
    const QString closed = *std::exchange(rightPanel_, std::nullopt);
    if (closed == QLatin1String("export")) trackEvent(QStringLiteral("export_panel_closed"));
    else if (closed == QLatin1String("account")) trackEvent(QStringLiteral("account_panel_closed"));
    else if (closed == QLatin1String("overlay"))
        trackEvent(QStringLiteral("overlay_panel_closed"), {{QStringLiteral("panel_location"), QStringLiteral("right")}});
    emit changed();
}

// With no left panel open the selection is kept too, since the early return comes before its
// reset.
void StudioState::closePanel() {
    if (!leftPanel_) return;
    // Must come before the reset, because it reads the id out of leftPanel_.
    trackEvent(QStringLiteral("overlay_panel_closed"), {{QStringLiteral("overlay_category"), *leftPanel_}});
    leftPanel_.reset();
    selectedOverlayId_.reset();
    emit changed();
}

void StudioState::toggleOverlayLeftPanel(const QString& panelId, const QString& openedCategory) {
    // Cleared whether the panel opens or closes; from then on trackSelectedOverlaySetting reports
    // nothing until another overlay is selected.
    selectedOverlayId_.reset();
    if (leftPanel_ == panelId) {
        leftPanel_.reset();
        trackEvent(QStringLiteral("overlay_panel_closed"), {{QStringLiteral("overlay_category"), panelId}});
    } else {
        leftPanel_ = panelId;
        trackEvent(QStringLiteral("overlay_panel_opened"), {{QStringLiteral("overlay_category"), openedCategory},
                                                            {QStringLiteral("selection_source"), QStringLiteral("icon_rail")}});
    }
    emit changed();
}

void StudioState::toggleGaugesPanel() {
    // Only opening reports the filter as the category; closing reports the panel id "gauges".
    toggleOverlayLeftPanel(QStringLiteral("gauges"),
                           gaugesCategoryFilter_ ? enumText(*gaugesCategoryFilter_) : QStringLiteral("all"));
}

void StudioState::toggleTextPanel() { toggleOverlayLeftPanel(QStringLiteral("text"), QStringLiteral("text")); }

void StudioState::toggleTransitionsPanel() {
    if (leftPanel_ == QLatin1String("transitions")) {
        leftPanel_.reset();
        trackEvent(QStringLiteral("transitions_panel_closed"));
    } else {
        leftPanel_ = QStringLiteral("transitions");
        trackEvent(QStringLiteral("transitions_panel_opened"));
    }
    emit changed();
}

// ---- Video and rotation

void StudioState::setVideo(const QString& path) {
    videoPath_ = path;
    // Both rotations belong to the previous file. Starting from 0 also lets setDetectedRotation
    // see a turned file as a change: a second video at 90 degrees is reported again.
    previewRotation_ = 0;
    containerRotation_ = 0;
    if (!path.isEmpty()) trackEvent(QStringLiteral("video_selected"), {{QStringLiteral("file_extension"), fileExtensionOf(path)}});
    emit changed();
}

QString StudioState::fileExtensionOf(const QString& path) {
    const qsizetype dot = path.lastIndexOf(QLatin1Char('.'));
    // "clip.MP4" gives "mp4"; a path with no dot, or with one as its last character, gives
    // "unknown".
    if (dot < 0 || dot == path.size() - 1) return QStringLiteral("unknown");
    return path.mid(dot + 1).toLower();
}

void StudioState::closeVideo() {
    videoPath_.reset();
    videoPositionMs_ = 0;
    // Back to the size the members start with, so the display size stays usable without a video.
    videoWidth_ = 1920;
    videoHeight_ = 1080;
    previewRotation_ = 0;
    containerRotation_ = 0;
    for (OverlayUiState& state : overlayStates_) {
        // Enabled overlays stay enabled and keep their offset and size. Doing this before the
        // report makes its video_overlay_count 0.
        if (state.enabled) state.surface = OverlaySurface::tray;
    }
    trackEvent(QStringLiteral("video_closed"));
    emit changed();
}

void StudioState::setVideoSize(int width, int height) {
    // Keeps both sides at 1 or more, so neither is ever stored as zero or negative.
    width = std::max(1, width);
    height = std::max(1, height);
    if (width == videoWidth_ && height == videoHeight_) return;
    videoWidth_ = width;
    videoHeight_ = height;
    emit changed();
}

void StudioState::setPreviewRotation(int degrees) {
    // Normalized before the comparison, so a full turn counts as no change. Turning clockwise from
    // 270 passes 360, which is stored as 0.
    const int rotation = normalizeRotation(degrees);
    if (rotation == previewRotation_) return;
    previewRotation_ = rotation;
    emit changed();
}

void StudioState::setDetectedRotation(int degrees) {
    const int rotation = normalizeRotation(degrees);
    // Detecting the same rotation again for a loaded video is silent, so the event is sent once
    // per change.
    if (rotation == containerRotation_) return;
    containerRotation_ = rotation;
    trackEvent(QStringLiteral("video_rotation_detected"), {{QStringLiteral("detected_rotation"), rotation}});
    emit changed();
}

// Judged on the sum of both rotations: a container at 90 with a preview at 90 makes 180 and swaps
// nothing, while 90 with 0 shows 1920 x 1080 as 1080 x 1920.
bool StudioState::isQuarterTurn() const {
    const int rotation = loadedVideoRotation();
    return rotation == 90 || rotation == 270;
}

int StudioState::displayVideoWidth() const { return isQuarterTurn() ? videoHeight_ : videoWidth_; }
int StudioState::displayVideoHeight() const { return isQuarterTurn() ? videoWidth_ : videoHeight_; }

// ---- Overlay placement

bool StudioState::isOverlayEnabled(const QString& overlayId) const {
    const auto state = overlayStates_.constFind(overlayId);
    return state != overlayStates_.constEnd() && state->enabled;
}

bool StudioState::isSquareGauge(const QString& overlayId) { return isSquareLockedOverlayId(overlayId); }

// A definition with a largest size is held to its range, each side on its own, and the square lock
// is then not looked at. std::clamp needs the smallest size not to exceed the largest. An unknown
// id gets its size back unchanged.
QSizeF StudioState::normalizeOverlaySize(const QString& overlayId, QSizeF size) {
    const OverlayDefinition* definition = overlayDefinition(overlayId);
    if (!definition) return size;
    if (const std::optional<QSizeF> largest = definition->maxSizeOnVideo) {
        const QSizeF smallest = definition->minSizeOnVideo;
        return {std::clamp(size.width(), smallest.width(), largest->width()),
                std::clamp(size.height(), smallest.height(), largest->height())};
    }
    if (definition->squareLocked) {
        // The longer side wins, so 0.3 x 0.2 grows to 0.3 x 0.3.
        const double side = std::max(size.width(), size.height());
        return {side, side};
    }
    return size;
}

// The namespace is needed: inside the class the bare name finds this member, which would call
// itself without end.
QPointF StudioState::clampOverlayOffset(QPointF offset, QSizeF size) { return kestrovan::clampOverlayOffset(offset, size); }

void StudioState::selectOverlay(const QString& overlayId) {
    const OverlayDefinition* definition = overlayDefinition(overlayId);
    if (!definition) return;
    const bool isText = definition->category == OverlayCategoryId::text;
    const QString panel = isText ? QStringLiteral("text") : QStringLiteral("gauges");
    // A text overlay leaves the gauges filter as it was, so the gauges panel later reopens on the
    // same category.
    const std::optional<OverlayCategoryId> filter =
        isText ? gaugesCategoryFilter_ : std::optional<OverlayCategoryId>(definition->category);
    // All three must match. With the panel closed or the filter changed, selecting the same
    // overlay again still brings its panel back.
    if (leftPanel_ == panel && gaugesCategoryFilter_ == filter && selectedOverlayId_ == overlayId) return;
    leftPanel_ = panel;
    gaugesCategoryFilter_ = filter;
    selectedOverlayId_ = overlayId;
    trackOverlayEvent(QStringLiteral("overlay_selected"), overlayId,
                      {{QStringLiteral("selection_source"), QStringLiteral("workspace_overlay")}});
    emit changed();
}

// Takes the point as the overlay's wanted centre and also enables it. A 0.2 x 0.1 overlay dropped
// at (0.5, 0.5) gets the offset (0.4, 0.45).
void StudioState::moveOverlayToVideo(const QString& overlayId, QPointF point) {
    const auto state = overlayStates_.find(overlayId);
    if (state == overlayStates_.end()) return;
    // Used only to place the overlay; the stored size is not replaced here.
    const QSizeF size = normalizeOverlaySize(overlayId, state->size);
    // Dropped near an edge, the overlay is moved in whole rather than cut.
    const QPointF offset = overlayOffsetInsideFrame(point - QPointF(size.width() / 2, size.height() / 2), size);
    *state = state->copyWith({.enabled = true, .surface = OverlaySurface::video, .offset = offset});
    trackOverlayEvent(QStringLiteral("overlay_surface_changed"), overlayId,
                      {{QStringLiteral("surface"), QStringLiteral("video")},
                       {QStringLiteral("selection_source"), QStringLiteral("drag_drop")}});
    emit changed();
}

// Writes silently, with neither a report nor changed(), and ignores an overlay in the tray. The
// reports come from trackOverlayMoved and trackOverlayResized.
void StudioState::setOverlayGeometry(const QString& overlayId, QPointF offset, QSizeF size) {
    const auto state = overlayStates_.find(overlayId);
    if (state == overlayStates_.end() || state->surface != OverlaySurface::video) return;
    // Comes first because the offset's limits depend on the final size, which may differ from the
    // one asked for.
    const QSizeF normalized = normalizeOverlaySize(overlayId, size);
    state->offset = clampOverlayOffset(offset, normalized);
    state->size = normalized;
}

// Each limit belongs to the larger bucket: 0.2 is "medium", 0.45 "large" and 0.75 "oversized".
QString StudioState::sizeBucket(double fraction) {
    if (fraction < 0.2) return QStringLiteral("small");
    if (fraction < 0.45) return QStringLiteral("medium");
    if (fraction < 0.75) return QStringLiteral("large");
    return QStringLiteral("oversized");
}

void StudioState::trackOverlayResized(const QString& overlayId) {
    // The buckets are taken now and copied into the callback, so they describe this resize even if
    // the size changes before the event is sent.
    QVariantMap buckets;
    const auto state = overlayStates_.constFind(overlayId);
    if (state != overlayStates_.constEnd()) {
        buckets.insert(QStringLiteral("width_bucket"), sizeBucket(state->size.width()));
        buckets.insert(QStringLiteral("height_bucket"), sizeBucket(state->size.height()));
    }
    // Reported after the gesture's own event is handled; overlay properties are read then.
    QTimer::singleShot(0, this, [this, overlayId, buckets] {
        trackOverlayEvent(QStringLiteral("overlay_resized"), overlayId, buckets);
    });
}

void StudioState::trackOverlayMoved(const QString& overlayId) {
    // Waits for the next turn of the event loop, like the resize report. With this object as the
    // timer's context, the callback is dropped if the object is destroyed first.
    QTimer::singleShot(0, this, [this, overlayId] { trackOverlayEvent(QStringLiteral("overlay_moved"), overlayId); });
}

// Goes one way only, to the tray. The overlay stays enabled and keeps its offset and size.
void StudioState::setOverlaySurface(const QString& overlayId) {
    const auto state = overlayStates_.find(overlayId);
    if (state == overlayStates_.end()) return;
    state->surface = OverlaySurface::tray;
    trackOverlayEvent(QStringLiteral("overlay_surface_changed"), overlayId,
                      {{QStringLiteral("surface"), QStringLiteral("tray")},
                       {QStringLiteral("selection_source"), QStringLiteral("drag_drop")}});
    emit changed();
}

// Disables the overlay but keeps its offset and size. The event follows the write, so it says
// "enabled" is false and the enabled count leaves this overlay out.
void StudioState::resetOverlay(const QString& overlayId) {
    const auto state = overlayStates_.find(overlayId);
    if (state == overlayStates_.end()) return;
    *state = state->copyWith({.enabled = false, .surface = OverlaySurface::tray});
    trackOverlayEvent(QStringLiteral("overlay_removed_or_reset"), overlayId);
    emit changed();
}

// ---- Export status

void StudioState::selectExportResolution(std::optional<int> height) {
    // There is no check for an equal value, so choosing the same height again reports again. 1080
    // is sent as "1080p", an empty height as "original".
    exportResolution_ = height;
    trackEvent(QStringLiteral("export_resolution_selected"),
               {{QStringLiteral("resolution"), height ? QString::number(*height) + QLatin1Char('p') : QStringLiteral("original")}});
    emit changed();
}

// Wipes the outcome of the previous export, so an old error, folder or file list can't show beside
// the new progress.
void StudioState::setExportRunning(const QString& status) {
    exportRunning_ = true;
    exportProgress_ = 0;
    exportStatus_ = status;
    exportError_.reset();
    exportOutputDirectory_.reset();
    exportedFiles_.clear();
    emit changed();
}

void StudioState::setExportStage(const QString& status, double fraction) {
    // Keeps progress within 0 to 1, so 1.2 is stored as 1. The running flag is not touched, so a
    // stage alone does not start an export.
    exportProgress_ = std::clamp(fraction, 0.0, 1.0);
    exportStatus_ = status;
    emit changed();
}

void StudioState::setExportComplete(const QStringList& paths, const QString& folder) {
    // Clearing the flag, here and on cancel or failure, ends exportPanelHeld(), and selections may
    // replace the export panel again.
    exportRunning_ = false;
    exportProgress_ = 1;
    exportStatus_ = QStringLiteral("Export complete");
    exportError_.reset();
    exportOutputDirectory_ = folder;
    exportedFiles_ = paths;
    emit changed();
}

// Leaves the folder and file list alone; setExportRunning has already emptied them for the run
// being canceled.
void StudioState::setExportCanceled() {
    exportRunning_ = false;
    exportProgress_ = 0;
    exportStatus_ = QStringLiteral("Export canceled");
    exportError_.reset();
    emit changed();
}

void StudioState::setExportFailed(const QString& error) {
    exportRunning_ = false;
    exportProgress_ = 0;
    exportStatus_ = QStringLiteral("Export failed");
    // Stays until the next start, completion or cancel clears it; a stage update does not.
    exportError_ = error;
    emit changed();
}

}  // namespace kestrovan
