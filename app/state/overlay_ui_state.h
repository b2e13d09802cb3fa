#pragma once

#include "app/timeline/timeline_clips.h"  // OverlaySurface

#include <QPointF>
#include <QSizeF>

#include <optional>

namespace kestrovan {

// The UI state of one overlay kind; offset and size are fractions of the video frame.
struct OverlayUiState {
    bool enabled = false;
    OverlaySurface surface = OverlaySurface::tray;
    QPointF offset;
    QSizeF size;

    struct Changes {
        std::optional<bool> enabled;
        std::optional<OverlaySurface> surface;
        std::optional<QPointF> offset;
        std::optional<QSizeF> size;
    };
    OverlayUiState copyWith(const Changes& c) const {
        return {c.enabled.value_or(enabled), c.surface.value_or(surface), c.offset.value_or(offset),
                c.size.value_or(size)};
    }

    bool operator==(const OverlayUiState&) const = default;
};

}  // namespace kestrovan
