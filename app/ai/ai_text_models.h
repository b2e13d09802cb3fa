#pragma once

#include "app/models/text_ai_anim.h"
#include "app/models/text_overlay_data.h"

#include <QString>
#include <QStringList>

#include <nlohmann/json.hpp>

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

namespace kestrovan {

// A failure of the AI text service as the user should see it: `message` is shown unchanged, `code` is
// short and machine-readable, `retryable` says whether trying again may help.
class AiTextException : public std::runtime_error {
public:
    AiTextException(const QString& message, const QString& code, bool retryable)
        : std::runtime_error(message.toStdString()), message_(message), code_(code), retryable_(retryable) {}
    QString message() const { return message_; }
    QString code() const { return code_; }
    bool retryable() const { return retryable_; }

private:
    QString message_;
    QString code_;
    bool retryable_;
};

// The readers below take a missing key or null as the default, truncate any JSON number to a whole
// number, and fail (with the JSON library's type error) on a value of another type.

// One design proposal of a session.
struct AiTextDraft {
    QString key = QStringLiteral("a");
    QString artDirection;
    TextOverlayStyle style;
    TextAiAnim spec;
    TextOverlayAnimations builtInFallback;
    QString model;

    static AiTextDraft fromJson(const nlohmann::ordered_json& json);
    // After a refinement: the new look, the same key, art direction and model.
    AiTextDraft withDesign(TextOverlayStyle newStyle, TextAiAnim newSpec, TextOverlayAnimations newFallback) const;
    bool operator==(const AiTextDraft&) const = default;
};

// A design the server could not produce.
struct AiTextFailure {
    QString code = QStringLiteral("generation_failed");
    std::optional<QString> model;

    static AiTextFailure fromJson(const nlohmann::ordered_json& json);
    bool operator==(const AiTextFailure&) const = default;
};

struct AiTextStartResult {
    QString sessionId;
    QString treatment;
    QString sampleText = QStringLiteral("Your text");
    int64_t aiSpecVersion = 1;
    int64_t capabilityVersionUsed = 1;
    std::vector<AiTextDraft> drafts;
    std::vector<AiTextFailure> failures;
    int64_t maxTurns = 15;
    int64_t turnsUsed = 0;

    static AiTextStartResult fromJson(const nlohmann::ordered_json& json);
};

struct AiTextRefineResult {
    int64_t turnIndex = 0;  // refinement turns used after this one
    QString reply;
    TextOverlayStyle style;
    TextAiAnim spec;
    TextOverlayAnimations builtInFallback;
    int64_t capabilityVersionUsed = 1;
    QStringList warnings;

    static AiTextRefineResult fromJson(const nlohmann::ordered_json& json);
};

// One message of a draft's refinement chat.
struct AiTextHistoryItem {
    QString role;  // "user" or "assistant"
    QString content;

    nlohmann::ordered_json toJson() const;
    bool operator==(const AiTextHistoryItem&) const = default;
};

// A design saved in the user's library.
struct AiTextSavedMedia {
    QString id;
    QString title = QStringLiteral("AI Text");
    std::optional<QString> prompt;
    QString sampleText = QStringLiteral("Your text");
    TextOverlayStyle style;
    TextAiAnim spec;
    int64_t aiSpecVersion = 1;
    TextOverlayAnimations builtInFallback;
    std::optional<QString> model;
    std::optional<QString> sessionId;
    std::optional<QString> draftKey;
    std::optional<QString> artDirection;
    int64_t refinementTurnsUsed = 0;

    static AiTextSavedMedia fromJson(const nlohmann::ordered_json& json);
    // The title document a saved design places on the timeline, tied to it by its media id.
    TextOverlayData toTextOverlay() const;
    bool operator==(const AiTextSavedMedia&) const = default;
};

// A draft shown with the session's sample text, not tied to any saved design.
TextOverlayData aiTextDraftOverlay(const AiTextDraft& draft, const QString& sampleText);

// The answer's "media" list: the objects whose "kind" is "layer", in the server's order.
std::vector<AiTextSavedMedia> parseSavedAiTextList(const nlohmann::ordered_json& answer);

}  // namespace kestrovan
