#pragma once

// The records the AI music service exchanges: a generated track, one turn of the brief conversation
// and the structured brief the server distils from it.

#include <QString>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>

namespace kestrovan {

inline constexpr const char* kAiClipModel = "lyria-3-clip-preview";
inline constexpr const char* kAiSongModel = "lyria-3-pro-preview";

// One generated track of the user's library.
struct AiMedia {
    QString id;
    QString model;
    QString title = QStringLiteral("Untitled track");
    std::optional<QString> prompt;
    QString format = QStringLiteral("mp3");  // file extension of the audio, without the dot
    std::optional<int64_t> durationMs;
    bool hasVocals = false;
    bool isPublic = false;
    std::optional<QString> shareSlug;

    // Every key is checked for its type: a value of another type fails with a JSON type error.
    static AiMedia fromJson(const nlohmann::ordered_json& j);

    bool operator==(const AiMedia&) const = default;
};

struct AiBriefMessage {
    QString role;  // "user" or "assistant"
    QString content;

    nlohmann::ordered_json toJson() const;
    bool operator==(const AiBriefMessage&) const = default;
};

struct AiBriefResult {
    QString title = QStringLiteral("Untitled track");
    QString model = QString::fromLatin1(kAiClipModel);
    bool hasVocals = false;
    nlohmann::ordered_json brief = nlohmann::ordered_json::object();  // free-form; carried unchanged
    QString prompt;

    static AiBriefResult fromJson(const nlohmann::ordered_json& j);
    // A non-empty text under `key` of the brief map, or none.
    std::optional<QString> briefText(const char* key) const;

    bool operator==(const AiBriefResult&) const = default;
};

}  // namespace kestrovan
