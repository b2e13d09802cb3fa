#pragma once

#include "app/util/enum_names.h"

#include <QPointF>
#include <QSizeF>

#include <array>
#include <optional>
#include <string_view>

namespace kestrovan {

// Where an overlay kind is shown: parked in the overlay tray or placed on the video.
enum class OverlaySurface { tray, video };

template <>
struct EnumNames<OverlaySurface> {
    static constexpr std::array<std::string_view, 2> names{"tray", "video"};
};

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
