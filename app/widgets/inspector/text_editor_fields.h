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

// A labelled number box with an error line below it, for values committed when the user has
// finished: Return commits and lets go of the focus, typing hides a shown error.
class EditorNumberField : public QWidget {
    Q_OBJECT
public:
    virtual void commit() = 0;

    QLineEdit* input() const { return input_; }
    QLabel* errorLabel() const { return error_; }
    std::optional<QString> errorText() const;

protected:
    EditorNumberField(const QString& label, const QString& inputKey, int inputWidth, const QString& suffix, QWidget* parent);
    // The user changed the text.
    virtual void typed() {}
    // The focus left the box.
    virtual void focusLeft() = 0;
    // Replaces the text without it counting as typing; `caretAtEnd` after a commit.
    void showText(const QString& text, bool caretAtEnd = false);
    void showError(const std::optional<QString>& text);
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* input_;
    QLabel* error_;
    bool settingText_ = false;
};

// The size as a number from 1 to 100 standing for a fraction of the reference height.
class FontSizeField : public EditorNumberField {
    Q_OBJECT
public:
    static double shownNumber(double fraction, double smallest, double largest);
    static double fractionOf(double shown, double smallest, double largest);

    FontSizeField(double value, double smallestFraction, double largestFraction, std::function<void(double)> onCommit,
                  QWidget* parent = nullptr);
    // A new value from the editor; the typed text stays while the field has the focus.
    void setValue(double value);
    void commit() override;

protected:
    void typed() override { edited_ = true; }
    void focusLeft() override;

private:
    double value_, smallest_, largest_;
    double lastCommittedValue_;
    bool edited_ = false;
    std::function<void(double)> onCommit_;
};

// A duration typed in seconds, reported in whole milliseconds.
class SecondsDurationField : public EditorNumberField {
    Q_OBJECT
public:
    SecondsDurationField(const QString& label, const QString& inputKey, int valueMs, int smallestMs, int largestMs,
                         std::function<void(int)> onCommit, QWidget* parent = nullptr);
    void setValue(int valueMs);
    void commit() override;

protected:
    void focusLeft() override { commit(); }

private:
    int valueMs_, smallestMs_, largestMs_;
    int lastCommittedMs_;
    std::function<void(int)> onCommit_;
};

// A titled slider ("Label: value") that reports once, where a drag ends. The title keeps the
// committed value's text while the drag runs. With `onGestureBegin` and `onGestureEnd` given (the
// editor's one-edit gesture), every value of the drag is committed as it comes so the picture follows,
// and the commit at the end is the one that is reported.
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

    std::function<void()> onGestureBegin;
    std::function<void()> onGestureEnd;

private:
    void makeRow(double minimum, double maximum);
    QString label_;
    QLabel* title_;
    InspectorSliderRow* row_;
    std::optional<double> dragValue_;
    std::function<void(double)> onCommit_;
};

}  // namespace kestrovan
