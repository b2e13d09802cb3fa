#pragma once

// The small controls the inspector panels share: the panel frame (header over a scrolling body),
// choice chips, a wrapping row, slider rows and text helpers.

#include <QColor>
#include <QLayout>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>
#include <optional>

class QLabel;
class QScrollArea;
class QSlider;
class QVBoxLayout;

namespace kestrovan {

class PanelHeader;
class ProjectState;
class StudioState;

// An icon drawn from the shell's icon set for a button.
QIcon inspectorIcon(const QString& name, int side, QColor color);
// The style sheet of a panel's accent-filled action button, with `padding` as style-sheet text ("6px 12px").
QString inspectorFilledButtonSheet(const QString& padding);

// A side panel: a header above a scrolling body of full-width children, on the panels' surface.
class InspectorPanelFrame : public QWidget {
    Q_OBJECT
public:
    InspectorPanelFrame(const QString& title, int width, std::function<void()> onClose,
                        const QList<QWidget*>& headerActions, QWidget* parent);
    PanelHeader* header() const { return header_; }
    QVBoxLayout* body() const { return body_; }
    QScrollArea* scrollArea() const { return scroll_; }
    void setBodyMargins(int margin);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    PanelHeader* header_;
    QScrollArea* scroll_;
    QVBoxLayout* body_;
};

// Lays its items out left to right and wraps onto further lines, with the given gaps.
class WrapLayout : public QLayout {
public:
    explicit WrapLayout(QWidget* parent = nullptr, int spacing = 8);
    ~WrapLayout() override;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override { return arrange(QRect(0, 0, width, 0), false); }
    void setGeometry(const QRect& rect) override;
    QSize sizeHint() const override { return minimumSize(); }
    QSize minimumSize() const override;

private:
    int arrange(const QRect& rect, bool apply) const;
    QList<QLayoutItem*> items_;
    int gap_;
};

// A pill-shaped choice chip: checkable, cyan when chosen, a pointing hand over it. It reports its
// chosen state to accessibility as a checked button.
class FilterChip : public QPushButton {
    Q_OBJECT
public:
    FilterChip(const QString& label, QWidget* parent = nullptr);
    void setSelected(bool selected) { setChecked(selected); }
    bool isSelected() const { return isChecked(); }
};

// What one slider gesture reports, as slider positions: a press begins it, every value while the
// thumb is held moves it, the release ends it. A key, a page step or a click on the groove outside a
// drag is a gesture of its own (begin, move, end at once). Values set while the slider's signals
// are blocked report nothing.
struct SliderGesture {
    std::function<void()> begin;
    std::function<void(int position)> move;
    std::function<void(int position)> end;
};
void reportSliderGestures(QSlider* slider, SliderGesture gesture);

// One control gesture as one edit: from begin() to end() the project's edits are one edit
// transaction (one undo step when something changed) and the studio's setting reports are held, so
// the control may change the project at every move and the picture follows. A gesture still open
// when its control goes is ended then.
class InspectorEditGesture {
public:
    InspectorEditGesture(ProjectState* project, StudioState* studio);
    ~InspectorEditGesture();
    InspectorEditGesture(const InspectorEditGesture&) = delete;
    InspectorEditGesture& operator=(const InspectorEditGesture&) = delete;

    void begin();
    void end();
    bool active() const { return active_; }

private:
    void finish(bool notify);
    QPointer<ProjectState> project_;
    QPointer<StudioState> studio_;
    bool active_ = false;
    bool ownsTransaction_ = false;
    bool holdsReports_ = false;
};

// One labelled slider row: label, a continuous slider over a fine integer scale, a value text.
// A drag is reported as begin, moves, end; a key or page step outside a drag as begin, move, end of its own.
class InspectorSliderRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int steps = 1000;
    InspectorSliderRow(const QString& label, double minimum, double maximum, QWidget* parent = nullptr);

    // The thumb shows `value` clamped into the range; the text is as given. No callbacks fire.
    void display(double value, const QString& text);
    double value() const;
    double minimum() const { return minimum_; }
    double maximum() const { return maximum_; }
    QSlider* slider() const { return slider_; }
    QLabel* valueLabel() const { return valueText_; }
    QString label() const;

    std::function<void()> onBegin;
    std::function<void(double)> onMove;
    std::function<void(double)> onEnd;

    // Makes every gesture of the row one edit (an InspectorEditGesture from its begin to its end),
    // so `onMove` may change the project at each value.
    void editAsOneStep(ProjectState* project, StudioState* studio);

private:
    std::unique_ptr<InspectorEditGesture> gesture_;
    double minimum_, maximum_;
    QLabel* label_;
    QSlider* slider_;
    QLabel* valueText_;
};

}  // namespace kestrovan
