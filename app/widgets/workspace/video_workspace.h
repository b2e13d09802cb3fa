#pragma once

// The editor's centre column: the header card, then the preview card with the stage (the player's
// picture fitted to the canvas), the playback controls and the overlay tray. In full screen the stage
// and the controls fill the column; the rest stays built. The shell keeps this one widget (its key
// names it) across layouts and full screen.

#include "app/widgets/stage/stage_geometry.h"
#include "app/widgets/workspace/video_workspace_state.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

namespace kestrovan {

struct FractionRect;
class CanvasShapeBar;
class PreviewStageLayers;
class TextureView;
class WorkspaceHeaderBar;
class PlaybackControlsBar;
class OverlayTray;
class RecordingTeleprompterPanel;
class RecordingCountdownOverlay;
class ProjectSaveBar;

// The player's picture on the stage: contain for fit framing, cover laid out on the clip's crop
// rectangle for crop framing, turned by the stage's quarter turns; while a clip switch is pending the
// new clip's poster covers it.
class PreviewVideoView : public QWidget {
    Q_OBJECT
public:
    explicit PreviewVideoView(VideoWorkspaceState& state, QWidget* parent = nullptr);

    // Where a picture of aspect `aspect` (width / height) lies in a stage of `stage` size.
    static QRectF containRect(QSizeF stage, double aspect);
    // The picture laid out so that `crop` (fractions of the picture) fills the stage.
    static QRectF cropLayoutRect(QSizeF stage, double aspect, const FractionRect& crop);
    // Where the picture as displayed (turned) lies on a stage of `stage` size.
    QRectF pictureRect(QSizeF stage) const;
    // True while the view covers the picture with the poster of a pending clip switch.
    bool showsPoster() const;
    int paints() const { return paints_; }
    // Paints that drew a decoded frame of the player.
    int framePaints() const { return framePaints_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    double pictureAspect(QSizeF stage) const;
    void onStateChanged();

    VideoWorkspaceState& state_;
    QString posterPath_;
    QImage poster_;
    qint64 staleFrameKey_ = 0;
    bool switchWasPending_ = false;
    int paints_ = 0;
    int framePaints_ = 0;
};

// The stage's texts on black: the loading spinner, the empty card (a click opens the video picker)
// and the 360 status panel.
class PreviewStageMessage : public QWidget {
    Q_OBJECT
public:
    explicit PreviewStageMessage(VideoWorkspaceState& state, QWidget* parent = nullptr);
    void setSurface(const StageSurface& surface);
    const StageSurface& surface() const { return surface_; }
    QString title() const;
    QString detail() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    VideoWorkspaceState& state_;
    StageSurface surface_;
};

class VideoWorkspace : public QWidget {
    Q_OBJECT
public:
    VideoWorkspace(const QString& key, VideoWorkspaceState::Services services,
                   std::function<VideoWorkspaceState::Dependencies()> dependencies, QWidget* parent = nullptr);
    ~VideoWorkspace() override;

    QString key() const { return key_; }
    VideoWorkspaceState& state() const { return *state_; }
    PreviewVideoView* videoView() const { return view_; }
    TextureView* textureView() const { return textureView_; }
    PreviewStageMessage* stageMessage() const { return message_; }
    // The overlay cards, the crop editor and the 360 gestures over the picture.
    PreviewStageLayers* stageLayers() const { return layers_; }
    // The surface shown now, and the widget that shows it.
    const StageSurface& surface() const { return surface_; }
    QWidget* surfaceWidget() const;
    // Builds the stage now (normally once after the state changed).
    void rebuildStage();
    // The screen around the stage: header, controls, tray, teleprompter (normally after a change).
    void rebuildScreen();

    WorkspaceHeaderBar* header() const { return header_; }
    ProjectSaveBar* saveBar() const { return saveBar_; }
    PlaybackControlsBar* controls() const { return controls_; }
    OverlayTray* tray() const { return tray_; }
    RecordingTeleprompterPanel* teleprompter() const { return teleprompter_; }
    RecordingCountdownOverlay* countdown() const { return countdown_; }
    // Where the stage's space lies in the workspace, and the frame fitted in it.
    QRect stageSpace() const { return stageSpace_; }
    // The frame in the workspace's coordinates.
    QRectF frameRect() const { return geometry_.frameRect().translated(stageSpace_.topLeft()); }
    // A workspace point as fractions of the frame (clamped); none before the stage is laid out.
    std::optional<QPointF> dropPointAt(QPointF workspacePoint) const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void onStateChanged();
    void openStudioVideoWhenEmpty();
    void relayout();
    void updateControls();
    void wireScreenActions();

    WorkspaceHeaderBar* header_ = nullptr;
    ProjectSaveBar* saveBar_ = nullptr;
    PlaybackControlsBar* controls_ = nullptr;
    CanvasShapeBar* canvasBar_ = nullptr;
    OverlayTray* tray_ = nullptr;
    RecordingTeleprompterPanel* teleprompter_ = nullptr;
    RecordingCountdownOverlay* countdown_ = nullptr;
    QRect stageSpace_;
    StageGeometry geometry_;
    bool laidOut_ = false;
    QRect laidOutArea_;

    QString key_;
    VideoWorkspaceState* state_;
    PreviewVideoView* view_;
    TextureView* textureView_;
    QString stageProjectId_;  // the project whose picture the stage last showed
    PreviewStageMessage* message_;
    QWidget* layerHost_;  // spans the drop area; the stage's overlay, crop and 360 layers live in it
    PreviewStageLayers* layers_;
    StageSurface surface_;
    bool openScheduled_ = false;
    bool rebuildScheduled_ = false;
};

}  // namespace kestrovan
