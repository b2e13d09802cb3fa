#pragma once

#include <QString>

namespace kestrovan {

struct Timeline;
struct TextOverlayData;

// Whether the timeline still uses a saved AI text design: some text title came from that design's
// media id, or (for a design with an AI animation) a title without a media id carries the design's
// animation and style. Overlay clips without text do not count.
bool timelineUsesTextDesign(const Timeline& timeline, const TextOverlayData& design, const QString& sourceAiMediaId);

}  // namespace kestrovan
