#pragma once

// The left "Text" panel. Until its collections and the AI composer are built it is a header over
// an empty body that runs the panel's start-up hooks on the AI text state.

#include "app/widgets/placeholder_panels.h"

#include <QPointer>

namespace kestrovan {

class AiTextState;

class TextPanel : public PlaceholderPanel {
    Q_OBJECT
public:
    explicit TextPanel(StudioState& studio, QWidget* parent = nullptr) : TextPanel(studio, nullptr, parent) {}
    TextPanel(StudioState& studio, AiTextState* aiText, QWidget* parent = nullptr);

    // Whether the panel opens in the AI composer; decided once, when the panel first sees its state.
    bool composerOpen() const { return composerOpen_; }
    bool dependenciesSeen() const { return dependenciesSeen_; }

private:
    QPointer<AiTextState> aiText_;
    bool composerOpen_ = false;
    bool dependenciesSeen_ = false;
};

}  // namespace kestrovan
