#pragma once

// The overlay side panels: the "Gauges" library on the left and the "Overlay Settings" panel on the
// right, both frames around one shared body (OverlayCardList).

#include "app/models/overlay_catalog.h"
#include "app/timeline/overlay_clip.h"
#include "app/widgets/inspector_controls.h"

#include <QFrame>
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

// A library tile: the overlay's swatch above its label. Dragging it carries the overlay id to the
// timeline; the tile stays in place at 45 % opacity while the drag lasts.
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

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void setDragging(bool dragging);
    QRect swatchRect() const;
    OverlayDefinition definition_;
    QPixmap swatchPicture_;
    QPointer<ProjectState> project_;
    QWidget* swatch_;
    QLabel* label_;
    std::optional<QPoint> pressAt_;
    bool dragging_ = false;
};

// The "Overlay span" / "Full recording" choice of a clip's data range.
class DataRangeSelector : public QWidget {
    Q_OBJECT
public:
    DataRangeSelector(std::function<void(OverlayDataRange)> onChoose, QWidget* parent = nullptr);
    void setRange(OverlayDataRange range);
    FilterChip* spanChip() const { return span_; }
    FilterChip* fullChip() const { return full_; }

private:
    FilterChip* span_;
    FilterChip* full_;
};

// The selected overlay clip's card: icon, label, remove button, the data range where offered, the
// kind's editor.
class SelectedOverlaySettings : public QWidget {
    Q_OBJECT
public:
    SelectedOverlaySettings(ProjectState& project, const OverlayDefinition& definition, const OverlayClip& clip,
                            QWidget* parent = nullptr);
    const QString& clipId() const { return clipId_; }
    void refresh(const OverlayClip& clip);
    QToolButton* removeButton() const { return remove_; }
    DataRangeSelector* dataRange() const { return dataRange_; }
    QWidget* editor() const { return editor_; }

private:
    QPointer<ProjectState> project_;
    QString clipId_;
    QToolButton* remove_;
    DataRangeSelector* dataRange_ = nullptr;
    QWidget* editor_ = nullptr;
};

// The kind's settings editor for a selected clip: the stopwatch editor, the g-force note, a line
// for the kinds whose editors come later; none for car / track.
QWidget* overlaySettingsEditorFor(ProjectState& project, const OverlayDefinition& definition, const OverlayClip& clip,
                                  QWidget* parent);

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
