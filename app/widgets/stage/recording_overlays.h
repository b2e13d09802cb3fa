#pragma once

// What a voice-over recording shows on the workspace: the teleprompter beside the stage, and the
// countdown and the "REC" badge over the preview.

#include <QPointer>
#include <QWidget>

namespace kestrovan {

class RecordingController;
class TeleprompterDisplay;

// Feeds the teleprompter display from the controller, rebuilding it only when the script, the speed
// or the phase it reads changes.
class RecordingTeleprompterPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr int panelWidth = 340;
    explicit RecordingTeleprompterPanel(QWidget* parent = nullptr);
    void setController(RecordingController* controller);
    TeleprompterDisplay* display() const { return display_; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void follow();

    QPointer<RecordingController> controller_;
    TeleprompterDisplay* display_;
};

// Lies over the preview without taking input: the 3-2-1 number over a dimmed preview, then the
// "REC" pill while the take records.
class RecordingCountdownOverlay : public QWidget {
    Q_OBJECT
public:
    explicit RecordingCountdownOverlay(QWidget* parent = nullptr);
    void setController(RecordingController* controller);
    // Shown in the countdown (with a number) and while recording.
    bool wantsToShow() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QPointer<RecordingController> controller_;
};

}  // namespace kestrovan
