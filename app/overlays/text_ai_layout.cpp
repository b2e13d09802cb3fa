/*
 * Turns a string into separately placed glyphs for animation and keeps the results for reuse. Each
 * code point is measured on its own, then set in aligned lines, and after that the glyphs may be
 * moved onto a smooth path or gathered so that the words lie over one another. Layouts and
 * compiled animations sit in two process-wide caches, each behind its own mutex, with the slow
 * work done outside the lock. The caret lookup goes the other way, from a point through the same
 * fitted layout back to an offset in the string.
 */
#include "app/overlays/text_ai_layout.h"

#include "app/models/text_overlay_fonts.h"
#include "app/text_ai/text_ai_compiled_animation.h"
#include "app/overlays/text_overlay_painter.h"

#include <QPainterPathStroker>
#include <QPen>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>

namespace kestrovan {

namespace {

constexpr std::size_t kAiLayoutCacheSize = 32;
constexpr int kAiPathSamplesPerSegment = 32;

// Atomic because the work they count runs outside the cache locks, possibly on several threads at
// once.
std::atomic<long> aiLayoutBuildCounter{0};
std::atomic<long> aiCompileCounter{0};

// The offset counts UTF-16 units from the start of the whole content, not of the line. The outline
// stays null for whitespace.
struct AiGlyphMeasure {
    QString text;
    double width = 0;
    int sourceOffset = 0;
    std::shared_ptr<const AiGlyphOutline> outline;
};

bool isAiWhitespace(const QString& text) { return text.trimmed().isEmpty(); }

// Code points of one line: a surrogate pair is one, any other UTF-16 unit (a lone surrogate too) is one.
std::vector<QString> aiCodePoints(const QString& line) {
    std::vector<QString> points;
    for (qsizetype i = 0; i < line.size(); ++i) {
        // The bounds check has to come before the look at the next unit. "a😀b" has four UTF-16
        // units and gives three entries, as the extra step below skips the second half of the
        // pair.
        if (line.at(i).isHighSurrogate() && i + 1 < line.size() && line.at(i + 1).isLowSurrogate()) {
            points.push_back(line.mid(i, 2));
            ++i;
        } else {
            points.push_back(line.mid(i, 1));
        }
    }
    return points;
}

// Glyphs are measured one at a time, so the width has no kerning against neighbours. The paragraph
// width of 1e6 keeps the text on one line, whose advance becomes the glyph's width.
AiGlyphMeasure measureAiGlyph(const QString& text, const TextOverlayTextStyle& textStyle, int sourceOffset) {
    const auto paragraph = buildTextOverlayParagraph(text, textStyle, TextOverlayAlign::left, 1e6);
    AiGlyphMeasure measure{text, paragraph->lines.empty() ? 0.0 : paragraph->lines.front().advance, sourceOffset, {}};
    if (!isAiWhitespace(text)) {
        auto outline = std::make_shared<AiGlyphOutline>(paragraph);
        // Has to happen before the outline is stored, since the measure holds it as const and it
        // is shared from then on.
        outline->centre();
        measure.outline = std::move(outline);
    }
    return measure;
}

// Every word centred on the canvas centre, the words one over the other.
AiTextLayout straightenedForWordSwap(AiTextLayout layout, QPointF centre, double lineAdvance) {
    // Starts inside out so that the first glyph sets both sides. A word still inside out after the
    // scan has no visible glyph and is skipped.
    struct Extent {
        double left = std::numeric_limits<double>::max();
        double right = std::numeric_limits<double>::lowest();
    };
    std::vector<Extent> words(layout.wordCount + 1);
    for (const AiGlyphUnit& unit : layout.units) {
        if (unit.isSpace) continue;
        Extent& e = words[unit.wordIndex];
        e.left = std::min(e.left, unit.center.x() - unit.width / 2);
        e.right = std::max(e.right, unit.center.x() + unit.width / 2);
    }
    double widest = 0;
    bool anyWord = false;
    for (const Extent& e : words) {
        if (e.left > e.right) continue;
        anyWord = true;
        widest = std::max(widest, std::max(1.0, e.right - e.left));
    }
    for (AiGlyphUnit& unit : layout.units) {
        // Spaces play no part in a word's extent, so they are simply parked on the centre.
        if (unit.isSpace) {
            unit.center = centre;
            continue;
        }
        const Extent& e = words[unit.wordIndex];
        // Moves a word as a whole, which keeps the spacing inside it. With the centre at 100 and a
        // word reaching from 20 to 60, a glyph at 30 moves to 90.
        unit.center = QPointF(unit.center.x() + centre.x() - (e.left + e.right) / 2, centre.y());
    }
    // The block shrinks to the widest word and one line, because the words now share the same
    // place. The word count is left alone, as the choice of the visible word depends on it.
    layout.blockWidth = anyWord ? widest : 1;
    layout.blockHeight = lineAdvance;
    layout.bounds = QRectF(centre.x() - layout.blockWidth / 2, centre.y() - lineAdvance / 2, layout.blockWidth, lineAdvance);
    layout.lineCount = 1;
    return layout;
}

}  // namespace

TextOverlayTextStyle aiGlyphTextStyle(const TextOverlayStyle& style, double fontPx) {
    // Rounds to the nearest hundred and keeps within 100 to 900: 650 becomes 700, 0 becomes 100
    // and 1000 becomes 900.
    const int weightStep = static_cast<int>(std::clamp<long long>(std::llround(style.fontWeightIndex / 100.0), 1, 9));
    return textOverlayFontStyle(style.fontFamily, style.fillColor, weightStep * 100, style.italic, fontPx,
                                style.lineHeight, style.letterSpacingEm * fontPx);
}

// Moves the outline so that the middle of its advance box is the origin. It uses the same advance
// as the measured width, so drawing it at a unit's centre fills exactly the space reserved for
// that unit. It starts over from the paragraph, so calling it again does not shift it twice.
void AiGlyphOutline::centre() {
    const TextOverlayParagraph& p = *paragraph_;
    const double width = p.lines.empty() ? p.width : p.lines.front().advance;
    const QPointF shift(-width / 2, -p.height / 2);
    centred_.clear();
    for (const QPainterPath& piece : p.glyphPieces) centred_.push_back(piece.translated(shift));
}

// Remembers the strokes of the last width asked for; another width replaces them. The lock covers
// the copy being returned, so a caller keeps its paths when a different thread changes the width.
std::vector<QPainterPath> AiGlyphOutline::stroked(double width) const {
    std::lock_guard lock(strokeMutex_);
    if (strokeWidth_ != width) {
        QPen pen(Qt::black, width);
        pen.setJoinStyle(Qt::RoundJoin);
        QPainterPathStroker stroker(pen);
        strokedOutlines_.clear();
        for (const QPainterPath& piece : centred_) strokedOutlines_.push_back(stroker.createStroke(piece));
        strokeWidth_ = width;
    }
    return strokedOutlines_;
}

AiPathSample AiPath::sampleAt(double fraction) const {
    if (points.empty()) return {};
    // A closed path wraps around, so 1.25 means 0.25 and -0.1 means 0.9. An open one stops at its
    // ends.
    double f = closed ? fraction - std::floor(fraction) : std::clamp(fraction, 0.0, 1.0);
    // An infinite or undefined fraction falls back to the start, as the search below needs a real
    // distance.
    if (!std::isfinite(f)) f = 0;
    const double d = f * length;
    std::size_t lo = 0, hi = cumulativeLengths.size() - 1;
    // Halves the range until two neighbouring samples enclose the distance. This relies on the
    // lengths never decreasing and on there being one length per point.
    while (lo + 1 < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (d <= cumulativeLengths[mid]) hi = mid;
        else lo = mid;
    }
    // Two samples can fall on the same spot; the small floor avoids dividing by zero there.
    const double g = std::max(cumulativeLengths[hi] - cumulativeLengths[lo], 0.0001);
    const double t = std::clamp((d - cumulativeLengths[lo]) / g, 0.0, 1.0);
    const QPointF a = points[lo], b = points[hi];
    // The angle is that of the straight piece between the two samples, in radians. With y pointing
    // down, a positive angle leans downwards to the right.
    return {a + (b - a) * t, std::atan2(b.y() - a.y(), b.x() - a.x())};
}

std::optional<AiPath> buildAiPath(const TextAiLayout& layout, QSizeF canvas) {
    const int n = static_cast<int>(layout.path.size());
    if (n < 3) return std::nullopt;
    std::vector<QPointF> spec;
    // Path points are stored as fractions of the canvas and become canvas units here.
    for (const TextAiPoint& p : layout.path) spec.emplace_back(p.x * canvas.width(), p.y * canvas.height());
    // Supplies neighbours beyond the ends. With four points, index -1 is the last point on a
    // closed path and the first one on an open path.
    const auto at = [&](int i) {
        if (layout.closed) return spec[((i % n) + n) % n];
        return spec[std::clamp(i, 0, n - 1)];
    };
    AiPath path;
    path.closed = layout.closed;
    // A closed path has one more span, from its last point back to its first.
    const int segments = layout.closed ? n : n - 1;
    for (int c = 0; c < segments; ++c) {
        const QPointF p0 = at(c - 1), p1 = at(c), p2 = at(c + 1), p3 = at(c + 2);
        for (int i = 0; i < kAiPathSamplesPerSegment; ++i) {
            const double t = double(i) / kAiPathSamplesPerSegment, t2 = t * t, t3 = t2 * t;
            // Catmull-Rom interpolation: the curve passes through the given points themselves, at
            // t = 0 through the second of the four and at t = 1 through the third. For the values
            // 0, 1, 2 and 3 it gives 1.5 at the halfway mark.
            path.points.push_back(0.5 * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t2 +
                                         (3 * p1 - p0 - 3 * p2 + p3) * t3));
        }
    }
    // Spans stop just short of their end because the next one begins there, so the final point is
    // added once at the close. Four points give 129 samples when closed and 97 when open.
    path.points.push_back(layout.closed ? path.points.front() : spec.back());
    double total = 0;
    double left = path.points.front().x(), right = left, top = path.points.front().y(), bottom = top;
    for (std::size_t i = 0; i < path.points.size(); ++i) {
        if (i > 0) total += std::hypot(path.points[i].x() - path.points[i - 1].x(), path.points[i].y() - path.points[i - 1].y());
        path.cumulativeLengths.push_back(total);
        left = std::min(left, path.points[i].x());
        right = std::max(right, path.points[i].x());
        top = std::min(top, path.points[i].y());
        bottom = std::max(bottom, path.points[i].y());
    }
    // Rejects a path whose points all coincide, and also a length that is not a number. What
    // remains has a length that can be divided by.
    if (!(total > 0.001)) return std::nullopt;
    path.length = total;
    path.bounds = QRectF(QPointF(left, top), QPointF(right, bottom));
    return path;
}

bool textAiWordSwap(const TextAiAnim& spec) { return spec.inPhase.preset == QStringLiteral("wordSwapPopIn"); }

// Works in two passes, as the widest line must be known before any line can be aligned. The result
// is a straight block first; word swap or a path then replaces the positions.
AiTextLayout buildAiTextLayout(const QString& content, const TextOverlayStyle& style, QSizeF canvas,
                               const std::optional<TextAiLayout>& pathLayout, bool wordSwap, double fontPx) {
    ++aiLayoutBuildCounter;
    const TextOverlayTextStyle textStyle = aiGlyphTextStyle(style, fontPx);
    const QStringList lines = content.split(QLatin1Char('\n'));

    std::vector<std::vector<AiGlyphMeasure>> measured;
    int lineStart = 0;
    int laidOut = 0;
    for (const QString& line : lines) {
        if (laidOut >= kAiMaxLaidOutCodePoints) break;
        std::vector<AiGlyphMeasure> row;
        int offset = lineStart;
        for (const QString& point : aiCodePoints(line)) {
            // The limit can fall in the middle of a line. The glyphs measured so far are kept, and
            // the check at the top of the outer loop then leaves out the remaining lines.
            if (laidOut++ >= kAiMaxLaidOutCodePoints) break;
            row.push_back(measureAiGlyph(point, textStyle, offset));
            offset += static_cast<int>(point.size());
        }
        measured.push_back(std::move(row));
        // The extra one is the newline removed by the split: in "ab\ncd" the second line starts at
        // offset 3.
        lineStart += static_cast<int>(line.size()) + 1;
    }

    const double cx = canvas.width() / 2, cy = canvas.height() / 2;
    double widest = 0;
    std::vector<double> lineWidths;
    for (const auto& row : measured) {
        double w = 0;
        for (const auto& m : row) w += m.width;
        lineWidths.push_back(w);
        widest = std::max(widest, w);
    }
    AiTextLayout layout;
    // At least one unit wide and one line high, so empty content still has a usable block.
    layout.blockWidth = std::max(1.0, widest);
    const double L = style.lineHeight * fontPx;
    layout.blockHeight = std::max(L, double(measured.size()) * L);
    layout.bounds = QRectF(cx - layout.blockWidth / 2, cy - layout.blockHeight / 2, layout.blockWidth, layout.blockHeight);

    int k = 0, chars = 0;
    for (std::size_t li = 0; li < measured.size(); ++li) {
        // Centred unless overridden below. For a block of 200 around 500, a line of 120 starts at
        // 440 when centred, 400 when left and 480 when right.
        double x = cx - lineWidths[li] / 2;
        if (style.align == TextOverlayAlign::left) x = cx - layout.blockWidth / 2;
        if (style.align == TextOverlayAlign::right) x = cx + layout.blockWidth / 2 - lineWidths[li];
        // The vertical middle of the line: two lines of 50 around 300 lie at 275 and 325.
        const double y = cy - layout.blockHeight / 2 + double(li) * L + L / 2;
        bool inWord = false;
        for (const AiGlyphMeasure& m : measured[li]) {
            AiGlyphUnit unit;
            unit.text = m.text;
            unit.width = m.width;
            unit.center = QPointF(x + m.width / 2, y);
            unit.lineIndex = static_cast<int>(li);
            unit.isSpace = isAiWhitespace(m.text);
            if (unit.isSpace) {
                // The word number rises at the first space after a word, so that space already
                // carries the next number, and further spaces change nothing. In "a b" the numbers
                // are 0, 1, 1.
                if (inWord) {
                    ++k;
                    inWord = false;
                }
            } else {
                inWord = true;
            }
            unit.wordIndex = k;
            unit.charIndex = chars;
            // Spaces do not use up a number; they carry that of the next visible glyph. This keeps
            // the indexes in step with the count of animated glyphs.
            if (!unit.isSpace) ++chars;
            unit.sourceOffset = m.sourceOffset;
            unit.outline = m.outline;
            layout.units.push_back(std::move(unit));
            x += m.width;
        }
        // The end of a line ends a word even without a space, so no word runs across two lines.
        if (inWord) ++k;
    }
    // The counts are held at one or more, even for whitespace alone.
    layout.wordCount = std::max(1, k);
    layout.charCount = std::max(1, chars);
    layout.lineCount = std::max(1, static_cast<int>(measured.size()));

    // Word swap comes before the path, so a spec with both ignores the path.
    if (wordSwap) return straightenedForWordSwap(std::move(layout), QPointF(cx, cy), L);
    if (!pathLayout) return layout;
    const auto path = buildAiPath(*pathLayout, canvas);
    if (!path) return layout;
    // The whole run goes along the path, every line after the other, so it is the run that must fit.
    double run = 0;
    for (const AiGlyphUnit& unit : layout.units) run += unit.width;
    const double P = path->length;
    // A run longer than 95 percent of the path stays as the straight block built above.
    if (run > 0.95 * P) return layout;
    // Centres the run on the path: with a length of 1000 and a run of 600 it begins at 200, and a
    // first glyph 40 wide has its centre at 0.22.
    double s = (P - run) / 2;
    for (AiGlyphUnit& unit : layout.units) {
        const double t = P > 0 ? (s + unit.width / 2) / P : 0.5;
        // Kept so that the caret lookup can find the path's direction at this glyph later.
        unit.pathT = t;
        unit.center = path->sampleAt(t).position;
        s += unit.width;
    }
    // Glyphs are centred on the path and stick out on both sides, so the bounds grow by 0.7 of the
    // font size.
    const double grow = 0.7 * fontPx;
    layout.bounds = path->bounds.adjusted(-grow, -grow, grow, grow);
    layout.blockWidth = path->bounds.width();
    layout.blockHeight = path->bounds.height() + fontPx;
    layout.orientToPath = pathLayout->orientToPath;
    layout.anchor = QPointF(pathLayout->anchor.x, pathLayout->anchor.y);
    layout.path = path;
    return layout;
}

namespace {

// Everything that changes what is measured or where it is placed; colours and effects are not.
struct AiLayoutKey {
    // A style field that starts to affect measuring or placing has to be added here as well,
    // otherwise two different layouts would share one entry.
    QString content;
    QString fontFamily;
    int64_t fontWeightIndex = 0;
    bool italic = false;
    double letterSpacingEm = 0;
    double lineHeight = 0;
    std::optional<TextAiLayout> pathLayout;
    bool wordSwap = false;
    TextOverlayAlign align = TextOverlayAlign::center;
    double fontPx = 0;
    double canvasWidth = 0;
    double canvasHeight = 0;
    bool operator==(const AiLayoutKey&) const = default;
};

struct AiLayoutCache {
    std::mutex mutex;
    std::deque<std::pair<AiLayoutKey, std::shared_ptr<const AiTextLayout>>> entries;  // oldest first
};

AiLayoutCache& aiLayoutCache() {
    static AiLayoutCache cache;
    return cache;
}

struct CompiledAiAnimationCache {
    // The weak reference lets a spec die while its entry remains. The raw address is used for
    // comparison alone, and since a freed address can be given to a new spec, it counts just as
    // long as the reference has not expired.
    struct Entry {
        std::weak_ptr<const TextAiAnim> spec;
        const TextAiAnim* identity = nullptr;
        std::shared_ptr<const TextAiCompiledAnimation> compiled;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
};

CompiledAiAnimationCache& compiledAiAnimations() {
    static CompiledAiAnimationCache cache;
    return cache;
}

}  // namespace

std::shared_ptr<const AiTextLayout> cachedAiTextLayout(const QString& content, const TextOverlayStyle& style,
                                                       QSizeF canvas, const std::optional<TextAiLayout>& pathLayout,
                                                       bool wordSwap, double fontPx) {
    AiLayoutKey key{content, style.fontFamily, style.fontWeightIndex, style.italic, style.letterSpacingEm,
                    style.lineHeight, pathLayout, wordSwap, style.align, fontPx, canvas.width(), canvas.height()};
    AiLayoutCache& cache = aiLayoutCache();
    {
        std::lock_guard lock(cache.mutex);
        // A hit does not move the entry, so the one dropped when the cache is full is the oldest
        // built, not the one unused for longest.
        for (const auto& [k, layout] : cache.entries) {
            if (k == key) return layout;
        }
    }
    // Measuring takes a while; other threads keep painting meanwhile.
    auto built = std::make_shared<const AiTextLayout>(buildAiTextLayout(content, style, canvas, pathLayout, wordSwap, fontPx));
    // The lock was released while building, so the cache is searched a second time before anything
    // is added.
    std::lock_guard lock(cache.mutex);
    for (const auto& [k, layout] : cache.entries) {
        if (k == key) return layout;  // another thread got there first
    }
    while (cache.entries.size() >= kAiLayoutCacheSize) cache.entries.pop_front();
    // The caller shares ownership, so a layout still in use survives being dropped from the cache.
    cache.entries.emplace_back(std::move(key), built);
    return built;
}

// Lays the text out at the wished size and, if it is wider than the box, once more at a smaller
// one. For word swap the width compared is that of the widest word.
FittedAiTextLayout fittedAiTextLayout(const QString& content, const TextOverlayStyle& style, QSizeF box,
                                      const std::optional<TextAiLayout>& pathLayout, bool wordSwap, double fontPx) {
    FittedAiTextLayout fitted{cachedAiTextLayout(content, style, box, pathLayout, wordSwap, fontPx), fontPx};
    const bool alongPath = pathLayout && pathLayout->path.size() >= 3;
    const double width = fitted.layout->blockWidth;
    // The negated comparisons also turn away values that are not numbers, which would otherwise
    // end up in the font size.
    if (alongPath || !(box.width() > 1) || !(width > box.width()) || !std::isfinite(width)) return fitted;
    // Width grows about in proportion to font size: 800 wide at size 100 in a box of 400 gives
    // size 50. The new width is not measured again for a second correction.
    fitted.fontPx = fontPx * box.width() / width;
    fitted.layout = cachedAiTextLayout(content, style, box, pathLayout, wordSwap, fitted.fontPx);
    return fitted;
}

std::shared_ptr<const TextAiCompiledAnimation> compiledAiAnimation(const std::shared_ptr<const TextAiAnim>& spec) {
    if (!spec) return nullptr;
    CompiledAiAnimationCache& cache = compiledAiAnimations();
    {
        std::lock_guard lock(cache.mutex);
        // Dead entries go before the search, so an address found below belongs to a living spec.
        // This is also what keeps the list from growing, as it has no size limit.
        std::erase_if(cache.entries, [](const auto& e) { return e.spec.expired(); });
        for (const auto& e : cache.entries) {
            if (e.identity == spec.get()) return e.compiled;
        }
    }
    ++aiCompileCounter;
    auto compiled = std::make_shared<const TextAiCompiledAnimation>(TextAiCompiledAnimation::compile(*spec));
    std::lock_guard lock(cache.mutex);
    // Two threads may compile the same spec at once; the first result stored is kept and the other
    // one is dropped.
    for (const auto& e : cache.entries) {
        if (e.identity == spec.get() && !e.spec.expired()) return e.compiled;
    }
    cache.entries.push_back({spec, spec.get(), compiled});
    return compiled;
}

// Finds the visible glyph nearest to the point and decides on which side of it the caret goes. The
// point must be in the same coordinates as the box, whose centre the layout is built around.
int aiTextCaretOffset(const TextOverlayData& title, QSizeF box, double referenceHeight,
                      std::optional<TextClipTiming> timing, QPointF point) {
    const QString& content = title.content;
    if (content.isEmpty() || !(box.width() > 0) || !(box.height() > 0) || !(referenceHeight > 0) || !title.aiAnim) return 0;
    const TextAiAnim& spec = *title.aiAnim;
    const bool wordSwap = textAiWordSwap(spec);
    const auto layout =
        fittedAiTextLayout(content, title.style, box, spec.layout, wordSwap, textFontPx(title.style.fontSizeFrac, referenceHeight)).layout;
    // In word swap the words lie over one another, so the search is limited to the word active at
    // this time.
    std::optional<int> shownWord;
    if (wordSwap) {
        const TextAiUnitCounts counts{layout->charCount, layout->wordCount, layout->lineCount};
        const TextClipTiming at = timing.value_or(TextClipTiming{0, 1});
        shownWord = compiledAiAnimation(title.aiAnim)->wordSwapActiveIndex(textAiFramePhaseAt(spec, at, counts),
                                                                            layout->wordCount);
    }
    const AiGlyphUnit* nearest = nullptr;
    double best = std::numeric_limits<double>::max();
    for (const AiGlyphUnit& unit : layout->units) {
        if (unit.isSpace || (shownWord && unit.wordIndex != *shownWord)) continue;
        const QPointF d = point - unit.center;
        // The squared distance is enough for comparing and saves the root.
        const double distance = d.x() * d.x() + d.y() * d.y();
        if (distance < best) {
            best = distance;
            nearest = &unit;
        }
    }
    if (!nearest) return 0;
    // Reading direction: to the right in straight text, along the path where the glyph sits on
    // one.
    QPointF direction(1, 0);
    if (layout->path && nearest->pathT) {
        const double angle = layout->path->sampleAt(*nearest->pathT).angle;
        direction = QPointF(std::cos(angle), std::sin(angle));
    }
    const QPointF d = point - nearest->center;
    // The sign of the dot product tells the side. With a glyph centred at 100 in straight text, 92
    // is before and 108 after; on a path running straight down, a point below the centre is after.
    const bool after = d.x() * direction.x() + d.y() * direction.y() >= 0;
    // Adds the whole length of the glyph's text, so the caret does not land inside a surrogate
    // pair: one at offset 3 gives 3 or 5.
    const int offset = nearest->sourceOffset + (after ? static_cast<int>(nearest->text.size()) : 0);
    return std::clamp(offset, 0, static_cast<int>(content.size()));
}

// Counts real builds, including one thrown away because another thread was first; cache hits leave
// it unchanged.
long aiTextLayoutBuilds() { return aiLayoutBuildCounter.load(); }
long aiAnimationCompiles() { return aiCompileCounter.load(); }

}  // namespace kestrovan
