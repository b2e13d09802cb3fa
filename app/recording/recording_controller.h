#pragma once

#include <QObject>

namespace kestrovan {

class DesktopAnalytics;

// The voice-over recording state. Only its place among the shared objects exists yet.
class RecordingController : public QObject {
    Q_OBJECT
public:
    explicit RecordingController(DesktopAnalytics* analytics, QObject* parent = nullptr)
        : QObject(parent), analytics_(analytics) {}
    void dispose() { disposed_ = true; }
    bool isDisposed() const { return disposed_; }

signals:
    void changed();

private:
    DesktopAnalytics* analytics_;
    bool disposed_ = false;
};

}  // namespace kestrovan
