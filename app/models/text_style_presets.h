#pragma once

#include "app/models/text_overlay_data.h"

#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

// A ready-made look the text inspector applies to a selected title.
struct TextStylePreset {
    QString id;
    QString label;
    TextOverlayStyle style;
    std::optional<TextOverlayAnimations> animations;  // left alone when absent
    bool operator==(const TextStylePreset&) const = default;
};

// The ten style presets in the order the inspector shows them.
const std::vector<TextStylePreset>& textStylePresets();

// The title with the preset's style (and its animations when it has them) and the preset's id;
// content and AI animation stay as they are.
TextOverlayData applyTextStylePreset(const TextOverlayData& data, const TextStylePreset& preset);

}  // namespace kestrovan
