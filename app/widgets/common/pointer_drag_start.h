#pragma once

// When a press turns into a drag: once the pointer, left button held, has moved the system's drag
// distance from where it was pressed.

#include <QApplication>
#include <QMouseEvent>
#include <QPoint>

#include <optional>
#include <utility>

namespace kestrovan {

class PointerDragStart {
public:
    // Remembers a left-button press.
    void press(const QMouseEvent& event) {
        if (event.button() == Qt::LeftButton) pressAt_ = event.position().toPoint();
    }
    // The grab point when this move starts the drag (the press is then forgotten); none otherwise.
    std::optional<QPoint> move(const QMouseEvent& event) {
        if (!pressAt_ || !(event.buttons() & Qt::LeftButton)) return std::nullopt;
        if ((event.position().toPoint() - *pressAt_).manhattanLength() < QApplication::startDragDistance()) return std::nullopt;
        return std::exchange(pressAt_, std::nullopt);
    }
    void release() { pressAt_.reset(); }
    bool pressed() const { return pressAt_.has_value(); }

private:
    std::optional<QPoint> pressAt_;
};

}  // namespace kestrovan
