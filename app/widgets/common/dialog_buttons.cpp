/*
 * Paints two kinds of push button by hand, one with just an icon and one with a fill, a label and
 * an optional icon. Both take their size from sizeHint() and choose their colours afresh at each
 * paint from the pointer and pressed state.
 */
#include "app/widgets/common/dialog_buttons.h"

#include "app/util/design_font.h"
#include "app/widgets/common/shell_icon.h"
#include "app/widgets/common/theme.h"

#include <QPainter>

namespace kestrovan {
namespace {

constexpr int kIconSide = 16;
constexpr int kPaddingX = 14;
constexpr int kGap = 6;

}  // namespace

IconButton::IconButton(const QString& iconName, int side, QColor color, QColor hoverFill, QWidget* parent)
    : QAbstractButton(parent), iconName_(iconName), side_(side), color_(color), hoverFill_(hoverFill) {
    // Makes Qt repaint on enter and leave, without which the underMouse() test in paintEvent would
    // show a stale highlight.
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // sizeHint() reads side_, which the initializer list has already set.
    setFixedSize(sizeHint());
}

// Leaves 6 pixels around the icon on each side, so a 16-pixel icon makes a 28-pixel button.
QSize IconButton::sizeHint() const { return {side_ + 12, side_ + 12}; }

void IconButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse() || isDown()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(hoverFill_);
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    // The pixel ratio is passed along so the icon can be rendered for the screen's density.
    painter.drawPixmap(QPointF((width() - side_) / 2.0, (height() - side_) / 2.0),
                       shellIcon(iconName_, side_, color_, devicePixelRatioF()));
}

FilledButton::FilledButton(const QString& text, QColor fill, QColor hoverFill, const QString& iconName, QWidget* parent)
    : QAbstractButton(parent), fill_(fill), hoverFill_(hoverFill), iconName_(iconName) {
    setText(text);
    setFont(designFont(kThemeFontBodyLarge, QFont::DemiBold));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
    // Layouts hold the button at sizeHint() and neither stretch nor shrink it.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize FilledButton::sizeHint() const {
    const QFontMetrics metrics(font());
    // paintEvent computes the same icon width; the two must agree or the content no longer fits
    // the padding.
    const int iconWidth = iconName_.isEmpty() ? 0 : kIconSide + kGap;
    // A label 60 pixels wide with an icon gives 28 + 22 + 60 = 110. The height follows the taller
    // of text and icon, plus 14.
    return {kPaddingX * 2 + iconWidth + metrics.horizontalAdvance(text()), std::max(metrics.height(), kIconSide) + 14};
}

void FilledButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(underMouse() || isDown() ? hoverFill_ : fill_);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
    const QFontMetrics metrics(font());
    const int iconWidth = iconName_.isEmpty() ? 0 : kIconSide + kGap;
    const int contentWidth = iconWidth + metrics.horizontalAdvance(text());
    // Icon and label are centred as one block, then x moves past the icon and its gap to where the
    // label starts.
    int x = (width() - contentWidth) / 2;
    if (!iconName_.isEmpty()) {
        painter.drawPixmap(QPointF(x, (height() - kIconSide) / 2.0), shellIcon(iconName_, kIconSide, Qt::white, devicePixelRatioF()));
        x += iconWidth;
    }
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(QRect(x, 0, width() - x, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
}

}  // namespace kestrovan
