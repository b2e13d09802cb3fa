/*
 * Opens a local media file with FFmpeg and returns the context together with the interrupt state
 * that FFmpeg polls. The path is checked first, then the interrupt state gets its deadline and is
 * attached to the context before opening and probing begin. A failed step returns a null format
 * with the status in averror. The context holds a bare pointer to the interrupt state, so that
 * state has to outlive it through moves, closing and destruction.
 */
#include "host/native/local_media_input.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#include <utility>

namespace kestrovan {

bool MediaReadInterrupt::shouldStop() const {
    if (cancel_ && cancel_->load()) return true;
    // Zero stands for no deadline; other values are steady-clock ticks, compared with the current
    // tick count.
    const auto deadline = deadline_.load();
    return deadline != 0 && std::chrono::steady_clock::now().time_since_epoch().count() > deadline;
}

int MediaReadInterrupt::callback(void* opaque) { return static_cast<const MediaReadInterrupt*>(opaque)->shouldStop() ? 1 : 0; }

LocalMediaInput::LocalMediaInput(LocalMediaInput&& other) noexcept
    : format(std::exchange(other.format, nullptr)), interrupt(std::move(other.interrupt)), averror(other.averror) {}

LocalMediaInput& LocalMediaInput::operator=(LocalMediaInput&& other) noexcept {
    if (this == &other) return *this;
    // Close before replacing the interrupt: the old context still points at it and may poll it
    // while closing.
    avformat_close_input(&format);
    format = std::exchange(other.format, nullptr);
    interrupt = std::move(other.interrupt);
    averror = other.averror;
    return *this;
}

LocalMediaInput::~LocalMediaInput() { avformat_close_input(&format); }

bool isLocalRegularMediaFile(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat info {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0) return false;
    return S_ISREG(info.st_mode);
}

LocalMediaInput openLocalMediaInput(const QString& path, const LocalMediaOpenOptions& options) {
    LocalMediaInput input;
    if (!isLocalRegularMediaFile(path)) {
        input.averror = AVERROR(EINVAL);
        return input;
    }
    // An absolute path behind the file protocol's own prefix: no part of the name can choose a protocol.
    const QByteArray url = QByteArrayLiteral("file:") + QFile::encodeName(QFileInfo(path).absoluteFilePath());
    input.interrupt = std::make_unique<MediaReadInterrupt>(options.cancel);
    input.interrupt->setDeadline(std::chrono::steady_clock::now() + options.openDeadline);
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        input.averror = AVERROR(ENOMEM);
        return input;
    }
    // The interrupt sits on the heap, so moving the LocalMediaInput leaves this address valid.
    raw->interrupt_callback = {&MediaReadInterrupt::callback, input.interrupt.get()};
    AVDictionary* settings = nullptr;
    // Nested references (playlists, references inside a container) stay on local files too.
    av_dict_set(&settings, "protocol_whitelist", "file", 0);
    int status = avformat_open_input(&raw, url.constData(), nullptr, &settings);
    // FFmpeg leaves unused options in the dictionary, so it is freed on success and failure alike.
    av_dict_free(&settings);
    if (status < 0) {  // FFmpeg has freed the context
        input.averror = status;
        return input;
    }
    status = avformat_find_stream_info(raw, nullptr);
    if (status < 0) {
        avformat_close_input(&raw);
        input.averror = status;
        return input;
    }
    // Left in place, the deadline would abort ordinary reads once it passed.
    input.interrupt->clearDeadline();
    input.format = raw;
    return input;
}

}  // namespace kestrovan
