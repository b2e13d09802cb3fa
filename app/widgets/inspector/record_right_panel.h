/*
 * Declares the widgets of the Record panel. RecordRightPanel builds a RecordingActionBar and an
 * AudioRecordingSection over the same RecordingController, and the section feeds a
 * RecordingInputLevelMeter with the controller's levels. The accessors hand out child widgets that
 * stay owned by their Qt parents, so callers must not delete them or use them after the panel is
 * gone.
 */
#pragma once

#include "app/widgets/inspector/inspector_controls.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QTimer;

namespace kestrovan {

class FilledButton;
class ProjectState;
class RecordingController;
class StudioState;

// 24 segments of the input level with a peak marker.
class RecordingInputLevelMeter : public QWidget {
    Q_OBJECT
public:
    // segmentRect's width formula counts 23 gaps for these 24 segments, so the two have to change
    // together.
    static constexpr int segments = 24;
    static constexpr int meterHeight = 14;
    explicit RecordingInputLevelMeter(QWidget* parent = nullptr);
    void setLevels(double level, double peak);

    // Segments lit by a level (clamped to 0..1).
    static int litSegments(double level);
    // The 1-based index of the segment carrying the peak marker (0: none).
    static int peakIndex(double peak) { return litSegments(peak); }
    // Colour by position in the row, not by level; the index is 0-based, unlike the one peakIndex
    // returns.
    static QColor segmentColor(int index);
    // The rectangle of segment `index` in the meter's coordinates.
    QRectF segmentRect(int index) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // Kept as received, even outside 0..1; clamping happens when they are drawn.
    double level_ = 0, peak_ = 0;
};

// Record, Stop and Discard, Cancel; the last message and the running time.
class RecordingActionBar : public QWidget {
    Q_OBJECT
public:
    RecordingActionBar(RecordingController& controller, ProjectState& project, QWidget* parent = nullptr);
    // Brings the widgets in line with the controller; it does nothing once the controller is gone.
    void refresh();

    QLabel* errorLabel() const { return error_; }
    QLabel* noticeLabel() const { return notice_; }
    QLabel* elapsedLabel() const { return elapsed_; }
    FilledButton* recordButton() const { return record_; }
    FilledButton* stopButton() const { return stop_; }
    QPushButton* discardButton() const { return discard_; }
    QPushButton* cancelButton() const { return cancel_; }
    QLabel* startingLabel() const { return starting_; }
    // How long the notice stays visible after the last committed recording.
    static constexpr int noticeMs = 4000;

private:
    void showAddedNotice();

    // QPointers because the bar owns neither object; the click handlers test them before use.
    QPointer<RecordingController> controller_;
    QPointer<ProjectState> project_;
    QLabel* error_;
    QLabel* notice_;
    QWidget* elapsedRow_;
    QLabel* elapsed_;
    FilledButton* record_;
    FilledButton* stop_;
    QPushButton* discard_;
    QLabel* starting_;
    QPushButton* cancel_;
    QTimer* noticeTimer_;
};

// The recording settings: input, meter, monitoring mute, teleprompter and its script and speed.
class AudioRecordingSection : public QWidget {
    Q_OBJECT
public:
    explicit AudioRecordingSection(RecordingController& controller, QWidget* parent = nullptr);
    // Asks the controller to stop the input monitoring that the constructor scheduled.
    ~AudioRecordingSection() override;
    void refresh();

    QLabel* loadingLabel() const { return loading_; }
    QLabel* emptyLabel() const { return empty_; }
    QPushButton* retryButton() const { return retry_; }
    QComboBox* inputSource() const { return input_; }
    RecordingInputLevelMeter* meter() const { return meter_; }
    QCheckBox* muteSwitch() const { return mute_; }
    QCheckBox* teleprompterSwitch() const { return teleprompter_; }
    QWidget* teleprompterSettings() const { return teleprompterSettings_; }
    QPlainTextEdit* scriptField() const { return script_; }
    // One chip for each entry of kTeleprompterSpeeds in that order, then Custom.
    const QList<FilterChip*>& speedChips() const { return chips_; }
    QLineEdit* wpmField() const { return wpm_; }
    QLabel* estimateLabel() const { return estimate_; }
    static QString estimateText(const RecordingController& controller);

private:
    QPointer<RecordingController> controller_;
    QLabel* loading_;
    QWidget* emptyRow_;
    QLabel* empty_;
    QPushButton* retry_;
    QWidget* inputRow_;
    QComboBox* input_;
    QWidget* meterBox_;
    RecordingInputLevelMeter* meter_;
    QCheckBox* mute_;
    QCheckBox* teleprompter_;
    QWidget* teleprompterSettings_;
    QPlainTextEdit* script_;
    QList<FilterChip*> chips_;
    QLineEdit* wpm_;
    QLabel* estimate_;
    // True while refresh writes to the widgets, so that the script's change handler does not send
    // the text back to the controller.
    bool refreshing_ = false;
};

// The right panel "Record".
class RecordRightPanel : public InspectorPanelFrame {
    Q_OBJECT
public:
    RecordRightPanel(StudioState& studio, RecordingController& controller, ProjectState& project, QWidget* parent = nullptr);
    RecordingActionBar* actionBar() const { return actionBar_; }
    AudioRecordingSection* section() const { return section_; }

private:
    RecordingActionBar* actionBar_;
    AudioRecordingSection* section_;
};

}  // namespace kestrovan
