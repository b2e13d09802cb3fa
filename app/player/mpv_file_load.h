#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

struct mpv_event;
struct mpv_handle;

namespace kestrovan {

// Throws std::runtime_error "<what>: <mpv's reason>" when an mpv call answered an error status.
void checkMpvStatus(int status, const char* what);

// Makes the player hear the loaded file's sound as the export mixes it: a mono track on both sides at
// its own level (mpv's own conversion to a stereo output would lower each side by 3 dB); any other
// track as it is.
void spreadMonoSoundOverBothSides(mpv_handle* handle);

// The one file load an mpv player has in flight: `load` sends "loadfile" and finishes when mpv reports
// the file loaded, or throws "Could not open <path>: <reason>". The player feeds every event it drains
// to `handleEvent`, and calls `abandon` when it is disposed, which fails a pending load. Every loaded
// file's mono sound (a playlist's next entry's too) is spread over both sides before it plays.
class MpvFileLoad {
public:
    QCoro::Task<void> load(mpv_handle* handle, QString path, const char* failureText);
    void handleEvent(const mpv_event& event);
    void abandon();

private:
    std::function<void(bool loaded, QString error)> onLoad_;
    mpv_handle* handle_ = nullptr;
};

}  // namespace kestrovan
