/*
 * Builds the Record side panel: an action bar that starts, stops and discards recordings, and a
 * settings section for input device, level meter, monitoring mute and teleprompter. Both mirror
 * RecordingController: a click calls the controller, its changed signal runs refresh, and refresh
 * writes the controller's values back into the widgets. Because refresh also writes to editable
 * fields, signal blockers and the refreshing_ flag keep those writes from being taken for user
 * input. Asynchronous controller calls go through runInBackground, and a widget needed after such
 * a wait is held by QPointer.
 */
#include "app/widgets/inspector/record_right_panel.h"

#include "app/recording/recording_controller.h"
#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/background_task.h"
#include "app/util/design_font.h"
#include "app/widgets/common/dialog_buttons.h"
#include "app/widgets/common/theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QRegularExpressionValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace kestrovan {

namespace {


QPushButton* recordPanelTextButton(const QString& name, const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(name);
    button->setFlat(true);
    button->setFont(designFont(kThemeFontBodyLarge, QFont::Medium));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; background: transparent; padding: 6px 8px; }"
                                         "QPushButton:disabled { color: %2; }")
                              .arg(themeCss(kThemeAccentRgb), themeCss(kThemeDisabledTextRgb)));
    return button;
}

QCheckBox* recordPanelSwitch(const QString& name, const QString& text, QWidget* parent) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    box->setFont(designFont(kThemeFontBodyLarge));
    box->setCursor(Qt::PointingHandCursor);
    box->setStyleSheet(QStringLiteral("QCheckBox { color: %1; } QCheckBox:disabled { color: %2; }")
                           .arg(themeCss(kThemeTextRgb), themeCss(kThemeSmallTextRgb)));
    return box;
}

// Replaces a text field's content by the controller's value, cursor at the end, when they differ.
template <typename Field>
void recordPanelAlignText(Field* field, const QString& text) {
    // Equal text is left alone because setPlainText resets the cursor and the undo history, which
    // would disturb typing whenever the controller echoes back what was just entered.
    if (field->toPlainText() == text) return;
    const QSignalBlocker quiet(field);
    field->setPlainText(text);
    field->moveCursor(QTextCursor::End);
}

}  // namespace

// ---- Meter

RecordingInputLevelMeter::RecordingInputLevelMeter(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("RecordingInputLevelMeter"));
    setFixedHeight(meterHeight);
    setMinimumWidth(120);
}

// Rounds up, so a faint signal still lights one segment: 0.01 gives 0.24 and lights 1, 0.51 gives
// 12.24 and lights 13, 1.0 lights 24.
int RecordingInputLevelMeter::litSegments(double level) {
    // NaN has to be replaced first: std::clamp would pass it through, and converting NaN to int is
    // undefined.
    const double clamped = std::isnan(level) ? 0.0 : std::clamp(level, 0.0, 1.0);
    // A hair of tolerance keeps 0.5 x 24 at 12 rather than 13 after floating-point noise.
    return std::clamp(int(std::ceil(clamped * segments - 1e-9)), 0, segments);
}

// Positions run from 0 at index 0 to 1 at index 23, so segments 0 to 14 get the success colour (14
// / 23 = 0.61), 15 to 19 yellow (15 / 23 = 0.652) and 20 to 23 the error colour (20 / 23 = 0.87).
// The higher threshold is tested first because a position above 0.85 also passes the 0.65 test.
QColor RecordingInputLevelMeter::segmentColor(int index) {
    const double position = double(index) / double(segments - 1);
    if (position >= 0.85) return kThemeError;
    if (position >= 0.65) return kThemeYellow;
    return kThemeSuccess;
}

void RecordingInputLevelMeter::setLevels(double level, double peak) {
    // The section passes the levels on at each controller change, so unchanged ones are dropped
    // here to save a repaint.
    if (level == level_ && peak == peak_) return;
    level_ = level;
    peak_ = peak;
    update();
}

QRectF RecordingInputLevelMeter::segmentRect(int index) const {
    // The 46 is the 23 gaps of 2 pixels between 24 segments. At a width of 310, (310 - 46) / 24
    // gives segments of 11 pixels, and the last one starts at 23 * 13 = 299 and ends at 310,
    // exactly the widget's edge. Changing the segment count or the gap means changing this number
    // too.
    const double segmentWidth = std::max(1.0, (width() - 46.0) / segments);
    return QRectF(index * (segmentWidth + 2), 0, segmentWidth, height());
}

void RecordingInputLevelMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const int lit = litSegments(level_);
    // The peak index is 1-based with 0 for none, which is why the loop compares it with i + 1: a
    // peak of 0 matches no segment.
    const int peak = peakIndex(peak_);
    for (int i = 0; i < segments; ++i) {
        const QRectF r = segmentRect(i);
        const QColor colour = segmentColor(i);
        if (i < lit) {
            QColor glow = colour;
            glow.setAlphaF(0.35);
            painter.setPen(Qt::NoPen);
            painter.setBrush(glow);
            // The halo reaches one pixel into the gap on either side, and it is drawn before the
            // solid segment so that it shows just around the edge.
            painter.drawRoundedRect(r.adjusted(-1, -1, 1, 1), 3, 3);
            painter.setBrush(colour);
        } else {
            painter.setPen(Qt::NoPen);
            painter.setBrush(kThemeDivider);
        }
        painter.drawRoundedRect(r, 2, 2);
        if (i + 1 == peak) {
            QColor border(Qt::white);
            border.setAlphaF(0.85);
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(border, 1));
            painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
        }
    }
}

// ---- Action bar

RecordingActionBar::RecordingActionBar(RecordingController& controller, ProjectState& project, QWidget* parent)
    : QWidget(parent), controller_(&controller), project_(&project) {
    setObjectName(QStringLiteral("RecordingActionBar"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 12, 16, 12);
    column->setSpacing(kThemeSpacing);
    error_ = themeLabel({}, kThemeFontBody, QFont::Normal, kThemeErrorText, this);
    error_->setObjectName(QStringLiteral("recording-error"));
    column->addWidget(error_);
    notice_ = themeLabel(QStringLiteral("Recording added to timeline."), kThemeFontBody, QFont::Normal, kThemeSuccessText, this);
    notice_->setObjectName(QStringLiteral("recording-notice"));
    // The notice is left out of refresh: it appears after a committed recording and goes away by
    // its own timer, whatever the phase does meanwhile.
    notice_->hide();
    column->addWidget(notice_);

    elapsedRow_ = new QWidget(this);
    auto* elapsedLine = new QHBoxLayout(elapsedRow_);
    elapsedLine->setContentsMargins(0, 0, 0, 0);
    elapsedLine->setSpacing(kThemeSpacing);
    auto* dot = new QLabel(elapsedRow_);
    dot->setFixedSize(10, 10);
    dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 5px;").arg(themeCss(kThemeErrorRgb)));
    elapsedLine->addWidget(dot);
    elapsed_ = themeLabel({}, kThemeFontTitle, QFont::Bold, kThemeText, elapsedRow_);
    elapsed_->setObjectName(QStringLiteral("recording-elapsed"));
    elapsedLine->addWidget(elapsed_, 1);
    column->addWidget(elapsedRow_);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(kThemeSpacing);
    record_ = new FilledButton(QStringLiteral("Record"), kThemeError, kThemeErrorHover, QStringLiteral("mic_none"), this);
    record_->setObjectName(QStringLiteral("record-button"));
    stop_ = new FilledButton(QStringLiteral("Stop"), kThemeError, kThemeErrorHover, QStringLiteral("stop"), this);
    stop_->setObjectName(QStringLiteral("stop-button"));
    discard_ = recordPanelTextButton(QStringLiteral("discard-button"), QStringLiteral("Discard"), this);
    starting_ = themeLabel(QStringLiteral("Starting…"), kThemeFontBodyLarge, QFont::Medium, kThemeMuted, this);
    starting_->setObjectName(QStringLiteral("recording-starting"));
    cancel_ = recordPanelTextButton(QStringLiteral("cancel-button"), QStringLiteral("Cancel"), this);
    buttons->addWidget(record_);
    buttons->addWidget(stop_);
    buttons->addWidget(discard_);
    buttons->addWidget(starting_, 1);
    buttons->addStretch(0);
    buttons->addWidget(cancel_);
    column->addLayout(buttons);

    noticeTimer_ = new QTimer(this);
    noticeTimer_->setSingleShot(true);
    noticeTimer_->setInterval(noticeMs);
    connect(noticeTimer_, &QTimer::timeout, notice_, &QWidget::hide);

    connect(record_, &QAbstractButton::clicked, this, [this] {
        if (controller_ && project_) runInBackground(controller_->startRecording(project_), "Starting a recording");
    });
    connect(stop_, &QAbstractButton::clicked, this, [this] {
        if (!controller_ || !project_) return;
        // The coroutine lambda captures nothing and takes what it needs as parameters, because
        // parameters are copied into the coroutine frame, while captures would die with the
        // temporary lambda although the coroutine is still suspended.
        runInBackground(
            [](QPointer<RecordingActionBar> bar, RecordingController* controller, ProjectState* project) -> QCoro::Task<void> {
                const std::optional<AudioClip> clip = co_await controller->stopAndCommit(project);
                // The commit may yield no clip, in which case the notice is not shown, and the bar
                // may have been destroyed during the wait, which the QPointer reveals.
                if (clip && bar) bar->showAddedNotice();
            }(this, controller_, project_),
            "Committing a recording");
    });
    // Discard while recording and Cancel during the countdown are the same request to the
    // controller, so they share one handler.
    const auto cancel = [this] {
        if (controller_) runInBackground(controller_->cancelSession(), "Cancelling a recording");
    };
    connect(discard_, &QPushButton::clicked, this, cancel);
    connect(cancel_, &QPushButton::clicked, this, cancel);
    connect(&controller, &RecordingController::changed, this, &RecordingActionBar::refresh);
    // The changed signal reports later changes, so the current phase has to be read once here, or
    // widgets for other phases would be visible at the start.
    refresh();
}

void RecordingActionBar::showAddedNotice() {
    notice_->show();
    noticeTimer_->start();
}

// Maps the phase to widgets: idle shows an enabled Record, countdown shows the starting label and
// Cancel, recording shows the elapsed row, Stop and Discard, and finishing shows Record disabled,
// so that this button cannot start a recording until the controller is idle again. The error line
// does not depend on the phase.
void RecordingActionBar::refresh() {
    if (!controller_) return;
    const RecordingController& c = *controller_;
    const RecordingPhase phase = c.phase();
    error_->setVisible(c.errorText().has_value());
    if (c.errorText()) error_->setText(*c.errorText());
    const bool recording = phase == RecordingPhase::recording;
    elapsedRow_->setVisible(recording);
    if (recording) elapsed_->setText(formatRecordingElapsed(c.elapsed()));
    const bool idleLook = phase == RecordingPhase::idle || phase == RecordingPhase::finishing;
    record_->setVisible(idleLook);
    record_->setEnabled(phase == RecordingPhase::idle);
    stop_->setVisible(recording);
    discard_->setVisible(recording);
    starting_->setVisible(phase == RecordingPhase::countdown);
    cancel_->setVisible(phase == RecordingPhase::countdown);
}

// ---- Settings section

AudioRecordingSection::AudioRecordingSection(RecordingController& controller, QWidget* parent)
    : QWidget(parent), controller_(&controller) {
    setObjectName(QStringLiteral("AudioRecordingSection"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kThemeSpacingLarge);

    // The loading label, emptyRow_ and inputRow_ are alternatives: refresh shows exactly one of
    // them, depending on whether the device list has been loaded and whether it has entries.
    loading_ = themeLabel(QStringLiteral("Loading input devices…"), kThemeFontBodyLarge, QFont::Normal, kThemeMuted, this);
    column->addWidget(loading_);

    emptyRow_ = new QWidget(this);
    auto* emptyLine = new QHBoxLayout(emptyRow_);
    emptyLine->setContentsMargins(0, 0, 0, 0);
    empty_ = themeLabel(QStringLiteral("No input devices found."), kThemeFontBodyLarge, QFont::Normal, kThemeMuted, emptyRow_);
    retry_ = recordPanelTextButton(QStringLiteral("retry-button"), QStringLiteral("Retry"), emptyRow_);
    emptyLine->addWidget(empty_, 1);
    emptyLine->addWidget(retry_);
    column->addWidget(emptyRow_);

    inputRow_ = new QWidget(this);
    auto* inputColumn = new QVBoxLayout(inputRow_);
    inputColumn->setContentsMargins(0, 0, 0, 0);
    inputColumn->setSpacing(kThemeSpacingSmall);
    inputColumn->addWidget(themeLabel(QStringLiteral("Input source"), kThemeFontBody, QFont::Medium, kThemeMuted, inputRow_));
    input_ = new QComboBox(inputRow_);
    input_->setObjectName(QStringLiteral("input-source"));
    input_->setFont(designFont(kThemeFontBodyLarge));
    // Sizes the box by the minimum content length of ten characters instead of its longest entry,
    // so a long device name cannot widen the panel.
    input_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    input_->setMinimumContentsLength(10);
    inputColumn->addWidget(input_);
    column->addWidget(inputRow_);

    meterBox_ = new QWidget(this);
    auto* meterColumn = new QVBoxLayout(meterBox_);
    meterColumn->setContentsMargins(0, 0, 0, 0);
    meterColumn->setSpacing(kThemeSpacingSmall);
    meterColumn->addWidget(themeLabel(QStringLiteral("Input level"), kThemeFontBody, QFont::Medium, kThemeMuted, meterBox_));
    meter_ = new RecordingInputLevelMeter(meterBox_);
    meterColumn->addWidget(meter_);
    column->addWidget(meterBox_);

    mute_ = recordPanelSwitch(QStringLiteral("monitoring-mute"), QStringLiteral("Mute project audio while recording"), this);
    column->addWidget(mute_);
    teleprompter_ = recordPanelSwitch(QStringLiteral("teleprompter-switch"), QStringLiteral("Teleprompter"), this);
    column->addWidget(teleprompter_);
    auto* teleprompterHint =
        themeLabel(QStringLiteral("Show script beside the preview while recording"), kThemeFontBody, QFont::Normal, kThemeMuted, this);
    teleprompterHint->setContentsMargins(24, 0, 0, 0);
    column->addWidget(teleprompterHint);

    teleprompterSettings_ = new QWidget(this);
    auto* settings = new QVBoxLayout(teleprompterSettings_);
    settings->setContentsMargins(0, 0, 0, 0);
    settings->setSpacing(kThemeSpacing);
    settings->addWidget(themeLabel(QStringLiteral("Script"), kThemeFontBody, QFont::Medium, kThemeMuted, teleprompterSettings_));
    script_ = new QPlainTextEdit(teleprompterSettings_);
    script_->setObjectName(QStringLiteral("teleprompter-script"));
    script_->setPlaceholderText(QStringLiteral("Paste or type what you want to read…"));
    script_->setFont(designFont(kThemeFontBodyLarge));
    const int lineHeight = QFontMetrics(script_->font()).lineSpacing();
    script_->setMinimumHeight(lineHeight * 5 + 12);
    script_->setMaximumHeight(lineHeight * 10 + 12);
    settings->addWidget(script_);
    settings->addWidget(themeLabel(QStringLiteral("Reading speed"), kThemeFontBody, QFont::Medium, kThemeMuted, teleprompterSettings_));
    auto* chipRow = new QWidget(teleprompterSettings_);
    auto* wrap = new WrapLayout(chipRow, 8);
    // The chips are appended in the order of kTeleprompterSpeeds and Custom goes last; refresh
    // relies on that, pairing chips_[i] with the i-th speed and taking chips_.last() as Custom.
    for (const auto& preset : kTeleprompterSpeeds) {
        auto* chip = new FilterChip(QString::fromLatin1(preset.label), chipRow);
        const TeleprompterSpeed speed = preset.speed;
        connect(chip, &QPushButton::clicked, this, [this, speed] {
            if (controller_) controller_->selectTeleprompterSpeed(speed);
            refresh();
        });
        wrap->addWidget(chip);
        chips_.append(chip);
    }
    auto* custom = new FilterChip(QStringLiteral("Custom"), chipRow);
    connect(custom, &QPushButton::clicked, this, [this] {
        if (controller_) controller_->useCustomWpm();
        refresh();
    });
    wrap->addWidget(custom);
    chips_.append(custom);
    wpm_ = new QLineEdit(chipRow);
    wpm_->setObjectName(QStringLiteral("wpm-field"));
    wpm_->setPlaceholderText(QStringLiteral("WPM"));
    wpm_->setToolTip(QStringLiteral("WPM"));
    wpm_->setFixedWidth(94);
    wpm_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), wpm_));
    wrap->addWidget(wpm_);
    settings->addWidget(chipRow);
    estimate_ = themeLabel({}, kThemeFontBody, QFont::Normal, kThemeMuted, teleprompterSettings_);
    estimate_->setObjectName(QStringLiteral("read-time-estimate"));
    settings->addWidget(estimate_);
    column->addWidget(teleprompterSettings_);
    column->addStretch(1);

    connect(retry_, &QPushButton::clicked, this, [this] {
        if (controller_) runInBackground(controller_->refreshInputDevices(), "Listing audio inputs");
    });
    // activated fires for a choice made by the user and not for setCurrentIndex, so the selection
    // written by refresh does not come back as a new device request. The id comes from the item
    // data, as the visible text may be a label.
    connect(input_, &QComboBox::activated, this, [this](int index) {
        if (!controller_ || index < 0) return;
        runInBackground(controller_->selectInputDevice(input_->itemData(index).toString()), "Choosing an audio input");
    });
    // clicked, unlike toggled, is not emitted by setChecked, so refresh can set the switch without
    // calling the controller.
    connect(mute_, &QCheckBox::clicked, this, [this](bool on) {
        if (controller_) controller_->setMonitoringMute(on);
    });
    connect(teleprompter_, &QCheckBox::clicked, this, [this](bool on) {
        if (controller_) controller_->setTeleprompterEnabled(on);
    });
    // textChanged also fires for text set by the program, hence the test of refreshing_ before the
    // script is sent to the controller.
    connect(script_, &QPlainTextEdit::textChanged, this, [this] {
        if (controller_ && !refreshing_) controller_->setTeleprompterScript(script_->toPlainText());
    });
    // textEdited covers typing and not setText. Typing 150 passes 1, 15 and 150 in turn to the
    // controller; since the validator admits digits alone, the conversion fails just for an empty
    // field or a number too large for int, and then no number is passed.
    connect(wpm_, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!controller_) return;
        bool ok = false;
        const int value = text.toInt(&ok);
        if (ok)
            controller_->setCustomWpm(value);
        else
            controller_->useCustomWpm();
    });
    connect(&controller, &RecordingController::changed, this, &AudioRecordingSection::refresh);
    refresh();

    // After the first frame: list the inputs, then meter the chosen one while the section exists.
    QTimer::singleShot(0, this, [this] {
        if (!controller_) return;
        runInBackground(
            [](QPointer<AudioRecordingSection> section, QPointer<RecordingController> controller) -> QCoro::Task<void> {
                co_await controller->refreshInputDevices();
                // Monitoring starts after the device refresh has finished. If the section was
                // destroyed during that wait, its destructor has already asked for monitoring to
                // stop, so turning it on now would leave it running with no section to end it.
                if (section && controller) co_await controller->activateInputMonitoring();
            }(this, controller_),
            "Starting input monitoring");
    });
}

AudioRecordingSection::~AudioRecordingSection() {
    if (controller_) {
        // Disconnecting first keeps a changed signal sent while monitoring stops from reaching
        // refresh on a section that is being destroyed.
        disconnect(controller_, nullptr, this, nullptr);
        runInBackground(controller_->deactivateInputMonitoring(), "Stopping input monitoring");
    }
}

// A script without words shows a dash in place of a time; otherwise the line also names the word
// count and the speed that go with the estimate.
QString AudioRecordingSection::estimateText(const RecordingController& controller) {
    const int words = controller.scriptWordCount();
    if (words <= 0) return QStringLiteral("Estimated read time: —");
    return QStringLiteral("Estimated read time: %1 (%2 words @ %3 wpm)")
        .arg(formatReadTime(std::chrono::duration_cast<std::chrono::microseconds>(controller.estimatedReadTime())))
        .arg(words)
        .arg(controller.wordsPerMinute());
}

// Runs at each changed signal and after chip clicks, possibly while the user is typing or has the
// device list open, so the device list and the text fields are rewritten only where they differ
// from the controller.
void AudioRecordingSection::refresh() {
    if (!controller_) return;
    const RecordingController& c = *controller_;
    // Set for the whole pass so that the script's textChanged handler ignores text written here;
    // the early return comes before it, so the flag cannot stay set.
    refreshing_ = true;
    const bool busy = c.busy();
    const bool loaded = c.devicesLoaded();
    const bool hasDevices = !c.inputDevices().isEmpty();
    loading_->setVisible(!loaded);
    emptyRow_->setVisible(loaded && !hasDevices);
    retry_->setEnabled(!busy);
    inputRow_->setVisible(loaded && hasDevices);
    if (hasDevices) {
        // The entries are compared by id and order, and the box is refilled when the count or an
        // id differs. Refilling on each pass would reset a list the user is looking at.
        bool sameList = input_->count() == c.inputDevices().size();
        for (int i = 0; sameList && i < input_->count(); ++i)
            sameList = input_->itemData(i).toString() == c.inputDevices()[i].id;
        if (!sameList) {
            const QSignalBlocker quiet(input_);
            input_->clear();
            // A device without a label is listed under its id. The id is stored as item data in
            // either case, for the lookups here and in the activated handler.
            for (const AudioInputDevice& device : c.inputDevices())
                input_->addItem(device.label.isEmpty() ? device.id : device.label, device.id);
        }
        // With no selected device, or one that is missing from the list, the first entry is shown;
        // this changes the display and not the controller's selection.
        int shown = 0;
        if (c.selectedDeviceId()) {
            const int found = input_->findData(*c.selectedDeviceId());
            if (found >= 0) shown = found;
        }
        if (input_->currentIndex() != shown) {
            const QSignalBlocker quiet(input_);
            input_->setCurrentIndex(shown);
        }
    }
    input_->setEnabled(!busy);
    meterBox_->setVisible(hasDevices);
    meter_->setLevels(c.inputLevel(), c.peakLevel());
    {
        const QSignalBlocker quietMute(mute_);
        mute_->setChecked(c.monitoringMuted());
        const QSignalBlocker quietTeleprompter(teleprompter_);
        teleprompter_->setChecked(c.teleprompterEnabled());
    }
    mute_->setEnabled(!busy);
    teleprompter_->setEnabled(!busy);
    teleprompterSettings_->setVisible(c.teleprompterEnabled());
    if (c.teleprompterEnabled()) {
        recordPanelAlignText(script_, c.teleprompterScript());
        script_->setReadOnly(busy);
        script_->setEnabled(!busy);
        // No preset chip is selected while a custom speed is in use, even if the controller's
        // preset equals one of them; Custom takes the selection instead.
        for (int i = 0; i < int(kTeleprompterSpeeds.size()); ++i)
            chips_[i]->setSelected(!c.usesCustomWpm() && c.teleprompterSpeed() == kTeleprompterSpeeds[i].speed);
        chips_.last()->setSelected(c.usesCustomWpm());
        for (FilterChip* chip : chips_) chip->setEnabled(!busy);
        wpm_->setVisible(c.usesCustomWpm());
        const QString wpmText = QString::number(c.customWpm());
        if (c.usesCustomWpm() && wpm_->text() != wpmText) {
            // Only a field that reads as a number is brought in line: an emptied field keeps the stored value
            // without being refilled under the typing.
            bool ok = false;
            // If the controller holds 150 and the field is emptied, toInt fails and the focused
            // field stays empty; once focus is elsewhere the next refresh puts 150 back. A field
            // reading 0150 converts, differs as text and becomes 150 at once.
            wpm_->text().toInt(&ok);
            if (ok || !wpm_->hasFocus()) {
                const QSignalBlocker quiet(wpm_);
                wpm_->setText(wpmText);
                wpm_->setCursorPosition(int(wpmText.size()));
            }
        }
        wpm_->setEnabled(!busy);
        estimate_->setText(estimateText(c));
    }
    refreshing_ = false;
}

// ---- Panel

RecordRightPanel::RecordRightPanel(StudioState& studio, RecordingController& controller, ProjectState& project, QWidget* parent)
    : InspectorPanelFrame(QStringLiteral("Record"), 340,
                          [state = QPointer<StudioState>(&studio)] {
                              if (state) state->closeRightPanel();
                          },
                          {}, parent) {
    setObjectName(QStringLiteral("RecordRightPanel"));
    actionBar_ = new RecordingActionBar(controller, project, this);
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: %1;").arg(themeCss(kThemeDividerRgb)));
    // The cast relies on InspectorPanelFrame using a QVBoxLayout. Positions 1 and 2 put the bar
    // and its divider after the frame's first item and outside body(), which receives the settings
    // section.
    auto* column = static_cast<QVBoxLayout*>(layout());
    column->insertWidget(1, actionBar_);
    column->insertWidget(2, divider);
    setBodyMargins(16);
    section_ = new AudioRecordingSection(controller, body()->parentWidget());
    body()->addWidget(section_);
}

}  // namespace kestrovan
