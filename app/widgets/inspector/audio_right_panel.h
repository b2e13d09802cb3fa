#pragma once

#include "app/audio/audio_model.h"
#include "app/widgets/inspector/inspector_controls.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace kestrovan {

class ProjectState;
class StudioState;

// Title and value text above a slider from 0 to a maximum, in whole steps or continuous. The
// project follows every value while the thumb moves; each gesture is one edit of `project`.
class AudioSliderRow : public QWidget {
    Q_OBJECT
public:
    AudioSliderRow(const QString& title, ProjectState* project, QWidget* parent = nullptr);
    // A maximum of 0 or less shows a 0..1 slider; `divisions` 0 is continuous.
    void display(double value, double maximum, int divisions, const QString& text);
    double maximum() const { return maximum_; }
    // The value of one slider step (0 when continuous).
    double stepSize() const;
    QSlider* slider() const { return slider_; }
    QLabel* valueLabel() const { return value_; }
    std::function<void(double)> onChange;

private:
    double maximum_ = 1;
    int divisions_ = 0;
    QLabel* title_;
    QLabel* value_;
    QSlider* slider_;
    InspectorEditGesture gesture_;
};

// "100%" for a volume of 1.
QString audioVolumeText(double volume);
QString audioSourceLabel(AudioAssetKind kind);
// "Trim: <start> ms → <end> ms"
QString audioTrimText(const AudioClip& clip);

class AudioTrackInspector : public QWidget {
    Q_OBJECT
public:
    AudioTrackInspector(ProjectState& project, const AudioTrack& track, QWidget* parent = nullptr);
    void setTrack(const AudioTrack& track);
    const QString& trackId() const { return track_.id; }
    QLineEdit* nameField() const { return name_; }
    AudioSliderRow* volumeRow() const { return volume_; }
    QCheckBox* muteSwitch() const { return mute_; }

private:
    void showTrack(const AudioTrack& track);
    QPointer<ProjectState> project_;
    AudioTrack track_;
    QLineEdit* name_;
    AudioSliderRow* volume_;
    QCheckBox* mute_;
};

class AudioClipInspector : public QWidget {
    Q_OBJECT
public:
    AudioClipInspector(ProjectState& project, const AudioClip& clip, QWidget* parent = nullptr);
    void setClip(const AudioClip& clip);
    const QString& clipId() const { return clip_.id; }
    QLineEdit* nameField() const { return name_; }
    QLabel* sourceLabel() const { return source_; }
    AudioSliderRow* volumeRow() const { return volume_; }
    QCheckBox* muteSwitch() const { return mute_; }
    AudioSliderRow* fadeInRow() const { return fadeIn_; }
    AudioSliderRow* fadeOutRow() const { return fadeOut_; }
    QPushButton* resetButton() const { return reset_; }
    QPushButton* deleteButton() const { return delete_; }

private:
    void showClip(const AudioClip& clip);
    QPointer<ProjectState> project_;
    AudioClip clip_;
    QLineEdit* name_;
    QLabel* source_;
    AudioSliderRow* volume_;
    QCheckBox* mute_;
    AudioSliderRow* fadeIn_;
    AudioSliderRow* fadeOut_;
    QLabel* trim_;
    QPushButton* reset_;
    QPushButton* delete_;
};

// The right panel "Audio": the selected clip, else the selected track, else a hint.
class AudioRightPanel : public InspectorPanelFrame {
    Q_OBJECT
public:
    AudioRightPanel(StudioState& studio, ProjectState& project, QWidget* parent = nullptr);
    ~AudioRightPanel() override;
    static QString hintText() {
        return QStringLiteral("Select an audio track or clip on the timeline to edit volume, fades, and trim.");
    }
    QLabel* hint() const { return hint_; }
    AudioClipInspector* clipInspector() const { return clipInspector_; }
    AudioTrackInspector* trackInspector() const { return trackInspector_; }
    void refresh();

private:
    void dropInspectors(bool keepClip, bool keepTrack);

    QPointer<StudioState> studio_;
    QPointer<ProjectState> project_;
    QLabel* hint_;
    QPointer<AudioClipInspector> clipInspector_;
    QPointer<AudioTrackInspector> trackInspector_;
};

}  // namespace kestrovan
