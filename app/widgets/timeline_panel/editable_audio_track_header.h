#pragma once

// The header of one audio track in the timeline's pinned header column: the track's name and a mute
// button. A click selects the track and brings the audio panel forward; a double click turns the name
// into a field (all of it selected) whose Return or focus loss renames the track.

#include "app/audio/audio_model.h"

#include <QPointer>
#include <QWidget>

class QLineEdit;
class QToolButton;

namespace kestrovan {

class ProjectState;
class StudioState;

class EditableAudioTrackHeader : public QWidget {
    Q_OBJECT
public:
    EditableAudioTrackHeader(AudioTrack track, ProjectState* project, StudioState* studio, QWidget* parent = nullptr);
    ~EditableAudioTrackHeader() override;

    // The frame hands the header a track again after each build: another track drops a half-typed
    // name; the same track takes a new name only while no edit runs.
    void setTrack(const AudioTrack& track);
    const AudioTrack& track() const { return track_; }

    bool isEditing() const { return editing_; }
    void startEditing();
    void commitName();
    // The track as the project has it now, else as the frame passed it.
    AudioTrack shownTrack() const;
    bool highlighted() const;

    QLineEdit* nameField() const { return nameField_; }
    QToolButton* muteButton() const { return muteButton_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void click();
    void syncChildren();

    AudioTrack track_;
    QPointer<ProjectState> project_;
    QPointer<StudioState> studio_;
    QLineEdit* nameField_ = nullptr;
    QToolButton* muteButton_ = nullptr;
    bool editing_ = false;
};

}  // namespace kestrovan
