/*
 * Works out, for a single clip time, which particles are visible and where, and keeps nothing
 * between frames. For each emitter with a known preset, the builder at the end fills a context and
 * hands it to an anchor, loop or front emitter. These number emission slots, derive each slot's
 * birth time and pass it on to one shared step that picks starting values, moves the particle in
 * closed form by its age and drops it when it is unborn or expired. Randomness comes from the
 * seed, emitter index, slot and a channel number, so a slot must keep its number from frame to
 * frame or its particle would change in flight.
 */
#include "app/text_ai/text_ai_particles.h"

#include "app/text_ai/text_ai_canonical_json.h"
#include "app/text_ai/text_ai_noise.h"
#include "app/text_ai/text_ai_particle_tables.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace kestrovan {

namespace {

using PFam = TextAiParticleFamily;

constexpr double kParticleStreamWindowMs = 450;
constexpr double kParticleFrontSpacingMs = 55;
// Covers the longest weld life, which stays below 220 + 320 = 540 ms.
constexpr double kParticleFrontLookBackMs = 540;
constexpr double kParticleTwoPi = 2 * std::numbers::pi;

// One emitter in one frame.
struct ParticleContext {
    const TextAiParticle* particle = nullptr;
    const TextAiParticlePresetRow* row = nullptr;
    QString presetName;
    int emitterIndex = 0;
    QSizeF canvas;
    QRectF bounds;
    double m = 0;  // font size, px
    // Speeds and small sizes are written for a 50 px font and multiplied by this, so at 100 px
    // they double.
    double k = 0;  // m / 50
    uint32_t baseColor = 0;
    uint32_t fillColor = 0;
    double seed = 0;
    // Clip time in ms, already clamped to the clip's length.
    double now = 0;
    // Optional counter of the slots looked at; may be null.
    long* visits = nullptr;

    // Each channel is a separate random number of the slot, and asking twice gives the same one.
    // Channels 30, 31, 90, 91 and 92 serve glyph, colour, arc gate, stream delay and front gate,
    // so a family needing more numbers must stay clear of them.
    double r(double j, double channel) const { return particleRandom(seed, emitterIndex, j, channel); }
    // Shifts the noise differently for each slot, so that neighbouring particles do not wobble in
    // step.
    double hashInput(double j, double channel) const {
        return seed * 7.13 + emitterIndex * 100003.0 + j * 101 + channel * 17 + 0.123;
    }
};

double particleLerp(double a, double b, double t) { return a + (b - a) * t; }

// The starting values a family gives one slot.
struct ParticleStart {
    // Selects the extra motion, palette colour and tail later on, so a misspelt kind silently gets
    // plain straight motion.
    QString kind;
    QPointF position;
    // Pixels per second with y pointing down, before spread, direction and speed are applied.
    double vx = 0, vy = 0;
    double lifetimeMs = 0;
    double size = 0;
    // Being set is what makes the particle carry a glyph.
    std::optional<QString> glyphDefaultSet;
    std::vector<QPointF> points;
};

// A secondary colour wins over a single colour, which wins over the palette of the kind. Fire
// alone changes with age: with a 400 ms life, age 100 gives 0.25 and the first shade, age 240
// gives 0.6 and the third.
uint32_t particlePaletteColor(const ParticleContext& c, const QString& kind, double j, double ageFraction) {
    const TextAiParticle& p = *c.particle;
    // Without a primary colour the base is the text fill, so a secondary colour on its own mixes
    // with the fill. The choice depends on the slot, not the time, so a particle keeps its colour.
    if (p.secondaryColor) return c.r(j, 31) >= 0.5 ? uint32_t(*p.secondaryColor) : c.baseColor;
    if (p.color) return uint32_t(*p.color);
    if (kind == u"fire") {
        if (ageFraction < 0.3) return 0xFFFFF3B0;
        if (ageFraction < 0.55) return 0xFFFFA23D;
        if (ageFraction < 0.8) return 0xFFFF5F27;
        return 0xFF8C2B14;
    }
    static const std::pair<const char16_t*, uint32_t> kPalette[] = {
        {u"ember", 0xFFFFCF6E}, {u"weld", 0xFFFFE9A8},   {u"smoke", 0xFF9696A2},   {u"rain", 0xFFA0C3EB},
        {u"bubble", 0xFFBEE1FF}, {u"arc", 0xFF9FE0FF},   {u"sparkle", 0xFFFFF6C9}, {u"sway", 0xFFFFFFFF}};
    for (const auto& [name, colour] : kPalette) {
        if (kind == QStringView(name)) return colour;
    }
    return c.fillColor;
}

// The emitter's own charset takes precedence over the family's default set.
QString particleGlyph(const ParticleContext& c, double j, const QString& defaultSet) {
    const std::u32string_view glyphs =
        textAiGlyphSetGlyphs(normalizeParticleCharset(c.particle->charset ? c.particle->charset : std::optional(defaultSet)));
    // With 10 glyphs a random 0.37 picks index 3. The cap keeps the index inside the set even if
    // the product rounds up to the size.
    const auto index = std::min<std::size_t>(glyphs.size() - 1, std::size_t(std::floor(c.r(j, 30) * double(glyphs.size()))));
    const char32_t codePoint = glyphs[index];
    // Converting from UCS-4 lets a code point beyond 16 bits become the surrogate pair QString
    // needs.
    return QString::fromUcs4(&codePoint, 1);
}

// Only weld, radial burst and confetti start at the origin, or at the centre of the text when
// there is none; the other families place themselves and ignore it.
ParticleStart particleFamilyStart(const ParticleContext& c, PFam family, double j, const std::optional<QPointF>& origin) {
    const double L = c.bounds.left(), T = c.bounds.top(), R = c.bounds.right(), B = c.bounds.bottom();
    const double m = c.m, k = c.k;
    const QPointF centre = origin.value_or(c.bounds.center());
    auto r = [&](double channel) { return c.r(j, channel); };
    // The braced lists below fill the fields by position, so reordering ParticleStart would
    // silently swap speeds, lifetimes and sizes.
    ParticleStart s;
    switch (family) {
    case PFam::fire:
        s = {QStringLiteral("fire"), {particleLerp(L, R, r(1)), B - (0.1 + 0.4 * r(2)) * m}, (16 * r(3) - 8) * k,
             -(55 + 65 * r(4)) * k, 320 + 300 * r(6), (0.14 + 0.16 * r(5)) * m};
        break;
    case PFam::ember:
        s = {QStringLiteral("ember"), {particleLerp(L, R, r(1)), particleLerp(T + 0.3 * m, B, r(2))}, (70 * r(3) - 35) * k,
             -(80 + 110 * r(4)) * k, 400 + 500 * r(6), (1 + 1.2 * r(5)) * k};
        break;
    case PFam::smoke:
        s = {QStringLiteral("smoke"), {particleLerp(L, R, r(1)), T + 0.2 * m}, (12 * r(2) - 6) * k, -(22 + 23 * r(3)) * k,
             1400 + 1000 * r(5), (0.18 + 0.17 * r(4)) * m};
        break;
    case PFam::snow:
        s = {QStringLiteral("sway"), {particleLerp(0, c.canvas.width(), r(1)), -6}, 0, (22 + 33 * r(2)) * k, 8000,
             (1.4 + 1.8 * r(3)) * k};
        break;
    case PFam::rain:
        s = {QStringLiteral("rain"), {particleLerp(0, c.canvas.width(), r(1)), -12}, 0, (360 + 160 * r(2)) * k, 3000,
             (9 + 7 * r(3)) * k};
        break;
    case PFam::bubble:
        s = {QStringLiteral("bubble"), {particleLerp(L, R, r(1)), B + 0.3 * m}, 0, -(28 + 42 * r(2)) * k, 4500,
             (1.8 + 3.7 * r(3)) * k};
        break;
    case PFam::glyphRain: {
        const double columns = std::clamp(c.particle->count, 4, 24);
        // Drops fall in columns, starting at a column's centre with up to 5 px of jitter. With 10
        // columns on a 1000 px canvas, a random 0.37 gives column 3 and x = 350 before jitter.
        const double x = (std::floor(r(1) * columns) + 0.5) * c.canvas.width() / columns + (10 * r(2) - 5);
        s = {QStringLiteral("glyph"), {x, -10}, 0, (90 + 140 * r(3)) * k, 6000, (0.4 + 0.35 * r(4)) * m,
             QStringLiteral("matrix")};
        break;
    }
    case PFam::glyphFloat:
        s = {QStringLiteral("glyph"), {particleLerp(L - m, R + m, r(1)), c.canvas.height() + 8}, 0, -(35 + 50 * r(2)) * k,
             8000, (0.35 + 0.35 * r(3)) * m, QStringLiteral("hearts")};
        break;
    case PFam::sparkle:
        s = {QStringLiteral("sparkle"), {particleLerp(L - m, R + m, r(1)), particleLerp(T - m, B + m, r(2))}, 0, 0,
             350 + 450 * r(4), (1.2 + 1.8 * r(3)) * k};
        break;
    case PFam::arc: {
        QPointF point(particleLerp(L, R, r(1)), particleLerp(T, B, r(2)));
        // Gives 4 to 6 segments, as the random number stays below 1.
        const int steps = int(std::floor(3 * r(3))) + 4;
        s = {QStringLiteral("arc"), point, 0, 0, 130, 0.05 * m};
        // Both ends of each segment are stored, so 4 segments give 8 points with the inner joints
        // doubled.
        for (int step = 0; step < steps; ++step) {
            s.points.push_back(point);
            // The channels run from 10 to at most 21, two per segment, so each bend gets its own
            // numbers.
            point += QPointF(particleLerp(-m, m, r(10 + 2 * step)), particleLerp(-0.8 * m, 0.8 * m, r(11 + 2 * step)));
            s.points.push_back(point);
        }
        s.position = point;
        break;
    }
    case PFam::weld:
        s = {QStringLiteral("weld"), centre, (190 * r(1) - 95) * k, (155 * r(2) - 170) * k, 220 + 320 * r(4),
             (1 + 1.1 * r(3)) * k};
        break;
    case PFam::risingIcon:
        s = {c.presetName, {particleLerp(L - 0.5 * m, R + 0.5 * m, r(1)), B + m}, (24 * r(2) - 12) * k,
             -(30 + 45 * r(3)) * k, 2500 + 2500 * r(5), (0.16 + 0.18 * r(4)) * m};
        break;
    case PFam::orbit: {
        // Travels along its ellipse with the clip time; speed and spread as stored, unclamped.
        const double theta = (c.now / 900 + j * 2.399) * c.particle->speed;
        const QPointF mid = c.bounds.center();
        // The position is computed directly from the clip time, so the velocity is zero. At spread
        // 0.5 the horizontal half-axis is 0.58 + 0.125 = 0.705 of the text width.
        s = {c.presetName,
             {mid.x() + c.bounds.width() * (0.58 + 0.25 * c.particle->spread) * std::cos(theta),
              mid.y() + c.bounds.height() * (0.7 + 0.4 * c.particle->spread) * std::sin(theta)},
             0, 0, 1400, (0.15 + 0.13 * r(4)) * m};
        break;
    }
    case PFam::streak:
        s = {c.presetName, {-m, particleLerp(0, c.canvas.height(), r(1))}, (120 + 140 * r(2)) * k, 0, 1800,
             (0.05 + 0.07 * r(3)) * m};
        break;
    case PFam::radialBurst:
    case PFam::confetti: {
        // Decided by the preset name rather than the family, because bursts come here as
        // radialBurst whatever their row says. Confetti falls at its own downward speed and lives
        // 1400 ms instead of 700.
        const bool confetti = c.presetName == u"confettiFall";
        const double theta = particleLerp(0, kParticleTwoPi, r(1));
        const double sigma = (60 + 160 * r(2)) * k;
        s = {c.presetName, centre, sigma * std::cos(theta), confetti ? (40 + 80 * r(3)) * k : sigma * std::sin(theta),
             confetti ? 1400.0 : 700.0, (2 + 4 * r(4)) * k};
        break;
    }
    }
    return s;
}

// The heart trail at a front: its own family, not one of the preset table's.
ParticleStart particleHeartTrailStart(const ParticleContext& c, double j, const std::optional<QPointF>& origin) {
    auto r = [&](double channel) { return c.r(j, channel); };
    return {QStringLiteral("heartTrail"), origin.value_or(c.bounds.center()), (24 * r(5) - 12) * c.k,
            -(20 + 35 * r(6)) * c.k, 420 + 480 * r(4), (0.12 + 0.12 * r(3)) * c.m};
}

std::optional<TextAiParticleVisual> makeParticleVisual(const ParticleContext& c, double j, double emittedAtMs, bool burst,
                                                       const std::optional<QString>& forceKind = std::nullopt,
                                                       const std::optional<QPointF>& origin = std::nullopt) {
    const double age = c.now - emittedAtMs;
    // A stream slot can be due later than the current time; it has no particle yet.
    if (age < 0) return std::nullopt;

    ParticleStart s;
    if (forceKind == u"heartTrail") {
        s = particleHeartTrailStart(c, j, origin);
    } else if (forceKind == u"weld") {
        s = particleFamilyStart(c, PFam::weld, j, origin);
    } else if (burst) {
        // A burst ignores the row's family: electricArcs draws arcs and the other presets burst
        // radially.
        s = particleFamilyStart(c, c.presetName == u"electricArcs" ? PFam::arc : PFam::radialBurst, j, origin);
    } else {
        s = particleFamilyStart(c, c.row->family, j, origin);
    }

    // The motion step.
    if (!(s.lifetimeMs > 0) || age >= s.lifetimeMs) return std::nullopt;
    const TextAiParticle& p = *c.particle;
    // Spread 0, 0.5 and 1 scale the family's velocity by 0.5, 1 and 1.5.
    const double spreadFactor = std::clamp(p.spread, 0.0, 1.0) + 0.5;
    double vx = s.vx * spreadFactor;
    double vy = s.vy * spreadFactor;
    // Added after the spread, so the drift does not depend on it, but before the speed factor,
    // which scales it too. It also moves kinds that start with no velocity, such as sparkles.
    if (p.direction) {
        const double drift = 0.75 * c.m;
        switch (*p.direction) {
        case TextAiDirection::left: vx -= drift; break;
        case TextAiDirection::right: vx += drift; break;
        case TextAiDirection::up: vy -= drift; break;
        case TextAiDirection::down: vy += drift; break;
        }
    }
    // The lifetime is left alone, so a faster particle travels farther rather than dying sooner.
    const double speed = std::clamp(p.speed, 0.25, 4.0);
    vx *= speed;
    vy *= speed;
    const double ts = age / 1000;
    const double life = std::clamp(1 - age / s.lifetimeMs, 0.0, 1.0);
    double size = s.size * std::clamp(p.size, 0.25, 3.0);
    const bool drag = s.kind == u"sparkle" || s.kind == u"burstRadial";
    // Loses 4% per 60 Hz frame of age but is computed from the age itself, so the real frame rate
    // does not matter. It scales the whole distance travelled, not the velocity: at 500 ms the
    // factor is 0.96^30, about 0.29.
    const double damping = drag ? std::pow(0.96, age / 16.6667) : 1.0;
    double x = s.position.x() + vx * ts * damping;
    double y = s.position.y() + vy * ts * damping;
    // Gravity: with a 50 px font a spark has been pulled down 34.4 px after 0.4 s.
    if (s.kind == u"weld") y += 215 * c.k * ts * ts;
    if (s.kind == u"confettiFall") y += 30 * c.k * ts * ts;

    // A smaller divisor makes the noise change faster. The callers multiply by the age, so the
    // sideways offset is zero at birth and the particle does not jump away from its start.
    auto wobble = [&](double q) { return valueNoise(c.now / q + c.hashInput(j, 8)); };
    double opacity = life;
    if (s.kind == u"fire") {
        // Would reach zero at about 714 ms, beyond the longest fire life of 620 ms.
        size *= std::max(1 - 1.4 * ts, 0.0);
        y -= 20 * ts * ts;
        x += wobble(110) * 34 * c.k * ts;
        opacity = 0.9 * life;
    } else if (s.kind == u"ember") {
        x += wobble(140) * 26 * c.k * ts;
    } else if (s.kind == u"smoke") {
        size += 0.5 * c.m * ts;
        x += wobble(300) * 14 * c.k * ts;
        opacity = 0.2 * life;
    } else if (s.kind == u"sway" || s.kind == u"bubble" || s.kind == u"glyph") {
        const double amplitude = s.kind == u"sway" ? 5 + 9 * c.r(j, 8) : (s.kind == u"bubble" ? 3 + 6 * c.r(j, 8) : 6 + 10 * c.r(j, 8));
        // The phase is random per slot and the swing widens with age, starting from nothing.
        x += std::sin(c.now / 350 + particleLerp(0, kParticleTwoPi, c.r(j, 9))) * amplitude * c.k * ts;
    }

    TextAiParticleVisual visual;
    visual.kind = s.kind;
    visual.position = {x, y};
    visual.size = size;
    visual.opacity = opacity;
    visual.color = particlePaletteColor(c, s.kind, j, age / s.lifetimeMs);
    if (s.kind == u"rain") visual.tail = QPointF(x - 1.5 * c.k, y - size);
    // The tail points to where the particle would have been 45 ms earlier at its starting
    // velocity; gravity and wobble are not counted.
    if (s.kind == u"ember" || s.kind == u"weld") visual.tail = QPointF(x - 0.045 * vx, y - 0.045 * vy);
    if (s.glyphDefaultSet) visual.glyph = particleGlyph(c, j, *s.glyphDefaultSet);
    visual.points = std::move(s.points);
    return visual;
}

void emitParticle(std::vector<TextAiParticleVisual>& out, std::optional<TextAiParticleVisual> visual) {
    if (visual) out.push_back(std::move(*visual));
}

void emitAnchorParticles(const ParticleContext& c, double anchorMs, std::vector<TextAiParticleVisual>& out) {
    if (c.now < anchorMs) return;
    const bool stream = c.row->streamAtAnchor;
    const int count = particleAnchorCount(*c.row, c.particle->count);
    for (int j = 0; j < count; ++j) {
        if (c.visits) ++*c.visits;
        // The first slot of a stream starts exactly at the anchor so that something shows at once.
        // Later ones wait for a fixed random part of the window: 0.4 gives 180 ms.
        const double at = !stream || j == 0 ? anchorMs : anchorMs + kParticleStreamWindowMs * c.r(j, 91);
        emitParticle(out, makeParticleVisual(c, j, at, !stream));
    }
}

void emitLoopParticles(const ParticleContext& c, const TextAiPhaseWindows& windows, std::vector<TextAiParticleVisual>& out) {
    const auto spacing = particleSpacingMs(*c.row, c.particle->count);
    const auto lookBack = particleLookBackMs(*c.row);
    if (!spacing || !lookBack) return;
    const double in = windows.inLengthMs;
    // Nothing is emitted when the in and out phases leave no gap between them.
    if (c.now < in || windows.outStartMs <= in) return;
    // Emission stops when the out phase starts, but particles already in the air live on through
    // the look-back.
    const double end = std::min(windows.outStartMs, c.now);
    const double begin = std::max(in, c.now - *lookBack);
    const double last = std::floor((end - in) / *spacing);
    const bool arcs = c.presetName == u"electricArcs";
    // Slots count from the end of the in phase, not from the look-back, so their numbers hold
    // between frames. With that end at 500, spacing 100, now 1260 and a look-back of 300, slots 4
    // to 7 are replayed; slot 4 was born at 900, and the lifetime test decides whether it still
    // shows.
    for (double j = std::max(std::floor((begin - in) / *spacing), 0.0); j <= last; ++j) {
        if (c.visits) ++*c.visits;
        // About 55% of the arc slots fire. The draw belongs to the slot, so an arc does not
        // flicker on and off during its life.
        if (arcs && !(c.r(j, 90) < 0.55)) continue;
        emitParticle(out, makeParticleVisual(c, j, in + j * *spacing, false));
    }
}

void emitFrontParticles(const ParticleContext& c, double startMs, double lengthMs, TextAiRenderPhase phase,
                        const TextAiFrontFunction& front, std::vector<TextAiParticleVisual>& out) {
    // An empty front function cannot be called, so it ends the work here.
    if (lengthMs <= 0 || c.now < startMs || !front) return;
    const double end = std::min(c.now, startMs + lengthMs);
    const double begin = std::max(startMs, c.now - kParticleFrontLookBackMs);
    const double last = std::floor((end - startMs) / kParticleFrontSpacingMs);
    const QString kind = c.presetName == u"heartTrail" ? QStringLiteral("heartTrail") : QStringLiteral("weld");
    for (double j = std::max(std::floor((begin - startMs) / kParticleFrontSpacingMs), 0.0); j <= last; ++j) {
        if (c.visits) ++*c.visits;
        if (!(c.r(j, 92) < 0.75)) continue;
        const double at = startMs + kParticleFrontSpacingMs * j;
        // The front is asked for its place at the slot's birth, not now, so particles stay behind
        // as it moves on. In an 1100 ms phase slot 10 is born at 550 ms, progress 0.5.
        const auto point = front(phase, std::clamp((at - startMs) / lengthMs, 0.0, 1.0), at - startMs, lengthMs);
        if (!point) continue;
        emitParticle(out, makeParticleVisual(c, j, at, false, kind, *point));
    }
}

}  // namespace

std::vector<TextAiParticleVisual> buildTextAiParticleVisuals(const TextAiAnim& spec, const QRectF& textBounds,
                                                             const QSizeF& canvasSize, uint32_t fillColor,
                                                             const TextAiFrontFunction& front,
                                                             const TextClipTiming& timing, double fontPx,
                                                             const TextAiUnitCounts& counts, long* slotVisits) {
    std::vector<TextAiParticleVisual> visuals;
    if (spec.particles.empty() || !(timing.clipDurationMs > 0) || !(canvasSize.width() > 0) || !(canvasSize.height() > 0))
        return visuals;
    const double duration = timing.clipDurationMs;
    const TextAiPhaseWindows windows = TextAiPhaseWindows::forClip(spec, timing, counts);
    // Derived from the whole animation's JSON, so editing the animation can reshuffle emitters
    // that have no seed of their own.
    const double animationSeed = textAiStableSeed(spec.toJson());

    for (std::size_t index = 0; index < spec.particles.size(); ++index) {
        const TextAiParticle& particle = spec.particles[index];
        const TextAiParticlePresetRow* row = textAiParticlePreset(particle.preset);
        if (!row) continue;  // still counts for the indexes after it
        ParticleContext c;
        c.particle = &particle;
        c.row = row;
        c.presetName = particle.preset;
        // Position in the full list, skipped emitters included, because it feeds the random
        // numbers.
        c.emitterIndex = int(index);
        c.canvas = canvasSize;
        c.bounds = textBounds;
        c.m = fontPx;
        c.k = fontPx / 50;
        c.fillColor = fillColor;
        c.baseColor = particle.color ? uint32_t(*particle.color) : fillColor;
        c.seed = particle.seed ? double(*particle.seed) : animationSeed;
        c.now = std::clamp(timing.clipLocalMs, 0.0, duration);
        c.visits = slotVisits;
        switch (particle.at) {
        case TextAiParticleAt::inStart: emitAnchorParticles(c, 0, visuals); break;
        case TextAiParticleAt::inEnd: emitAnchorParticles(c, windows.inLengthMs, visuals); break;
        case TextAiParticleAt::outStart: emitAnchorParticles(c, windows.outStartMs, visuals); break;
        case TextAiParticleAt::outEnd: emitAnchorParticles(c, duration, visuals); break;
        case TextAiParticleAt::loop: emitLoopParticles(c, windows, visuals); break;
        case TextAiParticleAt::inFront:
            emitFrontParticles(c, 0, windows.inLengthMs, TextAiRenderPhase::inPhase, front, visuals);
            break;
        case TextAiParticleAt::outFront:
            emitFrontParticles(c, windows.outStartMs, windows.outLengthMs, TextAiRenderPhase::outPhase, front, visuals);
            break;
        }
    }
    return visuals;
}

}  // namespace kestrovan
