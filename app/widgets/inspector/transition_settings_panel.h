#pragma once

// The right "Transition" panel: the selected transition's or edge fade's preview and name, its length
// on a slider, the direction of a wipe or push, and its removal. While the slider moves only the
// project's duration preview follows it (the timeline badge shows it); the release stores one value.

#include "app/timeline/timeline_clips.h"
#include "app/widgets/inspector/inspector_controls.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QPushButton;
class QSlider;

namespace kestrovan {

class ProjectState;
class StudioState;
class TransitionPreview;

// The panel's texts and numbers.
struct TransitionInspectorState {
    static constexpr int minDurationMs = 100;
    static constexpr int maxDurationMs = 5000;
    static constexpr int stepMs = 100;

    std::optional<double> liveDurationMs;  // the slider's value while it moves

    // "Fade in from black", "Fade out to black", or the catalogue label.
    static QString titleOf(const TimelineTransition& transition);
    // Seconds with one decimal: "0.5 s".
    static QString secondsText(double durationMs);
    // A slider position snapped to the nearest step within the range.
    static int snappedDurationMs(int value);
};

// The settings of one transition, made afresh for each transition id.
class TransitionInspector : public QWidget {
    Q_OBJECT
public:
    TransitionInspector(ProjectState& project, const TimelineTransition& transition, QWidget* parent = nullptr);
    ~TransitionInspector() override;

    // The stored transition changed (same id): shows it, leaving a slider under the pointer alone.
    void setTransition(const TimelineTransition& transition);
    const TimelineTransition& transition() const { return transition_; }
    const TransitionInspectorState& state() const { return state_; }

    TransitionPreview* preview() const { return preview_; }
    QLabel* title() const { return title_; }
    QLabel* durationText() const { return durationText_; }
    QSlider* slider() const { return slider_; }
    QWidget* directionControl() const { return direction_; }
    QButtonGroup* directionButtons() const { return directionGroup_; }
    QPushButton* removeButton() const { return remove_; }

private:
    void showValues();
    void moveSlider(int value);
    void releaseSlider();
    void clearDurationPreview();

    QPointer<ProjectState> project_;
    TimelineTransition transition_;
    TransitionInspectorState state_;
    TransitionPreview* preview_;
    QLabel* title_;
    QLabel* durationText_;
    QSlider* slider_;
    QWidget* direction_;
    QButtonGroup* directionGroup_;
    QPushButton* remove_;
    bool showing_ = false;
};

// The right panel "transition" of the studio shell.
class TransitionSettingsRightPanel : public InspectorPanelFrame {
    Q_OBJECT
public:
    TransitionSettingsRightPanel(StudioState& studio, ProjectState& project, QWidget* parent = nullptr);
    ~TransitionSettingsRightPanel() override;

    static QString placeholderText() { return QStringLiteral("Select a transition or fade on the timeline to adjust it."); }
    // Shown when the selection does not resolve to a transition of the timeline.
    QLabel* placeholder() const { return placeholder_; }
    TransitionInspector* inspector() const { return inspector_; }
    void refresh();

private:
    QPointer<StudioState> studio_;
    QPointer<ProjectState> project_;
    QLabel* placeholder_;
    QPointer<TransitionInspector> inspector_;
};

}  // namespace kestrovan
