#include "app/widgets/text_panel.h"

#include "app/account/billing_state.h"
#include "app/ai/ai_text_state.h"
#include "app/widgets/inspector_controls.h"

#include <QTimer>

namespace kestrovan {

TextPanel::TextPanel(StudioState& studio, AiTextState* aiText, QWidget* parent)
    : PlaceholderPanel(studio, Side::left, QStringLiteral("Text"), parent), aiText_(aiText) {
    setObjectName(QStringLiteral("TextPanel"));
    if (!aiText) return;
    if (!dependenciesSeen_) {
        dependenciesSeen_ = true;
        composerOpen_ = aiText->isStartingSession() || aiText->hasDrafts() || !aiText->brief().isEmpty();
    }
    // The saved designs load once the panel has drawn its first frame, and only if it is still shown.
    QTimer::singleShot(0, this, [this] {
        if (aiText_ && isVisible()) detachTask(aiText_->refresh(), "Loading saved AI text designs");
    });
}

}  // namespace kestrovan
