/*
 * Searches a timeline's overlay clips for a title made from a given text design and stops at the
 * first match.
 */
#include "app/timeline/text_design_usage.h"

#include "app/timeline/timeline_model.h"

namespace kestrovan {

bool timelineUsesTextDesign(const Timeline& timeline, const TextOverlayData& design, const QString& sourceAiMediaId) {
    for (const OverlayClip& clip : timeline.overlayClips) {
        if (!clip.text) continue;
        const TextOverlayData& text = *clip.text;
        // A title with a media id is judged by that id alone; equal animation and style do not
        // count for it.
        if (text.sourceAiMediaId) {
            if (*text.sourceAiMediaId == sourceAiMediaId) return true;
        } else if (design.aiAnim && textAiAnimEquals(text.aiAnim, design.aiAnim) && text.style == design.style) {
            return true;
        }
    }
    return false;
}

}  // namespace kestrovan
