#include "app/widgets/stage/stage_overlay_layer.h"

#include "app/overlays/overlay_kind_rules.h"
#include "app/util/background_task.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/common/widget_stacking.h"

#include "app/export/timeline_composite_frame.h"
#include "app/export/timeline_composite_segments.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/widgets/stage/stage_frame_telemetry.h"
#include "app/widgets/stage/stage_source.h"

#include <QGraphicsOpacityEffect>
#include <QHash>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace kestrovan {

namespace {

QRectF frameRectOf(QSizeF frame) { return QRectF(QPointF(kStageFrameMargin, kStageFrameMargin), frame); }

}  // namespace

struct StageOverlayLayer::FramePlan {
    // The stage paints with its own cards: the kinds only place and plan.
    std::shared_ptr<ExportOverlayKinds> kinds = std::make_shared<ExportOverlayKinds>(OverlayPainterMakers{});
    std::shared_ptr<const Timeline> segmentsTimeline;
    std::shared_ptr<const std::vector<MediaAsset>> segmentsAssets;
    std::vector<TimelineCompositeExportSegment> segments;

    // The clip whose picture the export shows at t, from the export's own segments (through a
    // transition the outgoing clip), remade when the timeline or the assets change; the clip under t
    // where the segments cannot be made (a clip without its asset, which the export refuses too).
    std::optional<VideoClip> pictureClipAt(const ProjectDocument& document, const ProjectState& project, double t) {
        if (document.timeline != segmentsTimeline || document.assets != segmentsAssets) {
            segmentsTimeline = document.timeline;
            segmentsAssets = document.assets;
            QHash<QString, MediaAsset> assets;
            for (const MediaAsset& asset : *document.assets) assets.insert(asset.assetId, asset);
            try {
                segments = buildTimelineCompositeSegments(assets, *document.resolver, document.timeline->transitions, 1000.0 / 30);
            } catch (const std::invalid_argument&) {
                segments.clear();
            }
        }
        if (const TimelineCompositeExportSegment* segment = segmentAtTimelineMs(segments, t)) return segment->clip;
        const ActiveSample sample = project.activeSampleAt(t);
        return sample.clip ? std::optional<VideoClip>(*sample.clip) : std::nullopt;
    }
};

// ---- Frame box

StageFrameBox::StageFrameBox(StageSource& state, QWidget* parent) : QWidget(parent), state_(state) {
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("stage-frame-box"));
    // The box lies over the whole picture: it repaints only when its border changes, never for the
    // workspace's other changes while playing.
    state_.onStageChanged(this, [this] {
        const bool hover = dragHover();
        if (hover == hover_) return;
        hover_ = hover;
        picture_.invalidate();
        update();
    });
}

void StageFrameBox::setFrameRect(const QRectF& frame) {
    if (frame == frame_) return;
    frame_ = frame;
    picture_.invalidate();
    update();
}

void StageFrameBox::setCropEditing(bool cropEditing) {
    if (cropEditing == cropEditing_) return;
    cropEditing_ = cropEditing;
    picture_.invalidate();
    update();
}

bool StageFrameBox::dragHover() const {
    const ProjectState* project = state_.stageProject();
    return state_.fileDragHover() || (project && project->overlayPreviewDropHoverActive.value()) ||
           state_.dropPreviewNotifier().value().has_value();
}

void StageFrameBox::paintEvent(QPaintEvent*) {
    if (frame_.isEmpty()) return;
    QPainter canvas(this);
    // Each new picture below repaints the box: it blits its cached drawing instead of filling and
    // stroking a stage-sized rounded path again.
    picture_.draw(canvas, size(), devicePixelRatioF(), [this](QPainter& p) {
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(frame_, 12, 12);
        // The picture below shows through; the gradient darkens it towards the bottom.
        QLinearGradient gradient(frame_.topLeft(), frame_.bottomLeft());
        gradient.setColorAt(0, QColor(0, 0, 0, int(0.08 * 255)));
        gradient.setColorAt(1, QColor(0, 0, 0, int(0.25 * 255)));
        if (!cropEditing_) p.fillPath(shape, gradient);
        p.setPen(hover_ ? QPen(kThemeGlow, 2) : QPen(QColor(255, 255, 255, int(0.18 * 255)), 1));
        p.setBrush(Qt::NoBrush);
        p.drawPath(shape);
    });
}

// ---- Overlay layer

StageOverlayLayer::StageOverlayLayer(StageSource& state, QWidget* parent)
    : QWidget(parent), state_(state), plan_(std::make_unique<FramePlan>()) {
    setObjectName(QStringLiteral("stage-overlay-layer"));
    state_.onStageChanged(this, [this] {
        bind();
        scheduleRebuild();
    });
    connect(&state_.playbackViewNotifier(), &ValueNotifierBase::changed, this, [this] { rebuild(); });
    MacCursorBridge::instance().bind(state_.messenger());
    // Moves not yet delivered and the deferred commit reach the project before the final save.
    state_.addDeferredCommit(this, [this] { return flushPending(); });
    bind();
}

StageOverlayLayer::~StageOverlayLayer() { *alive_ = false; }

void StageOverlayLayer::bind() {
    if (ProjectState* project = state_.stageProject(); project != project_) {
        if (project_) {
            disconnect(project_, nullptr, this, nullptr);
            disconnect(&project_->overlayPreviewRevision, nullptr, this, nullptr);
        }
        project_ = project;
        if (project_) {
            connect(project_, &ProjectState::changed, this, &StageOverlayLayer::scheduleRebuild);
            // A move or resize still waiting for its delivery is the step an undo takes back.
            connect(project_, &ProjectState::historyStepStarting, this, &StageOverlayLayer::deliverPendingGestures);
            connect(&project_->overlayPreviewRevision, &ValueNotifierBase::changed, this, [this] { rebuild(); });
        }
    }
    if (StudioState* studio = state_.stageStudio(); studio != studio_) {
        if (studio_) disconnect(studio_, nullptr, this, nullptr);
        studio_ = studio;
        if (studio_) connect(studio_, &StudioState::changed, this, &StageOverlayLayer::scheduleRebuild);
    }
    if (TelemetryState* telemetry = state_.stageTelemetry(); telemetry != telemetry_) {
        if (telemetry_) disconnect(telemetry_, nullptr, this, nullptr);
        telemetry_ = telemetry;
        if (telemetry_) connect(telemetry_, &TelemetryState::changed, this, &StageOverlayLayer::scheduleRebuild);
    }
}

void StageOverlayLayer::setFrameSize(QSizeF frame) {
    if (frame == frame_) return;
    frame_ = frame;
    rebuild();
}

void StageOverlayLayer::scheduleRebuild() {
    if (rebuildScheduled_) return;
    rebuildScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        rebuildScheduled_ = false;
        rebuild();
    });
}

std::vector<VideoOverlayCard*> StageOverlayLayer::cards() const {
    std::vector<VideoOverlayCard*> out;
    for (const QString& key : order_) out.push_back(cards_.at(key));
    return out;
}

VideoOverlayCard* StageOverlayLayer::card(const QString& key) const {
    const auto it = cards_.find(key);
    return it == cards_.end() ? nullptr : it->second;
}

TimelineCompositeFrame StageOverlayLayer::buildStageFrame(double t) {
    StageFrameTelemetry telemetry(*project_, telemetry_);
    const ProjectDocument document = project_->document();
    const AviationOverlaySettings& settings = studio_->overlaySettings();
    TimelineFrameContext context;
    context.outputWidth = int(std::lround(frame_.width()));
    context.outputHeight = int(std::lround(frame_.height()));
    context.document = &document;
    context.settings = settings;
    context.calibrateSnapshot = [studio = studio_.data()](const TelemetrySnapshot& s) { return studio->calibrateSnapshot(s); };
    context.telemetry = &telemetry;
    context.kinds = plan_->kinds;
    context.exportedOverlays =
        timelineMode_ ? exportedOverlayClips(stageOverlaySourceClips(*project_), document, *plan_->kinds, settings.mapSettings.mode)
                      : std::vector<ExportedOverlayClip>{};

    const std::optional<VideoClip> clip = plan_->pictureClipAt(document, *project_, t);
    std::optional<TelemetrySnapshot> raw =
        clip ? frameRawSnapshot(telemetry, *clip, t) : telemetry.gpsSnapshotAt(telemetry.dataMode(), t);
    // With no clip under the playhead, the loaded file's own telemetry at the player's position.
    if (!raw && !clip && telemetry_) raw = telemetry_->snapshotAt(double(state_.playbackViewNotifier().value().positionMs));
    stageView_.rawSnapshot = raw.value_or(TelemetrySnapshot::zero);
    TimelineCompositeFrame frame = buildTimelineCompositeFrameAt(context, stageView_.rawSnapshot, t);
    stageView_.snapshot = frame.snapshot;
    stageView_.trackPoints = frame.trackPoints;
    stageView_.altitudeProfile = frame.altitudeProfile;
    return frame;
}

void StageOverlayLayer::rebuild() {
    if (rebuilding_) return scheduleRebuild();
    rebuilding_ = true;
    ++rebuilds_;
    bind();
    std::vector<std::pair<QString, VideoOverlayCardConfig>> next;
    timelineMode_ = project_ && !project_->timeline().overlayClips.empty();
    counted_ = false;
    if (project_ && studio_) {
        const double t = effectivePlayheadMs(*project_, state_.playbackViewNotifier().value());
        const std::vector<TimelineOverlayPlacement> placements =
            timelineMode_ ? overlayPlacementsAt(*project_, t) : std::vector<TimelineOverlayPlacement>{};
        std::vector<OverlayDefinition> surface;
        if (!timelineMode_) surface = studio_->videoOverlays();
        const std::optional<QString>& clipSelection = project_->selectedOverlayClipId();
        bool clipCounted = false;
        for (const TimelineOverlayPlacement& p : placements) clipCounted = clipCounted || (clipSelection && p.clip.clipId == *clipSelection);
        const std::optional<QString>& surfaceSelection = state_.selectedStageOverlayId();
        bool surfaceCounted = false;
        if (!timelineMode_ && surfaceSelection)
            for (const OverlayDefinition& d : surface) surfaceCounted = surfaceCounted || d.id == *surfaceSelection;
        counted_ = clipCounted || surfaceCounted;
        if (!placements.empty() || !surface.empty() || counted_) {
            // Each card takes its snapshot, track and timing from the export's plan of this frame.
            const TimelineCompositeFrame frame = buildStageFrame(t);
            for (const TimelineOverlayPlacement& p : placements) {
                const auto layout = std::find_if(frame.layouts.begin(), frame.layouts.end(),
                                                 [&](const CompositeOverlayLayout& l) { return l.clipId == p.clip.clipId; });
                if (layout != frame.layouts.end()) next.emplace_back(p.clip.clipId, timelineCardConfig(p, *layout, counted_));
            }
            for (const OverlayDefinition& d : surface) next.emplace_back(d.id, surfaceCardConfig(d, counted_));
        }
    }

    // Cards are keyed by clip (or overlay) so that a card's pending gesture always reaches its own
    // overlay; a card that leaves delivers what it holds first.
    std::map<QString, VideoOverlayCard*> kept;
    for (const auto& [key, config] : next) {
        VideoOverlayCard* c = card(key);
        if (!c) {
            c = new VideoOverlayCard(state_.delayTimers(), this);
            c->setObjectName(QStringLiteral("video-overlay-card-hit-") + config.definition.id);
        }
        cards_.erase(key);
        kept[key] = c;
    }
    std::map<QString, VideoOverlayCard*> leaving = std::move(cards_);
    cards_ = std::move(kept);
    std::vector<QString> order;
    for (const auto& [key, config] : next) order.push_back(key);
    const bool sameCards = order == order_ && leaving.empty();
    order_ = std::move(order);
    for (auto& [key, c] : leaving) {
        c->flushPending();
        c->hide();
        c->deleteLater();
    }
    std::vector<QWidget*> stacking;
    for (const auto& [key, config] : next) {
        VideoOverlayCard* c = cards_.at(key);
        c->setConfig(config);
        c->show();
        stacking.push_back(c);
    }
    stackOnTop(stacking);
    updateMask();
    if (!sameCards) update();
    rebuilding_ = false;
}

void StageOverlayLayer::updateMask() {
    // Without a selection the layer itself takes no press: only its cards do.
    if (counted_ && !gestureLayerActive_) {
        clearMask();
        return;
    }
    QRegion region;
    for (const auto& [key, c] : cards_) region += c->geometry();
    // An empty region would clear the mask; one outside the widget takes nothing.
    setMask(region.isEmpty() ? QRegion(-10, -10, 1, 1) : region);
}

VideoOverlayCardConfig StageOverlayLayer::timelineCardConfig(const TimelineOverlayPlacement& p, const CompositeOverlayLayout& layout,
                                                             bool someSelected) {
    VideoOverlayCardConfig c;
    c.definition = p.definition;
    c.offset = p.clip.offset;
    c.size = p.clip.size;
    c.frameWidth = frame_.width();
    c.frameHeight = frame_.height();
    c.timelineClip = true;
    c.visual.settings = studio_->overlaySettings();
    if (project_) c.visual.projectId = project_->projectId();
    c.visual.snapshot = layout.snapshot.value_or(stageView_.snapshot);
    c.visual.trackPoints = layout.trackPoints.value_or(stageView_.trackPoints);
    c.visual.altitudeProfile = layout.altitudeProfile.value_or(stageView_.altitudeProfile);
    c.visual.textData = layout.text;
    c.visual.textTiming = layout.textTiming;
    c.visual.stopwatchData = layout.stopwatch;
    c.visual.stopwatchTimeMs = layout.clipLocalMs;
    const std::optional<QString>& sel = project_->selectedOverlayClipId();
    c.selected = sel && *sel == p.clip.clipId;
    c.someCardSelected = someSelected;

    const QString clipId = p.clip.clipId;
    const QString overlayId = p.definition.id;
    QPointer<ProjectState> project = project_;
    QPointer<StudioState> studio = studio_;
    c.onSelect = [this, project, studio, clipId] {
        state_.selectPreviewOverlay(std::nullopt);
        if (project) project->selectOverlayClip(clipId);
        if (studio) studio->openOverlayPanel();
    };
    c.onRemove = [this, overlayId, clipId] { removeOverlay(overlayId, clipId); };
    c.onDragOverTray = [](QPointF) { return false; };
    c.onMove = [this, project, clipId](QPointF offset) { commitPlacement(project, clipId, offset, std::nullopt); };
    c.onMoveEnd = [studio, overlayId] {
        if (studio) studio->trackOverlayMoved(overlayId);
    };
    c.onResize = [this, project, clipId](QPointF offset, QSizeF size) { commitPlacement(project, clipId, offset, size); };
    c.onResizeEnd = [studio, overlayId] {
        if (studio) studio->trackOverlayResized(overlayId);
    };
    if (p.clip.text) {
        const auto applyText = [project, clipId](const QString& text) {
            if (!project) return;
            for (const OverlayClip& clip : project->timeline().overlayClips) {
                if (clip.clipId != clipId || !clip.text) continue;
                if (clip.text->content == text) return;
                TextOverlayData changed = *clip.text;
                changed.content = text;
                project->updateTextOverlay(clipId, changed);
                return;
            }
        };
        c.onBeginTextEdit = [this, project, studio, clipId] {
            runInBackground(state_.pausePlayback(), "Pausing for a text edit");
            state_.selectPreviewOverlay(std::nullopt);
            if (project) project->selectOverlayClip(clipId);
            if (studio) studio->openOverlayPanel();
            if (project) project->beginEditTransaction();
        };
        c.onPreviewTextEdit = applyText;
        c.onCommitTextEdit = [project, applyText](const QString& text) {
            // The transaction ends whether or not the update went through; a failure is passed on.
            try {
                applyText(text);
            } catch (...) {
                if (project) project->endEditTransaction();
                throw;
            }
            if (project) project->endEditTransaction();
        };
    }
    return c;
}

VideoOverlayCardConfig StageOverlayLayer::surfaceCardConfig(const OverlayDefinition& definition, bool someSelected) {
    VideoOverlayCardConfig c;
    const OverlayUiState ui = studio_->overlayState(definition.id);
    c.definition = definition;
    c.offset = ui.offset;
    c.size = ui.size;
    c.frameWidth = frame_.width();
    c.frameHeight = frame_.height();
    c.timelineClip = false;
    c.visual.settings = studio_->overlaySettings();
    if (project_) c.visual.projectId = project_->projectId();
    c.visual.snapshot = stageView_.snapshot;
    c.visual.trackPoints = stageView_.trackPoints;
    c.visual.altitudeProfile = stageView_.altitudeProfile;
    const std::optional<QString>& sel = state_.selectedStageOverlayId();
    c.selected = !timelineMode_ && sel && *sel == definition.id;
    c.someCardSelected = someSelected;
    const QString overlayId = definition.id;
    QPointer<StudioState> studio = studio_;
    c.onSelect = [this, overlayId] { state_.selectPreviewOverlay(overlayId); };
    c.onRemove = [this, overlayId] { removeOverlay(overlayId, std::nullopt); };
    c.onDragOverTray = [this, studio, overlayId](QPointF global) {
        if (!state_.overlayTrayContains(global)) return false;
        if (state_.selectedStageOverlayId() == overlayId) state_.selectPreviewOverlay(std::nullopt);
        if (studio) studio->setOverlaySurface(overlayId);
        return true;
    };
    c.onMove = [studio, overlayId](QPointF offset) {
        if (studio) studio->setOverlayGeometry(overlayId, offset, studio->overlayState(overlayId).size);
    };
    c.onMoveEnd = [studio, overlayId] {
        if (studio) studio->trackOverlayMoved(overlayId);
    };
    c.onResize = [studio, overlayId](QPointF offset, QSizeF size) {
        if (studio) studio->setOverlayGeometry(overlayId, offset, size);
    };
    c.onResizeEnd = [studio, overlayId] {
        if (studio) studio->trackOverlayResized(overlayId);
    };
    return c;
}

void StageOverlayLayer::removeOverlay(const QString& overlayId, const std::optional<QString>& clipId) {
    if (state_.selectedStageOverlayId() == overlayId) state_.selectPreviewOverlay(std::nullopt);
    if (!project_) return;
    if (clipId && overlayKindRules(overlayId).contentPerClip) {
        project_->removeOverlayClip(*clipId);
        return;
    }
    project_->removeOverlayClipsOf(overlayId);
    if (studio_) studio_->resetOverlay(overlayId);
}

void StageOverlayLayer::commitPlacement(const QPointer<ProjectState>& project, const QString& clipId, QPointF offset,
                                        std::optional<QSizeF> size) {
    if (!project) return;
    // The finished gesture is one undo step at once, so the rectangle on the stage is always the
    // project's. While playing it is counted for the save and announced only once playback stops.
    const bool playing = state_.playerPlaying() || project->isPlaying();
    project->placeOverlayClip(clipId, offset, size, {.notify = !playing, .persistentEdit = !playing, .recordHistory = true});
    if (playing) scheduleOverlayCommit(project);
}

void StageOverlayLayer::scheduleOverlayCommit(QPointer<ProjectState> project) {
    commitTimer_.reset();
    commitTimer_ = state_.delayTimers().start(overlayCommitDelayMs, [this, alive = alive_, project] {
        if (!*alive) return;
        commitTimer_.reset();
        if (state_.isDisposed() || !project || project != state_.stageProject()) return;
        if (state_.playerPlaying() || project->isPlaying()) {
            scheduleOverlayCommit(project);
            return;
        }
        project->commitOverlayChange();
    });
}

void StageOverlayLayer::deliverPendingGestures() {
    for (VideoOverlayCard* c : cards()) c->deliverPendingNow();
}

bool StageOverlayLayer::flushPending() {
    bool ran = false;
    for (VideoOverlayCard* c : cards()) ran = c->flushPending() || ran;
    if (commitTimer_) {
        commitTimer_.reset();
        if (project_ && project_ == state_.stageProject()) {
            project_->commitOverlayChange();
            ran = true;
        }
    }
    return ran;
}

void StageOverlayLayer::mousePressEvent(QMouseEvent* event) {
    if (counted_ && !gestureLayerActive_) {
        state_.selectPreviewOverlay(std::nullopt);
        if (project_) project_->selectOverlayClip(std::nullopt);
    }
    event->ignore();
}

void StageOverlayLayer::paintEvent(QPaintEvent*) {}

// ---- Drop ghost

OverlayDropGhost::OverlayDropGhost(StageSource& state, StageOverlayLayer& layer, QWidget* parent)
    : QWidget(parent), state_(state), layer_(layer) {
    setObjectName(QStringLiteral("stage-drop-ghost"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    auto* opacity = new QGraphicsOpacityEffect(this);
    opacity->setOpacity(StageOverlayLayer::ghostOpacity);
    setGraphicsEffect(opacity);
    connect(&state_.dropPreviewNotifier(), &ValueNotifierBase::changed, this, &OverlayDropGhost::rebuild);
    hide();
}

void OverlayDropGhost::rebuild() {
    delete visual_;
    visual_ = nullptr;
    const std::optional<OverlayDropPreview>& preview = state_.dropPreviewNotifier().value();
    const OverlayDefinition* definition = preview ? overlayDefinitionById(preview->overlayId) : nullptr;
    const QSizeF frame = layer_.frameSize();
    if (!definition || frame.isEmpty()) {
        hide();
        return;
    }
    const OverlayCardLayout l = overlayCardLayout(preview->offset, preview->size, definition->id, frame.width(), frame.height());
    OverlayVisual visual;
    visual.definition = *definition;
    const StudioState* studio = state_.stageStudio();
    if (studio) visual.settings = studio->overlaySettings();
    visual.snapshot = layer_.stageView().snapshot;
    visual.trackPoints = layer_.stageView().trackPoints;
    visual.altitudeProfile = layer_.stageView().altitudeProfile;
    visual.live = false;
    visual.referenceHeight = frame.height();
    setGeometry(l.rect().toAlignedRect());
    visual_ = visual.build(this);
    visual_->setAttribute(Qt::WA_TransparentForMouseEvents);
    visual_->setGeometry(rect());
    visual_->show();
    show();
    raise();
}

}  // namespace kestrovan
