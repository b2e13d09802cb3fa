#include "app/ai/ai_audio_models.h"

#include "app/util/json_values.h"

#include <cmath>
#include <string>

namespace kestrovan {

using Json = nlohmann::ordered_json;

namespace {

[[noreturn]] void failAiFieldType(const char* key, const char* expected, const Json& value) {
    throw Json::type_error::create(
        302, std::string("type must be ") + expected + ", but is " + value.type_name() + " (key \"" + key + "\")", nullptr);
}

// The value under `key`, or none when it is missing or null.
const Json* aiFieldValue(const Json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return nullptr;
    return &*it;
}

std::optional<QString> aiTextField(const Json& j, const char* key) {
    const Json* v = aiFieldValue(j, key);
    if (!v) return std::nullopt;
    if (!v->is_string()) failAiFieldType(key, "string", *v);
    return QString::fromStdString(v->get<std::string>());
}

std::optional<bool> aiBoolField(const Json& j, const char* key) {
    const Json* v = aiFieldValue(j, key);
    if (!v) return std::nullopt;
    if (!v->is_boolean()) failAiFieldType(key, "boolean", *v);
    return v->get<bool>();
}

std::optional<double> aiNumberField(const Json& j, const char* key) {
    const Json* v = aiFieldValue(j, key);
    if (!v) return std::nullopt;
    if (!v->is_number()) failAiFieldType(key, "number", *v);
    return v->get<double>();
}

void requireAiObjectShape(const Json& j, const char* what) {
    if (!j.is_object()) failAiFieldType(what, "object", j);
}

}  // namespace

const Json& requiredAiObject(const Json& answer, const char* key) {
    static const Json missing;
    const auto it = answer.is_object() ? answer.find(key) : answer.end();
    const Json& value = it == answer.end() ? missing : *it;
    if (!value.is_object()) failAiFieldType(key, "object", value);
    return value;
}

AiMedia AiMedia::fromJson(const Json& j) {
    requireAiObjectShape(j, "media");
    AiMedia m;
    m.id = aiTextField(j, "id").value_or(QString());
    m.model = aiTextField(j, "model").value_or(QString());
    m.title = aiTextField(j, "title").value_or(QStringLiteral("Untitled track"));
    m.prompt = aiTextField(j, "prompt");
    m.format = aiTextField(j, "format").value_or(QStringLiteral("mp3"));
    // Truncated toward zero and saturated: a length far past any track must not overflow the cast.
    if (const auto ms = aiNumberField(j, "durationMs")) m.durationMs = wholeNumberOfReal(*ms);
    m.hasVocals = aiBoolField(j, "hasVocals").value_or(false);
    m.isPublic = aiBoolField(j, "isPublic").value_or(false);
    m.shareSlug = aiTextField(j, "shareSlug");
    // Read only for their types: the record does not keep them.
    (void)aiTextField(j, "kind");
    (void)aiNumberField(j, "sizeBytes");
    (void)aiTextField(j, "createdAt");
    (void)aiTextField(j, "downloadUrl");
    return m;
}

Json AiBriefMessage::toJson() const {
    Json j = Json::object();
    j["role"] = role.toStdString();
    j["content"] = content.toStdString();
    return j;
}

AiBriefResult AiBriefResult::fromJson(const Json& j) {
    requireAiObjectShape(j, "result");
    AiBriefResult r;
    r.title = aiTextField(j, "title").value_or(QStringLiteral("Untitled track"));
    r.model = aiTextField(j, "model").value_or(QString::fromLatin1(kAiClipModel));
    r.hasVocals = aiBoolField(j, "hasVocals").value_or(false);
    if (const Json* brief = aiFieldValue(j, "brief")) {
        if (!brief->is_object()) failAiFieldType("brief", "object", *brief);
        r.brief = *brief;
    }
    r.prompt = aiTextField(j, "prompt").value_or(QString());
    return r;
}

std::optional<QString> AiBriefResult::briefText(const char* key) const {
    const auto it = brief.find(key);
    if (it == brief.end() || !it->is_string()) return std::nullopt;
    const QString text = QString::fromStdString(it->get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace kestrovan
