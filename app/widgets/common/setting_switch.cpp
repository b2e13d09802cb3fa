/*
 * Draws a check box as a pill with a knob whose side and track colour follow the checked state.
 */
#include "app/widgets/common/setting_switch.h"

#include "app/widgets/common/theme.h"

#include <QPainter>
#include <QSignalBlocker>

namespace kestrovan {

// An invalid `onColor`, the default argument, selects the accent.
SettingSwitch::SettingSwitch(const QString& accessibleName, QWidget* parent, QColor onColor)
    : QCheckBox(parent), onColor_(onColor.isValid() ? onColor : kThemeAccent) {
    setFixedSize(40, 22);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(accessibleName);
}

void SettingSwitch::display(bool on) {
    // Blocks this switch's signals until return, so handlers connected to it don't take a
    // displayed value for a user's change.
    const QSignalBlocker quiet(this);
    setChecked(on);
}

void SettingSwitch::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isChecked() ? onColor_ : QColor(0x47, 0x55, 0x69));
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    painter.drawRoundedRect(track, track.height() / 2, track.height() / 2);
    const qreal knob = track.height() - 4;
    // At 40 by 22 the track is 38 by 20 and the knob 16 wide, so x is 21 when on and 3 when off.
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    painter.setBrush(Qt::white);
    painter.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
}

}  // namespace kestrovan
