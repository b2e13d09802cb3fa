#pragma once

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <cstdint>

namespace kestrovan {

class TextureRegistry;

// Shows the newest frame of one registered texture, scaled to fit the widget with its aspect kept
// (black around it), and repaints whenever the registry announces a new frame of that texture. The
// frame is drawn from the texture's own pixels, never copied first.
class TextureView : public QWidget {
    Q_OBJECT
public:
    explicit TextureView(TextureRegistry* registry, QWidget* parent = nullptr);

    // 0 (or any unregistered id) shows black.
    void setTextureId(int64_t textureId);
    int64_t textureId() const { return textureId_; }

    // The rectangle the frame of `frameSize` takes in a widget of `viewSize`.
    static QRect fittedRect(const QSize& frameSize, const QSize& viewSize);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<TextureRegistry> registry_;
    int64_t textureId_ = 0;
};

}  // namespace kestrovan
