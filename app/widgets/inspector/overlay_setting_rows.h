#pragma once

// The small controls the overlay settings cards are made of, and the column every card builds them
// into. The controls keep no settings of their own: a card reads the studio state at each refresh
// and hands every edit straight to one of its setters.

#include "app/models/overlay_catalog.h"
#include "app/timeline/overlay_clip.h"
#include "app/util/delay_timers.h"
#include "app/widgets/common/setting_switch.h"

#include <QCheckBox>
#include <QColor>
#include <QMargins>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QVBoxLayout;

namespace kestrovan {

class ProjectState;
class StudioState;
class TelemetryState;

// The three shared states a settings card reads and writes.
struct OverlaySettingsContext {
    QPointer<StudioState> studio;
    QPointer<TelemetryState> telemetry;
    QPointer<ProjectState> project;
};

// The icon name of an overlay kind, as the shell's icon set names it.
QString overlayIconFor(const QString& overlayId);
// The room around a library tile's preview.
QMargins overlayLibrarySwatchInsets(const QString& overlayId);
// A setting number as a whole number, halves away from zero: 47.5 gives "48".
QString wholeNumberText(double value);

// A compact single choice of a few segments side by side; disabled, it still shows its choice.
class SegmentedChoice : public QWidget {
    Q_OBJECT
public:
    SegmentedChoice(const QStringList& labels, QWidget* parent = nullptr);
    void display(int index);
    int current() const { return current_; }
    QPushButton* segment(int index) const { return segments_.at(size_t(index)); }
    std::function<void(int)> onChoose;

private:
    std::vector<QPushButton*> segments_;
    int current_ = -1;
};

// A text field that is replaced whenever its key changes, so a stored change resets what was typed
// while an unchanged key keeps it. Return hands the text over.
class KeyedLineEdit : public QWidget {
    Q_OBJECT
public:
    KeyedLineEdit(int width, const QString& placeholder, QWidget* parent = nullptr);
    void display(const QString& key, const QString& text);
    QLineEdit* field() const { return field_; }
    const QString& key() const { return key_; }
    std::function<void(const QString&)> onSubmit;

private:
    int width_;
    QString placeholder_;
    QString key_;
    QLineEdit* field_ = nullptr;
};

// A labelled number field, committed on Return: the trimmed text read as a finite decimal number
// goes to the receiver unchanged (it clamps); anything else is ignored and stays typed.
class NumericSettingField : public QWidget {
    Q_OBJECT
public:
    NumericSettingField(const QString& label, std::function<void(double)> onChange, QWidget* parent = nullptr);
    void setValue(double value);
    QLineEdit* field() const { return edit_->field(); }
    // The label, a hyphen and the whole number shown.
    const QString& identity() const { return edit_->key(); }
    const QString& label() const { return label_; }

private:
    QString label_;
    KeyedLineEdit* edit_;
};

// A semi-bold label taking the free width and a switch.
class SpeedometerToggleRow : public QWidget {
    Q_OBJECT
public:
    SpeedometerToggleRow(const QString& label, std::function<void(bool)> onChange, QWidget* parent = nullptr);
    void setValue(bool on) { switch_->display(on); }
    SettingSwitch* toggle() const { return switch_; }

private:
    SettingSwitch* switch_;
};

// "Overlay span" or "Full recording" for a clip, with an information tip; without a change action
// the choice shows but cannot change.
class DataRangeSelector : public QWidget {
    Q_OBJECT
public:
    DataRangeSelector(const QString& label, std::function<void(OverlayDataRange)> onChange, QWidget* parent = nullptr,
                      DelayTimers& timers = DelayTimers::system());
    void setRange(OverlayDataRange range);
    SegmentedChoice* choice() const { return choice_; }
    QLabel* infoIcon() const { return info_; }
    // The tip window, made when first shown.
    QLabel* infoTip() const;
    static QString infoTipText();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DelayTimers& timers_;
    DelayTimers::Handle pending_;
    SegmentedChoice* choice_;
    QLabel* info_;
    QPointer<QLabel> tip_;
};

// Round colour swatches; the stored colour has a white ring and a glow of its own colour.
class ColorSwatchRow : public QWidget {
    Q_OBJECT
public:
    ColorSwatchRow(const std::vector<QRgb>& colors, std::function<void(QColor)> onChoose, QWidget* parent = nullptr);
    void display(QColor stored, double fillOpacity = 1.0);
    const std::vector<QWidget*>& swatches() const { return swatches_; }
    QRgb storedColor() const { return stored_; }
    // Whether a tap on the stored colour is passed on too (it is ignored by default).
    void setPassesStoredTaps(bool passes) { passesStoredTaps_ = passes; }

private:
    std::vector<QWidget*> swatches_;
    QRgb stored_ = 0;
    bool passesStoredTaps_ = false;
};

// One settings card's column, built once and brought up to date by `refresh`: each control added
// registers how it reads its value, so a stored change redraws the card without rebuilding it (a
// slider being dragged survives its own announcements).
class OverlaySettingsBody : public QWidget {
    Q_OBJECT
public:
    OverlaySettingsBody(const OverlaySettingsContext& context, const QString& key, QWidget* parent = nullptr);
    void refresh();

    const OverlaySettingsContext& context() const { return context_; }
    StudioState& studio() const;
    QVBoxLayout* column() const { return column_; }

    QLabel* addHeading(const QString& text, double pixels = 12, QWidget* into = nullptr);
    QLabel* addNote(std::function<QString()> text, double pixels = 11, QWidget* into = nullptr);
    QLabel* addNote(const QString& text, double pixels = 11, QWidget* into = nullptr);
    // Choice chips wrapping 6 apart; the chip of `current()` is selected, every tap calls `choose`.
    QWidget* addChips(const QStringList& labels, std::function<int()> current, std::function<void(int)> choose,
                      QWidget* into = nullptr);
    SegmentedChoice* addSegmented(const QStringList& labels, std::function<int()> current, std::function<void(int)> choose,
                                  QWidget* into = nullptr);
    SpeedometerToggleRow* addToggleRow(const QString& label, std::function<bool()> current, std::function<void(bool)> change,
                                       QWidget* into = nullptr);
    // A label filling the row and a switch at its end.
    SettingSwitch* addSwitchRow(const QString& label, std::function<bool()> current, std::function<void(bool)> change,
                                QWidget* into = nullptr);
    // A caption "<caption>N<suffix>" above a slider over `low`..`high` in `divisions` steps; every step
    // reached calls `change` with its value, and each gesture ends as one change, reported once.
    QSlider* addStepSlider(const QString& caption, double low, double high, int divisions, const QString& suffix,
                           std::function<double()> current, std::function<void(double)> change, QWidget* into = nullptr);
    QSlider* addPercentSlider(const QString& caption, std::function<double()> current, std::function<void(double)> change,
                              QWidget* into = nullptr) {
        return addStepSlider(caption, 0, 1, 20, QStringLiteral("%"), std::move(current), std::move(change), into);
    }
    QComboBox* addDropDown(const QString& fieldLabel, const QStringList& labels, std::function<int()> current,
                           std::function<void(int)> choose, QWidget* into = nullptr);
    QPushButton* addButton(const QString& text, bool tonal, std::function<bool()> enabled, std::function<void()> press,
                           QLayout* into);
    ColorSwatchRow* addSwatches(const std::vector<QRgb>& colors, std::function<QColor()> current,
                                std::function<void(QColor)> choose, std::function<double()> fillOpacity = {},
                                QWidget* into = nullptr);
    NumericSettingField* addNumericField(const QString& label, std::function<double()> current,
                                         std::function<void(double)> change, QLayout* into);
    // A row of controls side by side.
    QHBoxLayout* addRowLayout(QWidget* into = nullptr, int spacing = 8);
    // A group shown only while `visible()` holds.
    QWidget* addSection(std::function<bool()> visible, QWidget* into = nullptr);
    void addDivider(QWidget* into = nullptr);
    void onRefresh(std::function<void()> update) { refreshers_.push_back(std::move(update)); }

private:
    QVBoxLayout* columnOf(QWidget* into) const;
    OverlaySettingsContext context_;
    QVBoxLayout* column_;
    std::vector<std::function<void()>> refreshers_;
};

}  // namespace kestrovan
