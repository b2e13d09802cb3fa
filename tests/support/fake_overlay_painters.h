#pragma once

#include "app/export/composite_overlay_frame.h"
#include "app/export/overlay_painter_factory.h"

#include <QMutex>
#include <QStringList>

#include <functional>
#include <map>

namespace kestrovan::testkit {

// A painter factory whose painters run a drawing function chosen per overlay id and record what
// they were asked to paint. Safe to use from painting threads.
class FakeOverlayPainterFactory final : public OverlayPainterFactory {
public:
    using Draw = std::function<void(QPainter&, QSizeF, const OverlayPainterInputs&)>;

    void define(const QString& overlayId, Draw draw) { draws_[overlayId] = std::move(draw); }
    std::unique_ptr<OverlayPainter> createOverlayPainter(const OverlayPainterInputs& inputs) const override;

    struct Call {
        OverlayPainterInputs inputs;
        QSizeF size;
    };
    QList<Call> calls() const;

private:
    friend class FakePainter;
    void record(const OverlayPainterInputs& inputs, QSizeF size) const;

    std::map<QString, Draw> draws_;
    mutable QMutex mutex_;
    mutable QList<Call> calls_;
};

// One overlay's box in output pixels.
inline CompositeOverlayLayout overlayLayoutAt(const char* overlayId, double x, double y, double width, double height) {
    CompositeOverlayLayout layout;
    layout.overlayId = QString::fromLatin1(overlayId);
    layout.x = x;
    layout.y = y;
    layout.width = width;
    layout.height = height;
    return layout;
}

}  // namespace kestrovan::testkit
