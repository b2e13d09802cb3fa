// Title documents as a project or a saved design carries them, and one small frame painted from them:
// a document that paints slowly is a finding like a crash.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"

#include "app/models/text_creation_presets.h"
#include "app/models/text_overlay_data.h"
#include "app/util/bounded_json.h"
#include "app/util/parse_failure.h"
#include "app/overlays/text_overlay_painter.h"

#include <QImage>
#include <QPainter>

#include <nlohmann/json.hpp>

namespace kestrovan::fuzz {
namespace {

constexpr const char* kTitleTarget = "text_title";

void runTextTitleTarget(const uint8_t* data, size_t size) {
    std::optional<TextOverlayData> title;
    try {
        title = TextOverlayData::fromJson(parseBoundedJson(inputText(data, size)));
    } catch (const ParseFailureMarker&) {
    } catch (const nlohmann::json::parse_error&) {
    }
    if (!title) return;
    // The moment in the clip comes from the input too, so entrances, holds and exits are all reached.
    const double clipMs = 4000;
    const double atMs = size == 0 ? 0 : (data[size - 1] / 255.0) * clipMs;
    QImage frame(160, 90, QImage::Format_ARGB32_Premultiplied);
    frame.fill(Qt::transparent);
    QPainter canvas(&frame);
    TextOverlayPainter(*title, TextClipTiming{atMs, clipMs}, 90).paint(canvas, QSizeF(frame.size()));
}

std::vector<QByteArray> textTitleSeeds() {
    std::vector<QByteArray> seeds;
    for (const TextCreationPreset& preset : textCreationPresets())
        seeds.push_back(QByteArray::fromStdString(preset.data.toJson().dump()));
    return seeds;
}

KESTROVAN_REGISTER_FUZZ_TARGET(kTitleTarget, InputShape::json, runTextTitleTarget, textTitleSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
