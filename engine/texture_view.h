#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>

namespace kestrovan {

class TextureRegistry;

// Shows the newest frame of one registered texture, scaled to fit the widget with its aspect kept
// (black around it), and repaints whenever the registry announces a new frame of that texture. The
// frame is drawn from the texture's own pixels, never copied first. Until a new texture has a frame
// (one that is opening, 0 while the next opens, one just unregistered) the last frame shown stays, so
// a reopened preview never flashes black; dropHeldFrame lets it go where it belongs to another project.
class TextureView : public QWidget {
    Q_OBJECT
public:
    explicit TextureView(TextureRegistry* registry, QWidget* parent = nullptr);

    void setTextureId(int64_t textureId);
    int64_t textureId() const { return textureId_; }
    // Black from now until the texture's next frame.
    void dropHeldFrame();
    bool holdsFrame() const { return !held_.isNull(); }
    // Paints that drew a picture other than the one drawn before: the frames the view has shown.
    // A texture publishes each frame in pixels of its own that never change again, so a frame is
    // known by where its pixels lie (the previous one is held, so its memory cannot be reused).
    qint64 presentedFrames() const { return presentedFrames_; }

    // The rectangle the frame of `frameSize` takes in a widget of `viewSize`.
    static QRect fittedRect(const QSize& frameSize, const QSize& viewSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<TextureRegistry> registry_;
    int64_t textureId_ = 0;
    QImage held_;  // the last frame drawn, shared with the texture while it lives
    qint64 presentedFrames_ = 0;
};

}  // namespace kestrovan
