#pragma once

// What a voice-over recording shows on the workspace: the teleprompter beside the stage and the
// countdown over everything. For now both are empty places the recording screens fill.

#include <QWidget>

namespace kestrovan {

class RecordingController;

class RecordingTeleprompterPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 340;
    explicit RecordingTeleprompterPanel(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

// Covers the workspace without taking input; visible only while a recording counts down.
class RecordingCountdownOverlay : public QWidget {
    Q_OBJECT
public:
    explicit RecordingCountdownOverlay(QWidget* parent = nullptr);
};

}  // namespace kestrovan
