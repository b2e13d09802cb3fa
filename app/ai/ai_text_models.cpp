/*
 * Turns the AI text service's JSON into typed results and those results into overlays for the
 * timeline. Each fromJson() first requires an object, then reads its members through the strict
 * helpers, with defaults for missing ones; nested lists go through the entry types' own readers. A
 * draft and a saved design both become TextOverlayData, with the generated animation in aiAnim and
 * the built-in one in animations.
 */
#include "app/ai/ai_text_models.h"

#include "app/util/json_values.h"

#include <memory>
#include <string>

namespace kestrovan {

using Json = nlohmann::ordered_json;

AiTextDraft AiTextDraft::fromJson(const Json& json) {
    requireJsonObject(json, "draft");
    AiTextDraft draft;
    // Falls back to the value the struct starts with, so the default "a" is written only in the
    // header.
    draft.key = strictJsonText(json, "key").value_or(draft.key);
    draft.artDirection = strictJsonText(json, "artDirection").value_or(QString());
    // A missing style, spec or fallback is read as an empty object, which leaves the defaults to
    // that type's own reader.
    draft.style = TextOverlayStyle::fromJson(strictJsonObjectOrEmpty(json, "style"));
    draft.spec = TextAiAnim::fromJson(strictJsonObjectOrEmpty(json, "spec"));
    draft.builtInFallback = TextOverlayAnimations::fromJson(strictJsonObjectOrEmpty(json, "builtInFallback"));
    draft.model = strictJsonText(json, "model").value_or(QString());
    return draft;
}

// Works on a copy, so the draft it is called on keeps its earlier look and can still be used.
AiTextDraft AiTextDraft::withDesign(TextOverlayStyle newStyle, TextAiAnim newSpec, TextOverlayAnimations newFallback) const {
    AiTextDraft copy = *this;
    copy.style = std::move(newStyle);
    copy.spec = std::move(newSpec);
    copy.builtInFallback = std::move(newFallback);
    return copy;
}

AiTextFailure AiTextFailure::fromJson(const Json& json) {
    requireJsonObject(json, "failure");
    AiTextFailure failure;
    failure.code = strictJsonText(json, "code").value_or(failure.code);
    // Stays empty when the server names no model, and aiTextFailureSummary() then leaves that
    // failure out of its list of names.
    failure.model = strictJsonText(json, "model");
    return failure;
}

AiTextStartResult AiTextStartResult::fromJson(const Json& json) {
    requireJsonObject(json, "answer");
    AiTextStartResult result;
    result.sessionId = strictJsonText(json, "sessionId").value_or(QString());
    result.treatment = strictJsonText(json, "treatment").value_or(QString());
    result.sampleText = strictJsonText(json, "sampleText").value_or(result.sampleText);
    result.aiSpecVersion = strictJsonWholeNumber(json, "aiSpecVersion").value_or(1);
    result.capabilityVersionUsed = strictJsonWholeNumber(json, "capabilityVersionUsed").value_or(1);
    // A missing list gives a null pointer and leaves drafts empty. Entries that are not objects
    // are skipped: of a string, a null and one object, only the object is read. An object whose
    // member has the wrong type still fails the whole answer.
    if (const Json* drafts = strictJsonArray(json, "drafts"))
        for (const Json& entry : *drafts)
            if (entry.is_object()) result.drafts.push_back(AiTextDraft::fromJson(entry));
    if (const Json* failures = strictJsonArray(json, "failures"))
        for (const Json& entry : *failures)
            if (entry.is_object()) result.failures.push_back(AiTextFailure::fromJson(entry));
    // The two counters have separate defaults: no budget at all gives 15 and 0, and a budget with
    // only turnsUsed 3 gives 15 and 3.
    const Json& budget = strictJsonObjectOrEmpty(json, "refinementBudget");
    result.maxTurns = strictJsonWholeNumber(budget, "maxTurns").value_or(15);
    result.turnsUsed = strictJsonWholeNumber(budget, "turnsUsed").value_or(0);
    return result;
}

// Carries no draft key or model, because a refinement replaces only the look. The style, spec and
// fallback read here are the three parts AiTextDraft::withDesign() takes.
AiTextRefineResult AiTextRefineResult::fromJson(const Json& json) {
    requireJsonObject(json, "answer");
    AiTextRefineResult result;
    result.turnIndex = strictJsonWholeNumber(json, "turnIndex").value_or(0);
    result.reply = strictJsonText(json, "reply").value_or(QString());
    result.style = TextOverlayStyle::fromJson(strictJsonObjectOrEmpty(json, "style"));
    result.spec = TextAiAnim::fromJson(strictJsonObjectOrEmpty(json, "spec"));
    result.builtInFallback = TextOverlayAnimations::fromJson(strictJsonObjectOrEmpty(json, "builtInFallback"));
    result.capabilityVersionUsed = strictJsonWholeNumber(json, "capabilityVersionUsed").value_or(1);
    (void)strictJsonWholeNumber(json, "aiSpecVersion");  // read for its type only
    if (const Json* warnings = strictJsonArray(json, "warnings"))
        for (const Json& entry : *warnings)
            // A warning that is not a text still counts as one; the server's value is not written out.
            result.warnings << (entry.is_string() ? QString::fromStdString(entry.get_ref<const std::string&>())
                                                  : QStringLiteral("A warning without text."));
    return result;
}

Json AiTextHistoryItem::toJson() const {
    // ordered_json keeps insertion order, so role is written before content.
    Json json = Json::object();
    json["role"] = role.toStdString();
    json["content"] = content.toStdString();
    return json;
}

AiTextSavedMedia AiTextSavedMedia::fromJson(const Json& json) {
    requireJsonObject(json, "media");
    AiTextSavedMedia media;
    media.id = strictJsonText(json, "id").value_or(QString());
    media.title = strictJsonText(json, "title").value_or(media.title);
    // Prompt, model, session, draft key and art direction stay optional here, which keeps "not
    // sent" distinct from an empty text. AiTextDraft instead turns a missing model or art
    // direction into an empty string.
    media.prompt = strictJsonText(json, "prompt");
    media.sampleText = strictJsonText(json, "sampleText").value_or(media.sampleText);
    media.style = TextOverlayStyle::fromJson(strictJsonObjectOrEmpty(json, "style"));
    media.spec = TextAiAnim::fromJson(strictJsonObjectOrEmpty(json, "spec"));
    media.aiSpecVersion = strictJsonWholeNumber(json, "aiSpecVersion").value_or(1);
    media.builtInFallback = TextOverlayAnimations::fromJson(strictJsonObjectOrEmpty(json, "builtInFallback"));
    media.model = strictJsonText(json, "model");
    media.sessionId = strictJsonText(json, "sessionId");
    media.draftKey = strictJsonText(json, "draftKey");
    media.artDirection = strictJsonText(json, "artDirection");
    media.refinementTurnsUsed = strictJsonWholeNumber(json, "refinementTurnsUsed").value_or(0);
    return media;
}

TextOverlayData AiTextSavedMedia::toTextOverlay() const {
    TextOverlayData data;
    data.content = sampleText;
    data.style = style;
    data.animations = builtInFallback;
    data.presetId.reset();
    // The overlay gets its own immutable copy of the spec, so changing or destroying this object
    // later does not affect it. Copies of the overlay can share that one spec through the pointer.
    data.aiAnim = std::make_shared<const TextAiAnim>(spec);
    data.aiSpecVersion = aiSpecVersion;
    // This id is the difference from aiTextDraftOverlay(), which clears the field because a draft
    // has no saved counterpart.
    data.sourceAiMediaId = id;
    data.creationPresetId.reset();
    return data;
}

TextOverlayData aiTextDraftOverlay(const AiTextDraft& draft, const QString& sampleText) {
    TextOverlayData data;
    data.content = sampleText;
    data.style = draft.style;
    data.animations = draft.builtInFallback;
    data.presetId.reset();
    data.aiAnim = std::make_shared<const TextAiAnim>(draft.spec);
    // AiTextDraft has no version field, so the number is fixed here at 1, the same value the
    // readers use when the server sends none.
    data.aiSpecVersion = 1;
    data.sourceAiMediaId.reset();
    data.creationPresetId.reset();
    return data;
}

std::vector<AiTextSavedMedia> parseSavedAiTextList(const Json& answer) {
    std::vector<AiTextSavedMedia> saved;
    // An answer that is not an object gives an empty result instead of a failure, just like one
    // without a "media" list.
    const Json* list = answer.is_object() ? strictJsonArray(answer, "media") : nullptr;
    if (!list) return saved;
    for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        const auto kind = entry.find("kind");
        // Comparing as JSON values means a kind that is a number or null is simply unequal and
        // gets skipped, where reading it as text would throw. The test comes before fromJson(), so
        // malformed members in entries of other kinds cannot fail the list.
        if (kind == entry.end() || *kind != Json("layer")) continue;
        saved.push_back(AiTextSavedMedia::fromJson(entry));
    }
    return saved;
}

}  // namespace kestrovan
