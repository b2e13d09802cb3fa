/*
 * Checks the texts shown around AI text designs: the refinement hint made from a brief, the
 * summary of a run in which some designs failed, the display names of models, and the random
 * example prompts. The functions are called directly with literal input, so no server or account
 * is involved.
 */
#include "app/ai/ai_text_phrases.h"

#include <gtest/gtest.h>

namespace kestrovan {
namespace {

TEST(AiTextPhrases, RefinementHintKeepsThreeWordsThatAreNotStopWords) {
    // In the first brief "I", "want", "text" and "for" are skipped and the third kept word,
    // "bike", ends the search. When nothing is left, "main visual idea" fills the gap. Commas and
    // exclamation marks are stripped, but inner apostrophes, hyphens and the case stay.
    const std::vector<std::pair<QString, QString>> cases{
        {"I want neon text for my bike edit", "Try: “Push the neon my bike further with stronger motion and contrast.”"},
        {"the text to want with it", "Try: “Push the main visual idea further with stronger motion and contrast.”"},
        {"", "Try: “Push the main visual idea further with stronger motion and contrast.”"},
        {"Rock'n-roll, GOLD! chrome 3D", "Try: “Push the Rock'n-roll GOLD chrome further with stronger motion and contrast.”"},
    };
    for (const auto& [brief, hint] : cases) EXPECT_EQ(aiTextRefinementHint(brief), hint) << brief.toStdString();
}

TEST(AiTextPhrases, FailureSummaryNamesCountsModelsAndTheReason) {
    auto draft = [] { return AiTextDraft{}; };
    auto failure = [](const char* code, std::optional<QString> model) { return AiTextFailure{QString::fromLatin1(code), std::move(model)}; };
    EXPECT_EQ(aiTextFailureSummary({draft(), draft()}, {failure("safety_refusal", QStringLiteral("gpt-5.5"))}),
              "2 designs are ready. 1 GPT-5.5 design could not be generated because they were blocked by the provider safety "
              "policy.");
    // The count covers failures, not models: three failures name two models, each once, in order
    // of first appearance.
    EXPECT_EQ(aiTextFailureSummary({draft()}, {failure("provider_error", QStringLiteral("gpt-5.4")),
                                               failure("provider_error", QStringLiteral("x-model")),
                                               failure("provider_error", QStringLiteral("gpt-5.4"))}),
              "1 design is ready. 3 GPT-5.4 and x-model designs could not be generated because the provider could not "
              "complete them.");
    // A missing model and an empty one both leave the name out.
    EXPECT_EQ(aiTextFailureSummary({}, {failure("invalid_json", std::nullopt), failure("invalid_spec", QString())}),
              "0 designs are ready. 2 designs could not be generated because they did not produce usable animation designs.");
    EXPECT_EQ(aiTextFailureSummary({}, {failure("invalid_spec", std::nullopt)}),
              "0 designs are ready. 1 design could not be generated because they did not pass the supported animation format.");
    // Version digits split by a dash are joined with a point, so "4-8" reads 4.8.
    EXPECT_EQ(friendlyModelName("claude-opus-4-8"), "Claude Opus 4.8");
    EXPECT_EQ(friendlyModelName("gemini-3.6-flash"), "Gemini 3.6 Flash");
}

TEST(AiTextPhrases, ExamplePromptNeverRepeatsTheOneShown) {
    ASSERT_EQ(aiTextExamplePrompts().size(), 16);
    for (const QString& prompt : aiTextExamplePrompts()) EXPECT_TRUE(prompt.endsWith(QStringLiteral("…")));
    QString current = randomAiTextExamplePrompt();
    // With 16 prompts, a draw that ignored the current one would get through 200 rounds without a
    // repeat only about three times in a million.
    for (int i = 0; i < 200; ++i) {
        const QString next = randomAiTextExamplePrompt(current);
        ASSERT_NE(next, current);
        ASSERT_TRUE(aiTextExamplePrompts().contains(next));
        current = next;
    }
}

}  // namespace
}  // namespace kestrovan
