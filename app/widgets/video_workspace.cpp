/*
 * Draws the player's current frame, or the poster of a pending clip switch, fitted or cropped onto
 * the stage, and hosts that view in a workspace widget that also holds the state object. Both
 * widgets listen to the state's changed signal: the view reloads its poster and repaints, and the
 * workspace schedules a check whether to open the studio's own video. The cache key of the frame
 * left on screen by a switch links the view's state handler to its painting, which refuses that
 * frame until a different one arrives.
 */
#include "app/widgets/video_workspace.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/models/clip_framing.h"
#include "app/util/design_font.h"

#include <QPainter>
#include <QTimer>
#include <QTransform>

#include <algorithm>

namespace kestrovan {
namespace {
const QColor emptyStage(0x07, 0x0B, 0x14);
}  // namespace

// ---- Video view

PreviewVideoView::PreviewVideoView(VideoWorkspaceState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("preview-video-view"));
    // Qt no longer clears the background for an opaque widget, so paintEvent must fill the whole
    // rectangle before it draws or returns.
    setAttribute(Qt::WA_OpaquePaintEvent);
    connect(&state_, &VideoWorkspaceState::changed, this, &PreviewVideoView::onStateChanged);
    if (PreviewPlayer* player = state_.player()) connect(player, &PreviewPlayer::frameReady, this, qOverload<>(&QWidget::update));
}

QRectF PreviewVideoView::containRect(QSizeF stage, double aspect) {
    // Written as a negated comparison so that a NaN aspect also falls back to the whole stage.
    if (!(aspect > 0) || stage.isEmpty()) return QRectF(QPointF(0, 0), stage);
    // Full width is tried first. With aspect 2 a 1600 × 400 stage would need a height of 800, so
    // the height becomes 400, the width 800, and the picture starts at x = 400.
    double w = stage.width(), h = w / aspect;
    if (h > stage.height()) {
        h = stage.height();
        w = h * aspect;
    }
    return QRectF((stage.width() - w) / 2, (stage.height() - h) / 2, w, h);
}

QRectF PreviewVideoView::cropLayoutRect(QSizeF stage, double aspect, const FractionRect& crop) {
    if (!(aspect > 0) || !(crop.width > 0) || !(crop.height > 0)) return QRectF(QPointF(0, 0), stage);
    // The picture is treated as aspect wide and 1 high, so the scale is its height in stage
    // pixels; the larger ratio makes the crop cover both sides. For an 800 × 400 stage, aspect 2
    // and a crop of left 0.25, top 0, width 0.5, height 1 the scale is max(800, 400) = 800. The
    // picture is then 1600 × 800 at (-400, -200), with the 400 pixels of excess height split
    // evenly.
    const double scale = std::max(stage.width() / (crop.width * aspect), stage.height() / crop.height);
    const double pictureWidth = aspect * scale;
    const double pictureHeight = scale;
    const double excessWidth = std::max(0.0, crop.width * pictureWidth - stage.width());
    const double excessHeight = std::max(0.0, crop.height * pictureHeight - stage.height());
    return QRectF(-crop.left * pictureWidth - excessWidth / 2, -crop.top * pictureHeight - excessHeight / 2, pictureWidth,
                  pictureHeight);
}

double PreviewVideoView::pictureAspect(QSizeF stage) const {
    const StudioState* studio = state_.held().studio;
    if (studio && studio->displayVideoWidth() > 0 && studio->displayVideoHeight() > 0)
        return double(studio->displayVideoWidth()) / double(studio->displayVideoHeight());
    // Without known video dimensions the stage's own aspect is used, so a contained picture fills
    // it; 16:9 only stands in for a stage without height.
    return stage.height() > 0 ? stage.width() / stage.height() : 16.0 / 9.0;
}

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
    // Only the step into a pending switch records the key. Further changes during the same switch
    // must not replace it, since the player may already show a frame of the new clip by then. A
    // key of 0 means that no frame is refused.
    if (pending.pending && !switchWasPending_) {
        // The frame on screen now belongs to the clip being left; it must never show turned.
        PreviewPlayer* player = state_.player();
        staleFrameKey_ = player && !player->frame().isNull() ? player->frame().cacheKey() : 0;
    }
    switchWasPending_ = pending.pending;
    const QString wanted = pending.posterPath.value_or(QString());
    // The poster is decoded here, on the calling thread, so it is read only when the path changes.
    // An unreadable file leaves a null image, and the painter then shows plain black.
    if (wanted != posterPath_) {
        posterPath_ = wanted;
        poster_ = wanted.isEmpty() ? QImage() : QImage(wanted);
    }
    update();
}

void PreviewVideoView::paintEvent(QPaintEvent*) {
    ++paints_;
    QPainter painter(this);
    painter.fillRect(rect(), state_.currentFilePath() ? QColor(Qt::black) : emptyStage);
    painter.setRenderHint(QPainter::Antialiasing);
    if (state_.mediaLoading()) {
        painter.setPen(QColor(0xE2, 0xE8, 0xF0));
        painter.setFont(designFont(13, QFont::Medium));
        painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("Preparing video and telemetry preview..."));
        return;
    }
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QSizeF size = this->size();
    const VideoWorkspaceState::VisualSwitch& pending = state_.visualSwitch();
    // A pending switch brings its own rotation in degrees, so the poster is turned for the new
    // clip and not for the one being left: 270 gives 3 quarter turns.
    const int turns = pending.pending ? pending.userRotation / 90 : state_.stageQuarterTurns();
    // The picture as displayed (turned) is laid out on the stage; the decoded frame is then drawn
    // turned into that place.
    const QRectF picture = pictureRect(size);
    // An odd number of quarter turns swaps the sides before drawing. A picture shown as 300 × 400
    // is drawn as 400 × 300 around the origin, and the rotation about the picture's centre brings
    // it into place.
    const QSizeF drawn = turns % 2 ? picture.size().transposed() : picture.size();
    const QRectF target(-drawn.width() / 2, -drawn.height() / 2, drawn.width(), drawn.height());
    painter.setClipRect(rect());
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(picture.center());
    painter.rotate(90.0 * turns);

    if (pending.pending) {
        painter.fillRect(target, Qt::black);
        if (!poster_.isNull()) painter.drawImage(target, poster_);
        return;
    }
    PreviewPlayer* player = state_.player();
    if (!player) return;
    // The size is passed in device pixels and in the frame's own orientation, before the turn, to
    // match what drawImage fills.
    player->setRenderSize((drawn * devicePixelRatioF()).toSize());
    const QImage frame = player->frame();
    // The frame of the clip just left is still the player's frame until a new one is decoded; the
    // black fill stays in its place. The first frame with another key ends the refusal.
    if (frame.isNull() || (staleFrameKey_ != 0 && frame.cacheKey() == staleFrameKey_)) return;
    staleFrameKey_ = 0;
    painter.drawImage(target, frame);
    ++framePaints_;
}

// ---- Workspace

VideoWorkspace::VideoWorkspace(const QString& key, VideoWorkspaceState::Services services,
                               std::function<VideoWorkspaceState::Dependencies()> dependencies, QWidget* parent)
    : QWidget(parent),
      key_(key),
      state_(new VideoWorkspaceState(std::move(services), std::move(dependencies), this)),
      view_(new PreviewVideoView(*state_, this)) {
    setObjectName(QStringLiteral("VideoWorkspace"));
    state_->setMessageHost(this);
    connect(state_, &VideoWorkspaceState::changed, this, &VideoWorkspace::onStateChanged);
    // Called once by hand so that a video already loaded in the studio is considered without
    // waiting for the first change.
    onStateChanged();
}

// The state is disposed of while the view and the other children still exist; the base class
// destructor deletes them afterwards.
VideoWorkspace::~VideoWorkspace() { state_->dispose(); }

void VideoWorkspace::resizeEvent(QResizeEvent*) { view_->setGeometry(rect()); }

void VideoWorkspace::onStateChanged() {
    update();
    openStudioVideoWhenEmpty();
}

// The studio's loaded video plays on its own while the timeline has no clips.
void VideoWorkspace::openStudioVideoWhenEmpty() {
    // A burst of changes leads to a single check, run once control is back in the event loop.
    if (openScheduled_) return;
    openScheduled_ = true;
    QTimer::singleShot(0, this, [this] {
        // Cleared before the check, so a change raised by the opening itself can schedule another
        // one. That later check finds the path already current and does nothing.
        openScheduled_ = false;
        const ProjectState* project = state_->held().project;
        const StudioState* studio = state_->held().studio;
        if (!studio || state_->mediaLoading() || !state_->isMounted()) return;
        if (project && !project->timeline().videoClips.empty()) return;
        if (studio->videoPath() != state_->currentFilePath()) state_->openStudioVideoPath(studio->videoPath());
    });
}

void VideoWorkspace::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), emptyStage);
}

}  // namespace kestrovan
