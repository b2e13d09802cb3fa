#pragma once

#include <qcoro/qcorotask.h>

#include <functional>

class QWidget;

namespace kestrovan {

// The telemetry help the video workspace offers to other panels: capture tips, the sensors dialog and
// the repair. Each action takes the widget it is started from (dialogs and messages are placed on its
// window) and completes when done. The workspace publishes one while it is mounted.
struct TelemetryHelpActions {
    using Action = std::function<QCoro::Task<>(QWidget* context)>;
    Action openTips;
    Action openSensorsDialog;
    Action repair;
};

}  // namespace kestrovan
