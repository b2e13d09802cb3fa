/*
 * Supplies the wording around AI text design: example prompts, a follow-up hint drawn from the
 * user's brief, display names for models and a summary of a partly failed session. The functions
 * keep no state between calls apart from constant tables built on first use.
 * aiTextFailureSummary() uses friendlyModelName() to name the models that failed.
 */
#include "app/ai/ai_text_phrases.h"

#include <QRandomGenerator>
#include <QRegularExpression>

namespace kestrovan {

// The list is built on the first call and lives until the program ends, so the returned reference
// stays valid.
const QStringList& aiTextExamplePrompts() {
    static const QStringList prompts{
        QStringLiteral("Fiery letters that cool into flowing water, cinematic and bold…"),
        QStringLiteral("A playful title that loops through the air like a stunt plane…"),
        QStringLiteral("Chrome letters assembled by a scanning laser on a dark background…"),
        QStringLiteral("Soft pastel lettering that inflates like balloons and gently bounces…"),
        QStringLiteral("A dramatic sports title carved from ice, cracking as it appears…"),
        QStringLiteral("Neon arcade text that powers on, flickers, and hums with energy…"),
        QStringLiteral("Elegant gold type written by a sparkling ribbon of light…"),
        QStringLiteral("A rugged adventure title made from dust and mountain stone…"),
        QStringLiteral("Retro travel lettering that swoops in like a vintage postcard…"),
        QStringLiteral("Terminal text decoding from symbols into a classified message…"),
        QStringLiteral("Letters made of smoke that gather, settle, and drift apart…"),
        QStringLiteral("A comic-book title that slams into place with colorful impact lines…"),
        QStringLiteral("Underwater lettering that floats gently while bubbles rise around it…"),
        QStringLiteral("A clean documentary title revealed by a subtle moving highlight…"),
        QStringLiteral("Candy-colored letters that tumble into place like toy blocks…"),
        QStringLiteral("Electric text traced by lightning before settling into a steady glow…"),
    };
    return prompts;
}

QString randomAiTextExamplePrompt(const std::optional<QString>& excluding) {
    QStringList choices = aiTextExamplePrompts();
    // Removes from a copy, so the shared list keeps all its prompts. A text that is not among them
    // removes nothing.
    if (excluding) choices.removeAll(*excluding);
    // bounded(n) gives 0 to n - 1, so n must not be zero. With 16 prompts and one excluded, the
    // index runs from 0 to 14.
    return choices.at(int(QRandomGenerator::system()->bounded(quint32(choices.size()))));
}

// Picks the first three words of the brief that are not stop words. "Make the Chrome letters glow
// in neon" drops "Make" and "the", keeps "Chrome letters glow" and stops before reading "in".
// Repeated words are kept as often as they occur.
QString aiTextRefinementHint(const QString& brief) {
    // Only ASCII letters, digits, apostrophes and hyphens form a word. A brief written wholly in
    // another script therefore matches nothing and gets the general phrase below.
    static const QRegularExpression run(QStringLiteral("[A-Za-z0-9'-]+"));
    static const QStringList stopWords{"a",  "an",   "and",  "as",   "at",   "be",   "do",   "for",  "from",
                                       "in", "into", "it",   "i",    "like", "make", "need", "of",   "on",
                                       "that", "the", "then", "text", "to",  "want", "with"};
    QStringList kept;
    for (auto it = run.globalMatch(brief); it.hasNext() && kept.size() < 3;) {
        const QString word = it.next().captured(0);
        // Lower case is used only for the comparison, as the stop words are in lower case; the
        // hint shows the word as the user typed it.
        if (!stopWords.contains(word.toLower())) kept << word;
    }
    const QString words = kept.isEmpty() ? QStringLiteral("main visual idea") : kept.join(QLatin1Char(' '));
    return QStringLiteral("Try: “Push the %1 further with stronger motion and contrast.”").arg(words);
}

// The id must match exactly, including case. An unknown id is returned unchanged, so a new model
// still shows up under its raw id until it is added to the table.
QString friendlyModelName(const QString& modelId) {
    static const QList<QPair<QString, QString>> names{
        {"gemini-3.6-flash", "Gemini 3.6 Flash"}, {"gemini-3.5-flash", "Gemini 3.5 Flash"}, {"gpt-5.4", "GPT-5.4"},
        {"gpt-5.5", "GPT-5.5"},                   {"claude-sonnet-5", "Claude Sonnet 5"},   {"claude-opus-4-8", "Claude Opus 4.8"},
    };
    for (const auto& [id, name] : names)
        if (id == modelId) return name;
    return modelId;
}

QString aiTextFailureSummary(const std::vector<AiTextDraft>& drafts, const std::vector<AiTextFailure>& failures) {
    QStringList models;
    for (const AiTextFailure& failure : failures) {
        if (!failure.model || failure.model->isEmpty()) continue;
        const QString name = friendlyModelName(*failure.model);
        // Compares display names, so a model that failed several times is named once, in the order
        // of first appearance.
        if (!models.contains(name)) models << name;
    }
    QString reason = QStringLiteral("they did not produce usable animation designs");
    // Starts false for an empty list, which keeps front() below from being called on it. A
    // specific reason is given only if all failures share one code: two "invalid_json" get theirs,
    // while "invalid_json" with "provider_error" keeps the general wording, as does a shared code
    // not listed below.
    bool oneCode = !failures.empty();
    for (const AiTextFailure& failure : failures) oneCode = oneCode && failure.code == failures.front().code;
    if (oneCode) {
        const QString& code = failures.front().code;
        if (code == QLatin1String("provider_error")) reason = QStringLiteral("the provider could not complete them");
        else if (code == QLatin1String("invalid_json")) reason = QStringLiteral("the provider returned malformed design data");
        else if (code == QLatin1String("invalid_spec")) reason = QStringLiteral("they did not pass the supported animation format");
        else if (code == QLatin1String("safety_refusal")) reason = QStringLiteral("they were blocked by the provider safety policy");
    }
    // One draft and two "provider_error" failures without models give "1 design is ready. 2
    // designs could not be generated because the provider could not complete them." Zero takes the
    // plural, "0 designs are". Model names, if there are some, stand between the second number and
    // its noun.
    QString text = QString::number(drafts.size()) + QLatin1Char(' ');
    text += drafts.size() == 1 ? QStringLiteral("design is") : QStringLiteral("designs are");
    text += QStringLiteral(" ready. ") + QString::number(failures.size()) + QLatin1Char(' ');
    if (!models.isEmpty()) text += models.join(QStringLiteral(" and ")) + QLatin1Char(' ');
    text += failures.size() == 1 ? QStringLiteral("design") : QStringLiteral("designs");
    text += QStringLiteral(" could not be generated because ") + reason + QLatin1Char('.');
    return text;
}

}  // namespace kestrovan
