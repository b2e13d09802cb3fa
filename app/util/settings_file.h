#pragma once

#include <QByteArray>
#include <QString>

namespace kestrovan {

// Small settings files in the support folder are read only when they are regular files of at most
// kMaxSettingsFileBytes: a FIFO of that name would block the read forever, a link to a device would
// never end, and a huge file has no business being read whole at start-up.
inline constexpr qint64 kMaxSettingsFileBytes = 64 * 1024;

struct SettingsFileRead {
    enum class Outcome {
        read,     // `bytes` holds the file
        missing,  // no such file
        refused,  // not a regular file, or larger than the limit
        failed,   // any other error of the file system
    };
    Outcome outcome = Outcome::missing;
    QByteArray bytes;
};

SettingsFileRead readSettingsFile(const QString& path, qint64 maxBytes = kMaxSettingsFileBytes);

}  // namespace kestrovan
