#pragma once

// Every in-process FFmpeg read of a media file starts here. A path from a project or a plan is outside
// input: only a local regular file is opened, through FFmpeg's file protocol alone, so a name such as
// "http://…", "concat:a|b" or "pipe:0" never makes FFmpeg fetch, join or read anything else, and a FIFO
// or device never blocks the opener. Opening has a deadline, and a reader can be stopped from another
// thread while FFmpeg waits inside.

#include <QString>

#include <atomic>
#include <chrono>
#include <memory>

struct AVFormatContext;

namespace kestrovan {

// Stops the FFmpeg work of one input: set by whoever no longer wants it, read by FFmpeg's interrupt
// callback on the reading thread.
using MediaReadCancel = std::shared_ptr<std::atomic<bool>>;

struct LocalMediaOpenOptions {
    // How long opening and probing the streams may take.
    std::chrono::milliseconds openDeadline{10'000};
    MediaReadCancel cancel;  // may be null
};

// The interrupt state of an open input. It lives as long as the format context that points at it.
class MediaReadInterrupt {
public:
    explicit MediaReadInterrupt(MediaReadCancel cancel) : cancel_(std::move(cancel)) {}
    // Stops reading once `limit` has passed (none: no deadline).
    void setDeadline(std::chrono::steady_clock::time_point limit) { deadline_.store(limit.time_since_epoch().count()); }
    void clearDeadline() { deadline_.store(0); }
    bool shouldStop() const;
    static int callback(void* opaque);

private:
    MediaReadCancel cancel_;
    std::atomic<std::chrono::steady_clock::rep> deadline_{0};
};

struct LocalMediaInput {
    AVFormatContext* format = nullptr;  // opened and probed, or null
    std::unique_ptr<MediaReadInterrupt> interrupt;
    int averror = 0;  // why opening failed (0 when it opened)

    LocalMediaInput() = default;
    LocalMediaInput(LocalMediaInput&& other) noexcept;
    LocalMediaInput& operator=(LocalMediaInput&& other) noexcept;
    ~LocalMediaInput();
    explicit operator bool() const { return format != nullptr; }
};

// Whether `path` names a local regular file (links followed); decided without opening it.
bool isLocalRegularMediaFile(const QString& path);

// Opens and probes `path` as a local regular file; anything else fails with AVERROR(EINVAL) before
// FFmpeg sees it. The deadline covers opening and probing; afterwards only the cancel flag stops reads.
LocalMediaInput openLocalMediaInput(const QString& path, const LocalMediaOpenOptions& options = {});

}  // namespace kestrovan
