#pragma once

#include "app/ai/ai_text_models.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace kestrovan {

// The sixteen example briefs the brief field shows as its hint.
const QStringList& aiTextExamplePrompts();
// One example, chosen with a secure random source, never `excluding`.
QString randomAiTextExamplePrompt(const std::optional<QString>& excluding = std::nullopt);
// "Try: “Push the <up to three words of the brief> further with stronger motion and contrast.”"
QString aiTextRefinementHint(const QString& brief);
// "2 designs are ready. 1 GPT-5.5 design could not be generated because …."
QString aiTextFailureSummary(const std::vector<AiTextDraft>& drafts, const std::vector<AiTextFailure>& failures);
// The display name of a known model id; any other id unchanged.
QString friendlyModelName(const QString& modelId);

}  // namespace kestrovan
