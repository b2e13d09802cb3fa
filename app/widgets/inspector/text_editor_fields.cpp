/*
 * Input controls that check what the user enters and hand it out through callbacks; they know
 * nothing of titles or projects. The number box owns the layout, the error line and the focus
 * handling, and calls commit, which the size and seconds fields implement in the same order:
 * parse, check the range, show the tidied text, compare with the last committed value, then call
 * back. Values from outside come in through setValue, which does not disturb a box the user is in.
 * The slider instead wraps a shared row and reports on release, or during the drag as well once a
 * gesture handler is set.
 */
#include "app/widgets/inspector/text_editor_fields.h"

#include "app/util/design_font.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/common/theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QSlider>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kestrovan {
namespace {


QLineEdit* editorNumberInput(const QString& key, QWidget* parent) {
    auto* input = new QLineEdit(parent);
    input->setObjectName(key);
    input->setFont(designFont(kThemeFontBodyLarge));
    // Only a hint to on-screen keyboards. Other text can still be entered, and parseEditorNumber
    // is what rejects it.
    input->setInputMethodHints(Qt::ImhFormattedNumbersOnly);
    input->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: %3px; padding: 3px 6px; color: %4; }"
        "QLineEdit:focus { border-color: %5; }")
                             .arg(themeCss(kThemeTileRgb), themeCss(kThemeBorderRgb))
                             .arg(kThemeRadiusSmall)
                             .arg(themeCss(kThemeTextRgb), themeCss(kThemeAccentRgb)));
    return input;
}

// Selecting on focus-in is deferred: the click that brought the focus would clear the selection.
// Keys typed in between win.
void selectAllSoon(QLineEdit* input) {
    // The input is the timer's context object, so the call is dropped if the input is destroyed
    // first. The text is captured now and compared later, which is how typed keys are noticed.
    QTimer::singleShot(0, input, [input, text = input->text()] {
        if (input->hasFocus() && input->text() == text) input->selectAll();
    });
}

}  // namespace

QString editorNumberText(double value, int decimals) {
    // Whole numbers skip the decimals entirely, so 12.0 shows as "12".
    if (value == std::round(value)) return QString::number(qint64(std::round(value)));
    QString text = QString::number(value, 'f', decimals);
    // Zeros are cut only behind a decimal point; without the check, 10.4 at zero decimals would go
    // from "10" to "1". With two decimals 0.5 goes from "0.50" to "0.5", and 2.004 from "2.00"
    // through "2." to "2".
    if (text.contains(QLatin1Char('.'))) {
        while (text.endsWith(QLatin1Char('0'))) text.chop(1);
        if (text.endsWith(QLatin1Char('.'))) text.chop(1);
    }
    return text;
}

std::optional<double> parseEditorNumber(const QString& text) {
    QString cleaned = text.trimmed();
    // Accepts a decimal comma, so "1,5" is 1.5. A grouped "1,234.5" becomes "1.234.5" and fails to
    // parse.
    cleaned.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = cleaned.toDouble(&ok);
    if (!ok || !std::isfinite(value)) return std::nullopt;
    return value;
}

// ---- Number box

EditorNumberField::EditorNumberField(const QString& label, const QString& inputKey, int inputWidth, const QString& suffix,
                                     QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(3);
    auto* row = new QHBoxLayout();
    row->setSpacing(kThemeSpacingSmall);
    row->addWidget(themeLabel(label, kThemeFontBody, QFont::DemiBold, kThemeText, this), 1);
    input_ = editorNumberInput(inputKey, this);
    input_->setFixedWidth(inputWidth);
    input_->setAccessibleName(label);
    row->addWidget(input_);
    if (!suffix.isEmpty()) {
        QLabel* after = themeLabel(suffix, kThemeFontBody, QFont::Normal, kThemeMuted, this);
        after->setWordWrap(false);
        row->addWidget(after);
    }
    column->addLayout(row);
    error_ = themeLabel(QString(), kThemeFontSmall, QFont::Medium, kThemeErrorTextLight, this);
    error_->hide();
    column->addWidget(error_);
    input_->installEventFilter(this);
    connect(input_, &QLineEdit::textChanged, this, [this] {
        // Text set by showText is not typing: it must neither count as an edit nor clear an error.
        if (settingText_) return;
        typed();
        showError(std::nullopt);
    });
    connect(input_, &QLineEdit::returnPressed, this, [this] {
        // Commits before giving up focus. The focus loss then reaches focusLeft, where the size
        // field finds nothing edited after a successful commit and does not commit twice.
        commit();
        input_->clearFocus();
    });
}

std::optional<QString> EditorNumberField::errorText() const {
    // isHidden reflects only the label's own state, so an error is still reported while a parent,
    // such as an unselected tab, is not visible.
    if (error_->isHidden()) return std::nullopt;
    return error_->text();
}

void EditorNumberField::showError(const std::optional<QString>& text) {
    error_->setText(text.value_or(QString()));
    error_->setVisible(text.has_value());
}

void EditorNumberField::showText(const QString& text, bool caretAtEnd) {
    // setText emits textChanged before it returns, so the flag covers exactly that signal.
    settingText_ = true;
    input_->setText(text);
    if (caretAtEnd) input_->end(false);
    settingText_ = false;
}

bool EditorNumberField::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_) {
        if (event->type() == QEvent::FocusIn) selectAllSoon(input_);
        if (event->type() == QEvent::FocusOut) focusLeft();
    }
    // The filter only watches; the event goes on, so the line edit still handles its own focus
    // change.
    return QWidget::eventFilter(watched, event);
}

// ---- Size

double FontSizeField::shownNumber(double fraction, double smallest, double largest) {
    // Maps the allowed range of fractions onto 1 to 100. With limits 0.02 and 0.22, a fraction of
    // 0.12 lies halfway and shows as 0.5 × 99 + 1 = 50.5. Fractions outside the limits show as 1
    // or 100. The largest limit must be above the smallest, or this divides by zero.
    return std::clamp((fraction - smallest) / (largest - smallest), 0.0, 1.0) * 99 + 1;
}

double FontSizeField::fractionOf(double shown, double smallest, double largest) {
    // The inverse of shownNumber: 50.5 with the same limits gives 49.5 / 99 × 0.2 + 0.02 = 0.12.
    // The clamp also absorbs rounding at both ends.
    return std::clamp((shown - 1) / 99 * (largest - smallest) + smallest, smallest, largest);
}

FontSizeField::FontSizeField(double value, double smallestFraction, double largestFraction,
                             std::function<void(double)> onCommit, QWidget* parent)
    : EditorNumberField(QStringLiteral("Size"), QStringLiteral("text-font-size-input"), 64, QString(), parent), value_(value),
      smallest_(smallestFraction), largest_(largestFraction), lastCommittedValue_(value), onCommit_(std::move(onCommit)) {
    showText(editorNumberText(shownNumber(value_, smallest_, largest_), 2));
}

void FontSizeField::setValue(double value) {
    // An unchanged value returns early, so a refresh that brings nothing new leaves the text and
    // an error message as they are.
    if (value == value_) return;
    value_ = value;
    // Updated even while the box has focus, so a later commit is compared with the current value
    // and not with one that has been replaced.
    lastCommittedValue_ = value;
    if (input()->hasFocus()) return;
    showText(editorNumberText(shownNumber(value, smallest_, largest_), 2));
    showError(std::nullopt);
    edited_ = false;
}

void FontSizeField::focusLeft() {
    // Text that was only looked at must not be committed. The box shows two decimals, so 33.3333
    // reads as "33.33", and parsing that back would give a slightly different fraction and an edit
    // nobody made.
    if (edited_) commit();
}

void FontSizeField::commit() {
    const std::optional<double> shown = parseEditorNumber(input()->text());
    // Bad input leaves the text in place for correction, and the last committed value is
    // untouched.
    if (!shown || *shown < 1 || *shown > 100) {
        showError(QStringLiteral("Enter 1\u2013100"));
        return;
    }
    const double fraction = fractionOf(*shown, smallest_, largest_);
    showError(std::nullopt);
    edited_ = false;
    showText(editorNumberText(shownNumber(fraction, smallest_, largest_), 2), true);
    // The trip to the shown number and back can shift the last digits of a double, so a tiny
    // difference counts as no change.
    if (std::abs(fraction - lastCommittedValue_) < 1e-6) return;
    lastCommittedValue_ = fraction;
    // Called last, when the field's own state is settled, since the callback may lead straight
    // back into setValue.
    if (onCommit_) onCommit_(fraction);
}

// ---- Seconds

SecondsDurationField::SecondsDurationField(const QString& label, const QString& inputKey, int valueMs, int smallestMs,
                                           int largestMs, std::function<void(int)> onCommit, QWidget* parent)
    : EditorNumberField(label, inputKey, 72, QStringLiteral("sec"), parent), valueMs_(valueMs), smallestMs_(smallestMs),
      largestMs_(largestMs), lastCommittedMs_(valueMs), onCommit_(std::move(onCommit)) {
    // Three decimals show whole milliseconds without loss: 1250 ms reads as "1.25".
    showText(editorNumberText(valueMs / 1000.0, 3));
}

void SecondsDurationField::setValue(int valueMs) {
    if (valueMs == valueMs_) return;
    valueMs_ = valueMs;
    lastCommittedMs_ = valueMs;
    // The new baseline is already stored above; only the visible text waits while the user is in
    // the box.
    if (input()->hasFocus()) return;
    showText(editorNumberText(valueMs / 1000.0, 3));
    showError(std::nullopt);
}

void SecondsDurationField::commit() {
    const std::optional<double> seconds = parseEditorNumber(input()->text());
    if (!seconds || *seconds < smallestMs_ / 1000.0 || *seconds > largestMs_ / 1000.0) {
        showError(QStringLiteral("Enter ") + editorNumberText(smallestMs_ / 1000.0, 3) + QStringLiteral("\u2013") +
                  editorNumberText(largestMs_ / 1000.0, 3) + QStringLiteral(" seconds"));
        return;
    }
    // Rounds to whole milliseconds, so 1.2346 becomes 1235 ms and the box then shows "1.235".
    const int ms = int(std::clamp<double>(std::round(*seconds * 1000), smallestMs_, largestMs_));
    showError(std::nullopt);
    showText(editorNumberText(ms / 1000.0, 3), true);
    if (ms == lastCommittedMs_) return;
    lastCommittedMs_ = ms;
    if (onCommit_) onCommit_(ms);
}

// ---- Slider

CommitOnReleaseSlider::CommitOnReleaseSlider(const QString& label, double minimum, double maximum,
                                             std::function<void(double)> onCommit, QWidget* parent)
    : QWidget(parent), label_(label), onCommit_(std::move(onCommit)) {
    setObjectName(QStringLiteral("text-slider-") + label);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    title_ = themeLabel(label, kThemeFontBody, QFont::DemiBold, kThemeText, this);
    column->addWidget(title_);
    makeRow(minimum, maximum);
}

void CommitOnReleaseSlider::makeRow(double minimum, double maximum) {
    // The shared row brings the drag's begin, moves and end; its own label and value text are not shown.
    row_ = new InspectorSliderRow(label_, minimum, maximum, this);
    for (QWidget* child : row_->findChildren<QLabel*>()) child->hide();
    layout()->addWidget(row_);
    row_->onBegin = [this] {
        // A held value marks a drag in progress, which is what setRange checks.
        dragValue_ = row_->value();
        if (onGestureBegin) onGestureBegin();
    };
    row_->onMove = [this](double value) {
        dragValue_ = value;
        // Without a gesture handler the moves stay silent and only the release commits, so a plain
        // slider makes one edit per drag.
        if (onGestureBegin && onCommit_) onCommit_(value);
    };
    row_->onEnd = [this](double value) {
        // Cleared first, so that a setRange set off by the handlers below is no longer refused.
        dragValue_.reset();
        // The end handler may lead to this slider being deleted, so the guard is checked before
        // onCommit_ is used. The final value goes out after the gesture has ended.
        QPointer<CommitOnReleaseSlider> self(this);
        if (onGestureEnd) onGestureEnd();
        if (self && onCommit_) onCommit_(value);
    };
}

double CommitOnReleaseSlider::minimum() const { return row_->minimum(); }
double CommitOnReleaseSlider::maximum() const { return row_->maximum(); }

void CommitOnReleaseSlider::setRange(double minimum, double maximum) {
    // During a drag the new range is dropped, not queued, since replacing the row would take the
    // handle from under the pointer. The caller has to set it again later.
    if ((minimum == row_->minimum() && maximum == row_->maximum()) || dragValue_) return;
    // The old row may be the one whose release is being handled right now.
    row_->hide();
    row_->deleteLater();
    // The new row does not take over the old one's value, so setValue should follow a change of
    // range.
    makeRow(minimum, maximum);
}

void CommitOnReleaseSlider::setValue(double value, const QString& valueText) {
    // The value is written into this title because the row's own labels are hidden.
    title_->setText(label_ + QStringLiteral(": ") + valueText);
    row_->display(value, valueText);
}

}  // namespace kestrovan
