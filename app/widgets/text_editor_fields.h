#pragma once

// The text clip editor's input controls that commit only once the user has finished: a size field,
// a seconds field and a slider that commits on release. They parse, validate, show their error and
// report; the editor decides what a value changes.

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QLineEdit;

namespace kestrovan {

class InspectorSliderRow;

// `value` as an integer when it is one, else with `decimals` decimals and no trailing zeros or point.
QString editorNumberText(double value, int decimals);
// Trimmed, commas read as points; none unless it parses to a finite number.
std::optional<double> parseEditorNumber(const QString& text);

// The size as a number from 1 to 100 standing for a fraction of the reference height.
class FontSizeField : public QWidget {
    Q_OBJECT
public:
    static double shownNumber(double fraction, double smallest, double largest);
    static double fractionOf(double shown, double smallest, double largest);

    FontSizeField(double value, double smallestFraction, double largestFraction, std::function<void(double)> onCommit,
                  QWidget* parent = nullptr);
    // A new value from the editor; the typed text stays while the field has the focus.
    void setValue(double value);
    void commit();

    QLineEdit* input() const { return input_; }
    QLabel* errorLabel() const { return error_; }
    std::optional<QString> errorText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showError(const std::optional<QString>& text);
    double value_, smallest_, largest_;
    double lastCommittedValue_;
    bool edited_ = false;
    bool settingText_ = false;
    std::function<void(double)> onCommit_;
    QLineEdit* input_;
    QLabel* error_;
};

// A duration typed in seconds, reported in whole milliseconds.
class SecondsDurationField : public QWidget {
    Q_OBJECT
public:
    SecondsDurationField(const QString& label, const QString& inputKey, int valueMs, int smallestMs, int largestMs,
                         std::function<void(int)> onCommit, QWidget* parent = nullptr);
    void setValue(int valueMs);
    void commit();

    QLineEdit* input() const { return input_; }
    QLabel* errorLabel() const { return error_; }
    std::optional<QString> errorText() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void showError(const std::optional<QString>& text);
    int valueMs_, smallestMs_, largestMs_;
    int lastCommittedMs_;
    bool settingText_ = false;
    std::function<void(int)> onCommit_;
    QLineEdit* input_;
    QLabel* error_;
};

// A titled slider ("Label: value") that reports once, where a drag ends. The title keeps the
// committed value's text while the drag runs.
class CommitOnReleaseSlider : public QWidget {
    Q_OBJECT
public:
    CommitOnReleaseSlider(const QString& label, double minimum, double maximum, std::function<void(double)> onCommit,
                          QWidget* parent = nullptr);
    // The committed value (clamped into the range for the thumb) and its text.
    void setValue(double value, const QString& valueText);
    // A new range (the rate sliders follow their unit); a drag in progress keeps the old one.
    void setRange(double minimum, double maximum);
    double minimum() const;
    double maximum() const;

    QString label() const { return label_; }
    QLabel* title() const { return title_; }
    InspectorSliderRow* row() const { return row_; }
    std::optional<double> dragValue() const { return dragValue_; }

private:
    void makeRow(double minimum, double maximum);
    QString label_;
    QLabel* title_;
    InspectorSliderRow* row_;
    std::optional<double> dragValue_;
    std::function<void(double)> onCommit_;
};

}  // namespace kestrovan
