/*
 * Signals and setters here only ask for a repaint; paintEvent then fetches the current frame by
 * id, so several announcements between two paints cost one draw. held_ carries the last picture
 * from paint to paint, and a paint that gets no frame falls back to it.
 */
#include "engine/texture_view.h"

#include "engine/texture_registry.h"

#include <QPainter>

namespace kestrovan {

TextureView::TextureView(TextureRegistry* registry, QWidget* parent) : QWidget(parent), registry_(registry) {
    // Qt no longer clears the widget before a paint, so paintEvent has to cover every pixel
    // itself, which its black fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
    if (!registry) return;
    connect(registry, &TextureRegistry::frameAvailable, this, [this](qint64 id) {
        if (id != textureId_ || textureId_ == 0) return;
        update();
    });
    connect(registry, &TextureRegistry::textureUnregistered, this, [this](qint64 id) {
        if (id == textureId_) update();
    });
}

void TextureView::setTextureId(int64_t textureId) {
    if (textureId == textureId_) return;
    textureId_ = textureId;
    update();
}

QRect TextureView::fittedRect(const QSize& frameSize, const QSize& viewSize) {
    if (frameSize.isEmpty() || viewSize.isEmpty()) return {};
    // A 1920x1080 frame in an 800x800 view becomes 800x450 and is placed at (0, 175), with equal
    // bands above and below.
    const QSize fitted = frameSize.scaled(viewSize, Qt::KeepAspectRatio);
    return QRect(QPoint((viewSize.width() - fitted.width()) / 2, (viewSize.height() - fitted.height()) / 2), fitted);
}

void TextureView::dropHeldFrame() {
    if (held_.isNull()) return;
    held_ = QImage();
    update();
}

void TextureView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (registry_ && textureId_ != 0) {
        QImage frame = registry_->copyPixelBuffer(textureId_);
        if (!frame.isNull()) {
            if (held_.isNull() || frame.constBits() != held_.constBits()) ++presentedFrames_;
            held_ = std::move(frame);
        }
    }
    if (held_.isNull()) return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fittedRect(held_.size(), size()), held_);
}

}  // namespace kestrovan
