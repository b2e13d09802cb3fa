#pragma once

#include "app/models/stopwatch_overlay_data.h"
#include "app/timeline/overlay_clip.h"
#include "app/widgets/inspector/inspector_controls.h"

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <array>
#include <optional>
#include <vector>

class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace kestrovan {

class ProjectState;

// One design choice of the stopwatch editor: a small preview of the design, its name, a check mark
// when it is the clip's design. Checkable, so accessibility reads whether it is chosen.
class StopwatchDesignTile : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int previewWidth = 76;
    static constexpr int previewHeight = 62;
    static constexpr double previewTimeMs = 24800;
    StopwatchDesignTile(StopwatchDesign design, const QString& name, QWidget* parent = nullptr);
    StopwatchDesign design() const { return design_; }
    void setData(const StopwatchOverlayData& data);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    StopwatchDesign design_;
    StopwatchOverlayData preview_;
};

// A round accent colour button with its name as tooltip and accessible name; checked shows a check.
class AccentColorButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int side = 38;
    AccentColorButton(uint32_t color, const QString& name, QWidget* parent = nullptr);
    uint32_t color() const { return color_; }
    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    uint32_t color_;
};

// Edits one stopwatch overlay clip: markers placed at the playhead, design, precision, accent and
// background, and the list of its markers. It shows the clip as the project holds it whenever
// refresh() runs (its owner calls it on every project change) and follows the playhead by itself.
class StopwatchSettingsEditor : public QWidget {
    Q_OBJECT
public:
    struct Accent {
        uint32_t color;
        const char* name;
    };
    static const std::array<Accent, 5>& accents();

    StopwatchSettingsEditor(ProjectState& project, const QString& clipId, QWidget* parent = nullptr);
    const QString& clipId() const { return clipId_; }

    void refresh();
    // The live section only: the reading at the playhead and the two marker buttons.
    void refreshLive();

    QLabel* timeLabel() const { return time_; }
    QLabel* statusLabel() const { return status_; }
    QPushButton* mainButton() const { return main_; }
    QPushButton* resetButton() const { return reset_; }
    QComboBox* precisionBox() const { return precision_; }
    QSlider* opacitySlider() const { return opacity_; }
    QLabel* opacityLabel() const { return opacityLabel_; }
    QPushButton* clearButton() const { return clear_; }
    const std::vector<StopwatchDesignTile*>& designTiles() const { return designTiles_; }
    const std::vector<AccentColorButton*>& accentButtons() const { return accentButtons_; }
    // Marker rows: the seek button and the remove button of each, in marker order.
    const std::vector<std::pair<QPushButton*, QPushButton*>>& markerRows() const { return markerRows_; }
    std::optional<double> dragOpacity() const { return dragOpacity_; }

private:
    // The editor's sections, top to bottom, each appended to the column.
    void addLiveSection(QVBoxLayout* column);
    void addDesignSection(QVBoxLayout* column);
    void addPrecisionRow(QVBoxLayout* column);
    void addAccentSection(QVBoxLayout* column);
    void addOpacitySection(QVBoxLayout* column);
    void addMarkersSection(QVBoxLayout* column);
    std::optional<OverlayClip> clip() const;
    StopwatchOverlayData data(const OverlayClip& clip) const;
    void write(const StopwatchOverlayData& data, const QString& setting);
    void rebuildMarkers(const OverlayClip& clip, const StopwatchOverlayData& data);
    void showOpacity(double value);

    QPointer<ProjectState> project_;
    QString clipId_;
    QWidget* content_;
    QLabel* time_;
    QLabel* status_;
    QPushButton* main_;
    QPushButton* reset_;
    std::vector<StopwatchDesignTile*> designTiles_;
    QComboBox* precision_;
    std::vector<AccentColorButton*> accentButtons_;
    QLabel* opacityLabel_;
    QSlider* opacity_;
    QWidget* markersSection_;
    QVBoxLayout* markerList_;
    QPushButton* clear_;
    std::vector<std::pair<QPushButton*, QPushButton*>> markerRows_;
    std::optional<std::vector<StopwatchMarker>> shownMarkers_;
    double shownStartMs_ = 0;
    std::optional<double> dragOpacity_;
    std::optional<double> gestureStartOpacity_;
    InspectorEditGesture gesture_;
    bool refreshing_ = false;
};

}  // namespace kestrovan
