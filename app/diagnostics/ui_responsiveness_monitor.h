#pragma once

#include <QObject>

namespace kestrovan {

// The UI hang watchdog's handle on the UI thread. The watchdog worker itself belongs to the crash
// reporting service; this keeps what it is told about the application being in the background.
class UiResponsivenessMonitor : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    void setBackgrounded(bool backgrounded) { backgrounded_ = backgrounded; }
    bool isBackgrounded() const { return backgrounded_; }

private:
    bool backgrounded_ = false;
};

}  // namespace kestrovan
