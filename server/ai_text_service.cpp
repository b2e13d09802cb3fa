/*
 * Answers three POST routes that design animated text from plain words, with keyword tables and
 * hashes making the choices. A start turns a brief into three preset-based drafts and opens a
 * session. A refine applies the words of a message to the style and spec the client sends, and a
 * save puts a finished design into the library. The handlers authenticate first, then check the
 * body, then look for a remembered answer, and only after that change state. Sessions live in
 * memory and are rewritten to one JSON file on change, while remembered answers stay in memory
 * only.
 */
#include "server/ai_text_service.h"

#include "server/standin_http_server.h"
#include "server/standin_util.h"

#include "app/models/text_ai_anim.h"
#include "app/models/text_ai_preset_names.h"
#include "app/models/text_creation_presets.h"
#include "app/models/text_overlay_data.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QRegularExpression>

#include <cmath>

namespace kestrovan::standin {

namespace {

constexpr int kMaxTurns = 15;
constexpr qint64 kSessionDays = 30;
constexpr qint64 kReplaySeconds = 600;
const char* const kModel = "standin-text-1";
const char* const kSessionsFile = "ai-text-sessions.json";

// Handlers leave by throwing this instead of sending the error themselves. Here retryable is set
// only for the 500 answers given when a write fails, since the same request may succeed later.
RequestError designError(int status, const QString& message, const char* code, bool retryable = false) {
    return {status, message, QString::fromLatin1(code), retryable};
}

// An unknown id yields the first preset instead of an error, so a misspelt id in a keyword table
// shows up as the wrong design and not as a failure. The preset list must not be empty.
const TextCreationPreset& presetById(const QString& id) {
    for (const TextCreationPreset& preset : textCreationPresets())
        if (preset.id == id) return preset;
    return textCreationPresets().front();
}

// Cuts at anything outside a-z and 0-9, so "Neon-lit CAFÉ 24" becomes neon, lit, caf, 24. Callers
// compare whole words: "names" does not match "name", and a two-word phrase can never match here
// and has to be sought in the lower-cased text.
QStringList words(const QString& text) {
    static const QRegularExpression split(QStringLiteral("[^a-z0-9]+"));
    return text.toLower().split(split, Qt::SkipEmptyParts);
}

struct Colour {
    // Must be lower case, because it is compared with the output of words().
    const char* word;
    // Laid out as 0xAARRGGBB with the top byte FF, fully opaque. Such values exceed a signed
    // 32-bit integer, hence the 64-bit type.
    int64_t argb;
};
constexpr Colour kColours[] = {
    {"red", 0xFFE53935},    {"orange", 0xFFFB8C00}, {"yellow", 0xFFFDD835}, {"gold", 0xFFFFC107},
    {"green", 0xFF43A047},  {"teal", 0xFF00897B},   {"cyan", 0xFF00BCD4},   {"blue", 0xFF1E88E5},
    {"purple", 0xFF8E24AA}, {"pink", 0xFFEC407A},   {"white", 0xFFFFFFFF},  {"black", 0xFF111111},
};

// The order of the table decides, not the order in the text: "blue and red" gives red. Only one
// colour is taken.
std::optional<Colour> colourOf(const QStringList& text) {
    for (const Colour& colour : kColours)
        if (text.contains(QString::fromLatin1(colour.word))) return colour;
    return std::nullopt;
}

// These only decorate the art direction line of a draft and change no style. In a refinement
// message, by contrast, "bold" does alter the font weight.
const char* const kAdjectives[] = {"bold",    "calm",   "clean",  "cinematic", "cool",    "dark",   "dramatic",
                                   "elegant", "epic",   "fast",   "fun",       "minimal", "modern", "playful",
                                   "retro",   "soft",   "warm",   "bright",    "gritty",  "loud",   "subtle"};

// Takes the first passage between straight or curly quotes, trimmed and cut to 60 UTF-16 units;
// the two marks need not be of the same kind. An empty result means nothing usable was quoted, and
// the caller then falls back to preset text.
QString sampleTextOf(const QString& brief) {
    static const QRegularExpression quoted(QStringLiteral("[\"\\x{201C}\\x{201D}]([^\"\\x{201C}\\x{201D}]+)[\"\\x{201C}\\x{201D}]"));
    const QRegularExpressionMatch match = quoted.match(brief);
    if (!match.hasMatch()) return {};
    return match.captured(1).trimmed().left(60);
}

// Reads the first four digest bytes as a big-endian number and clears the top bit, so the result
// lies between 0 and 2147483647. The key is hashed along with the brief to give each draft of one
// brief its own input.
int seedOf(const QString& brief, const QString& key) {
    const QByteArray digest = QCryptographicHash::hash((brief + QLatin1Char('|') + key).toUtf8(), QCryptographicHash::Sha256);
    // The cast to quint8 comes first because a plain char may be signed, and sign extension would
    // then set the upper bits of the combined value.
    const quint32 value = (quint32(quint8(digest[0])) << 24) | (quint32(quint8(digest[1])) << 16) |
                          (quint32(quint8(digest[2])) << 8) | quint32(quint8(digest[3]));
    return int(value & 0x7fffffffu);
}

// The three creation presets for a brief: those its keywords name, filled up by its hash.
QStringList choosePresets(const QString& brief) {
    const QString lower = brief.toLower();
    const QStringList text = words(brief);
    struct Keyword {
        QStringList words;
        const char* preset;
    };
    const Keyword keywords[] = {
        {{"name"}, "cleanLowerThird"},        {{"place"}, "locationTag"},     {{"chapter"}, "chapterTitle"},
        {{"quote"}, "quoteReveal"},           {{"neon", "night"}, "neonSignal"}, {{"comic"}, "comicBurst"},
        {{"heart", "love"}, "heartFloat"},    {{"flight", "drone"}, "flightPath"}, {{"thanks", "end"}, "endCard"},
        {{"type", "code"}, "typewriterCursor"}, {{"hook", "watch"}, "hookHeadline"},
    };
    QStringList chosen;
    // Tested on the whole text since words() would split the phrase in two.
    if (lower.contains(QStringLiteral("lower third"))) chosen << QStringLiteral("cleanLowerThird");
    // Presets are collected in table order, whatever the order in the brief, and each once: "neon
    // night" names neonSignal twice but adds it once. For "a neon quote" the list is quoteReveal,
    // neonSignal, and one more from the hash.
    for (const Keyword& keyword : keywords) {
        for (const QString& word : keyword.words)
            if (text.contains(word) && !chosen.contains(QString::fromLatin1(keyword.preset)))
                chosen << QString::fromLatin1(keyword.preset);
    }
    const auto& presets = textCreationPresets();
    const QByteArray digest = QCryptographicHash::hash(brief.toUtf8(), QCryptographicHash::Sha256);
    // Each digest byte picks an index modulo the number of presets; with 20 presets, a byte of 45
    // would pick index 5. A preset already chosen is skipped and the next byte is tried, so the
    // same brief keeps leading to the same choice.
    for (int i = 0; chosen.size() < 3 && i < digest.size(); ++i) {
        const QString id = presets[size_t(quint8(digest[i])) % presets.size()].id;
        if (!chosen.contains(id)) chosen << id;
    }
    // The 32 digest bytes may keep hitting the same presets, so any gap left is filled in list
    // order.
    for (size_t i = 0; chosen.size() < 3 && i < presets.size(); ++i)
        if (!chosen.contains(presets[i].id)) chosen << presets[i].id;
    // A brief with more than three keywords keeps the first three. Callers index entries 0 to 2
    // unchecked, so the preset list needs at least three distinct ids.
    return chosen.mid(0, 3);
}

Json styleJson(const TextOverlayStyle& style) { return style.toJson(); }

}  // namespace

// Each lookup first drops expired entries of all users, which is the only place where the table
// shrinks. An entry exactly kReplaySeconds old still counts.
std::optional<std::pair<int, Json>> RequestReplay::find(const QString& userId, const QString& route,
                                                        const QString& requestId) {
    const qint64 now = nowSeconds();
    for (auto it = entries_.begin(); it != entries_.end();) {
        // erase() returns the following entry, so the iterator is advanced only in the other
        // branch.
        if (now - it->at > kReplaySeconds) it = entries_.erase(it);
        else ++it;
    }
    const auto found = entries_.constFind(userId + QLatin1Char('|') + route + QLatin1Char('|') + requestId);
    if (found == entries_.cend()) return std::nullopt;
    return std::pair{found->status, found->answer};
}

// The key must be built exactly as in find(). A second call with the same key replaces the answer
// and restarts its time.
void RequestReplay::remember(const QString& userId, const QString& route, const QString& requestId, int status,
                             const Json& answer) {
    entries_.insert(userId + QLatin1Char('|') + route + QLatin1Char('|') + requestId, {status, answer, nowSeconds()});
}

// Without a stored document the service starts with no sessions. A missing key or a wrong type
// stops construction with an error, so that a later save does not overwrite the damaged file with
// a partial list.
AiTextService::AiTextService(const ServiceContext& context, AiLibrary& library)
    : folder_(context.folder), accounts_(context.accounts), library_(library) {
    const std::optional<Json> document = folder_.readJson(QString::fromLatin1(kSessionsFile));
    if (!document) return;
    try {
        const qint64 now = nowSeconds();
        for (const Json& item : document->at("sessions")) {
            Session s;
            s.id = QString::fromStdString(item.at("id").get<std::string>());
            s.userId = QString::fromStdString(item.at("userId").get<std::string>());
            s.brief = QString::fromStdString(item.at("brief").get<std::string>());
            s.turnsUsed = item.at("turnsUsed").get<int>();
            s.createdAt = item.at("createdAt").get<qint64>();
            for (const auto& [key, value] : item.at("drafts").items())
                s.draftPresets.insert(QString::fromStdString(key), QString::fromStdString(value.get<std::string>()));
            // Expired sessions are left out of memory here; the file loses them at the next
            // saveSessions(), which uses the same age limit.
            if (now - s.createdAt < kSessionDays * 86400) sessions_.push_back(std::move(s));
        }
    } catch (const nlohmann::json::exception&) {
        throw DataFolderError(QStringLiteral("%1 is damaged").arg(folder_.filePath(QString::fromLatin1(kSessionsFile))));
    }
}

// The handlers capture this, so the service has to outlive any call the server makes to these
// routes.
void AiTextService::registerRoutes(StandinHttpServer& server) {
    server.addRoute("POST", QStringLiteral("/api/ai/layers/start"), ErrorForm::design, kAiBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList&) { start(exchange); });
    server.addRoute("POST", QStringLiteral("/api/ai/layers/refine"), ErrorForm::design, kAiBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList&) { refine(exchange); });
    server.addRoute("POST", QStringLiteral("/api/ai/layers/save"), ErrorForm::design, kAiBodyLimit,
                    [this](const ExchangePtr& exchange, const QStringList&) { save(exchange); });
}

// An empty result means the 401 has already been sent, so the caller must return without answering
// again.
std::optional<QString> AiTextService::user(const ExchangePtr& exchange) {
    const std::optional<QString> id = accounts_.authenticate(*exchange);
    if (!id)
        exchange->sendError(ErrorForm::design, 401, QStringLiteral("Sign in to use AI Studio Text."),
                            QStringLiteral("not_authenticated"));
    return id;
}

// Both the id and the owner must match, so another user's session looks the same as one that does
// not exist. The pointer refers to the stored session, which lets refine() count a turn in place.
AiTextService::Session* AiTextService::session(const QString& userId, const QString& id) {
    for (Session& s : sessions_)
        if (s.id == id && s.userId == userId) return &s;
    return nullptr;
}

// Writes the whole list each time, after dropping expired sessions. Callers change memory first,
// then call this, and undo their change if it throws.
void AiTextService::saveSessions() {
    Json list = Json::array();
    const qint64 now = nowSeconds();
    std::erase_if(sessions_, [now](const Session& s) { return now - s.createdAt >= kSessionDays * 86400; });
    for (const Session& s : sessions_) {
        Json item = Json::object();
        item["id"] = s.id.toStdString();
        item["userId"] = s.userId.toStdString();
        item["brief"] = s.brief.toStdString();
        item["turnsUsed"] = s.turnsUsed;
        item["createdAt"] = s.createdAt;
        Json drafts = Json::object();
        for (auto it = s.draftPresets.cbegin(); it != s.draftPresets.cend(); ++it)
            drafts[it.key().toStdString()] = it.value().toStdString();
        item["drafts"] = std::move(drafts);
        list.push_back(std::move(item));
    }
    Json document = Json::object();
    document["sessions"] = std::move(list);
    folder_.writeJson(QString::fromLatin1(kSessionsFile), document);
}

// True means the earlier answer has been sent and the handler must stop. It is called before any
// state changes, so a retry neither opens a second session nor spends another turn.
bool AiTextService::replayed(const ExchangePtr& exchange, const QString& userId, const QString& route,
                             const QString& requestId) {
    if (const auto previous = replay_.find(userId, route, requestId)) {
        exchange->sendJson(previous->first, previous->second);
        return true;
    }
    return false;
}

// Remembers before sending, so a client that loses the response can ask again. Only successful
// answers pass through here; errors are thrown, so a failed request runs anew under the same id.
void AiTextService::answer(const ExchangePtr& exchange, const QString& userId, const QString& route,
                           const QString& requestId, int status, const Json& body) {
    replay_.remember(userId, route, requestId, status, body);
    exchange->sendJson(status, body);
}

namespace {

// Accepts only version 4 UUIDs: the third group starts with 4 and the fourth with 8, 9, a or b.
// Lower-casing makes a retry that differs only in letter case find the same remembered answer.
QString requestIdOf(const Json& body) {
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-4[0-9a-fA-F]{3}-[89abAB][0-9a-fA-F]{3}-[0-9a-fA-F]{12}$"));
    const QString id = requireString(body, "clientRequestId");
    if (!uuid.match(id).hasMatch())
        throw designError(400, QStringLiteral("Field \"clientRequestId\" must be a UUID."), "invalid_request");
    return id.toLower();
}

// Versions above 2 are treated as 2, so 5 gives 2, while 0 is refused. The minimum is taken in 64
// bits, before narrowing, so a huge number cannot overflow the int.
int capabilityOf(const Json& body) {
    const qint64 version = requireInteger(body, "capabilityVersion");
    if (version < 1) throw designError(400, QStringLiteral("Field \"capabilityVersion\" must be at least 1."), "invalid_request");
    return int(std::min<qint64>(version, 2));
}

}  // namespace

// Builds the answer without creating or storing a session; start() does that. The capability
// version is only echoed back and does not influence the drafts.
Json AiTextService::designDrafts(const QString& brief, int capabilityVersion, const QString& sessionId) {
    const QStringList presets = choosePresets(brief);
    const QStringList text = words(brief);
    QStringList adjectives;
    for (const char* adjective : kAdjectives)
        if (text.contains(QString::fromLatin1(adjective))) adjectives << QString::fromLatin1(adjective);
    const std::optional<Colour> colour = colourOf(text);
    Json drafts = Json::array();
    // One key for each of the at most three presets from choosePresets(). start() relies on the
    // letters being consecutive from 'a'.
    const char* keys[] = {"a", "b", "c"};
    for (int i = 0; i < presets.size(); ++i) {
        const TextCreationPreset& preset = presetById(presets[i]);
        const QString key = QString::fromLatin1(keys[i]);
        TextOverlayStyle style = preset.data.style;
        if (colour) style = style.copyWith({.fillColor = colour->argb});
        // A preset without an AI animation starts from a default spec, so the seed below always
        // has a phase to go into.
        TextAiAnim spec = preset.data.aiAnim ? *preset.data.aiAnim : TextAiAnim{};
        spec.inPhase.seed = seedOf(brief, key);
        Json draft = Json::object();
        draft["key"] = key.toStdString();
        // Adjectives follow the order of their table: a "warm, calm" brief gives the preset label
        // followed by "calm, warm".
        draft["artDirection"] =
            (adjectives.isEmpty() ? preset.label : preset.label + QStringLiteral(", ") + adjectives.join(QStringLiteral(", ")))
                .toStdString();
        draft["style"] = styleJson(style);
        draft["spec"] = spec.toJson();
        draft["builtInFallback"] = preset.data.animations.toJson();
        draft["model"] = kModel;
        drafts.push_back(std::move(draft));
    }
    QString sample = sampleTextOf(brief);
    // With nothing quoted in the brief, the first draft's own content becomes the sample for all
    // three.
    if (sample.isEmpty()) sample = presetById(presets[0]).data.content;
    Json answer = Json::object();
    answer["sessionId"] = sessionId.toStdString();
    // Both values go into a single arg() call, which replaces them in one pass. Chained calls
    // would expand a "%2" that the user typed in the brief.
    answer["treatment"] = QStringLiteral("Three takes on \"%1\": %2.")
                              .arg(brief.left(80), QStringList{presetById(presets[0]).label, presetById(presets[1]).label,
                                                               presetById(presets[2]).label}
                                                       .join(QStringLiteral(", ")))
                              .toStdString();
    answer["sampleText"] = sample.toStdString();
    answer["aiSpecVersion"] = 1;
    answer["capabilityVersionUsed"] = capabilityVersion;
    answer["drafts"] = std::move(drafts);
    answer["failures"] = Json::array();
    Json budget = Json::object();
    budget["maxTurns"] = kMaxTurns;
    budget["turnsUsed"] = 0;
    answer["refinementBudget"] = std::move(budget);
    return answer;
}

void AiTextService::start(const ExchangePtr& exchange) {
    const std::optional<QString> userId = user(exchange);
    if (!userId) return;
    const Json body = parseJsonObject(exchange->body);
    const QString brief = requireString(body, "brief").trimmed();
    // Measured after trimming, in UTF-16 units, so a brief of blanks is refused as empty.
    if (brief.isEmpty() || brief.size() > 2000)
        throw designError(400, QStringLiteral("Field \"brief\" must hold 1 to 2,000 characters."), "invalid_request");
    const int capability = capabilityOf(body);
    const QString requestId = requestIdOf(body);
    if (replayed(exchange, *userId, QStringLiteral("start"), requestId)) return;
    Session s;
    s.id = QStringLiteral("lys_") + randomHex(16);
    s.userId = *userId;
    s.brief = brief;
    s.createdAt = nowSeconds();
    const Json result = designDrafts(brief, capability, s.id);
    for (const Json& draft : result["drafts"]) {
        const QString key = QString::fromStdString(draft["key"].get<std::string>());
        // Choosing again yields the same list because the choice depends only on the brief. Key
        // "a" maps to index 0, "b" to 1 and "c" to 2.
        s.draftPresets.insert(key, choosePresets(brief)[int(key.at(0).unicode() - 'a')]);
    }
    sessions_.push_back(s);
    try {
        saveSessions();
    } catch (const std::exception& error) {
        // The new session is still the last one: saveSessions() removes only expired entries and
        // keeps the order of the rest.
        sessions_.pop_back();
        qWarning().noquote() << "a design session could not be saved:" << error.what();
        throw designError(500, QStringLiteral("The design session could not be saved."), "internal_error", true);
    }
    answer(exchange, *userId, QStringLiteral("start"), requestId, 200, result);
}

// The server keeps no copy of the design itself, only the turn count and the preset behind each
// draft. The client therefore sends its current style and spec and receives the changed ones.
// Keyword edits are independent and add up within one message, and each adds a sentence to the
// reply.
void AiTextService::refine(const ExchangePtr& exchange) {
    const std::optional<QString> userId = user(exchange);
    if (!userId) return;
    const Json body = parseJsonObject(exchange->body);
    const QString sessionId = requireString(body, "sessionId");
    const QString draftKey = requireString(body, "draftKey");
    const Json& styleIn = requireObject(body, "style");
    const Json& specIn = requireObject(body, "spec");
    const QString message = requireString(body, "message");
    // Only the presence of the array is checked; the edits depend on the message alone.
    requireArray(body, "history");
    const int capability = capabilityOf(body);
    const QString requestId = requestIdOf(body);
    // Comes before the budget check, so a retry of the fifteenth turn gets its answer and not the
    // 409.
    if (replayed(exchange, *userId, QStringLiteral("refine"), requestId)) return;
    Session* s = session(*userId, sessionId);
    if (!s) throw designError(404, QStringLiteral("This design session was not found."), "session_not_found");
    if (s->turnsUsed >= kMaxTurns)
        throw designError(409, QStringLiteral("This design has used all its refinements. Save it or start again."),
                          "refinement_budget_exhausted");
    TextOverlayStyle style = TextOverlayStyle::fromJson(styleIn);
    TextAiAnim spec = TextAiAnim::fromJson(specIn);
    const QStringList text = words(message);
    const QString lower = message.toLower();
    QStringList changes;
    Json warnings = Json::array();
    // Scales entrance and exit, each held between 100 and 300000 ms. A 1000 ms phase becomes 1500
    // or 670; one of 120 ms sped up would be 80, is held at 100 and adds a warning. Both phases
    // can warn, so the same text may appear twice.
    auto scalePhases = [&](double factor, const char* what) {
        for (TextAiPhase* phase : {&spec.inPhase, &spec.outPhase}) {
            const double wanted = std::round(phase->durationMs * factor);
            const double held = std::clamp(wanted, 100.0, 300000.0);
            if (held != wanted) warnings.push_back(QStringLiteral("The timing is at its limit.").toStdString());
            phase->durationMs = int(held);
        }
        changes << QString::fromLatin1(what);
    };
    // If a message holds both words, "slower" wins; "bigger" likewise wins over "smaller" below.
    if (text.contains(QStringLiteral("slower"))) scalePhases(1.5, "Slowed the entrance and exit down.");
    else if (text.contains(QStringLiteral("faster"))) scalePhases(0.67, "Sped the entrance and exit up.");
    // Keeps the size between 0.02 and 0.3: 0.25 made bigger would be 0.3125 and is held at 0.3
    // with a warning. The change is reported even at the limit, so the entrance fallback further
    // down does not step in.
    auto scaleFont = [&](double factor, const char* what) {
        const double wanted = style.fontSizeFrac * factor;
        const double held = std::clamp(wanted, 0.02, 0.3);
        if (std::abs(held - wanted) > 1e-12) warnings.push_back("The text size is at its limit.");
        style = style.copyWith({.fontSizeFrac = held});
        changes << QString::fromLatin1(what);
    };
    if (text.contains(QStringLiteral("bigger"))) scaleFont(1.25, "Made the text bigger.");
    else if (text.contains(QStringLiteral("smaller"))) scaleFont(0.8, "Made the text smaller.");
    if (const std::optional<Colour> colour = colourOf(text)) {
        style = style.copyWith({.fillColor = colour->argb});
        changes << QStringLiteral("Coloured the text %1.").arg(QString::fromLatin1(colour->word));
    }
    if (text.contains(QStringLiteral("bold"))) {
        style = style.copyWith({.fontWeightIndex = 800});
        changes << QStringLiteral("Made the text bold.");
    }
    if (text.contains(QStringLiteral("glow"))) {
        style = style.copyWith({.glow = setValue(TextGlowStyle{})});
        changes << QStringLiteral("Added a glow.");
    }
    if (text.contains(QStringLiteral("shadow"))) {
        style = style.copyWith({.shadow = setValue(TextShadowStyle{})});
        changes << QStringLiteral("Added a shadow.");
    }
    if (text.contains(QStringLiteral("loop")) || text.contains(QStringLiteral("pulse"))) {
        TextAiBehavior breathe;
        breathe.name = QStringLiteral("breatheSoft");
        // Replaces the whole list, so asking twice does not stack the effect, but other behaviours
        // in the spec are dropped.
        spec.behaviors = {breathe};
        changes << QStringLiteral("Made it breathe gently while it is on screen.");
    }
    // A phrase, so it is sought in the lower-cased message. It overrides "sparkle" and "confetti"
    // in the same message.
    const bool noParticles = lower.contains(QStringLiteral("no particles"));
    if (!noParticles && (text.contains(QStringLiteral("sparkle")) || text.contains(QStringLiteral("confetti")))) {
        TextAiParticle particle;
        // Sparkle wins if both are named. It is placed in the loop, whereas confetti is set to the
        // end of the entrance.
        const bool sparkle = text.contains(QStringLiteral("sparkle"));
        particle.preset = sparkle ? QStringLiteral("sparkle") : QStringLiteral("confettiFall");
        particle.at = sparkle ? TextAiParticleAt::loop : TextAiParticleAt::inEnd;
        // Appends, so repeating the request adds another particle entry.
        spec.particles.push_back(particle);
        changes << (sparkle ? QStringLiteral("Added sparkles.") : QStringLiteral("Added confetti."));
    }
    if (noParticles) {
        spec.particles.clear();
        changes << QStringLiteral("Removed the particles.");
    }
    if (changes.isEmpty()) {
        // Nothing named: try the next entrance.
        const QString current = spec.inPhase.preset.value_or(QStringLiteral("fadeIn"));
        // Ends up one past the current entrance, and the modulo below wraps the last name round to
        // the first. A name not in the list leaves 0, which selects the first; an unset preset
        // counts as fadeIn.
        size_t index = 0;
        for (size_t i = 0; i < kTextAiEntranceNames.size(); ++i)
            if (QString::fromUtf8(kTextAiEntranceNames[i].data(), qsizetype(kTextAiEntranceNames[i].size())) == current)
                index = i + 1;
        const std::string_view next = kTextAiEntranceNames[index % kTextAiEntranceNames.size()];
        spec.inPhase.preset = QString::fromUtf8(next.data(), qsizetype(next.size()));
        changes << QStringLiteral("Tried the %1 entrance.").arg(*spec.inPhase.preset);
    }
    // An unknown draft key is not an error: the first preset then supplies the fallback animation.
    const QString presetId = s->draftPresets.value(draftKey, textCreationPresets().front().id);
    // Counted only after the style and spec have been read and edited, so input that fails earlier
    // costs no turn. It is raised before saving so that the file holds the new total, and taken
    // back if the write fails.
    s->turnsUsed += 1;
    try {
        saveSessions();
    } catch (const std::exception& error) {
        s->turnsUsed -= 1;
        qWarning().noquote() << "a design session could not be saved:" << error.what();
        throw designError(500, QStringLiteral("The refinement could not be saved."), "internal_error", true);
    }
    Json result = Json::object();
    result["turnIndex"] = s->turnsUsed;
    result["reply"] = changes.join(QLatin1Char(' ')).toStdString();
    result["style"] = styleJson(style);
    result["spec"] = spec.toJson();
    // Comes unchanged from the draft's original preset; refinements affect only the style and the
    // spec.
    result["builtInFallback"] = presetById(presetId).data.animations.toJson();
    result["aiSpecVersion"] = 1;
    result["capabilityVersionUsed"] = capability;
    result["warnings"] = std::move(warnings);
    answer(exchange, *userId, QStringLiteral("refine"), requestId, 200, result);
}

// Stores the design as the client sends it, with the brief and turn count taken from the session.
// The session itself is not changed, so several designs can be saved from one.
void AiTextService::save(const ExchangePtr& exchange) {
    const std::optional<QString> userId = user(exchange);
    if (!userId) return;
    const Json body = parseJsonObject(exchange->body);
    const QString sessionId = requireString(body, "sessionId");
    const QString draftKey = requireString(body, "draftKey");
    // Must be a string, but the stored title is made from the sample text below.
    requireString(body, "title");
    const QString sampleText = requireString(body, "sampleText");
    const Json& styleIn = requireObject(body, "style");
    const Json& specIn = requireObject(body, "spec");
    const Json& fallbackIn = requireObject(body, "builtInFallback");
    const QString artDirection = requireString(body, "artDirection");
    // Called only for its check; the version is not stored.
    capabilityOf(body);
    const QString requestId = requestIdOf(body);
    if (replayed(exchange, *userId, QStringLiteral("save"), requestId)) return;
    const Session* s = session(*userId, sessionId);
    if (!s) throw designError(404, QStringLiteral("This design session was not found."), "session_not_found");
    // Counts only designs of kind "layer". Because the replay check comes first, a retry of the
    // save that filled the library still gets its design back.
    if (library_.count(*userId, QStringLiteral("layer")) >= AiLibrary::kMaxPerKind)
        throw designError(409, QStringLiteral("The library is full. Delete a design first."), "library_full");
    const QString trimmed = sampleText.trimmed();
    Json design = Json::object();
    design["id"] = randomHex(16).toStdString();
    design["kind"] = "layer";
    // Blank sample text gives the title "AI Text", otherwise its first 40 UTF-16 units. The
    // sampleText field keeps the untrimmed original.
    design["title"] = (trimmed.isEmpty() ? QStringLiteral("AI Text") : trimmed.left(40)).toStdString();
    design["prompt"] = s->brief.toStdString();
    design["sampleText"] = sampleText.toStdString();
    // Reading into the record and writing it out again stores the record's own form, not the raw
    // JSON of the client. The spec and the fallback are handled the same way.
    design["style"] = TextOverlayStyle::fromJson(styleIn).toJson();
    design["spec"] = TextAiAnim::fromJson(specIn).toJson();
    design["aiSpecVersion"] = 1;
    design["builtInFallback"] = TextOverlayAnimations::fromJson(fallbackIn).toJson();
    design["model"] = kModel;
    design["sessionId"] = sessionId.toStdString();
    design["draftKey"] = draftKey.toStdString();
    design["artDirection"] = artDirection.toStdString();
    design["refinementTurnsUsed"] = s->turnsUsed;
    design["createdAt"] = isoUtcNow();
    try {
        library_.add(*userId, design);
    } catch (const std::exception& error) {
        qWarning().noquote() << "a design could not be saved:" << error.what();
        throw designError(500, QStringLiteral("The design could not be saved."), "internal_error", true);
    }
    Json result = Json::object();
    result["media"] = design;
    answer(exchange, *userId, QStringLiteral("save"), requestId, 200, result);
}

}  // namespace kestrovan::standin
