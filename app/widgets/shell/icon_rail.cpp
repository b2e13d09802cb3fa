/*
 * Draws the column of panel toggles and keeps its highlight in step with the studio state. A click
 * does not select an entry: it calls a toggle on StudioState, whose changed signal runs sync,
 * which marks the entry whose panel id is the open one. Selection and hover then choose a target
 * background, and an animation fades the painted colour towards it. Panels opened or closed from
 * elsewhere therefore show on the rail as well.
 */
#include "app/widgets/shell/icon_rail.h"

#include "app/state/studio_state.h"
#include "app/util/design_font.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/common/theme.h"

#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTextOption>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace kestrovan {

RailEntry::RailEntry(const QString& iconName, const QString& label, QWidget* parent)
    : QAbstractButton(parent), iconName_(iconName), backgroundAnimation_(new QVariantAnimation(this)) {
    setText(label);
    setAccessibleName(label);
    setCheckable(false);
    setFixedSize(entryWidth, entryHeight);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    backgroundAnimation_->setDuration(150);
    // The animation owns the painted background: paintEvent draws background_, not the target, so
    // each step has to store its colour and ask for a repaint.
    connect(backgroundAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        background_ = value.value<QColor>();
        update();
    });
}

void RailEntry::setSelected(bool selected) {
    // IconRail::sync calls this for each entry on every studio change, so without the early return
    // an unrelated change would restart the fade.
    if (selected_ == selected) return;
    selected_ = selected;
    // Assistive tools read the entry as one button with a selected state.
    setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
    animateBackground();
}

QColor RailEntry::foreground() const {
    if (selected_) return kThemeAccent;
    return hovered_ ? kThemeSoftText : kThemeSmallText;
}

QColor RailEntry::targetBackground() const {
    // Selection outranks hover, so moving the pointer over a selected entry leaves its colour as
    // it is.
    if (selected_) {
        QColor c = kThemeAccent;
        c.setAlphaF(0.12);
        return c;
    }
    if (hovered_) return QColor(255, 255, 255, qRound(255 * 0.06));
    return QColor(0, 0, 0, 0);
}

void RailEntry::animateBackground() {
    backgroundAnimation_->stop();
    // Starting from the colour on screen lets a fade that is interrupted halfway, by a quick enter
    // and leave for example, turn round without a jump.
    backgroundAnimation_->setStartValue(background_);
    backgroundAnimation_->setEndValue(targetBackground());
    backgroundAnimation_->start();
    // The icon and label colours switch at once rather than fade, so they need a repaint of their
    // own.
    update();
}

void RailEntry::enterEvent(QEnterEvent* event) {
    hovered_ = true;
    animateBackground();
    QAbstractButton::enterEvent(event);
}

void RailEntry::leaveEvent(QEvent* event) {
    hovered_ = false;
    animateBackground();
    QAbstractButton::leaveEvent(event);
}

QFont RailEntry::labelFont(const QFont& base) { return designFont(labelFontSize, QFont::DemiBold, base); }

void RailEntry::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF area = QRectF(rect()).adjusted(6, 3, -6, -3);
    if (background_.alpha() > 0) {
        QPainterPath rounded;
        rounded.addRoundedRect(area, 10, 10);
        painter.fillPath(rounded, background_);
    }
    // The accent bar sits at the left edge, 8 pixels in from both ends of the background: in a
    // 60-pixel entry the background runs from 3 to 57 and the bar from 11 to 49.
    if (selected_) painter.fillRect(QRectF(0, area.top() + 8, 3, area.height() - 16), kThemeAccent);

    const QColor color = foreground();
    const int iconSide = 22;
    painter.drawPixmap(QPointF((width() - iconSide) / 2.0, 10), shellIcon(iconName_, iconSide, color, devicePixelRatioF()));
    painter.setFont(labelFont(painter.font()));
    painter.setPen(color);
    // At most two lines: words wrap, a word wider than the entry breaks, and the rest is cut off.
    const QRectF labelArea(2, 34, width() - 4, 2 * painter.fontMetrics().height());
    // The elision allows for two lines' worth of text, 2 * 72 = 144 pixels in a 76-pixel entry.
    // Wrapping can still need more room than that, which is why the clip below is needed too.
    const QString shown = painter.fontMetrics().elidedText(text(), Qt::ElideRight, int(labelArea.width()) * 2);
    QTextOption option(Qt::AlignHCenter | Qt::AlignTop);
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    painter.save();
    painter.setClipRect(labelArea);
    painter.drawText(labelArea, shown, option);
    painter.restore();
}

IconRail::IconRail(StudioState& studio, QWidget* parent) : QWidget(parent), studio_(&studio) {
    setFixedWidth(railWidth);
    auto* outer = new QVBoxLayout(this);
    // The one-pixel right margin keeps the scroll area off the divider that paintEvent draws
    // there.
    outer->setContentsMargins(0, 0, 1, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setWidgetResizable(true);
    scroll->setStyleSheet(QStringLiteral("background: transparent;"));
    outer->addWidget(scroll);
    auto* column = new QWidget(scroll);
    auto* entries = new QVBoxLayout(column);
    entries->setContentsMargins(0, 8, 0, 8);
    entries->setSpacing(0);

    struct Row {
        const char* icon;
        const char* label;
        const char* panelId;
        void (StudioState::*toggle)();
    };
    const Row rows[] = {
        {"speedometer", "Gauges", "gauges", &StudioState::toggleGaugesPanel},
        {"title", "Text", "text", &StudioState::toggleTextPanel},
        {"gradient", "Transitions", "transitions", &StudioState::toggleTransitionsPanel},
        {"music_note", "Audio", "aiAudio", &StudioState::toggleAiAudioPanel},
    };
    for (const Row& row : rows) {
        auto* entry = new RailEntry(QString::fromLatin1(row.icon), QString::fromLatin1(row.label), column);
        // The member pointer is copied into the lambda because row refers to a local array that is
        // gone by the time of a click.
        connect(entry, &RailEntry::clicked, this, [this, toggle = row.toggle] {
            if (studio_) (studio_.data()->*toggle)();
        });
        entries->addWidget(entry);
        entries_.append(entry);
        // entries_ and panelIds_ are parallel lists that sync pairs by index, so they must be
        // appended to together.
        panelIds_.append(QString::fromLatin1(row.panelId));
    }
    entries->addStretch(1);
    scroll->setWidget(column);
    connect(&studio, &StudioState::changed, this, &IconRail::sync);
    sync();
}

RailEntry* IconRail::entry(const QString& label) const {
    for (RailEntry* e : entries_) {
        if (e->label() == label) return e;
    }
    return nullptr;
}

void IconRail::sync() {
    if (!studio_) return;
    const std::optional<QString> open = studio_->leftPanel();
    // With no left panel open the empty optional equals no id, so every entry is deselected.
    for (int i = 0; i < entries_.size(); ++i) entries_[i]->setSelected(open == panelIds_[i]);
}

void IconRail::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), kThemeSurface);
    painter.fillRect(QRect(width() - 1, 0, 1, height()), kThemeDivider);
}

}  // namespace kestrovan
