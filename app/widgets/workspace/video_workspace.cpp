/*
 * Lays out the preview stage with its header, save bar, playback controls, overlay tray and
 * recording panels, and turns clicks and drops into calls on the shared VideoWorkspaceState. A
 * change of that state queues one rebuild for the next turn of the event loop: rebuildScreen feeds
 * the bars and calls relayout, then rebuildStage shows one of three stacked surfaces, which are
 * decoded frames, a texture or a message. relayout computes the stage geometry that the drop and
 * press handlers rely on, so dropPointAt gives nothing until a layout has left room for the stage.
 * Playback time takes a shorter path that refreshes only the controls.
 */
#include "app/widgets/workspace/video_workspace.h"

#include "app/widgets/workspace/project_save_bar.h"

#include "app/util/background_task.h"
#include "app/widgets/common/theme.h"
#include "app/widgets/common/widget_stacking.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/state/telemetry_state.h"
#include "app/timeline/timeline_drag_payloads.h"
#include "app/widgets/stage/overlay_tray.h"
#include "app/widgets/workspace/playback_controls_bar.h"
#include "app/widgets/stage/recording_overlays.h"
#include "app/widgets/workspace/workspace_header_bar.h"
#include "app/widgets/workspace/workspace_telemetry_status.h"
#include "app/models/clip_framing.h"
#include "app/overlays/kinds/overlay_kind_registry.h"
#include "app/util/design_font.h"
#include "app/widgets/stage/canvas_shape_bar.h"
#include "app/widgets/stage/preview_stage_layers.h"
#include "engine/texture_view.h"

#include <QDragEnterEvent>
#include <QLayout>
#include <QMimeData>
#include <QCoreApplication>
#include <QMouseEvent>

#include <QFontMetrics>
#include <QPainter>
#include <QTimer>
#include <QTransform>

#include <algorithm>

namespace kestrovan {
namespace {
}  // namespace

// ---- Video view

PreviewVideoView::PreviewVideoView(VideoWorkspaceState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("preview-video-view"));
    // Promises Qt that paintEvent covers the whole widget, so Qt doesn't clear it first. The
    // fillRect at the start of paintEvent keeps that promise and must come before any early
    // return.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&state_, &VideoWorkspaceState::changed, this, &PreviewVideoView::onStateChanged);
    // update only requests a paint, so several frames that arrive before it lead to one paint of
    // the latest.
    if (PreviewPlayer* player = state_.player()) connect(player, &PreviewPlayer::frameReady, this, qOverload<>(&QWidget::update));
}

// Largest centred rectangle of the given aspect inside the stage. For a stage of 1000 x 500 and
// aspect 1.6 the full width would need a height of 625, so the height becomes 500, the width 800,
// and the result starts at x = 100. The negated test also sends a NaN aspect to the fallback,
// which is the whole stage.
QRectF PreviewVideoView::containRect(QSizeF stage, double aspect) {
    if (!(aspect > 0) || stage.isEmpty()) return QRectF(QPointF(0, 0), stage);
    double w = stage.width(), h = w / aspect;
    if (h > stage.height()) {
        h = stage.height();
        w = h * aspect;
    }
    return QRectF((stage.width() - w) / 2, (stage.height() - h) / 2, w, h);
}

// Places the whole picture so that its crop covers the stage, which puts parts of the picture
// outside the stage. For a stage of 800 x 450, aspect 16:9 and a crop at 0.25, 0.25 of size 0.5 x
// 0.5, the scale is 900, the picture is 1600 x 900 and starts at -400, -225: its middle half fills
// the stage.
QRectF PreviewVideoView::cropLayoutRect(QSizeF stage, double aspect, const FractionRect& crop) {
    if (!(aspect > 0) || !(crop.width > 0) || !(crop.height > 0)) return QRectF(QPointF(0, 0), stage);
    // The scale is the picture's height in pixels. The larger of the two candidates wins, so that
    // neither side of the stage is left bare.
    const double scale = std::max(stage.width() / (crop.width * aspect), stage.height() / crop.height);
    const double pictureWidth = aspect * scale;
    const double pictureHeight = scale;
    // A crop shaped unlike the stage overshoots on one axis, and half of the overshoot is cut on
    // each side. In the stage above, a crop of full width and half height gives a picture 1600
    // wide, 800 too many, so it shifts left by 400.
    const double excessWidth = std::max(0.0, crop.width * pictureWidth - stage.width());
    const double excessHeight = std::max(0.0, crop.height * pictureHeight - stage.height());
    return QRectF(-crop.left * pictureWidth - excessWidth / 2, -crop.top * pictureHeight - excessHeight / 2, pictureWidth,
                  pictureHeight);
}

// Until the studio knows the video's displayed size, the stage's own shape is used, so the picture
// simply fills the stage; a stage without height falls back to 16:9.
double PreviewVideoView::pictureAspect(QSizeF stage) const {
    const StudioState* studio = state_.held().studio;
    if (studio && studio->displayVideoWidth() > 0 && studio->displayVideoHeight() > 0)
        return double(studio->displayVideoWidth()) / double(studio->displayVideoHeight());
    return stage.height() > 0 ? stage.width() / stage.height() : 16.0 / 9.0;
}

// The crop counts only for a current clip whose mode is not fit; otherwise the whole picture is
// shown with bars around it.
QRectF PreviewVideoView::pictureRect(QSizeF stage) const {
    const VideoClip* clip = state_.currentClip();
    const double aspect = pictureAspect(stage);
    if (!clip) return containRect(stage, aspect);
    if (clip->framing.mode == ClipFrameMode::fit) return containRect(stage, aspect);
    return cropLayoutRect(stage, aspect, clip->framing.cropRect);
}

bool PreviewVideoView::showsPoster() const { return state_.visualSwitch().pending; }

void PreviewVideoView::onStateChanged() {
    const VideoWorkspaceState::VisualSwitch& pending = state_.visualSwitch();
    // Acts only on the step from not pending to pending. Taken later in the switch, the key could
    // be that of the new clip's first frame, which would then be held back.
    if (pending.pending && !switchWasPending_) {
        // The frame on screen now belongs to the clip being left; it must never show turned.
        PreviewPlayer* player = state_.player();
        // Copies of a QImage share the cache key, so it recognises the frame without keeping its
        // pixels. Zero stands for no stale frame.
        staleFrameKey_ = player && !player->frame().isNull() ? player->frame().cacheKey() : 0;
    }
    switchWasPending_ = pending.pending;
    const QString wanted = pending.posterPath.value_or(QString());
    // The poster is read from disk here, on the calling thread, so only when its path changes. A
    // file that can't be read gives a null image, and paintEvent then leaves the place black.
    if (wanted != posterPath_) {
        posterPath_ = wanted;
        poster_ = wanted.isEmpty() ? QImage() : QImage(wanted);
    }
    update();
}

void PreviewVideoView::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter painter(this);
    painter.fillRect(rect(), state_.currentFilePath() ? QColor(Qt::black) : kThemeBackground);
    painter.setRenderHint(QPainter::Antialiasing);
    if (state_.mediaLoading()) {
        painter.setPen(kThemeText);
        painter.setFont(designFont(kThemeFontBodyLarge, QFont::Medium));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Preparing video and telemetry preview..."));
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF size = this->size();
    const VideoWorkspaceState::VisualSwitch& pending = state_.visualSwitch();
    // During a switch the turn comes from the clip being opened, in degrees: 270 becomes three
    // quarter turns.
    const int turns = pending.pending ? pending.userRotation / 90 : state_.stageQuarterTurns();
    // The picture as displayed (turned) is laid out on the stage; the decoded frame is then drawn
    // turned into that place.
    const QRectF picture = pictureRect(size);
    // An odd number of quarter turns swaps the sides. A picture to be shown as 450 x 800 is drawn
    // as 800 x 450 around the origin, and the rotation brings it back to 450 x 800.
    const QSizeF drawn = turns % 2 ? picture.size().transposed() : picture.size();
    const QRectF target(-drawn.width() / 2, -drawn.height() / 2, drawn.width(), drawn.height());
    painter.setClipRect(rect());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Move first, then rotate: target is centred on the origin, so it turns about the picture's
    // centre. In the other order the move itself would be turned, and the picture would land
    // elsewhere.
    painter.translate(picture.center());
    painter.rotate(90.0 * turns);

    // The poster takes the same turned place as a frame. Returning here leaves the stale key in
    // force, so the old clip's frame is still refused once the switch ends.
    if (pending.pending) {
        painter.fillRect(target, Qt::black);
        if (!poster_.isNull()) painter.drawImage(target, poster_);
        return;
    }
    PreviewPlayer* player = state_.player();
    if (!player) return;
    // The size is that of the unturned frame in device pixels: 800 x 450 at a pixel ratio of 2
    // asks for 1600 x 900.
    player->setRenderSize((drawn * devicePixelRatioF()).toSize());
    const QImage frame = player->frame();
    // The black fill stays until the player hands out a frame with another key. That frame clears
    // the stale key and is drawn.
    if (frame.isNull() || (staleFrameKey_ != 0 && frame.cacheKey() == staleFrameKey_)) return;
    staleFrameKey_ = 0;
    painter.drawImage(target, frame);
    // Counts only paints that drew a decoded frame, whereas paints_ counts each call.
    ++framePaints_;
}

// ---- Stage texts

PreviewStageMessage::PreviewStageMessage(VideoWorkspaceState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("preview-stage-message"));
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void PreviewStageMessage::setSurface(const StageSurface& surface) {
    // An equal surface causes no repaint, so rebuildStage can pass its surface on each rebuild.
    // The hand cursor below goes with the one kind that mouseReleaseEvent reacts to.
    if (surface == surface_) return;
    surface_ = surface;
    setCursor(surface.kind == StageSurfaceKind::emptyCard ? Qt::PointingHandCursor : Qt::ArrowCursor);
    update();
}

QString PreviewStageMessage::title() const {
    switch (surface_.kind) {
    case StageSurfaceKind::spinner:
        return QStringLiteral("Preparing video and telemetry preview...");
    case StageSurfaceKind::emptyCard:
        return QStringLiteral("Upload a video to preview telemetry overlays.");
    case StageSurfaceKind::statusPanel:
        return surface_.statusChecking ? QStringLiteral("Checking 360 preview support...")
                                       : QStringLiteral("360 preview unavailable");
    default:
        return {};
    }
}

QString PreviewStageMessage::detail() const {
    switch (surface_.kind) {
    case StageSurfaceKind::emptyCard:
        return QStringLiteral("You can still enable overlays and drag them into this canvas now.");
    case StageSurfaceKind::statusPanel:
        if (surface_.statusChecking) return QStringLiteral("Native GPU preview is required for 360 videos.");
        return surface_.statusStitchedEquirect ? QStringLiteral("Kestrovan could not open native 360 preview for this video.")
                                               : QStringLiteral("Kestrovan could not open native preview for this 360 video.");
    default:
        return {};
    }
}

void PreviewStageMessage::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool empty = surface_.kind == StageSurfaceKind::emptyCard;
    painter.fillRect(rect(), empty ? kThemeBackground : QColor(Qt::black));
    const QPointF centre = QRectF(rect()).center();
    // Text is at most 420 wide and keeps 16 px free on each side: a widget 300 wide gives 268.
    const double width = std::min(420.0, double(this->width()) - 32);
    QColor iconColour(0x94, 0xA3, 0xB8);
    if (surface_.kind == StageSurfaceKind::statusPanel)
        iconColour = surface_.statusChecking ? kThemeAccent : kThemeError;
    // The icon: a ring (spinner, 360) or a bar-crossed ring (error) or a stack of frames (videos).
    painter.setPen(QPen(iconColour, 3));
    const QRectF icon(centre.x() - 16, centre.y() - 56, 32, 32);
    if (surface_.kind == StageSurfaceKind::spinner) {
        // Qt counts arcs in sixteenths of a degree, and negative spans run clockwise: from the top
        // through three quarters of the ring, with the gap at the upper left.
        painter.drawArc(icon, 90 * 16, -270 * 16);
    } else if (empty) {
        painter.drawRoundedRect(icon.adjusted(0, 6, 0, -2), 4, 4);
        painter.drawLine(icon.topLeft() + QPointF(4, 2), icon.topRight() + QPointF(-4, 2));
    } else {
        painter.drawEllipse(icon);
        if (!surface_.statusChecking) painter.drawLine(icon.center() + QPointF(0, -8), icon.center() + QPointF(0, 4));
    }
    painter.setPen(kThemeText);
    const QFont titleFont = designFont(kThemeFontTitle, QFont::DemiBold);
    painter.setFont(titleFont);
    // On a small stage the lines end in an ellipsis rather than being cut through.
    const QRectF titleRect(centre.x() - width / 2, centre.y() - 12, width, 24);
    painter.drawText(titleRect, Qt::AlignCenter, QFontMetrics(titleFont).elidedText(title(), Qt::ElideRight, int(width)));
    painter.setPen(kThemeMuted);
    const QFont detailFont = designFont(kThemeFontBody);
    painter.setFont(detailFont);
    const QRectF detailRect(centre.x() - width / 2, centre.y() + 16, width, 48);
    const QString text = detail();
    // Measures the text as it would wrap. If it needs more than the 48 px of detailRect, a single
    // line with an ellipsis is drawn instead.
    const QRect needed = QFontMetrics(detailFont).boundingRect(detailRect.toRect(), Qt::AlignHCenter | Qt::TextWordWrap, text);
    if (needed.height() <= detailRect.height() + 0.5)
        painter.drawText(detailRect, Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, text);
    else
        painter.drawText(detailRect, Qt::AlignHCenter | Qt::AlignTop,
                         QFontMetrics(detailFont).elidedText(text, Qt::ElideRight, int(width)));
}

// A release arrives here directly or forwarded by VideoWorkspace::mouseReleaseEvent, so the kind,
// the button and the presence of the callback are all checked here.
void PreviewStageMessage::mouseReleaseEvent(QMouseEvent* event) {
    if (surface_.kind == StageSurfaceKind::emptyCard && event->button() == Qt::LeftButton && state_.openVideoPicker)
        state_.openVideoPicker();
}

// ---- Workspace

VideoWorkspace::VideoWorkspace(const QString& key, VideoWorkspaceState::Services services,
                               std::function<VideoWorkspaceState::Dependencies()> dependencies, QWidget* parent)
    : QWidget(parent),
      key_(key),
      state_(new VideoWorkspaceState(std::move(services), std::move(dependencies), this)),
      view_(new PreviewVideoView(*state_, this)),
      textureView_(new TextureView(state_->textureRegistry(), this)),
      message_(new PreviewStageMessage(*state_, this)),
      layerHost_(new QWidget(this)),
      layers_(new PreviewStageLayers(*state_, layerHost_)) {
    layerHost_->setObjectName(QStringLiteral("preview-stage-layers"));
    setObjectName(QStringLiteral("VideoWorkspace"));
    setAcceptDrops(true);
    textureView_->setObjectName(QStringLiteral("preview-texture-view"));
    // The texture view and the message start hidden; rebuildStage below decides which surface
    // shows.
    textureView_->hide();
    message_->hide();
    header_ = new WorkspaceHeaderBar(this);
    saveBar_ = new ProjectSaveBar(this);
    saveBar_->onTryAgain = [this] { runInBackground(state_->retryFailedSaves(), "Saving the project again"); };
    // The bar also signals when it stays shown with a new text, as its height may differ then.
    connect(saveBar_, &ProjectSaveBar::shownChanged, this, [this] { relayout(); });
    controls_ = new PlaybackControlsBar(this);
    canvasBar_ = new CanvasShapeBar(*state_, controls_->canvasShapeBarSlot());
    // The slot must already have a layout when the controls bar is built, since it is used without
    // a check.
    controls_->canvasShapeBarSlot()->layout()->addWidget(canvasBar_);
    tray_ = new OverlayTray(this);
    tray_->hide();
    teleprompter_ = new RecordingTeleprompterPanel(this);
    teleprompter_->hide();
    countdown_ = new RecordingCountdownOverlay(this);
    countdown_->hide();
    header_->setAccount(state_->account());
    // The point is global and is mapped into the tray's own coordinates. A tray that isn't visible
    // counts as never hit, though its last geometry remains.
    state_->overlayTrayHitTest = [this](QPointF global) {
        return tray_->isVisible() && tray_->rect().contains(tray_->mapFromGlobal(global).toPoint());
    };
    wireScreenActions();
    state_->setMessageHost(this);
    connect(state_, &VideoWorkspaceState::changed, this, &VideoWorkspace::onStateChanged);
    // Playback time has its own notifier, so a new position refreshes the controls without
    // rebuilding header, tray and stage.
    connect(&state_->playbackView, &ValueNotifierBase::changed, this, &VideoWorkspace::updateControls);
    // Two rows of controls take their height from the stage.
    connect(controls_, &PlaybackControlsBar::stackedChanged, this, [this] {
        // Waits for the next turn of the event loop, so relayout doesn't run inside the bar's own
        // signal. By then another layout may have given the bar its height, hence the check.
        QTimer::singleShot(0, this, [this] {
            if (controls_->sizeHint().height() != controls_->height()) relayout();
        });
    });
    // The first build runs at once, so the widgets have content before the event loop turns.
    // onStateChanged then queues a second pass and the check for a studio video to open.
    rebuildScreen();
    rebuildStage();
    onStateChanged();
}

// Connects the buttons of header, controls and tray to the state. The studio is looked up at each
// call rather than captured, because it can be absent. Work that returns a task goes through
// runInBackground with a label, and actions that take a host widget get the workspace.
void VideoWorkspace::wireScreenActions() {
    VideoWorkspaceState* state = state_;
    header_->actions.rename = [this] { state_->renameProject(this); };
    header_->actions.openTelemetryDetails = [this] { runInBackground(state_->openTelemetrySensorsDialog(this), "Opening the telemetry dialog"); };
    header_->actions.toggleRightPanel = [state](const QString& id) {
        if (StudioState* studio = state->held().studio) studio->toggleRightPanel(id);
    };
    header_->actions.openTips = [this] { runInBackground(state_->openTelemetryTips(this), "Opening the telemetry tips"); };
    header_->actions.repair = [this] { runInBackground(state_->repairTelemetry(this), "Repairing telemetry"); };

    PlaybackControlsActions& a = controls_->actions;
    a.togglePlay = [state] { runInBackground(state->togglePlayPause(), "Play or pause"); };
    a.seek = [state](double ms) { runInBackground(state->seekTimelineMs(ms), "Seeking"); };
    a.markerTap = [state](ResetMarkerKind kind, double ms) { state->selectResetMarker(kind, ms); };
    a.markerRemove = [state](ResetMarkerKind kind, double ms) { state->removeResetMarker(kind, ms); };
    a.removeSelected = [state] { state->removeSelectedResetMarker(); };
    a.toggleMute = [state] { runInBackground(state->toggleMute(), "Muting"); };
    a.volumeChanged = [state](double value) { runInBackground(state->setVolume(value), "Setting the volume"); };
    // The current mode is read at the press, so one action both enters and leaves full screen.
    a.fullScreenSwitch = [state] { runInBackground(state->setSystemFullScreen(!state->systemFullScreen()), "Switching full screen"); };
    a.rotate = [state] { state->rotateCurrentClip(); };

    tray_->onClose = [state](const QString& id) {
        if (StudioState* studio = state->held().studio) studio->resetOverlay(id);
    };
    tray_->onSelect = [state](const QString& id) {
        if (StudioState* studio = state->held().studio) studio->selectOverlay(id);
    };
    tray_->onDropToTray = [state](const QString& id) {
        if (StudioState* studio = state->held().studio) studio->setOverlaySurface(id);
    };
}

void VideoWorkspace::rebuildScreen() {
    VideoWorkspaceState& state = *state_;
    if (!state.isMounted()) return;
    state.showWhatsNewIfDue();
    state.noteTelemetryStatus();
    // Runs before updateControls further down, which hands the selected marker to the controls.
    state.validateSelectedResetMarker();
    const StudioState* studio = state.held().studio;
    const ProjectState* project = state.held().project;
    const TelemetryState* telemetry = state.held().telemetry;
    const UpdateState* updates = state.held().updates;

    // The project, telemetry, studio and updates can each be missing; the header then gets empty
    // or false values for that part.
    WorkspaceHeaderInputs header;
    header.projectName = project ? project->projectName() : QString();
    if (telemetry) {
        header.telemetry = WorkspaceTelemetryStatus::of(*telemetry);
        header.telemetryReady = telemetry->status() == TelemetryLoadStatus::ready;
        header.repairing = telemetry->isRepairing();
        header.activeHasRepaired = telemetry->activeDataset() && telemetry->activeDataset()->hasRepairedSeries();
    }
    header.hasVideo = studio && studio->videoPath().has_value();
    header.rightPanel = studio ? studio->rightPanel() : std::nullopt;
    const std::optional<UpdateStatusSnapshot> status = updates ? updates->snapshot() : std::nullopt;
    header.updateAvailable = status && status->updateAvailable;
    header_->setInputs(header);
    saveBar_->setLibrary(state.held().library);

    // Visibility of tray and teleprompter must be settled before the relayout at the end, which
    // reserves room for them by isHidden. The tray shows only when it has overlays, and neither
    // shows in full screen.
    const OverlayTrayContent content = state.trayContent();
    const bool trayShown = !content.overlays.empty();
    tray_->setContent(content);
    tray_->setVisible(trayShown && !state.systemFullScreen());
    RecordingController* recording = state.held().recording;
    teleprompter_->setController(recording);
    // The countdown gets its controller before wantsToShow is asked below.
    countdown_->setController(recording);
    teleprompter_->setVisible(recording && recording->showsTeleprompter() && !state.systemFullScreen());
    countdown_->setVisible(countdown_->wantsToShow());
    header_->setVisible(!state.systemFullScreen());
    canvasBar_->rebuild();
    updateControls();
    // updateControls lays out only when the controls' height changed, so this call covers
    // everything else that moved: header, save bar, tray, teleprompter or canvas shape.
    relayout();
}

// Gathers all inputs of the controls bar afresh. It runs on each rebuild and on each change of
// playbackView, so it should stay cheap.
void VideoWorkspace::updateControls() {
    VideoWorkspaceState& state = *state_;
    const StudioState* studio = state.held().studio;
    PlaybackControlsInputs in;
    in.hasVideo = studio && studio->videoPath().has_value();
    in.preparing = state.mediaLoading();
    in.playing = state.playerPlaying();
    in.fullScreen = state.systemFullScreen();
    // In full screen the position comes from the state's timeline, otherwise from the playbackView
    // value whose change calls this method.
    const double viewMs = state.systemFullScreen() ? state.timelineMs() : state.playbackView.value().timelineMs;
    in.positionMs = int64_t(std::llround(state.displayedTimeMs(viewMs)));
    in.lengthMs = state.playbackLengthMs();
    in.volume = state.volume();
    if (studio) {
        const AviationOverlaySettings& settings = studio->overlaySettings();
        in.tripPointsMs = settings.tripGauge.tripResetPointsMs;
        in.odoPointsMs = settings.endurance.odoResetPointsMs;
        in.rtPointsMs = settings.endurance.rtResetPointsMs;
        // The flags add up over the enabled overlays: one overlay whose rules ask for a marker
        // kind is enough to show it.
        for (const OverlayKind* kind : overlayKinds()) {
            if (!studio->isOverlayEnabled(kind->definition.id)) continue;
            in.showTrip = in.showTrip || kind->rules.showsTripResetMarkers;
            // ODO and RT follow the same rule and are set together, which is why markersEditable
            // needs to test only showOdo.
            in.showOdo = in.showRt = in.showOdo || kind->rules.showsOdometerResetMarkers;
        }
        in.markersEditable = in.showTrip || in.showOdo;
    }
    in.selectedMarker = state.selectedResetMarker();
    controls_->setInputs(in);
    // Markers and their hint change the bar's height.
    if (controls_->sizeHint().height() != controls_->height()) relayout();
}

// Places everything from top to bottom; the stage gets what is left. With a window of 1200 x 800,
// a header of 60, controls of 100 and neither save bar, tray nor teleprompter, y becomes 72, the
// stage ends at 700 and measures 1200 x 628.
void VideoWorkspace::relayout() {
    const int w = width(), h = height();
    const bool full = state_->systemFullScreen();
    // The width comes first because it can change the number of rows, and with it the size hint
    // read next.
    controls_->fitToWidth(w);
    const int controlsHeight = controls_->sizeHint().height();
    int y = 0;
    if (!full) {
        const int headerHeight = header_->heightForWidth(w);
        header_->setGeometry(0, 0, w, headerHeight);
        y = headerHeight + 12;
    }
    // A failed save is never hidden, not even in full screen.
    if (!saveBar_->isHidden()) {
        const int barHeight = saveBar_->heightForWidth(w);
        saveBar_->setGeometry(0, y, w, barHeight);
        saveBar_->raise();
        y += barHeight + 8;
    }
    const int trayHeight = tray_->isHidden() ? 0 : OverlayTray::bandHeight;
    // In a window too low for all the bars the stage shrinks to zero height rather than a negative
    // one; laidOut_ then turns false and drops find no point.
    const int stageBottom = std::max(y, h - controlsHeight - trayHeight);
    int stageWidth = w;
    // The teleprompter takes a column at the right with a gap of 16. It has the stage's height, so
    // the controls below keep the full width.
    if (!teleprompter_->isHidden()) {
        stageWidth = std::max(0, w - 16 - RecordingTeleprompterPanel::panelWidth);
        teleprompter_->setGeometry(stageWidth + 16, y, RecordingTeleprompterPanel::panelWidth, stageBottom - y);
    }
    stageSpace_ = QRect(0, y, stageWidth, stageBottom - y);
    controls_->setGeometry(0, stageBottom, w, controlsHeight);
    if (trayHeight) tray_->setGeometry(0, stageBottom + controlsHeight, w, trayHeight);
    countdown_->setGeometry(stageSpace_);
    double aspect = 16.0 / 9.0;
    if (const ProjectState* project = state_->held().project) {
        const ProjectCanvas canvas = project->effectiveCanvas();
        aspect = StageGeometry::canvasAspect(canvas.aspectWidth, canvas.aspectHeight);
    }
    // The geometry counts from the stage space's own corner, not the workspace's. Code that uses
    // it must add or subtract stageSpace_.topLeft(), as the drop area below and dropPointAt do.
    geometry_ = StageGeometry::fit(stageSpace_.size(), aspect);
    laidOut_ = stageSpace_.width() > 0 && stageSpace_.height() > 0;
    const QRect frame = frameRect().toAlignedRect();
    // Hidden surfaces get the frame too, so the one shown next is already in place.
    for (QWidget* child : {static_cast<QWidget*>(view_), static_cast<QWidget*>(textureView_), static_cast<QWidget*>(message_)})
        child->setGeometry(frame);
    // The layers measure their frame from the drop area's corner, 32 px in, as the geometry does.
    layerHost_->setGeometry(geometry_.dropArea.translated(stageSpace_.topLeft()).toAlignedRect());
    // The layers must lie above the three surfaces, and the countdown above the layers.
    stackOnTop({layerHost_, countdown_});
    layers_->setFrameSize(geometry_.frameSize);
    layers_->setStageRect(QRect(QPoint(0, 0), layerHost_->size()));
    // The workspace draws only the empty stage behind its children, which move and repaint on their
    // own: a relayout that changes nothing (every new time while playing) repaints nothing.
    const QRect drawn = frameRect().toAlignedRect().united(stageSpace_);
    if (drawn != laidOutArea_) update();
    laidOutArea_ = drawn;
}

std::optional<QPointF> VideoWorkspace::dropPointAt(QPointF point) const {
    // Without a usable layout there is no point to give. Otherwise the position is shifted into
    // stage coordinates: with the stage space starting at 0, 72, a drop at 300, 272 is looked up
    // as 300, 200.
    if (!laidOut_) return std::nullopt;
    return geometry_.dropPoint(point - QPointF(stageSpace_.topLeft()));
}

void VideoWorkspace::mousePressEvent(QMouseEvent* event) {
    // A press in the stage's space outside the drop area closes the crop editor.
    const QPointF local = event->position() - QPointF(stageSpace_.topLeft());
    // The first test is in workspace coordinates, the second in stage coordinates, hence the two
    // forms of the position.
    if (stageSpace_.contains(event->position().toPoint()) && !geometry_.dropArea.contains(local)) state_->closeCropEditor();
    QWidget::mousePressEvent(event);
}

void VideoWorkspace::mouseReleaseEvent(QMouseEvent* event) {
    // The stage's layers lie over the stage message; a click none of them takes reaches the message,
    // so the empty card opens the picker.
    if (message_->isVisible() && message_->geometry().contains(event->position().toPoint())) {
        // The copy carries the position in the message's coordinates. sendEvent returns only after
        // delivery, so a local event is enough, and the message's handler doesn't ignore it, so it
        // doesn't travel back up to this method.
        QMouseEvent forwarded(event->type(), message_->mapFrom(this, event->position()), event->globalPosition(),
                              event->button(), event->buttons(), event->modifiers());
        QCoreApplication::sendEvent(message_, &forwarded);
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

namespace {

// Presence of the format decides: an empty payload still gives an id, though an empty one.
std::optional<QString> trayOverlayIdOf(const QMimeData& mime) {
    if (mime.hasFormat(trayOverlayMimeType())) return QString::fromUtf8(mime.data(trayOverlayMimeType()));
    return std::nullopt;
}

}  // namespace

void VideoWorkspace::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    // URLs are tested first because a file drag can carry text as well, and text alone would be
    // taken for an overlay id. In full screen a file drag is left unaccepted.
    if (mime->hasUrls()) {
        if (state_->systemFullScreen()) return;
        event->acceptProposedAction();
        state_->setFileDragHover(true);
        return;
    }
    if (trayOverlayIdOf(*mime) || OverlayTimelineDragPayload::readFrom(*mime) || mime->hasText()) {
        event->acceptProposedAction();
        // Shows the drop preview at the entry point already, without waiting for the first move.
        dragMoveEvent(event);
    }
}

void VideoWorkspace::dragMoveEvent(QDragMoveEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime->hasUrls()) {
        event->acceptProposedAction();
        return;
    }
    // Accepted even where no drop point exists, so the drag stays alive while it crosses the bars;
    // only the preview is cleared there.
    event->acceptProposedAction();
    const std::optional<QPointF> point = dropPointAt(event->position());
    std::optional<QString> id = trayOverlayIdOf(*mime);
    std::optional<QSizeF> size;
    // The id is sought in the tray's format first, then in the timeline payload, then in plain
    // text. Only a payload with text supplies a size; for the others size stays empty.
    if (!id) {
        if (const std::optional<OverlayTimelineDragPayload> payload = OverlayTimelineDragPayload::readFrom(*mime)) {
            id = payload->overlayId;
            // A title's ghost is the box the drop will give it.
            if (payload->text) size = state_->overlayDropSize(*payload);
        } else if (mime->hasText()) {
            id = mime->text();
        }
    }
    if (!point || !id) {
        state_->clearOverlayDropPreview();
        return;
    }
    state_->updateOverlayDropPreview(*id, *point, size);
}

// The event doesn't say what was dragged, so both the file hover and the overlay preview are
// cleared.
void VideoWorkspace::dragLeaveEvent(QDragLeaveEvent*) {
    state_->setFileDragHover(false);
    state_->clearOverlayDropPreview();
}

void VideoWorkspace::dropEvent(QDropEvent* event) {
    const QMimeData* mime = event->mimeData();
    if (mime->hasUrls()) {
        // Qt sends no leave event after a drop, so the hover is cleared here, and before the
        // full-screen return so that it can't stick.
        state_->setFileDragHover(false);
        if (state_->systemFullScreen()) return;
        QStringList paths;
        // Web links are left out. If no local file remains, the empty list is still passed on.
        for (const QUrl& url : mime->urls())
            if (url.isLocalFile()) paths << url.toLocalFile();
        event->acceptProposedAction();
        runInBackground(state_->handleDroppedFiles(paths), "Importing dropped files");
        return;
    }
    const std::optional<QPointF> point = dropPointAt(event->position());
    // Overlays dropped outside the drop area change nothing.
    if (!point) return;
    event->acceptProposedAction();
    // A timeline payload goes to the state whole, as it holds more than the id; tray and
    // plain-text drags bring only an id.
    if (const std::optional<OverlayTimelineDragPayload> payload = OverlayTimelineDragPayload::readFrom(*mime)) {
        state_->dropOverlayOnPreview(*payload, *point);
        return;
    }
    std::optional<QString> id = trayOverlayIdOf(*mime);
    if (!id && mime->hasText()) id = mime->text();
    if (id) state_->dropTrayOverlayOnPreview(*id, *point);
}

// state_ is a child object that QWidget's destructor deletes later. Disposing it here happens
// while the child widgets that refer to it still exist.
VideoWorkspace::~VideoWorkspace() { state_->dispose(); }

void VideoWorkspace::resizeEvent(QResizeEvent*) { relayout(); }

// Merges bursts of changes: ten signals in one turn of the event loop give one rebuild. The
// repaint request and the check for a studio video come before the early return, so they run for
// each signal.
void VideoWorkspace::onStateChanged() {
    update();
    openStudioVideoWhenEmpty();
    if (rebuildScheduled_) return;
    rebuildScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the rebuild, so a change raised during it queues another pass instead of
        // being lost. Having this as the timer's context keeps it from firing after the workspace
        // is gone.
        rebuildScheduled_ = false;
        rebuildScreen();
        rebuildStage();
    });
}

// The three texture kinds share one widget, so moving between them within a project keeps the held
// frame. Kinds not named here show the message.
QWidget* VideoWorkspace::surfaceWidget() const {
    switch (surface_.kind) {
    case StageSurfaceKind::composition:
    case StageSurfaceKind::heldNative:
    case StageSurfaceKind::native:
        return textureView_;
    case StageSurfaceKind::player:
        return view_;
    default:
        return message_;
    }
}

// One surface at a time: switching surfaces swaps the child widget that shows it.
void VideoWorkspace::rebuildStage() {
    if (!state_->isMounted()) return;
    surface_ = state_->buildPreviewSurface();
    QWidget* shown = surfaceWidget();
    // The texture view keeps its last frame while the next texture opens, but never past another
    // surface or into another project (whose dialogs would show over the previous picture).
    const ProjectState* project = state_->held().project;
    const QString projectId = project ? project->projectId() : QString();
    // Compared with the previous project before stageProjectId_ is updated, and done before
    // setTextureId, so only the old picture is dropped.
    if (shown != textureView_ || projectId != stageProjectId_) textureView_->dropHeldFrame();
    stageProjectId_ = projectId;
    if (shown == textureView_) textureView_->setTextureId(surface_.textureId);
    else if (shown == message_) message_->setSurface(surface_);
    const QRect frame = frameRect().toAlignedRect();
    for (QWidget* child : {static_cast<QWidget*>(view_), static_cast<QWidget*>(textureView_), static_cast<QWidget*>(message_)}) {
        child->setGeometry(frame);
        // Leaves exactly one of the three surfaces showing.
        child->setVisible(child == shown);
    }
    layers_->rebuild();
}

// The studio's loaded video plays on its own while the timeline has no clips.
void VideoWorkspace::openStudioVideoWhenEmpty() {
    // A flag of its own, apart from rebuildScheduled_, lets this check be queued once per turn
    // whether or not a rebuild is waiting.
    if (openScheduled_) return;
    openScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        openScheduled_ = false;
        const ProjectState* project = state_->held().project;
        const StudioState* studio = state_->held().studio;
        // The conditions are tested when the timer fires, so they reflect the state at that time
        // and not at the signal.
        if (!studio || state_->mediaLoading() || !state_->isMounted()) return;
        if (project && !project->timeline().videoClips.empty()) return;
        // Equal paths do nothing, which keeps repeated changes from opening the same video again.
        // A studio without a video differs from an open file, so the empty path is passed on as
        // well.
        if (studio->videoPath() != state_->currentFilePath()) state_->openStudioVideoPath(studio->videoPath());
    });
}

void VideoWorkspace::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Only the background is drawn here; the surfaces, layers and bars are children that paint
    // themselves on top.
    painter.fillRect(rect(), kThemeBackground);
}

}  // namespace kestrovan
