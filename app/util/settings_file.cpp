#include "app/util/settings_file.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace kestrovan {

SettingsFileRead readSettingsFile(const QString& path, qint64 maxBytes) {
    using Outcome = SettingsFileRead::Outcome;
    SettingsFileRead result;
    // Non-blocking, so that opening a FIFO returns at once; the type is checked before any read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        result.outcome = errno == ENOENT ? Outcome::missing : Outcome::failed;
        return result;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        result.outcome = Outcome::failed;
    } else if (!S_ISREG(info.st_mode) || info.st_size > maxBytes) {
        result.outcome = Outcome::refused;
    } else {
        result.outcome = Outcome::read;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                // A file growing while it is read is held to the limit all the same.
                if (result.bytes.size() + n > maxBytes) {
                    result.outcome = Outcome::refused;
                    result.bytes.clear();
                    break;
                }
                result.bytes.append(buffer, n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                result.outcome = Outcome::failed;
                result.bytes.clear();
            }
            break;
        }
    }
    ::close(fd);
    return result;
}

}  // namespace kestrovan
