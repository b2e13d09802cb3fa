#pragma once

// The editor's centre column: for now the preview stage with the player's video view. The shell keeps
// this one widget (its key names it) across layouts and full screen.

#include "app/widgets/video_workspace_state.h"

#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QWidget>

namespace kestrovan {

struct FractionRect;
class PreviewStageLayers;
class TextureView;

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

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void onStateChanged();
    void openStudioVideoWhenEmpty();

    QString key_;
    VideoWorkspaceState* state_;
    PreviewVideoView* view_;
    TextureView* textureView_;
    PreviewStageMessage* message_;
    PreviewStageLayers* layers_;
    StageSurface surface_;
    bool openScheduled_ = false;
    bool rebuildScheduled_ = false;
};

}  // namespace kestrovan
