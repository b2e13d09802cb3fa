#pragma once

#include "app/export/overlay_painter_factory.h"

namespace kestrovan {

// The export's painters are the preview's own: every request goes to the one overlay painter
// factory, so exported frames show what the editor shows.
class SharedOverlayPainterFactory final : public OverlayPainterFactory {
public:
    std::unique_ptr<OverlayPainter> createOverlayPainter(const OverlayPainterInputs& inputs) const override;
};

}  // namespace kestrovan
