#pragma once

// The "Clip Reframe" panel: the view of the 360-degree or flat clip under the playhead, its reframe
// keyframes and, for 360-degree clips, the live preview's lens calibration.

#include "app/models/clip_framing.h"
#include "app/widgets/inspector/inspector_controls.h"

#include <QPointer>
#include <QToolButton>
#include <QWidget>

#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace kestrovan {

class ProjectState;
class StudioState;
struct VideoClip;

// A keyframe's position in its clip as "m:ss": whole seconds after the in point, negatives as 0.
QString reframeKeyframePositionText(double sourceTimeMs, double sourceInMs);
// The crop window a zoom gives around the current window's centre, kept inside the frame.
FractionRect zoomedCropRect(const FractionRect& current, double zoom);
// The current window moved to a new centre along one axis, same size, kept inside the frame.
FractionRect movedCropRect(const FractionRect& current, std::optional<double> centreX, std::optional<double> centreY);

// The keyframe status and buttons both controls share.
class ReframeKeyframeRow : public QWidget {
    Q_OBJECT
public:
    ReframeKeyframeRow(ProjectState& project, bool spherical, QWidget* parent = nullptr);
    void setClipId(const QString& clipId) { clipId_ = clipId; }
    // `current` is the highlighted keyframe's source time and lock, when one is highlighted.
    void refresh(int keyframeCount, std::optional<std::pair<double, bool>> current);

    QLabel* status() const { return status_; }
    QToolButton* addButton() const { return add_; }
    QToolButton* deleteButton() const { return delete_; }
    QToolButton* lockButton() const { return lock_; }
    QPushButton* clearButton() const { return clear_; }

private:
    QPointer<ProjectState> project_;
    bool spherical_;
    QString clipId_;
    std::optional<std::pair<double, bool>> current_;
    QLabel* status_;
    QToolButton* previous_;
    QToolButton* add_;
    QToolButton* delete_;
    QToolButton* next_;
    QToolButton* lock_;
    QPushButton* clear_;
};

// The 360-degree clip's view, presets, keyframes and preview calibration.
class Insta360ReframeControls : public QWidget {
    Q_OBJECT
public:
    Insta360ReframeControls(StudioState& studio, ProjectState& project, QWidget* parent = nullptr);
    void setClipId(const QString& clipId);
    void refresh();

    QToolButton* resetButton() const { return reset_; }
    QLabel* hint() const { return hint_; }
    const std::vector<FilterChip*>& presetChips() const { return presets_; }
    InspectorSliderRow* yaw() const { return view_[0]; }
    InspectorSliderRow* pitch() const { return view_[1]; }
    InspectorSliderRow* roll() const { return view_[2]; }
    InspectorSliderRow* fov() const { return view_[3]; }
    QToolButton* calibrationResetButton() const { return calibrationReset_; }
    InspectorSliderRow* blend() const { return calibration_[0]; }
    InspectorSliderRow* radius() const { return calibration_[1]; }
    InspectorSliderRow* lens() const { return calibration_[2]; }
    InspectorSliderRow* rear() const { return calibration_[3]; }
    ReframeKeyframeRow* keyframes() const { return keyframes_; }

private:
    struct Derived;
    std::optional<Derived> derive() const;
    void moveView(int field, double value);

    QPointer<StudioState> studio_;
    QPointer<ProjectState> project_;
    QString clipId_;
    QToolButton* reset_;
    QLabel* hint_;
    std::vector<FilterChip*> presets_;
    InspectorSliderRow* view_[4];
    QToolButton* calibrationReset_;
    InspectorSliderRow* calibration_[4];
    ReframeKeyframeRow* keyframes_;
};

// The flat clip's fit or fill, crop window and keyframes.
class FlatReframeControls : public QWidget {
    Q_OBJECT
public:
    FlatReframeControls(ProjectState& project, QWidget* parent = nullptr);
    void setClipId(const QString& clipId);
    void refresh();

    QToolButton* resetButton() const { return reset_; }
    InspectorSliderRow* x() const { return rows_[0]; }
    InspectorSliderRow* y() const { return rows_[1]; }
    InspectorSliderRow* zoom() const { return rows_[2]; }
    ReframeKeyframeRow* keyframes() const { return keyframes_; }

private:
    void applyRect(int row, double value);

    QPointer<ProjectState> project_;
    QString clipId_;
    QToolButton* reset_;
    QPushButton* fit_;
    QPushButton* fill_;
    InspectorSliderRow* rows_[3];
    ReframeKeyframeRow* keyframes_;
};

// The right "Clip Reframe" panel.
class Insta360ReframePanel : public InspectorPanelFrame {
    Q_OBJECT
public:
    Insta360ReframePanel(StudioState& studio, ProjectState& project, QWidget* parent = nullptr);
    void refresh();

    QLabel* message() const { return message_; }
    Insta360ReframeControls* sphericalControls() const { return spherical_; }
    FlatReframeControls* flatControls() const { return flat_; }

private:
    QPointer<StudioState> studio_;
    QPointer<ProjectState> project_;
    QLabel* message_;
    Insta360ReframeControls* spherical_;
    FlatReframeControls* flat_;
};

}  // namespace kestrovan
