#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

struct mpv_event;
struct mpv_handle;

namespace kestrovan {

// Throws std::runtime_error "<what>: <mpv's reason>" when an mpv call answered an error status.
void checkMpvStatus(int status, const char* what);

// The one file load an mpv player has in flight: `load` sends "loadfile" and finishes when mpv reports
// the file loaded, or throws "Could not open <path>: <reason>". The player feeds every event it drains
// to `handleEvent`, and calls `abandon` when it is disposed, which fails a pending load.
class MpvFileLoad {
public:
    QCoro::Task<void> load(mpv_handle* handle, QString path, const char* failureText);
    void handleEvent(const mpv_event& event);
    void abandon();

private:
    std::function<void(bool loaded, QString error)> onLoad_;
};

}  // namespace kestrovan
