/*
 * Builds the controls of an overlay's settings card and brings them in line with the stored
 * values. A control reports a user's wish through a callback and is told what to show by a
 * separate display or set call. OverlaySettingsBody assembles the card: its add functions put a
 * control in the body's own column, or in a given container, and mostly register a closure that
 * reads the current value back when refresh() runs. Those closures hold raw pointers to the
 * controls, so a control must live for as long as the body goes on refreshing. Two id lookups
 * supply overlay icons and the margins of library swatches.
 */
#include "app/widgets/inspector/overlay_setting_rows.h"

#include "app/state/studio_state.h"
#include "app/util/design_font.h"
#include "app/widgets/inspector/inspector_controls.h"
#include "app/widgets/common/theme.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QCursor>
#include <QEnterEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPainter>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <optional>

namespace kestrovan {
namespace {

// The checked and disabled rule keeps the accent at 45 %, so a choice that can't be changed still
// shows which segment is in force.
QString settingSegmentSheet() {
    return QStringLiteral("QPushButton { color: %1; background: %2; border: 1px solid %3; padding: 4px 10px; }"
                          "QPushButton:checked { color: %4; background: %5; border-color: %5; }"
                          "QPushButton:disabled { color: %6; }"
                          "QPushButton:checked:disabled { color: %4; background: %7; }")
        .arg(themeCss(kThemeSoftTextRgb), themeCss(kThemeTileRgb), themeCss(kThemeBorderRgb), themeCss(kThemeTimelineSurfaceRgb), themeCss(kThemeAccentRgb), themeCss(kThemeSmallTextRgb), themeCss(kThemeAccentRgb, 0.45));
}

// Chained arg() calls fill the lowest-numbered markers left, so the calls must stay in this order:
// three colours for %1 to %3, the radius for %4, then the focus colour for %5.
QString settingFieldSheet() {
    return QStringLiteral("QLineEdit { color: %1; background: %2; border: 1px solid %3; border-radius: %4px; padding: 3px 6px; }"
                          "QLineEdit:focus { border-color: %5; }")
        .arg(themeCss(kThemeTextRgb), themeCss(kThemeTileRgb), themeCss(kThemeBorderRgb))
        .arg(kThemeRadiusSmall)
        .arg(themeCss(kThemeAccentRgb));
}

QString settingTonalButtonSheet() {
    return QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 14px; padding: 5px 14px; }"
                          "QPushButton:disabled { color: %3; background: %4; }")
        .arg(themeCss(kThemeAccentRgb), themeCss(kThemeAccentRgb, 0.14), themeCss(kThemeDisabledTextRgb), themeCss(kThemeMutedRgb, 0.10));
}

QString settingOutlinedButtonSheet() {
    return QStringLiteral("QPushButton { color: %1; background: transparent; border: 1px solid %2; border-radius: 14px; padding: 5px 14px; }")
        .arg(themeCss(kThemeTextRgb), themeCss(kThemeDisabledTextRgb));
}

// One round swatch; its ring and glow come from the row.
class SettingColorSwatch : public QAbstractButton {
public:
    // The colour is held in two text forms. The object name is the bare hex value, such as
    // swatch-FF00FF00. The accessible name is the #AARRGGBB form, and ColorSwatchRow::display
    // compares against it to find the stored swatch, so changing that format would break the
    // match.
    SettingColorSwatch(QRgb color, QWidget* parent) : QAbstractButton(parent), color_(color) {
        setFixedSize(36, 36);  // 24 px circle with room for the glow
        setCursor(Qt::PointingHandCursor);
        setObjectName(QStringLiteral("swatch-") + QString::number(color, 16).toUpper());
        setAccessibleName(QColor::fromRgba(color).name(QColor::HexArgb));
    }
    // Takes the place of QWidget::show() for callers that hold this type: it sets the look and
    // asks for a repaint, but does not make the widget visible.
    void show(bool stored, double fillOpacity) {
        stored_ = stored;
        fillOpacity_ = fillOpacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // A 24 px circle inset by 6 px leaves just enough room for the widest glow ring, which
        // grows 6 px outwards and so reaches the widget's edge.
        const QRectF circle(6, 6, 24, 24);
        QColor fill = QColor::fromRgba(color_);
        if (stored_) {
            QColor glow = fill;
            // Six discs are painted from the largest to the smallest, and their alpha adds up
            // towards the circle. The outermost has 0.55 × 0.18 × 1/6, about 0.017, and the
            // innermost 0.55 × 0.18 × 6/6, about 0.1, which gives a soft fade.
            for (int ring = 6; ring >= 1; --ring) {
                glow.setAlphaF(0.55 * 0.18 * (7 - ring) / 6.0);
                painter.setPen(Qt::NoPen);
                painter.setBrush(glow);
                painter.drawEllipse(circle.adjusted(-ring, -ring, ring, ring));
            }
        }
        // The opacity scales the colour's own alpha instead of replacing it: a half-transparent
        // colour at 0.5 is drawn at about a quarter. Ring and glow are not scaled, so the stored
        // swatch can still be found when the fill is nearly invisible.
        fill.setAlphaF(fill.alphaF() * std::clamp(fillOpacity_, 0.0, 1.0));
        painter.setBrush(fill);
        painter.setPen(stored_ ? QPen(Qt::white, 2) : QPen(QColor(255, 255, 255, 61), 1));
        painter.drawEllipse(circle);
    }

private:
    QRgb color_;
    bool stored_ = false;
    double fillOpacity_ = 1.0;
};

QLabel* settingRowLabel(const QString& text, double pixels, QFont::Weight weight, QWidget* parent) {
    return themeLabel(text, pixels, weight, kThemeText, parent, ThemeLabelWrap::oneLine);
}

}  // namespace

// Returns the icon name of the first row that lists the id, compared case-sensitively. No id
// stands in two rows, so the order of the rows doesn't matter; keep it that way when adding one.
// An id without a row, such as carGForce, gets the general icon at the end.
QString overlayIconFor(const QString& id) {
    static const std::vector<std::pair<QStringList, QString>> icons = {
        {{"airspeed", "dirtbikeSpeed", "snowSpeedRibbon"}, "speed"},
        {{"attitude"}, "flight"},
        {{"altitude", "dirtbikeAltitudeGraph", "snowDescentRail"}, "terrain"},
        {{"heading", "dirtbikeCompass"}, "explore"},
        {{"turnCoordinator"}, "rotate_right"},
        {{"verticalSpeed", "snowDescentRate"}, "vertical_align_center"},
        {{"fighterHud"}, "center_focus_strong"},
        {{"dirtbikeTrip"}, "route"},
        {{"dirtbikeEndurance"}, "dashboard_customize"},
        {{"trackOutline"}, "map"},
        {{"snowSlopeAngle"}, "show_chart"},
        {{"fourByFourPitch"}, "swap_vert_circle"},
        {{"fourByFourRoll"}, "swap_horizontal_circle"},
        {{"textOverlay"}, "title"},
        {{"stopwatch"}, "timer"},
    };
    for (const auto& [ids, icon] : icons) {
        if (ids.contains(id)) return icon;
    }
    return QStringLiteral("auto_awesome_motion");
}

// Margins are in the order left, top, right, bottom, so the wide group loses 8 px above and below
// but 4 px at the sides. An id in none of the three lists, such as fighterHud, gets 6 px all
// round.
QMargins overlayLibrarySwatchInsets(const QString& id) {
    static const QStringList even = {"airspeed",        "attitude",       "altitude",       "heading",
                                     "turnCoordinator", "verticalSpeed",  "fourByFourPitch", "fourByFourRoll",
                                     "dirtbikeSpeed",   "carGForce",      "snowSlopeAngle", "stopwatch"};
    static const QStringList snowRails = {"snowDescentRail", "snowDescentRate"};
    static const QStringList wide = {"carSpeed",          "lapTimer",        "acceleration",         "dirtbikeTrip",
                                     "dirtbikeEndurance", "dirtbikeCompass", "dirtbikeAltitudeGraph"};
    if (even.contains(id)) return QMargins(4, 4, 4, 4);
    if (snowRails.contains(id)) return QMargins(5, 4, 5, 4);
    if (wide.contains(id)) return QMargins(4, 8, 4, 8);
    return QMargins(6, 6, 6, 6);
}

// Halves round away from zero, so 2.5 gives "3" and -2.5 gives "-3". NaN and infinity are caught
// first because llround has no defined result for them.
QString wholeNumberText(double value) {
    if (!std::isfinite(value)) return QStringLiteral("0");
    return QString::number(std::llround(value));
}

// ---- Segmented

SegmentedChoice::SegmentedChoice(const QStringList& labels, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    for (int index = 0; index < labels.size(); ++index) {
        auto* segment = new QPushButton(labels[index], this);
        segment->setCheckable(true);
        segment->setFont(designFont(kThemeFontSmall, QFont::DemiBold));
        segment->setCursor(Qt::PointingHandCursor);
        QString style = settingSegmentSheet();
        // Just the outer corners are rounded, so the segments read as one bar. A single label is
        // both first and last and gets all four corners.
        const bool first = index == 0, last = index == labels.size() - 1;
        style += QStringLiteral("QPushButton { border-top-left-radius: %1px; border-bottom-left-radius: %1px;"
                                " border-top-right-radius: %2px; border-bottom-right-radius: %2px; }")
                     .arg(first ? 8 : 0)
                     .arg(last ? 8 : 0);
        segment->setStyleSheet(style);
        row->addWidget(segment, 1);
        segments_.push_back(segment);
        // A checkable button has already flipped its own check when clicked arrives, so display()
        // first puts the shown state back. With segment 0 shown, a tap on 1 leaves 0 checked and
        // calls onChoose(1); the bar moves when a later display(1) comes in. A tap on 0 merely
        // restores its check.
        connect(segment, &QPushButton::clicked, this, [this, index] {
            // The stored value decides what is checked; a tap only asks for it.
            const int shown = current();
            display(shown);
            if (onChoose && index != shown) onChoose(index);
        });
    }
}

// The segments are not an exclusive button group, so this loop is what keeps at most one checked.
// An index outside the range, such as -1, unchecks them all. Signals are blocked so that showing a
// value isn't taken for a user's change.
void SegmentedChoice::display(int index) {
    for (size_t i = 0; i < segments_.size(); ++i) {
        const QSignalBlocker quiet(segments_[i]);
        segments_[i]->setChecked(int(i) == index);
    }
    current_ = index;
}

// ---- Keyed text field

KeyedLineEdit::KeyedLineEdit(int width, const QString& placeholder, QWidget* parent)
    : QWidget(parent), width_(width), placeholder_(placeholder) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
}

// The key stands for the stored value the field was built from. While it stays the same the call
// does nothing, so a refresh leaves half-typed text and the cursor alone. A new key replaces the
// whole field, dropping whatever was typed; the text argument counts only then.
void KeyedLineEdit::display(const QString& key, const QString& text) {
    if (field_ && key == key_) return;
    key_ = key;
    // The old field may be the one whose returnPressed led here, through onSubmit and a refresh,
    // so it must outlive its own signal and is deleted later. Hiding it first takes it out of the
    // layout's space until then.
    if (field_) {
        field_->hide();
        field_->deleteLater();
    }
    field_ = new QLineEdit(text, this);
    field_->setObjectName(key);
    field_->setPlaceholderText(placeholder_);
    field_->setFont(designFont(kThemeFontBody));
    field_->setStyleSheet(settingFieldSheet());
    // A width of 0 or less leaves the field to stretch with its row.
    if (width_ > 0) field_->setFixedWidth(width_);
    layout()->addWidget(field_);
    // The handler captures this very field, not the member, which display() may point at a newer
    // one by the time the signal is handled.
    QLineEdit* field = field_;
    connect(field_, &QLineEdit::returnPressed, this, [this, field] {
        if (onSubmit) onSubmit(field->text());
    });
}

// ---- Numeric field

NumericSettingField::NumericSettingField(const QString& label, std::function<void(double)> onChange, QWidget* parent)
    : QWidget(parent), label_(label) {
    setFixedWidth(110);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(themeLabel(label, kThemeFontCaption, QFont::Normal, kThemeMuted, this));
    edit_ = new KeyedLineEdit(110, QString(), this);
    column->addWidget(edit_);
    // Submitted text is read in the C locale, so the decimal sign is a point whatever the system's
    // language. Text that isn't a number is dropped without a report. The finite check is needed
    // as well, since "inf" and "nan" parse successfully.
    edit_->onSubmit = [change = std::move(onChange)](const QString& text) {
        bool ok = false;
        const double value = QLocale::c().toDouble(text.trimmed(), &ok);
        if (ok && std::isfinite(value) && change) change(value);
    };
}

void NumericSettingField::setValue(double value) {
    const QString text = wholeNumberText(value);
    edit_->display(label_ + QLatin1Char('-') + text, text);
}

// ---- Toggle row

SpeedometerToggleRow::SpeedometerToggleRow(const QString& label, std::function<void(bool)> onChange, QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(settingRowLabel(label, kThemeFontBody, QFont::DemiBold, this), 1);
    switch_ = new SettingSwitch(label, this);
    row->addWidget(switch_);
    // toggled reports changes made by code as well as taps, so whoever sets the switch to a stored
    // value has to keep it quiet or the value comes back here as a change.
    connect(switch_, &QCheckBox::toggled, this, [this, change = std::move(onChange)](bool on) {
        if (change) change(on);
    });
}

// ---- Data range

QString DataRangeSelector::infoTipText() {
    return QStringLiteral("Choose which GPS data this overlay uses.<br><br>"
                          "<b>Overlay span: </b>use this overlay block; connected overlays bridge cut-out gaps between "
                          "continuous clips.<br>"
                          "<b>Full recording: </b>use the whole connected recording, including parts before or after this block.");
}

DataRangeSelector::DataRangeSelector(const QString& label, std::function<void(OverlayDataRange)> onChange, QWidget* parent,
                                     DelayTimers& timers)
    : QWidget(parent), timers_(timers) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kThemeSpacingSmall);
    auto* top = new QHBoxLayout();
    top->setSpacing(kThemeSpacingTight);
    top->addWidget(settingRowLabel(label, kThemeFontSmall, QFont::Bold, this));
    info_ = new QLabel(this);
    info_->setObjectName(QStringLiteral("data-range-info"));
    info_->setPixmap(inspectorIcon(QStringLiteral("info"), 13, kThemeMuted).pixmap(13, 13));
    info_->setFixedSize(13, 13);
    // A plain label has no hover signal, so its enter and leave events are picked up in
    // eventFilter().
    info_->installEventFilter(this);
    top->addWidget(info_);
    top->addStretch(1);
    column->addLayout(top);
    choice_ = new SegmentedChoice({QStringLiteral("Overlay span"), QStringLiteral("Full recording")}, this);
    column->addWidget(choice_);
    // Without a callback the selector is read-only: it still shows the range set by setRange() but
    // takes no taps. The callback has to be tested before it is moved from below.
    choice_->setEnabled(bool(onChange));
    if (onChange) {
        choice_->onChoose = [change = std::move(onChange)](int index) {
            // Segment 0 is the overlay span and segment 1 the full recording. setRange() relies on
            // the same numbering, so the labels, this line and that one must change together.
            change(index == 0 ? OverlayDataRange::overlaySpan : OverlayDataRange::fullRecording);
        };
    }
}

QLabel* DataRangeSelector::infoTip() const { return tip_.data(); }

void DataRangeSelector::setRange(OverlayDataRange range) { choice_->display(range == OverlayDataRange::overlaySpan ? 0 : 1); }

// Shows the tip after the pointer has rested on the info icon for 250 ms, and hides it on leaving.
// Events are passed on to the base class, so the icon handles them as usual.
bool DataRangeSelector::eventFilter(QObject* watched, QEvent* event) {
    if (watched == info_) {
        if (event->type() == QEvent::Enter) {
            pending_ = timers_.start(250, [this] {
                // The tip is made on first use and kept for later hovers. It is a child of this
                // widget, so it goes away with it, but the ToolTip flag makes it a window of its
                // own; that is why it is placed in global coordinates below.
                if (!tip_) {
                    tip_ = new QLabel(infoTipText(), this, Qt::ToolTip);
                    tip_->setObjectName(QStringLiteral("data-range-tip"));
                    tip_->setTextFormat(Qt::RichText);
                    tip_->setWordWrap(true);
                    tip_->setMaximumWidth(260);
                    tip_->setFont(designFont(kThemeFontSmall));
                    tip_->setMargin(8);
                    tip_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border: 1px solid %3; }")
                                            .arg(themeCss(kThemeTextRgb), themeCss(kThemeDividerRgb), themeCss(kThemeBorderRgb)));
                }
                tip_->adjustSize();
                tip_->move(info_->mapToGlobal(QPoint(0, info_->height() + 4)));
                tip_->show();
            });
        } else if (event->type() == QEvent::Leave) {
            // Letting go of the pending timer covers a pointer that leaves before the 250 ms are
            // up; hiding covers one that leaves after the tip appeared.
            pending_.reset();
            if (tip_) tip_->hide();
        }
    }
    return QWidget::eventFilter(watched, event);
}

// ---- Swatches

ColorSwatchRow::ColorSwatchRow(const std::vector<QRgb>& colors, std::function<void(QColor)> onChoose, QWidget* parent)
    : QWidget(parent) {
    // The negative spacing makes neighbouring widgets overlap by 4 px. With 6 px of glow room on
    // both sides of the gap, the circles end up 6 + 6 - 4 = 8 px apart.
    auto* row = new WrapLayout(this, 8 - 12);  // the swatches carry 6 px of glow room on each side
    for (QRgb color : colors) {
        auto* swatch = new SettingColorSwatch(color, this);
        row->addWidget(swatch);
        swatches_.push_back(swatch);
        connect(swatch, &QAbstractButton::clicked, this, [this, color, choose = onChoose] {
            // A tap on the stored colour changes nothing and reports nothing, unless the card stores every tap.
            if ((color != stored_ || passesStoredTaps_) && choose) choose(QColor::fromRgba(color));
        });
    }
}

// Remembers the stored colour for the tap check and rings the swatch with the same colour, alpha
// included. A colour that isn't in the palette leaves every swatch without a ring, and a tap on
// one of them is then reported.
void ColorSwatchRow::display(QColor stored, double fillOpacity) {
    stored_ = stored.rgba();
    for (QWidget* swatch : swatches_) {
        // The cast is needed to reach the two-argument show(); it holds because the constructor
        // puts nothing but SettingColorSwatch objects in the list.
        auto* round = static_cast<SettingColorSwatch*>(swatch);
        round->show(round->accessibleName() == stored.name(QColor::HexArgb), fillOpacity);
    }
}

// ---- Body

OverlaySettingsBody::OverlaySettingsBody(const OverlaySettingsContext& context, const QString& key, QWidget* parent)
    : QWidget(parent), context_(context) {
    setObjectName(key);
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(0, 0, 0, 0);
    column_->setSpacing(kThemeSpacing);
    column_->setAlignment(Qt::AlignTop | Qt::AlignLeft);
}

// Dereferences without a check, so call it just while the studio state exists; refresh() makes
// that test for the closures it runs.
StudioState& OverlaySettingsBody::studio() const { return *context_.studio; }

// Runs the update closures in turn, unless the studio state has gone, in which case the controls
// keep their last look. A closure must not register another one, since the list is being walked.
void OverlaySettingsBody::refresh() {
    if (!context_.studio) return;
    for (const auto& update : refreshers_) update();
}

// A container passed as into must own a QVBoxLayout, as the widget from addSection() does, because
// the cast isn't checked. The row returned by addChips() has a different layout and doesn't
// qualify. Null means the body's own column.
QVBoxLayout* OverlaySettingsBody::columnOf(QWidget* into) const {
    return into ? static_cast<QVBoxLayout*>(into->layout()) : column_;
}

QLabel* OverlaySettingsBody::addHeading(const QString& text, double pixels, QWidget* into) {
    QWidget* owner = into ? into : this;
    QLabel* heading = themeLabel(text, pixels, QFont::Bold, kThemeText, owner);
    columnOf(into)->addWidget(heading);
    return heading;
}

// Starts as an empty note; the text function is asked again at each refresh, so the wording can
// follow the state.
QLabel* OverlaySettingsBody::addNote(std::function<QString()> text, double pixels, QWidget* into) {
    QLabel* note = addNote(QString(), pixels, into);
    onRefresh([note, text = std::move(text)] { note->setText(text()); });
    return note;
}

QLabel* OverlaySettingsBody::addNote(const QString& text, double pixels, QWidget* into) {
    QLabel* note = themeLabel(text, pixels, QFont::Normal, QColor(0xFF, 0xFF, 0xFF, 0xB3), into ? into : this);
    columnOf(into)->addWidget(note);
    return note;
}

// Chips are plain buttons in a wrapping row, and the refresh closure makes them act as a single
// choice. If current() gives an index without a chip, such as -1, none is selected.
QWidget* OverlaySettingsBody::addChips(const QStringList& labels, std::function<int()> current,
                                       std::function<void(int)> choose, QWidget* into) {
    auto* row = new QWidget(into ? into : this);
    auto* wrap = new WrapLayout(row, 6);
    std::vector<FilterChip*> chips;
    for (int index = 0; index < labels.size(); ++index) {
        auto* chip = new FilterChip(labels[index], row);
        wrap->addWidget(chip);
        chips.push_back(chip);
        // choose is copied into each chip's handler, so it can't be moved here. It must be
        // callable, as it is invoked without a check.
        connect(chip, &QPushButton::clicked, row, [this, index, choose] {
            choose(index);
            refresh();  // a tap on the chosen chip keeps it chosen
        });
    }
    onRefresh([chips, current = std::move(current)] {
        const int chosen = current();
        for (size_t i = 0; i < chips.size(); ++i) chips[i]->setSelected(int(i) == chosen);
    });
    columnOf(into)->addWidget(row);
    return row;
}

// No refresh follows a tap here, unlike with the chips: the bar keeps the old segment until
// refresh() reads the new value from current().
SegmentedChoice* OverlaySettingsBody::addSegmented(const QStringList& labels, std::function<int()> current,
                                                   std::function<void(int)> choose, QWidget* into) {
    auto* choice = new SegmentedChoice(labels, into ? into : this);
    choice->onChoose = std::move(choose);
    onRefresh([choice, current = std::move(current)] { choice->display(current()); });
    columnOf(into)->addWidget(choice);
    return choice;
}

SpeedometerToggleRow* OverlaySettingsBody::addToggleRow(const QString& label, std::function<bool()> current,
                                                        std::function<void(bool)> change, QWidget* into) {
    auto* row = new SpeedometerToggleRow(label, std::move(change), into ? into : this);
    onRefresh([row, current = std::move(current)] { row->setValue(current()); });
    columnOf(into)->addWidget(row);
    return row;
}

SettingSwitch* OverlaySettingsBody::addSwitchRow(const QString& label, std::function<bool()> current,
                                                 std::function<void(bool)> change, QWidget* into) {
    auto* row = new QWidget(into ? into : this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(settingRowLabel(label, kThemeFontBody, QFont::Normal, row), 1);
    auto* toggle = new SettingSwitch(label, row);
    line->addWidget(toggle);
    // change is called without a test, so it must not be empty; addToggleRow() accepts an empty
    // one because its row checks.
    connect(toggle, &QCheckBox::toggled, row, [change = std::move(change)](bool on) { change(on); });
    onRefresh([toggle, current = std::move(current)] { toggle->display(current()); });
    columnOf(into)->addWidget(row);
    return toggle;
}

// Offers divisions + 1 evenly spaced values from low to high on an integer slider. It needs high
// above low and divisions above 0, since both the span and the count are divided by. The caption
// is put straight before the value, so it has to bring its own separating space.
QSlider* OverlaySettingsBody::addStepSlider(const QString& caption, double low, double high, int divisions,
                                            const QString& suffix, std::function<double()> current,
                                            std::function<void(double)> change, QWidget* into) {
    QWidget* owner = into ? into : this;
    QLabel* label = themeLabel(QString(), kThemeFontBody, QFont::Normal, QColor(0xFF, 0xFF, 0xFF, 0xB3), owner);
    auto* slider = new QSlider(Qt::Horizontal, owner);
    slider->setAccessibleName(caption.trimmed());
    slider->setRange(0, divisions);
    slider->setPageStep(1);
    slider->setCursor(Qt::PointingHandCursor);
    const double span = high - low;
    // With the suffix "%" the value is a fraction: 0.35 reads "35%", and with a high of 1 a stored
    // 1.2 reads "100%". With another suffix the number is shown rounded but not clamped, even
    // where the thumb stops at an end.
    const auto shown = [low, high, suffix](double value) {
        const double scaled = suffix == QLatin1String("%") ? std::clamp(value, low, high) * 100 : value;
        return wholeNumberText(scaled) + suffix;
    };
    // The picture follows every step; the gesture stores one change and reports it once: at its end
    // the start value goes back quietly and the last one is set as a single change.
    const auto valueAt = [low, span, divisions](int step) { return low + span * step / divisions; };
    // The begin and end handlers are separate closures, so the gesture and the start value are
    // shared between them through pointers.
    auto gesture = std::make_shared<InspectorEditGesture>(context_.project, context_.studio);
    auto start = std::make_shared<std::optional<double>>();
    reportSliderGestures(slider, {.begin =
                                      [gesture, start, current] {
                                          *start = current();
                                          gesture->begin();
                                      },
                                  .move =
                                      [slider, change, label, caption, shown, valueAt](int step) {
                                          const double value = valueAt(step);
                                          label->setText(caption + shown(value));
                                          slider->setToolTip(shown(value));
                                          change(value);
                                      },
                                  .end = [gesture, start, change, valueAt](int step) {
                                      // The order matters. Dragging from 0.2 to 0.6 has already
                                      // written the steps between; 0.2 is written back while the
                                      // gesture is still open, the gesture is closed, and then 0.6
                                      // goes in as one ordinary change. An end without a begin has
                                      // no start value and skips the way back.
                                      if (*start) change(**start);
                                      start->reset();
                                      gesture->end();
                                      change(valueAt(step));
                                  }});
    onRefresh([slider, label, caption, shown, low, span, divisions, current = std::move(current)] {
        const double value = current();
        label->setText(caption + shown(value));
        slider->setToolTip(shown(value));
        // Caption and tooltip are updated even during a drag, but moving the thumb would pull it
        // from under the pointer.
        if (slider->isSliderDown()) return;  // the drag owns the thumb
        const QSignalBlocker quiet(slider);
        // The inverse of valueAt, rounded to the nearest step. With 0.5 to 2.0 in 15 divisions,
        // 1.0 gives 0.5 / 1.5 × 15 = 5, and step 5 leads back to 1.0. Values beyond the ends are
        // clamped to the first or last step. The blocker keeps this from counting as a move.
        slider->setValue(int(std::lround((std::clamp(value, low, low + span) - low) / span * divisions)));
    });
    columnOf(into)->addWidget(label);
    columnOf(into)->addWidget(slider);
    return slider;
}

QComboBox* OverlaySettingsBody::addDropDown(const QString& fieldLabel, const QStringList& labels, std::function<int()> current,
                                            std::function<void(int)> choose, QWidget* into) {
    QWidget* owner = into ? into : this;
    if (!fieldLabel.isEmpty()) columnOf(into)->addWidget(themeLabel(fieldLabel, kThemeFontSmall, QFont::Normal, kThemeMuted, owner));
    auto* box = new QComboBox(owner);
    box->setAccessibleName(fieldLabel);
    box->addItems(labels);
    box->setFont(designFont(kThemeFontBody));
    box->setStyleSheet(QStringLiteral("QComboBox { color: %1; background: %2; border: 1px solid %3; border-radius: %4px; padding: 3px 8px; }"
                                      "QComboBox QAbstractItemView { color: %1; background: %2; selection-background-color: %5; }")
                           .arg(themeCss(kThemeTextRgb), themeCss(kThemeTileRgb), themeCss(kThemeBorderRgb))
                           .arg(kThemeRadiusSmall)
                           .arg(themeCss(kThemeDividerRgb)));
    // activated comes from the user's choice and not from setCurrentIndex(). It also fires when
    // the entry already shown is picked again, so choose must cope with an unchanged index.
    connect(box, &QComboBox::activated, owner, [choose = std::move(choose)](int index) {
        if (index >= 0) choose(index);  // an empty choice is ignored
    });
    onRefresh([box, current = std::move(current)] {
        const QSignalBlocker quiet(box);
        // An index of -1 from current() leaves the box with no entry selected.
        box->setCurrentIndex(current());
    });
    columnOf(into)->addWidget(box);
    return box;
}

QPushButton* OverlaySettingsBody::addButton(const QString& text, bool tonal, std::function<bool()> enabled,
                                            std::function<void()> press, QLayout* into) {
    // A single & in button text marks a shortcut letter and isn't drawn, so it is doubled: "A & B"
    // is passed as "A && B" and appears as "A & B". The layout must not be null, unlike the
    // optional containers of the other add functions.
    auto* button = new QPushButton(QString(text).replace(QLatin1Char('&'), QLatin1String("&&")), into->parentWidget());
    button->setFont(designFont(kThemeFontBody, QFont::DemiBold));
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(tonal ? settingTonalButtonSheet() : settingOutlinedButtonSheet());
    connect(button, &QPushButton::clicked, button, [press = std::move(press)] { press(); });
    // Without an enabled function the button stays enabled and needs no refresh.
    if (enabled) onRefresh([button, enabled = std::move(enabled)] { button->setEnabled(enabled()); });
    into->addWidget(button);
    return button;
}

ColorSwatchRow* OverlaySettingsBody::addSwatches(const std::vector<QRgb>& colors, std::function<QColor()> current,
                                                 std::function<void(QColor)> choose, std::function<double()> fillOpacity,
                                                 QWidget* into) {
    auto* row = new ColorSwatchRow(colors, std::move(choose), into ? into : this);
    onRefresh([row, current = std::move(current), fillOpacity = std::move(fillOpacity)] {
        // Without an opacity function the swatches are filled at their full strength.
        row->display(current(), fillOpacity ? fillOpacity() : 1.0);
    });
    columnOf(into)->addWidget(row);
    return row;
}

NumericSettingField* OverlaySettingsBody::addNumericField(const QString& label, std::function<double()> current,
                                                          std::function<void(double)> change, QLayout* into) {
    auto* field = new NumericSettingField(label, std::move(change), into->parentWidget());
    onRefresh([field, current = std::move(current)] { field->setValue(current()); });
    into->addWidget(field);
    return field;
}

// Returns the layout of a new row for addButton() and addNumericField(). It already belongs to the
// row widget, so the parentWidget() they ask for is that row.
QHBoxLayout* OverlaySettingsBody::addRowLayout(QWidget* into, int spacing) {
    auto* row = new QWidget(into ? into : this);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(spacing);
    columnOf(into)->addWidget(row);
    return line;
}

// Makes a container that can be passed as into to the other add functions; its vertical layout is
// what columnOf() expects. Visibility is decided again at each refresh. Controls inside a hidden
// section are still refreshed, so they are up to date when it reappears.
QWidget* OverlaySettingsBody::addSection(std::function<bool()> visible, QWidget* into) {
    auto* section = new QWidget(into ? into : this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(kThemeSpacing);
    onRefresh([section, visible = std::move(visible)] { section->setVisible(visible()); });
    columnOf(into)->addWidget(section);
    return section;
}

void OverlaySettingsBody::addDivider(QWidget* into) {
    auto* line = new QFrame(into ? into : this);
    line->setFixedHeight(1);
    line->setStyleSheet(QStringLiteral("background: %1;").arg(themeCss(kThemeDividerRgb)));
    columnOf(into)->addWidget(line);
}

}  // namespace kestrovan
