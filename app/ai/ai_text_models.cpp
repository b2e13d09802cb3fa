#include "app/ai/ai_text_models.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>

namespace kestrovan {

using Json = nlohmann::ordered_json;

namespace {

[[noreturn]] void failDesignFieldType(const char* key, const char* expected, const Json& value) {
    throw Json::type_error::create(
        302, std::string("type must be ") + expected + ", but is " + value.type_name() + " (key \"" + key + "\")", nullptr);
}

const Json* designFieldValue(const Json& json, const char* key) {
    const auto it = json.find(key);
    if (it == json.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<QString> designText(const Json& json, const char* key) {
    const Json* value = designFieldValue(json, key);
    if (!value) return std::nullopt;
    if (!value->is_string()) failDesignFieldType(key, "string", *value);
    return QString::fromStdString(value->get<std::string>());
}

std::optional<int64_t> designWholeNumber(const Json& json, const char* key) {
    const Json* value = designFieldValue(json, key);
    if (!value) return std::nullopt;
    if (!value->is_number()) failDesignFieldType(key, "number", *value);
    if (value->is_number_integer()) return value->get<int64_t>();
    const double real = std::trunc(value->get<double>());
    if (!std::isfinite(real)) return std::nullopt;
    return int64_t(std::clamp(real, -9.2e18, 9.2e18));
}

// The object under `key`; an empty one when it is missing or null.
const Json& designObject(const Json& json, const char* key) {
    static const Json empty = Json::object();
    const Json* value = designFieldValue(json, key);
    if (!value) return empty;
    if (!value->is_object()) failDesignFieldType(key, "object", *value);
    return *value;
}

const Json* designList(const Json& json, const char* key) {
    const Json* value = designFieldValue(json, key);
    if (!value) return nullptr;
    if (!value->is_array()) failDesignFieldType(key, "array", *value);
    return value;
}

void requireDesignObject(const Json& json, const char* what) {
    if (!json.is_object()) failDesignFieldType(what, "object", json);
}

}  // namespace

AiTextDraft AiTextDraft::fromJson(const Json& json) {
    requireDesignObject(json, "draft");
    AiTextDraft draft;
    draft.key = designText(json, "key").value_or(draft.key);
    draft.artDirection = designText(json, "artDirection").value_or(QString());
    draft.style = TextOverlayStyle::fromJson(designObject(json, "style"));
    draft.spec = TextAiAnim::fromJson(designObject(json, "spec"));
    draft.builtInFallback = TextOverlayAnimations::fromJson(designObject(json, "builtInFallback"));
    draft.model = designText(json, "model").value_or(QString());
    return draft;
}

AiTextDraft AiTextDraft::withDesign(TextOverlayStyle newStyle, TextAiAnim newSpec, TextOverlayAnimations newFallback) const {
    AiTextDraft copy = *this;
    copy.style = std::move(newStyle);
    copy.spec = std::move(newSpec);
    copy.builtInFallback = std::move(newFallback);
    return copy;
}

AiTextFailure AiTextFailure::fromJson(const Json& json) {
    requireDesignObject(json, "failure");
    AiTextFailure failure;
    failure.code = designText(json, "code").value_or(failure.code);
    failure.model = designText(json, "model");
    return failure;
}

AiTextStartResult AiTextStartResult::fromJson(const Json& json) {
    requireDesignObject(json, "answer");
    AiTextStartResult result;
    result.sessionId = designText(json, "sessionId").value_or(QString());
    result.treatment = designText(json, "treatment").value_or(QString());
    result.sampleText = designText(json, "sampleText").value_or(result.sampleText);
    result.aiSpecVersion = designWholeNumber(json, "aiSpecVersion").value_or(1);
    result.capabilityVersionUsed = designWholeNumber(json, "capabilityVersionUsed").value_or(1);
    if (const Json* drafts = designList(json, "drafts"))
        for (const Json& entry : *drafts)
            if (entry.is_object()) result.drafts.push_back(AiTextDraft::fromJson(entry));
    if (const Json* failures = designList(json, "failures"))
        for (const Json& entry : *failures)
            if (entry.is_object()) result.failures.push_back(AiTextFailure::fromJson(entry));
    const Json& budget = designObject(json, "refinementBudget");
    result.maxTurns = designWholeNumber(budget, "maxTurns").value_or(15);
    result.turnsUsed = designWholeNumber(budget, "turnsUsed").value_or(0);
    return result;
}

AiTextRefineResult AiTextRefineResult::fromJson(const Json& json) {
    requireDesignObject(json, "answer");
    AiTextRefineResult result;
    result.turnIndex = designWholeNumber(json, "turnIndex").value_or(0);
    result.reply = designText(json, "reply").value_or(QString());
    result.style = TextOverlayStyle::fromJson(designObject(json, "style"));
    result.spec = TextAiAnim::fromJson(designObject(json, "spec"));
    result.builtInFallback = TextOverlayAnimations::fromJson(designObject(json, "builtInFallback"));
    result.capabilityVersionUsed = designWholeNumber(json, "capabilityVersionUsed").value_or(1);
    (void)designWholeNumber(json, "aiSpecVersion");  // read for its type only
    if (const Json* warnings = designList(json, "warnings"))
        for (const Json& entry : *warnings)
            // A warning that is not a text still counts as one; the server's value is not written out.
            result.warnings << (entry.is_string() ? QString::fromStdString(entry.get_ref<const std::string&>())
                                                  : QStringLiteral("A warning without text."));
    return result;
}

Json AiTextHistoryItem::toJson() const {
    Json json = Json::object();
    json["role"] = role.toStdString();
    json["content"] = content.toStdString();
    return json;
}

AiTextSavedMedia AiTextSavedMedia::fromJson(const Json& json) {
    requireDesignObject(json, "media");
    AiTextSavedMedia media;
    media.id = designText(json, "id").value_or(QString());
    media.title = designText(json, "title").value_or(media.title);
    media.prompt = designText(json, "prompt");
    media.sampleText = designText(json, "sampleText").value_or(media.sampleText);
    media.style = TextOverlayStyle::fromJson(designObject(json, "style"));
    media.spec = TextAiAnim::fromJson(designObject(json, "spec"));
    media.aiSpecVersion = designWholeNumber(json, "aiSpecVersion").value_or(1);
    media.builtInFallback = TextOverlayAnimations::fromJson(designObject(json, "builtInFallback"));
    media.model = designText(json, "model");
    media.sessionId = designText(json, "sessionId");
    media.draftKey = designText(json, "draftKey");
    media.artDirection = designText(json, "artDirection");
    media.refinementTurnsUsed = designWholeNumber(json, "refinementTurnsUsed").value_or(0);
    return media;
}

TextOverlayData AiTextSavedMedia::toTextOverlay() const {
    TextOverlayData data;
    data.content = sampleText;
    data.style = style;
    data.animations = builtInFallback;
    data.presetId.reset();
    data.aiAnim = std::make_shared<const TextAiAnim>(spec);
    data.aiSpecVersion = aiSpecVersion;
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
    data.aiSpecVersion = 1;
    data.sourceAiMediaId.reset();
    data.creationPresetId.reset();
    return data;
}

std::vector<AiTextSavedMedia> parseSavedAiTextList(const Json& answer) {
    std::vector<AiTextSavedMedia> saved;
    const Json* list = answer.is_object() ? designList(answer, "media") : nullptr;
    if (!list) return saved;
    for (const Json& entry : *list) {
        if (!entry.is_object()) continue;
        const auto kind = entry.find("kind");
        if (kind == entry.end() || *kind != Json("layer")) continue;
        saved.push_back(AiTextSavedMedia::fromJson(entry));
    }
    return saved;
}

}  // namespace kestrovan
