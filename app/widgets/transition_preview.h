#pragma once

// The preview row of a transition kind, as the kind menus list them.

#include "app/timeline/timeline_clips.h"

#include <QString>

class QWidget;

namespace kestrovan {

// A 48 px row with the kind's preview and its label.
QWidget* makeTransitionPreviewRow(TimelineTransitionKind kind, const QString& label, QWidget* parent);

}  // namespace kestrovan
