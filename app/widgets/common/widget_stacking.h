#pragma once

#include <QWidget>

#include <initializer_list>
#include <vector>

namespace kestrovan {

// Raises `widgets` (siblings) so that they lie above every other sibling, in the order given, the
// last on top. Raising a widget repaints it and whatever it covers, so nothing is raised when they
// already lie that way. Null or hidden entries are skipped.
void stackOnTop(const std::vector<QWidget*>& widgets);
inline void stackOnTop(std::initializer_list<QWidget*> widgets) { stackOnTop(std::vector<QWidget*>(widgets)); }

}  // namespace kestrovan
