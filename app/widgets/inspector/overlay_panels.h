#pragma once

// The overlay side panels: the "Gauges" library on the left and the "Overlay Settings" panel on the
// right, both frames around one shared body (OverlayCardList).

#include "app/models/overlay_catalog.h"
#include "app/timeline/overlay_clip.h"
#include "app/util/value_notifier.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/inspector/overlay_setting_rows.h"
#include "app/widgets/common/pointer_drag_start.h"

#include <QFrame>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <vector>

class QDrag;
class QGridLayout;
class QLabel;
class QPushButton;

namespace kestrovan {

class ProjectState;
class StopwatchSettingsEditor;
class StudioState;
class TelemetryState;

// The library's entries: the chosen category's overlays in catalogue order, or under "All" every
// overlay but the text ones.
std::vector<OverlayDefinition> visibleOverlayDefinitions(const StudioState& studio);
// The timeline's overlay clip whose id is the selected one, or none.
std::optional<OverlayClip> selectedOverlayClip(const ProjectState& project);
// Whether the gauges panel warns that the loaded clip's telemetry is missing or unusable.
bool shouldShowGaugesTelemetryNotice(const StudioState& studio, const TelemetryState& telemetry);
// The width-to-height ratio of the library grid's cells under a category filter.
double overlayLibraryCellRatio(std::optional<OverlayCategoryId> category);

// What follows the pointer while a library tile is dragged: the overlay's unframed swatch at 82 %,
// centred on the pointer, taking no input (inside `parent` when given, else a window of its own). While the preview's drop target shows
// its own picture of the overlay (the hover flag), it has no size at all.
class OverlayLibraryDragFeedback : public QWidget {
    Q_OBJECT
public:
    OverlayLibraryDragFeedback(const OverlayDefinition& definition, const ValueNotifier<bool>* dropHover,
                               QWidget* parent = nullptr);
    // 132 × 132 for the aviation gauges, 156 × 104 for every other kind.
    static QSize boxFor(const OverlayDefinition& definition);
    // The size shown now: the box, or 0 × 0 while the drop target hovers.
    QSize feedbackSize() const { return hidden_ ? QSize(0, 0) : boxFor(definition_); }
    // Shows the feedback (unless the drop target hovers) centred on `globalPointer`.
    void begin(QPoint globalPointer);
    // Centres the feedback on `globalPointer`.
    void followPointer(QPoint globalPointer);
    QPoint pointer() const { return pointer_; }
    static constexpr double opacity = 0.82;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void applyHover();
    OverlayDefinition definition_;
    QPointer<const ValueNotifierBase> dropHoverNotifier_;
    const ValueNotifier<bool>* dropHover_;
    QPixmap picture_;
    QPoint pointer_;
    bool active_ = false;
    bool hidden_ = false;
};

// A library tile: the overlay's framed swatch above its label, in a card edged in the category's
// accent. Dragging it carries the overlay id to the timeline or the preview; the tile stays in place
// at 45 % opacity while the drag lasts.
class OverlayLibraryTile : public QWidget {
    Q_OBJECT
public:
    // Runs a drag that was started; the default runs QDrag::exec. Tests put their own in place.
    using DragRunner = std::function<void(QDrag& drag)>;
    static void setDragRunner(DragRunner runner);

    OverlayLibraryTile(const OverlayDefinition& definition, ProjectState* project, QWidget* parent = nullptr);
    const OverlayDefinition& definition() const { return definition_; }
    // The opacity the tile is drawn at: 1, or 0.45 while it is being dragged.
    double tileOpacity() const { return dragging_ ? 0.45 : 1.0; }
    // Starts the drag as a pointer drag from `pointer` (tile coordinates) would.
    void startDrag(QPoint pointer);
    // The feedback of the drag under way, or none.
    OverlayLibraryDragFeedback* dragFeedback() const { return feedback_; }
    QLabel* label() const { return label_; }
    // Where the swatch sits in the tile, and its room inside it.
    QRect swatchRect() const;
    static constexpr double cornerRadius = 8;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void setDragging(bool dragging);
    OverlayDefinition definition_;
    QHash<quint64, QPixmap> swatchPictures_;  // by device size
    QPointer<ProjectState> project_;
    QWidget* swatch_;
    QLabel* label_;
    QPointer<OverlayLibraryDragFeedback> feedback_;
    PointerDragStart dragStart_;
    bool dragging_ = false;
};

// The selected overlay clip's card: the kind's icon in its accent, its label, the remove button
// when a remove action is given, the data range where offered, and the kind's settings body.
class SelectedOverlaySettings : public QWidget {
    Q_OBJECT
public:
    SelectedOverlaySettings(const OverlayDefinition& definition, const std::optional<OverlayClip>& clip,
                            QWidget* kindSettings, bool showDataRange, std::function<void()> onRemove,
                            std::function<void(OverlayDataRange)> onDataRange, QWidget* parent = nullptr);
    const QString& clipId() const { return clipId_; }
    // Brings the data range and the kind's body up to date.
    void refresh(const std::optional<OverlayClip>& clip);
    QToolButton* removeButton() const { return remove_; }
    QLabel* icon() const { return icon_; }
    QLabel* title() const { return title_; }
    DataRangeSelector* dataRange() const { return dataRange_; }
    QWidget* editor() const { return editor_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString clipId_;
    QString fullTitle_;
    QLabel* icon_;
    QLabel* title_;
    QToolButton* remove_ = nullptr;
    DataRangeSelector* dataRange_ = nullptr;
    QWidget* editor_ = nullptr;
};

// The kind's settings body for a selected clip (g-force note, stopwatch editor, the category's
// card); none where a kind has no settings.
QWidget* overlaySettingsEditorFor(const OverlaySettingsContext& context, const OverlayDefinition& definition,
                                  const OverlayClip& clip, QWidget* parent);

// The warning that the loaded clip's telemetry is missing or unusable, with the help actions.
class GaugesTelemetryNotice : public QFrame {
    Q_OBJECT
public:
    GaugesTelemetryNotice(TelemetryState& telemetry, QWidget* parent = nullptr);
    void refresh();
    QLabel* message() const { return message_; }
    QPushButton* tipsButton() const { return tips_; }
    QPushButton* repairButton() const { return repair_; }

private:
    QPointer<TelemetryState> telemetry_;
    QLabel* message_;
    QWidget* actions_;
    QPushButton* tips_;
    QPushButton* repair_;
};

// The library and/or the selected clip's settings, refreshed from the three states.
class OverlayCardList : public QWidget {
    Q_OBJECT
public:
    OverlayCardList(StudioState& studio, TelemetryState& telemetry, ProjectState& project, bool showLibrary,
                    bool showSettings, QWidget* parent = nullptr);
    void refresh();

    QLabel* hint() const { return hint_; }
    QLabel* emptyText() const { return empty_; }
    QLabel* settingsHint() const { return settingsHint_; }
    // The tiles shown now, in grid order.
    std::vector<OverlayLibraryTile*> visibleTiles() const;
    SelectedOverlaySettings* card() const { return card_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void layoutTiles();
    QPointer<StudioState> studio_;
    QPointer<TelemetryState> telemetry_;
    QPointer<ProjectState> project_;
    bool showLibrary_, showSettings_;
    QLabel* hint_ = nullptr;
    QLabel* empty_ = nullptr;
    QWidget* grid_ = nullptr;
    QGridLayout* gridLayout_ = nullptr;
    std::map<QString, OverlayLibraryTile*> tiles_;
    std::vector<QString> shownIds_;
    double shownRatio_ = 0;
    int shownCellWidth_ = 0;
    QLabel* settingsHint_ = nullptr;
    SelectedOverlaySettings* card_ = nullptr;
};

// The category chips: "All", then each category but text.
class GaugesFilterChips : public QWidget {
    Q_OBJECT
public:
    explicit GaugesFilterChips(StudioState& studio, QWidget* parent = nullptr);
    void refresh();
    const std::vector<FilterChip*>& chips() const { return chips_; }

private:
    QPointer<StudioState> studio_;
    std::vector<FilterChip*> chips_;
    std::vector<std::optional<OverlayCategoryId>> values_;
};

// The left "Gauges" panel.
class OverlayPanel : public InspectorPanelFrame {
    Q_OBJECT
public:
    OverlayPanel(StudioState& studio, TelemetryState& telemetry, ProjectState& project, QWidget* parent = nullptr);
    void refresh();
    QToolButton* sensorsButton() const { return sensors_; }
    GaugesFilterChips* chips() const { return chips_; }
    GaugesTelemetryNotice* notice() const { return notice_; }
    OverlayCardList* list() const { return list_; }

private:
    QPointer<StudioState> studio_;
    QPointer<TelemetryState> telemetry_;
    QToolButton* sensors_;
    GaugesFilterChips* chips_;
    GaugesTelemetryNotice* notice_;
    OverlayCardList* list_;
};

// The right "Overlay Settings" panel.
class OverlaySettingsRightPanel : public InspectorPanelFrame {
    Q_OBJECT
public:
    OverlaySettingsRightPanel(StudioState& studio, TelemetryState& telemetry, ProjectState& project,
                              QWidget* parent = nullptr);
    OverlayCardList* list() const { return list_; }

private:
    OverlayCardList* list_;
};

}  // namespace kestrovan
