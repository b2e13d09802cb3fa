#pragma once

#include "app/export/composite_overlay_frame.h"

#include <QMutex>
#include <QStringList>

#include <functional>
#include <map>

namespace kestrovan::testkit {

// Painters that run a drawing function chosen per overlay id and record what they were asked to
// paint, made by the maker function `maker()` hands to the export. Safe to use from painting threads.
class FakeOverlayPainters {
public:
    using Draw = std::function<void(QPainter&, QSizeF, const OverlayPainterRequest&)>;

    void define(const QString& overlayId, Draw draw) { draws_[overlayId] = std::move(draw); }
    // Whether a painter repaints over the one it replaces, from their two requests; unset, always.
    using RepaintRule = std::function<bool(const OverlayPainterRequest& now, const OverlayPainterRequest& before)>;
    void setRepaintRule(RepaintRule rule) { repaintRule_ = std::move(rule); }
    // The makers of the defined ids' painters, none for any other id; lives as long as this object.
    OverlayPainterMakers maker() const;

    struct Call {
        OverlayPainterRequest request;
        QSizeF size;
    };
    QList<Call> calls() const;

private:
    friend class FakePainter;
    void record(const OverlayPainterRequest& request, QSizeF size) const;

    std::map<QString, Draw> draws_;
    RepaintRule repaintRule_;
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
