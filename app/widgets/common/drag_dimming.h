#pragma once

// A card or tile being dragged stays in place, dimmed, until the drag ends.

#include <QGraphicsOpacityEffect>
#include <QWidget>

namespace kestrovan {

inline void setDragDimmed(QWidget* widget, bool dimmed, double dimmedOpacity) {
    if (!dimmed) {
        widget->setGraphicsEffect(nullptr);
        return;
    }
    auto* effect = new QGraphicsOpacityEffect(widget);
    effect->setOpacity(dimmedOpacity);
    widget->setGraphicsEffect(effect);
}

}  // namespace kestrovan
