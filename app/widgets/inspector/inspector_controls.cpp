/*
 * Implements the building blocks shared by inspector panels: a scrolling frame, a wrapping row,
 * chips, and sliders whose changes are grouped into edits. A slider's signals pass through
 * reportSliderGestures(), which turns them into begin, move and end calls. InspectorSliderRow
 * converts positions to values and can tie those calls to an InspectorEditGesture, which opens a
 * project transaction and holds setting reports for the length of the gesture. A gesture gives
 * back only what it took itself.
 */
#include "app/widgets/inspector/inspector_controls.h"

#include "app/state/project_state.h"
#include "app/state/studio_state.h"
#include "app/util/design_font.h"
#include "app/widgets/common/panel_header.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/common/theme.h"

#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>

namespace kestrovan {

QIcon inspectorIcon(const QString& name, int side, QColor color) { return QIcon(shellIcon(name, side, color)); }

// The padding is a style sheet value such as "9px 14px", vertical before horizontal. Disabled
// buttons keep the same colours at reduced opacity.
QString inspectorFilledButtonSheet(const QString& padding) {
    return QStringLiteral("QPushButton { border: none; border-radius: %1px; padding: %2; color: %3; background: %4; }"
                          "QPushButton:disabled { color: %5; background: %6; }")
        .arg(kThemeRadiusControl)
        .arg(padding, themeCss(kThemeOnAccentRgb), themeCss(kThemeAccentRgb), themeCss(kThemeOnAccentRgb, 0.5),
             themeCss(kThemeAccentRgb, 0.25));
}

// ---- Panel frame

InspectorPanelFrame::InspectorPanelFrame(const QString& title, int width, std::function<void()> onClose,
                                         const QList<QWidget*>& headerActions, QWidget* parent)
    : QWidget(parent) {
    setFixedWidth(width);
    auto* column = new QVBoxLayout(this);
    // The one-pixel left margin keeps the children off the divider that paintEvent() draws there.
    column->setContentsMargins(1, 0, 1, 0);
    column->setSpacing(0);
    header_ = new PanelHeader(title, std::move(onClose), headerActions, this);
    column->addWidget(header_);
    scroll_ = new QScrollArea(this);
    scroll_->setFrameShape(QFrame::NoFrame);
    // The content follows the viewport's width, so it scrolls vertically and the horizontal bar
    // can stay off.
    scroll_->setWidgetResizable(true);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll_->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll_);
    body_ = new QVBoxLayout(content);
    body_->setContentsMargins(kThemePanelPadding, kThemePanelPadding, kThemePanelPadding, kThemePanelPadding);
    body_->setSpacing(kThemeSpacingLarge);
    body_->setAlignment(Qt::AlignTop);
    scroll_->setWidget(content);
    content->setAutoFillBackground(false);  // setWidget turned it on; the frame paints the surface
    scroll_->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);
}

void InspectorPanelFrame::setBodyMargins(int margin) { body_->setContentsMargins(margin, margin, margin, margin); }

// The surface goes first, as filling it second would cover the divider on the left edge.
void InspectorPanelFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kThemeSurface);
    painter.fillRect(QRect(0, 0, 1, height()), kThemeDivider);
}

// ---- Wrapping row

WrapLayout::WrapLayout(QWidget* parent, int spacing) : QLayout(parent), gap_(spacing) {
    setContentsMargins(0, 0, 0, 0);
}

// QLayout does not delete the items of a subclass, so they are freed here. The widgets they refer
// to belong to their parent widget.
WrapLayout::~WrapLayout() {
    while (QLayoutItem* item = takeAt(0)) delete item;
}

void WrapLayout::addItem(QLayoutItem* item) { items_.append(item); }

// Qt walks a layout by index until it gets null, so an index out of range must return null instead
// of failing.
QLayoutItem* WrapLayout::itemAt(int index) const { return index >= 0 && index < items_.size() ? items_[index] : nullptr; }

// Ownership of the item passes to the caller.
QLayoutItem* WrapLayout::takeAt(int index) { return index >= 0 && index < items_.size() ? items_.takeAt(index) : nullptr; }

void WrapLayout::setGeometry(const QRect& rect) {
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

// The widest and the tallest single item set the minimum, so the row can shrink until it holds one
// item per line.
QSize WrapLayout::minimumSize() const {
    QSize size;
    for (QLayoutItem* item : items_) size = size.expandedTo(item->minimumSize());
    return size;
}

// Places items left to right and returns the height used; with apply false it measures without
// moving anything. With a gap of 8, three 40x28 items in a width of 100 start at x 0, 48 and 96.
// The third would end at 136, so it moves to y 36 and the result is 64.
int WrapLayout::arrange(const QRect& rect, bool apply) const {
    int x = rect.x(), y = rect.y(), lineHeight = 0;
    for (QLayoutItem* item : items_) {
        // Items of hidden widgets count as empty and must leave no gap.
        if (item->isEmpty()) continue;
        const QSize hint = item->sizeHint();
        // The first item on a line is exempt, so one wider than the row stays where it is instead
        // of adding a blank line. QRect::right() is the last pixel inside, hence the added 1.
        if (x > rect.x() && x + hint.width() > rect.right() + 1) {
            x = rect.x();
            y += lineHeight + gap_;
            lineHeight = 0;
        }
        if (apply) item->setGeometry(QRect(QPoint(x, y), hint));
        x += hint.width() + gap_;
        lineHeight = std::max(lineHeight, hint.height());
    }
    return y + lineHeight - rect.y();
}

// ---- Chip

FilterChip::FilterChip(const QString& label, QWidget* parent) : QPushButton(label, parent) {
    setCheckable(true);
    // Sibling chips do not uncheck one another; the owner decides which are selected.
    setAutoExclusive(false);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(label);
    setFont(designFont(kThemeFontBody, QFont::DemiBold));
    // The corner radius of 14 below is half this height and gives the round ends, so change the
    // two together.
    setFixedHeight(28);
    setStyleSheet(QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 14px; padding: 0 12px; color: %2; background: transparent; }"
        "QPushButton:checked { border: 1px solid %3; background: %3; color: %4; }")
                      .arg(themeCss(kThemeBorderRgb), themeCss(kThemeMutedRgb), themeCss(kThemeAccentRgb), themeCss(kThemeOnAccentRgb)));
}

// ---- Slider gestures

void reportSliderGestures(QSlider* slider, SliderGesture gesture) {
    // One shared copy serves the three connections and is released with them when the slider goes.
    auto shared = std::make_shared<SliderGesture>(std::move(gesture));
    QObject::connect(slider, &QSlider::sliderPressed, slider, [shared] {
        if (shared->begin) shared->begin();
    });
    QObject::connect(slider, &QSlider::sliderReleased, slider, [slider, shared] {
        if (shared->end) shared->end(slider->value());
    });
    // While the thumb is held, a change is one move within the gesture opened by the press. Any
    // other change, such as a key, the wheel or setValue() from code, is a complete gesture of its
    // own.
    QObject::connect(slider, &QSlider::valueChanged, slider, [slider, shared](int position) {
        if (slider->isSliderDown()) {
            if (shared->move) shared->move(position);
            return;
        }
        // Each step may rebuild the panel around the slider.
        QPointer<QSlider> alive(slider);
        if (shared->begin) shared->begin();
        if (alive && shared->move) shared->move(position);
        if (alive && shared->end) shared->end(position);
    });
}

InspectorEditGesture::InspectorEditGesture(ProjectState* project, StudioState* studio) : project_(project), studio_(studio) {}

InspectorEditGesture::~InspectorEditGesture() {
    // Its control went mid-gesture (the panel rebuilt): what it changed is still one step. Nobody is
    // told, as the panel may be half taken down.
    if (active_) finish(false);
}

// A second begin() before end() is ignored, so gestures do not nest.
void InspectorEditGesture::begin() {
    if (active_) return;
    active_ = true;
    // An edit transaction someone else opened stays theirs.
    ownsTransaction_ = project_ && !project_->hasOpenTransaction();
    if (ownsTransaction_) project_->beginEditTransaction();
    // Same rule as for the transaction: if reports are already held, whoever holds them releases
    // them.
    holdsReports_ = studio_ && !studio_->settingReportsHeld();
    if (holdsReports_) studio_->holdSettingReports(true);
}

void InspectorEditGesture::end() {
    if (active_) finish(true);
}

// Clears the flags as it goes, so a later end() or the destructor does not close anything twice.
void InspectorEditGesture::finish(bool notify) {
    active_ = false;
    if (holdsReports_ && studio_) studio_->holdSettingReports(false);
    holdsReports_ = false;
    // The transaction may have been closed elsewhere since begin(), so it is checked again before
    // ending it.
    if (ownsTransaction_ && project_ && project_->hasOpenTransaction()) project_->endEditTransaction(false, notify);
    ownsTransaction_ = false;
}

// ---- Slider row

InspectorSliderRow::InspectorSliderRow(const QString& label, double minimum, double maximum, QWidget* parent)
    : QWidget(parent), minimum_(minimum), maximum_(maximum) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(kThemeSpacing);
    label_ = themeLabel(label, kThemeFontBody, QFont::Medium, kThemeSoftText, this);
    label_->setWordWrap(false);
    label_->setFixedWidth(48);
    slider_ = new QSlider(Qt::Horizontal, this);
    slider_->setRange(0, steps);
    // An arrow key moves a hundredth of the range and a page step a tenth, whatever the units.
    slider_->setSingleStep(steps / 100);
    slider_->setPageStep(steps / 10);
    slider_->setAccessibleName(label);
    valueText_ = themeLabel(QString(), kThemeFontBody, QFont::Normal, kThemeMuted, this);
    valueText_->setWordWrap(false);
    valueText_->setFixedWidth(52);
    valueText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(label_);
    row->addWidget(slider_, 1);
    row->addWidget(valueText_);

    // The callbacks are tested when a gesture happens, so they can be set after construction.
    // Moves and ends pass value(), in the row's units, not the raw position.
    reportSliderGestures(slider_, {.begin = [this] { if (onBegin) onBegin(); },
                                    .move = [this](int) { if (onMove) onMove(value()); },
                                    .end = [this](int) { if (onEnd) onEnd(value()); }});
}

// Shows a value without reporting it as an edit. A value that is not finite counts as the minimum,
// and others are limited to the range. With a range of 0 to 2, 0.5 puts the thumb at a quarter of
// the steps.
void InspectorSliderRow::display(double value, const QString& text) {
    const double clamped = std::clamp(std::isfinite(value) ? value : minimum_, minimum_, maximum_);
    // The maximum must be greater than the minimum, as their difference is the divisor.
    const int position = int(std::lround((clamped - minimum_) / (maximum_ - minimum_) * steps));
    // During a drag the thumb stays under the user's control, while the text below still updates.
    if (!slider_->isSliderDown()) {
        // Unblocked, the change would run as a complete gesture and write the shown value back as
        // an edit.
        const QSignalBlocker quiet(slider_);
        slider_->setValue(position);
    }
    valueText_->setText(text);
}

// Takes over onBegin and onEnd, replacing earlier callbacks, and leaves onMove to the caller. The
// row owns the gesture, so destroying the row in mid-drag still closes the edit.
void InspectorSliderRow::editAsOneStep(ProjectState* project, StudioState* studio) {
    gesture_ = std::make_unique<InspectorEditGesture>(project, studio);
    onBegin = [this] { gesture_->begin(); };
    onEnd = [this](double) { gesture_->end(); };
}

// Reverses the mapping in display(), to the nearest slider step.
double InspectorSliderRow::value() const { return minimum_ + (maximum_ - minimum_) * slider_->value() / double(steps); }

QString InspectorSliderRow::label() const { return label_->text(); }

}  // namespace kestrovan
