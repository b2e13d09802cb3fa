/*
 * Checks when a timeline counts as using a given text design, through a table of small timelines
 * with the expected answer for each. A clip that carries a media id is judged by that id alone; a
 * clip without one is judged by its animation and style together, whatever its words say. The
 * helpers fill in only a few fields and leave the rest at their defaults.
 */
#include "app/timeline/text_design_usage.h"
#include "app/timeline/timeline_model.h"

#include <gtest/gtest.h>

using namespace kestrovan;

namespace {

TextOverlayData designWithAnimation() {
    TextOverlayData design;
    TextAiAnim anim;
    anim.inPhase.durationMs = 900;
    // Copies of the design share this one animation object, so the variants below differ only in
    // what is changed after copying.
    design.aiAnim = std::make_shared<const TextAiAnim>(anim);
    design.style.fontSizeFrac = 0.12;
    return design;
}

OverlayClip textClip(std::optional<TextOverlayData> text) {
    OverlayClip clip;
    clip.clipId = "c";
    clip.overlayId = "textOverlay";
    clip.text = std::move(text);
    return clip;
}

Timeline timelineOf(std::vector<OverlayClip> clips) {
    Timeline timeline;
    timeline.overlayClips = std::move(clips);
    return timeline;
}

TEST(TimelineUsesTextDesign, MatchesByMediaIdOrByAnimationAndStyle) {
    const TextOverlayData design = designWithAnimation();
    // Has neither animation nor style set, so a match can come from the media id alone.
    TextOverlayData fromMedia;
    fromMedia.sourceAiMediaId = "media-1";
    TextOverlayData otherMedia = design;  // same look, but it came from another design
    otherMedia.sourceAiMediaId = "media-2";
    TextOverlayData sameLook = design;
    sameLook.content = "Other words";
    TextOverlayData otherStyle = design;
    otherStyle.style.italic = true;
    TextOverlayData plain;  // no AI animation at all
    TextOverlayData editedFromMedia = otherStyle;  // placed from the design, restyled afterwards
    editedFromMedia.sourceAiMediaId = "media-1";

    struct Case {
        const char* what;
        std::vector<OverlayClip> clips;
        TextOverlayData design;
        bool uses;
    };
    const std::vector<Case> cases = {
        {"empty timeline", {}, design, false},
        {"clip without text", {textClip(std::nullopt)}, design, false},
        {"text from the media id", {textClip(fromMedia)}, plain, true},
        {"text from the media id with its style edited", {textClip(editedFromMedia)}, design, true},
        {"text from another media id with the same look", {textClip(otherMedia)}, design, false},
        {"same animation and style without media id", {textClip(sameLook)}, design, true},
        {"same animation, other style", {textClip(otherStyle)}, design, false},
        {"design without animation matches no look", {textClip(plain)}, plain, false},
        {"one matching clip among others", {textClip(std::nullopt), textClip(otherStyle), textClip(fromMedia)}, design, true},
    };
    // The label is printed on a mismatch, since the loop would otherwise not show which row
    // failed.
    for (const Case& c : cases) EXPECT_EQ(timelineUsesTextDesign(timelineOf(c.clips), c.design, "media-1"), c.uses) << c.what;
}

}  // namespace
