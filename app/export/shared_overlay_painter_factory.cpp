/*
 * Lets the export draw with the painters of the widgets layer: the inputs are copied into that
 * layer's request, and the painter it returns is wrapped to fit the export's interface.
 */
#include "app/export/shared_overlay_painter_factory.h"

#include "app/widgets/overlay_painter_factory.h"

namespace kestrovan {
namespace {

// Owns the wrapped painter, which must not be null because paint() uses it unchecked; the factory
// below returns before wrapping a null one.
class CanvasOverlayPainter final : public OverlayPainter {
public:
    explicit CanvasOverlayPainter(std::unique_ptr<CanvasPainter> painter) : painter_(std::move(painter)) {}
    void paint(QPainter& canvas, QSizeF size) const override { painter_->paint(canvas, size); }

private:
    std::unique_ptr<CanvasPainter> painter_;
};

}  // namespace

std::unique_ptr<OverlayPainter> SharedOverlayPainterFactory::createOverlayPainter(const OverlayPainterInputs& inputs) const {
    OverlayPainterRequest request;
    request.overlayId = inputs.overlayId;
    request.settings = inputs.settings;
    request.snapshot = inputs.snapshot;
    request.trackPoints = inputs.trackPoints;
    request.altitudeProfile = inputs.altitudeProfile;
    request.stopwatchData = inputs.stopwatch;
    request.stopwatchTimeMs = inputs.stopwatchElapsedMs;
    request.referenceHeight = inputs.textReferenceHeight;
    request.textData = inputs.text;
    request.textTiming = inputs.textTiming;
    // Without a basemap the request's field keeps its default instead of receiving a MapBasemap
    // with no picture.
    if (inputs.mapBasemap) {
        MapBasemap basemap;
        basemap.image = *inputs.mapBasemap;
        request.mapBasemap = basemap;
    }
    // Qualified because the member of the same name hides the free function.
    std::unique_ptr<CanvasPainter> painter = kestrovan::createOverlayPainter(request);
    if (!painter) return nullptr;
    return std::make_unique<CanvasOverlayPainter>(std::move(painter));
}

}  // namespace kestrovan
