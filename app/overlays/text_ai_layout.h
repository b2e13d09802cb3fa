#pragma once

#include "app/models/text_ai_anim.h"
#include "app/models/text_clip_timing.h"
#include "app/models/text_overlay_data.h"
#include "app/models/text_overlay_fonts.h"

#include <QPainterPath>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace kestrovan {

class TextAiCompiledAnimation;
struct TextOverlayParagraph;

// The outlines of one code point as laid out alone, kept with the layout: a frame draws up to 120
// of them, far more than the paragraph caches hold. Its stroked outlines are kept for the last pen
// width asked, since a title's stroke rarely changes from frame to frame.
class AiGlyphOutline {
public:
    explicit AiGlyphOutline(std::shared_ptr<const TextOverlayParagraph> paragraph) : paragraph_(std::move(paragraph)) {}
    const TextOverlayParagraph& paragraph() const { return *paragraph_; }
    // The outlines with their laid-out box centred on the origin.
    const std::vector<QPainterPath>& centred() const { return centred_; }
    std::vector<QPainterPath> stroked(double width) const;
    void centre();

private:
    std::shared_ptr<const TextOverlayParagraph> paragraph_;
    std::vector<QPainterPath> centred_;
    mutable std::mutex strokeMutex_;
    mutable double strokeWidth_ = -1;
    mutable std::vector<QPainterPath> strokedOutlines_;
};

// One code point of an AI title, placed on the canvas. The video workspace maps clicks with these.
struct AiGlyphUnit {
    QString text;
    QPointF center;
    double width = 0;
    int lineIndex = 0;
    int wordIndex = 0;
    bool isSpace = false;
    int charIndex = 0;  // non-space units before this one
    int sourceOffset = 0;
    std::optional<double> pathT;
    std::shared_ptr<const AiGlyphOutline> outline;  // none for whitespace
};

struct AiPathSample {
    QPointF position;
    double angle = 0;  // radians
};

// A text path sampled into a polyline of canvas points.
struct AiPath {
    std::vector<QPointF> points;
    std::vector<double> cumulativeLengths;
    double length = 0;
    QRectF bounds;
    bool closed = false;

    // At a fraction of the length: clamped on an open path, wrapped on a closed one.
    AiPathSample sampleAt(double fraction) const;
};

struct AiTextLayout {
    std::vector<AiGlyphUnit> units;
    QRectF bounds;
    double blockWidth = 1;
    double blockHeight = 0;
    int lineCount = 1;
    int wordCount = 1;
    int charCount = 1;
    std::optional<AiPath> path;
    bool orientToPath = false;
    QPointF anchor{0.5, 0.5};
};

// A title's glyphs as they are measured and drawn: its font, weight step, italic, line height and
// letter spacing at `fontPx`, in its fill colour.
TextOverlayTextStyle aiGlyphTextStyle(const TextOverlayStyle& style, double fontPx);

// A Catmull-Rom curve through the layout's points (fractions of the canvas), 32 samples a segment;
// none for fewer than 3 points or a length of 0.001 or less.
std::optional<AiPath> buildAiPath(const TextAiLayout& layout, QSizeF canvas);

// The code points of a title that are laid out and animated: a frame draws only the first 120 units,
// and measuring each costs, so a longer text from a project file or the AI service stops here.
inline constexpr int kAiMaxLaidOutCodePoints = 1000;

// One unit per code point (the first kAiMaxLaidOutCodePoints), measured alone in the title's style, on
// centred lines, stacked word by word for the word swap, or along the layout's path when the text fits it.
AiTextLayout buildAiTextLayout(const QString& content, const TextOverlayStyle& style, QSizeF canvas,
                               const std::optional<TextAiLayout>& pathLayout, bool wordSwap, double fontPx);

// The in phase's preset turns the layout into one word at a time.
bool textAiWordSwap(const TextAiAnim& spec);

// The layout through the process-wide cache of the last 32 layouts (insertion order, hits do not
// refresh). Safe from any thread: export frames are painted on workers.
std::shared_ptr<const AiTextLayout> cachedAiTextLayout(const QString& content, const TextOverlayStyle& style,
                                                       QSizeF canvas, const std::optional<TextAiLayout>& pathLayout,
                                                       bool wordSwap, double fontPx);

// The layout a title is drawn with in its box: at its own font size, or, when its lines are wider
// than the box (a box the text outgrew, the whole frame at most), at the smaller size that fits
// them, so the text is never cut at both ends. A title along a path keeps its size.
struct FittedAiTextLayout {
    std::shared_ptr<const AiTextLayout> layout;
    double fontPx = 0;
};
FittedAiTextLayout fittedAiTextLayout(const QString& content, const TextOverlayStyle& style, QSizeF box,
                                      const std::optional<TextAiLayout>& pathLayout, bool wordSwap, double fontPx);

// The compiled animation of a specification object, compiled once while the object lives.
std::shared_ptr<const TextAiCompiledAnimation> compiledAiAnimation(const std::shared_ptr<const TextAiAnim>& spec);

// The caret offset under a point of an AI title drawn in a box: the nearest glyph (spaces never,
// on the word swap only the word on show at `timing`), before it or, from its centre on along the
// text's direction, after it. `referenceHeight` is the frame height the font size is a fraction of.
int aiTextCaretOffset(const TextOverlayData& title, QSizeF box, double referenceHeight,
                      std::optional<TextClipTiming> timing, QPointF point);

// Counters for tests and benchmarks: layouts built and animations compiled since the process began.
long aiTextLayoutBuilds();
long aiAnimationCompiles();

}  // namespace kestrovan
