/*
 * Converts between JSON and the records of the AI music service. Both fromJson functions require
 * an object, then read it key by key and put a default where a text or flag has no value.
 */
#include "app/ai/ai_audio_models.h"

#include "app/util/json_values.h"

#include <string>

namespace kestrovan {

using Json = nlohmann::ordered_json;

AiMedia AiMedia::fromJson(const Json& j) {
    requireJsonObject(j, "media");
    AiMedia m;
    m.id = strictJsonText(j, "id").value_or(QString());
    m.model = strictJsonText(j, "model").value_or(QString());
    m.title = strictJsonText(j, "title").value_or(QStringLiteral("Untitled track"));
    // Stays optional, with no default put in its place, as do durationMs and shareSlug.
    m.prompt = strictJsonText(j, "prompt");
    m.format = strictJsonText(j, "format").value_or(QStringLiteral("mp3"));
    // Truncated toward zero and saturated: a length far past any track must not overflow the cast.
    if (const auto ms = strictJsonNumber(j, "durationMs")) m.durationMs = wholeNumberOfReal(*ms);
    m.hasVocals = strictJsonBool(j, "hasVocals").value_or(false);
    m.isPublic = strictJsonBool(j, "isPublic").value_or(false);
    m.shareSlug = strictJsonText(j, "shareSlug");
    // Read only for their types: the record does not keep them.
    (void)strictJsonText(j, "kind");
    (void)strictJsonNumber(j, "sizeBytes");
    (void)strictJsonText(j, "createdAt");
    (void)strictJsonText(j, "downloadUrl");
    return m;
}

Json AiBriefMessage::toJson() const {
    Json j = Json::object();
    j["role"] = role.toStdString();
    j["content"] = content.toStdString();
    return j;
}

AiBriefResult AiBriefResult::fromJson(const Json& j) {
    requireJsonObject(j, "result");
    AiBriefResult r;
    r.title = strictJsonText(j, "title").value_or(QStringLiteral("Untitled track"));
    r.model = strictJsonText(j, "model").value_or(QString::fromLatin1(kAiClipModel));
    r.hasVocals = strictJsonBool(j, "hasVocals").value_or(false);
    // The object is copied, so the result does not depend on j afterwards. Without one the member
    // keeps its empty object.
    if (const Json* brief = strictJsonObject(j, "brief")) r.brief = *brief;
    r.prompt = strictJsonText(j, "prompt").value_or(QString());
    return r;
}

std::optional<QString> AiBriefResult::briefText(const char* key) const {
    const auto it = brief.find(key);
    // A number, null or object under the key counts as absent, and so does an empty text below:
    // {"mood": 3} and {"mood": ""} both give none.
    if (it == brief.end() || !it->is_string()) return std::nullopt;
    const QString text = QString::fromStdString(it->get<std::string>());
    if (text.isEmpty()) return std::nullopt;
    return text;
}

}  // namespace kestrovan
