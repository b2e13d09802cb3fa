#include "app/diagnostics/crash_reporting_preference.h"

#include "app/util/bounded_json.h"

#include <QDir>
#include <QFile>

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace kestrovan {
namespace {

enum class ReadOutcome { read, missing, failed };

ReadOutcome readWholeFile(const QString& path, std::string& text) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno == ENOENT ? ReadOutcome::missing : ReadOutcome::failed;
    char buffer[4096];
    ReadOutcome outcome = ReadOutcome::read;
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) outcome = ReadOutcome::failed;  // e.g. a folder where the file should be
        break;
    }
    ::close(fd);
    return outcome;
}

void removeFolderOrLink(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(native.constData(), &info) != 0) return;
    if (S_ISLNK(info.st_mode)) {
        ::unlink(native.constData());
        return;
    }
    // Qt removes links inside the folder without descending into them.
    if (S_ISDIR(info.st_mode)) QDir(path).removeRecursively();
}

}  // namespace

bool CrashReportingPreference::read(const QString& supportDirectory) {
    std::string text;
    switch (readWholeFile(supportDirectory + QStringLiteral("/crash-reporting.json"), text)) {
    case ReadOutcome::missing:
        return true;
    case ReadOutcome::failed:
        return false;
    case ReadOutcome::read:
        break;
    }
    const auto json = parseBoundedJsonOrDiscarded(text);
    if (!json.is_object()) return false;
    const auto version = json.find("version");
    const auto enabled = json.find("enabled");
    if (version == json.end() || !version->is_number() || version->get<double>() != 1.0) return false;
    if (enabled == json.end() || !enabled->is_boolean()) return false;
    return enabled->get<bool>();
}

void CrashReportingPreference::removeLeftovers(const QString& supportDirectory) {
    removeFolderOrLink(supportDirectory + QStringLiteral("/native-diagnostics"));
    removeFolderOrLink(supportDirectory + QStringLiteral("/diagnostic-queue"));
    ::unlink(QFile::encodeName(supportDirectory + QStringLiteral("/native-crash-checkpoint.json")).constData());
}

}  // namespace kestrovan
