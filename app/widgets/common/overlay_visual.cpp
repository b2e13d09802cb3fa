/*
 * Turns the description of an overlay into a widget that draws it, and feeds later descriptions to
 * that widget without rebuilding it. OverlayVisual::build chooses a map view, a text surface or a
 * painter surface and tags the result with a key. updateInPlace compares that key with the new
 * visual's and hands over the inputs only when they match; otherwise the caller has to build
 * again. Swatches take a separate path: they paint sample data at a fixed preview size and scale
 * it into the tile.
 */
#include "app/widgets/common/overlay_visual.h"

#include "app/map/map_overlay_view.h"
#include "app/overlays/aviation_gauge_painter_for.h"
#include "app/overlays/map_overlay_preview_painter.h"
#include "app/overlays/overlay_painter_factory.h"
#include "app/widgets/common/overlay_preview_samples.h"
#include "app/widgets/common/paint_surface.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <algorithm>

namespace kestrovan {

namespace {

// Stands in when there is no painter: callers still get a widget, but it takes up no room.
QWidget* emptyBox(QWidget* parent) {
    auto* box = new QWidget(parent);
    box->setFixedSize(0, 0);
    return box;
}

// The reference height is a separate parameter because the text surface passes one derived from
// its own height instead of the visual's.
OverlayPainterRequest requestFor(const OverlayVisual& v, std::optional<double> referenceHeight) {
    return {.overlayId = v.definition.id,
            .settings = v.settings,
            .snapshot = v.snapshot,
            .trackPoints = v.trackPoints,
            .altitudeProfile = v.altitudeProfile,
            .stopwatchData = v.stopwatchData,
            .stopwatchTimeMs = v.stopwatchTimeMs,
            .referenceHeight = referenceHeight,
            .textData = v.textData,
            .textTiming = v.textTiming,
            .mapBasemap = nullptr};
}

// A text view without a reference height sizes its text by the room it is given: twice the height
// it may take, 200 while unbounded.
class TextLayoutSurface : public PaintSurface {
public:
    // The base is initialised before visual_, so the visual is still whole when the first painter
    // is made from it. No size is known yet, so that painter uses the unbounded height.
    TextLayoutSurface(OverlayVisual visual, QWidget* parent)
        : PaintSurface(createOverlayPainter(requestFor(visual, textViewReferenceHeight(std::nullopt))), false, parent),
          visual_(std::move(visual)) {}

    void setVisual(OverlayVisual visual) {
        visual_ = std::move(visual);
        // Before the widget is shown or explicitly resized, height() is only Qt's default.
        // QWIDGETSIZE_MAX is passed instead and counts as unbounded.
        setPainter(painterForHeight(isVisible() || testAttribute(Qt::WA_Resized) ? height() : QWIDGETSIZE_MAX));
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        // The text size depends on the height, so a resize needs a new painter. It is set before
        // the base class handles the event.
        setPainter(painterForHeight(event->size().height()));
        PaintSurface::resizeEvent(event);
    }

private:
    std::unique_ptr<CanvasPainter> painterForHeight(int height) const {
        // A height of 120 lays out against 240, while a negative one or QWIDGETSIZE_MAX falls back
        // to 200.
        const std::optional<double> room =
            height >= QWIDGETSIZE_MAX || height < 0 ? std::nullopt : std::optional<double>(height);
        return createOverlayPainter(requestFor(visual_, textViewReferenceHeight(room)));
    }

    OverlayVisual visual_;
};

// What a built view was built as: a view of another kind is never updated in place.
constexpr char kBuiltAs[] = "kestrovanOverlayVisualKind";

enum class BuiltKind { map, gauge, textLayout, painter };

BuiltKind builtKindOf(const OverlayVisual& v) {
    const QString& id = v.definition.id;
    if (id == QLatin1String("map")) return BuiltKind::map;
    if (isAviationGaugeId(id)) return BuiltKind::gauge;
    // Only text without a reference height follows the widget's size. Giving it one later changes
    // the kind, and with it the key, so the view is rebuilt.
    if (id == QLatin1String("textOverlay") && !v.referenceHeight) return BuiltKind::textLayout;
    return BuiltKind::painter;
}

// Joins id, kind and compactness, such as "textOverlay|2|0" for self-sizing text and
// "textOverlay|3|0" once it has a reference height. A change in any part makes updateInPlace
// refuse the old view.
QString builtKey(const OverlayVisual& v) {
    return v.definition.id + QLatin1Char('|') + QString::number(int(builtKindOf(v))) + QLatin1Char('|') +
           QString::number(int(v.compact));
}

// The painter a surface of this visual draws with (none gives the empty box); the gauges and the
// painters of the factory, as `build` makes them.
std::unique_ptr<CanvasPainter> surfacePainterFor(const OverlayVisual& v) {
    if (builtKindOf(v) == BuiltKind::gauge)
        return aviationGaugePainterFor(v.compact, v.definition.id, v.settings, v.snapshot);
    return createOverlayPainter(requestFor(v, v.referenceHeight));
}

// The swatch's picture: the content painted at its preview size, scaled to fit (contain, centred).
class SwatchSurface : public QWidget {
public:
    // Painting divides by both sides of previewSize, so neither may be zero.
    SwatchSurface(std::unique_ptr<CanvasPainter> content, QSizeF previewSize, QColor accent, QMargins padding,
                  bool framed, QWidget* parent)
        : QWidget(parent), content_(std::move(content)), previewSize_(previewSize), accent_(accent),
          padding_(padding), framed_(framed) {
        setAttribute(Qt::WA_TranslucentBackground);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter canvas(this);
        canvas.setRenderHint(QPainter::Antialiasing);
        const QRectF whole(rect());
        QPainterPath clip;
        if (framed_) {
            clip.addRoundedRect(whole, 7, 7);
            QLinearGradient backdrop(whole.topLeft(), whole.bottomRight());
            QColor tint = accent_;
            tint.setAlphaF(0.16f);
            backdrop.setColorAt(0, tint);
            backdrop.setColorAt(1, QColor::fromRgba(0xFF020617));
            // The tint is mostly transparent, so an opaque fill goes under the gradient to keep
            // what lies behind the tile from showing through.
            canvas.fillPath(clip, QColor::fromRgba(0xFF020617));
            canvas.fillPath(clip, backdrop);
        } else {
            clip.addRect(whole);
        }
        // The saved state confines the clip, shift and scale to the content, so the border below
        // is drawn unclipped in widget coordinates.
        canvas.save();
        canvas.setClipPath(clip);
        const QRectF room = whole.marginsRemoved(QMarginsF(padding_));
        // Padding as large as the tile leaves no room, and then only the frame is drawn, as it is
        // without content.
        if (content_ && room.width() > 0 && room.height() > 0) {
            // The smaller ratio wins, so the whole picture fits. A 936 × 360 preview in a room of
            // 234 × 120 gets min(0.25, 0.33) = 0.25 and becomes 234 × 90, with 15 free above and
            // below.
            const double scale =
                std::min(room.width() / previewSize_.width(), room.height() / previewSize_.height());
            canvas.translate(room.center() - QPointF(previewSize_.width() * scale, previewSize_.height() * scale) / 2);
            canvas.scale(scale, scale);
            content_->paint(canvas, previewSize_);
        }
        canvas.restore();
        if (framed_) {
            QColor border = accent_;
            border.setAlphaF(0.22f);
            canvas.setPen(QPen(border, 1));
            canvas.drawPath(clip);
        }
    }

private:
    std::unique_ptr<CanvasPainter> content_;
    QSizeF previewSize_;
    QColor accent_;
    QMargins padding_;
    bool framed_;
};

MapOverlayViewInputs mapViewInputs(const OverlayVisual& visual) {
    // The values are matched by position, so their order must follow MapOverlayViewInputs.
    return {visual.trackPoints, visual.snapshot, visual.settings.mapSettings, visual.live, visual.projectId};
}

}  // namespace

QWidget* AviationGaugeVisual::build(QWidget* parent) const {
    // An id that is no gauge yields no painter and so the empty box. Neither result carries the
    // key, so OverlayVisual::updateInPlace turns both down.
    auto painter = aviationGaugePainterFor(compact, overlayId, settings, snapshot);
    if (!painter) return emptyBox(parent);
    return new PaintSurface(std::move(painter), true, parent);
}

QWidget* OverlayVisual::build(QWidget* parent) const {
    QWidget* built = nullptr;
    switch (builtKindOf(*this)) {
    case BuiltKind::map: built = new MapOverlayView(mapViewInputs(*this), parent); break;
    case BuiltKind::textLayout: built = new TextLayoutSurface(*this, parent); break;
    case BuiltKind::gauge:
    case BuiltKind::painter:
        if (auto painter = surfacePainterFor(*this))
            built = new PaintSurface(std::move(painter), builtKindOf(*this) == BuiltKind::gauge, parent);
        else
            built = emptyBox(parent);
        break;
    }
    // The empty box is tagged too, so a later update can recognise it and leave it in place.
    built->setProperty(kBuiltAs, builtKey(*this));
    return built;
}

bool OverlayVisual::updateInPlace(QWidget* built) const {
    // An untagged widget reads as an empty string, which never equals a key because keys contain
    // separators.
    if (!built || built->property(kBuiltAs).toString() != builtKey(*this)) return false;
    switch (builtKindOf(*this)) {
    case BuiltKind::map:
        if (auto* map = qobject_cast<MapOverlayView*>(built)) {
            map->setInputs(mapViewInputs(*this));
            return true;
        }
        return false;
    case BuiltKind::textLayout:
        // TextLayoutSurface declares no Q_OBJECT, so qobject_cast cannot tell it from its base and
        // dynamic_cast is used.
        if (auto* text = dynamic_cast<TextLayoutSurface*>(built)) {
            text->setVisual(*this);
            return true;
        }
        return false;
    case BuiltKind::gauge:
    case BuiltKind::painter: break;
    }
    auto painter = surfacePainterFor(*this);
    // The empty box is a plain QWidget and casts to null. If there is no painter either, nothing
    // needs to change and the update counts as done.
    auto* surface = qobject_cast<PaintSurface*>(built);
    // A painter where there was none (or the other way round) needs the other kind of view.
    if (!painter || !surface) return !painter && !surface;
    surface->setPainter(std::move(painter));
    return true;
}

OverlayVisual OverlayPreviewSwatch::contentVisual() const {
    // The adjusted stopwatch data is used both for drawing and for the preview size, so the shape
    // matches the design shown.
    const auto stopwatch = swatchStopwatchData(stopwatchData);
    OverlayVisual v;
    v.definition = definition;
    v.settings = AviationOverlaySettings::defaults();
    v.snapshot = sampleTelemetrySnapshot();
    v.trackPoints = sampleTrackPoints();
    v.altitudeProfile = sampleAltitudeProfile();
    v.stopwatchData = stopwatch;
    v.stopwatchTimeMs = kPreviewStopwatchTimeMs;
    // With a reference height set, the text is sized against the preview rather than against a
    // widget's height.
    if (definition.id == QLatin1String("textOverlay"))
        v.referenceHeight = swatchTextReferenceHeight(overlayPreviewSize(definition.id, stopwatch).height());
    return v;
}

QWidget* OverlayPreviewSwatch::build(QWidget* parent) const {
    const QColor accent = categoryAccentColor(definition.category);
    // The map has a preview painter of its own and a fixed square size, so a tile never creates a
    // live map view.
    if (definition.id == QLatin1String("map"))
        return new SwatchSurface(std::make_unique<MapOverlayPreviewPainter>(), QSizeF(360, 360), accent, padding,
                                 framed, parent);
    const OverlayVisual visual = contentVisual();
    // compact is false here, so the gauges come out of the factory exactly as the visual would draw them.
    return new SwatchSurface(createOverlayPainter(requestFor(visual, visual.referenceHeight)),
                             overlayPreviewSize(definition.id, visual.stopwatchData), accent, padding, framed, parent);
}

}  // namespace kestrovan
