#pragma once

#include <QColor>
#include <QPixmap>
#include <QString>

namespace kestrovan {

// One of the shell's icons (":/kestrovan/icons/<name>.svg") drawn at `side` logical pixels in `color`.
QPixmap shellIcon(const QString& name, int side, const QColor& color, qreal devicePixelRatio = 1.0);

}  // namespace kestrovan
