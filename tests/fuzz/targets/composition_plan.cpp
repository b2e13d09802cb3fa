// Composition plans as the host receives them: the "planJson" text of a channel call, and the plan
// records read from a parsed document.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/timeline_builders.h"

#include "app/composition/composition_plan_builder.h"
#include "app/models/project_assets.h"
#include "app/timeline/timeline_resolver.h"
#include "app/util/bounded_json.h"
#include "app/util/parse_failure.h"
#include "app/composition/composition_plan.h"
#include "host/composition/composition_preview_bridge.h"

#include <QVariantMap>

#include <nlohmann/json.hpp>

namespace kestrovan::fuzz {
namespace {

constexpr const char* kPlanTarget = "composition_plan";

// Sends one input down two routes: as the text in a channel call, and as a document parsed first
// and then read into a plan. A plan that comes back is dropped, since only an escaping exception
// or a crash counts.
void runCompositionPlanTarget(const uint8_t* data, size_t size) {
    // Invalid UTF-8 becomes replacement characters here, while the second route gets the raw
    // bytes, so the two may see different text.
    const QString text = QString::fromUtf8(inputBytes(data, size));
    // Stands outside the try, so parsePlan has to answer bad text with an empty result; any
    // exception from it is a finding.
    if (const std::optional<CompositionPlan> plan = CompositionPreviewBridge::parsePlan(QVariantMap{{"planJson", text}}))
        (void)plan;
    try {
        // Only the two parse failures below are accepted. Another error of the JSON library, such
        // as a type error from reading a member, escapes and is reported.
        const nlohmann::ordered_json document = parseBoundedJson(inputText(data, size));
        if (const std::optional<CompositionPlan> plan = CompositionPlan::fromJson(document)) (void)plan;
    } catch (const ParseFailureMarker&) {
    } catch (const nlohmann::json::parse_error&) {
    }
}

// Gives one plan produced by the real builder and one small hand-written plan.
std::vector<QByteArray> compositionPlanSeeds() {
    Timeline timeline;
    QHash<QString, MediaAsset> assets;
    MediaAsset sphere = testkit::mediaAsset("sphere-media", 2880, 1440, 8000);
    sphere.filePath = QStringLiteral("/media/VID_20240101_120000_00_001.insv");
    // The optional part must hold a value before its members are set in the next lines.
    sphere.insta360 = Insta360AssetInfo{};
    sphere.insta360->kind = Insta360SourceKind::sphericalInsv;
    sphere.insta360->pairedLensPath = QStringLiteral("/media/VID_20240101_120000_10_001.insv");
    MediaAsset flat = testkit::mediaAsset("flat-media", 1920, 1080, 6000);
    flat.containerRotation = 90;
    // Keyed by asset id, the same strings that are passed to the clips below.
    assets.insert(sphere.assetId, sphere);
    assets.insert(flat.assetId, flat);
    VideoClip a = testkit::videoClip("A", 0, 500, 4500, 0, "sphere-media");
    Insta360ClipSettings settings;
    settings.keyframes = {testkit::reframeKeyframe(1500, 90, "linear"), testkit::reframeKeyframe(600, -30, "smooth", true)};
    a.insta360 = settings;
    VideoClip b = testkit::videoClip("B", 4000, 0, 3000, 1, "flat-media");
    b.framing.cropRect = FractionRect{0.1, 0.2, 0.5, 0.6};
    // The clips are copied in here, so the reframing of A and the crop of B have to be set before
    // this line.
    timeline.videoClips = {a, b};
    TimelineTransition cross;
    cross.transitionId = QStringLiteral("x");
    cross.kind = TimelineTransitionKind::crossDissolve;
    // The transition names its clips by the ids given above, so renaming a clip means changing it
    // here as well.
    cross.outgoingClipId = QStringLiteral("A");
    cross.incomingClipId = QStringLiteral("B");
    cross.durationMs = 1000;
    timeline.transitions = {cross};
    // Built and serialized by the app's own code, so the first seed keeps up with the plan format
    // without being edited by hand.
    const CompositionPlan written = buildCompositionPlan(assets, ProjectCanvas{}, TimelineResolver(timeline), 7,
                                                         authoredTransitionsForTimeline(timeline),
                                                         authoredEdgeFadesForTimeline(timeline));
    // In the second seed the layer refers to source "s1" and fills the whole segment, 0 to
    // 4000000, on both the timeline and the source.
    return {QByteArray::fromStdString(written.toJsonText()),
            QByteArray(R"({"revision": 1, "timelineStartUs": 0, "timelineEndUs": 4000000,
        "sources": [{"sourceId": "s1", "filePath": "/missing.mp4", "sourceKind": "flat", "frameRate": 30}],
        "segments": [{"startUs": 0, "endUs": 4000000, "videoLayers": [{"layerId": "s1#0", "sourceId": "s1",
            "timelineStartUs": 0, "timelineEndUs": 4000000, "sourceStartUs": 0, "sourceEndUs": 4000000}]}]})")};
}

// Registered with the json shape, so inputs also get deep nesting and swapped values in addition
// to plain byte changes.
KESTROVAN_REGISTER_FUZZ_TARGET(kPlanTarget, InputShape::json, runCompositionPlanTarget, compositionPlanSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
