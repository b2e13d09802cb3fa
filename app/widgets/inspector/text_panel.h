#pragma once

// The left "Text" panel: the ready-made presets and the user's saved AI designs, both dragged onto
// the timeline, and the AI text composer in their place while a design is made or refined.

#include "app/ai/ai_text_models.h"
#include "app/widgets/inspector/text_preset_collection.h"

#include <QAbstractButton>
#include <QPointer>
#include <QStringList>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QScrollArea;
class QStackedWidget;

namespace kestrovan {

class AiSegmentedTabs;
class AiStudioCollection;
class AiTextComposer;
class AiTextState;
class AnimatedAiTextPreview;
class ErrorNotice;
class PanelHeader;
class ProjectLibraryState;
class ProjectState;
class StudioState;

// The choices of a saved design's context menu.
enum class SavedAiTextAction { edit, remove };

// The line of the delete confirmation that names the projects using a design: empty for none;
// "This saved text is used in the project “A”." for one; for more, the count and the first three
// names, then how many more. Each form ends in two line breaks.
QString aiTextUsageSentence(const QStringList& projectNames);

// The first tile of the AI Studio grid: the sparkle and "Create AI Text" in the AI gradient ring.
class CreateAiTextTile : public QAbstractButton {
    Q_OBJECT
public:
    explicit CreateAiTextTile(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A saved design: its looping preview above its title. It drags the design onto the timeline; a
// right click opens its context menu.
class SavedAiTextTile : public TextTitleTile {
    Q_OBJECT
public:
    SavedAiTextTile(AiStudioCollection& collection, AiTextSavedMedia design, QWidget* parent = nullptr);
    const AiTextSavedMedia& design() const { return design_; }
    void setDesign(AiTextSavedMedia design);
    OverlayTimelineDragPayload payload() const override;
    AnimatedAiTextPreview* preview() const { return preview_; }
    QLabel* title() const { return captionLabel(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;

private:
    AiStudioCollection& collection_;
    AiTextSavedMedia design_;
    AnimatedAiTextPreview* preview_;
};

// The "AI Studio" collection: a thin progress bar while the first load runs, the library's failure
// with "Retry library", and the grid of the create tile and the saved designs.
class AiStudioCollection : public QWidget {
    Q_OBJECT
public:
    struct Actions {
        std::function<void()> create;
        std::function<void(const AiTextSavedMedia&)> openSaved;
    };
    AiStudioCollection(AiTextState& ai, ProjectState* project, ProjectLibraryState* library, Actions actions,
                       QWidget* parent = nullptr);
    void refresh();

    // The context menu at `globalPointer`; its choice runs once picked, unless the tile is gone by then.
    void showSavedItemMenu(SavedAiTextTile& tile, QPoint globalPointer);
    // "Edit" and "Delete" as the menu runs them.
    void runSavedAction(const AiTextSavedMedia& design, SavedAiTextAction action);
    QCoro::Task<void> confirmDelete(AiTextSavedMedia design);

    QProgressBar* progressBar() const { return progress_; }
    ErrorNotice* errorNotice() const { return error_; }
    QPushButton* retryButton() const { return retry_; }
    QWidget* errorRow() const { return errorRow_; }
    CreateAiTextTile* createTile() const { return create_; }
    TextTileGrid* grid() const { return grid_; }
    SavedAiTextTile* savedTile(const QString& id) const;

private:
    QPointer<AiTextState> ai_;
    QPointer<ProjectState> project_;
    QPointer<ProjectLibraryState> library_;
    Actions actions_;
    QScrollArea* scroll_;
    QProgressBar* progress_;
    QWidget* errorRow_;
    ErrorNotice* error_;
    QPushButton* retry_;
    TextTileGrid* grid_;
    CreateAiTextTile* create_;
    std::map<QString, SavedAiTextTile*> tiles_;
};

// The shared states the text panel follows; without the AI text state it shows the presets only.
struct TextPanelDependencies {
    AiTextState* aiText = nullptr;
    ProjectState* project = nullptr;
    ProjectLibraryState* library = nullptr;
};

class TextPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 320;

    using Dependencies = TextPanelDependencies;
    explicit TextPanel(StudioState& studio, Dependencies dependencies = {}, QWidget* parent = nullptr);

    // Whether the panel shows the AI composer; first decided when the panel first sees its state.
    bool composerOpen() const { return composer_ != nullptr; }
    bool dependenciesSeen() const { return dependenciesSeen_; }

    // The panel's actions.
    void openComposer();
    void openSaved(const AiTextSavedMedia& design);
    void closeComposer();

    PanelHeader* header() const { return header_; }
    AiSegmentedTabs* tabs() const { return tabs_; }
    QWidget* tabsRow() const { return tabsRow_; }
    // The body shown now: the composer, the presets or the AI Studio collection.
    QWidget* body() const;
    TextPresetCollection* presets() const { return presets_; }
    // None until the AI Studio collection was first shown.
    AiStudioCollection* aiStudio() const { return aiStudio_; }
    AiTextComposer* composer() const { return composer_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void sync();

    QPointer<StudioState> studio_;
    QPointer<AiTextState> aiText_;
    QPointer<ProjectState> project_;
    QPointer<ProjectLibraryState> library_;
    bool dependenciesSeen_ = false;
    PanelHeader* header_;
    QWidget* tabsRow_ = nullptr;
    AiSegmentedTabs* tabs_ = nullptr;
    QStackedWidget* bodies_;
    TextPresetCollection* presets_;
    AiStudioCollection* aiStudio_ = nullptr;
    AiTextComposer* composer_ = nullptr;  // a page of `bodies_` while open
};

}  // namespace kestrovan
