#include "app/util/ffmpeg_resolver.h"

#include "app/util/install_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrovan {
namespace {

std::mutex cacheMutex;
std::optional<QString> cachedFfmpeg;

}  // namespace

bool isExistingFile(const QString& path) {
    if (path.isEmpty()) return false;
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 && S_ISREG(info.st_mode);
}

QString packagedFfmpegPath() { return installLibexecDirPath() + QStringLiteral("/ffmpeg"); }

std::optional<QString> findOnSearchPath(const QString& name) {
    const QString searchPath = qEnvironmentVariable("PATH");
    for (const QString& folder : searchPath.split(QLatin1Char(':'))) {
        // An empty entry means the working folder, as for the shell.
        const QString candidate = QDir(folder.isEmpty() ? QStringLiteral(".") : folder).absoluteFilePath(name);
        if (isExistingFile(candidate) && ::access(QFile::encodeName(candidate).constData(), X_OK) == 0)
            return QDir::cleanPath(candidate);
    }
    return std::nullopt;
}

std::optional<QString> FfmpegResolver::resolveFfmpeg() {
    std::lock_guard lock(cacheMutex);
    if (cachedFfmpeg && isExistingFile(*cachedFfmpeg)) return cachedFfmpeg;

    std::optional<QString> found;
    const QString override = qEnvironmentVariable("FFMPEG_BINARY_PATH").trimmed();
    if (!override.isEmpty()) {
        const QString absolute = QFileInfo(override).absoluteFilePath();
        if (isExistingFile(absolute)) found = absolute;
    }
    if (!found && isExistingFile(packagedFfmpegPath())) found = packagedFfmpegPath();
    // No folder above the working folder or the executable is searched: a tree we did not
    // install could otherwise put its own "ffmpeg" in front of the user's media.
    if (!found) found = findOnSearchPath(QStringLiteral("ffmpeg"));
    if (found) cachedFfmpeg = found;
    return found;
}

std::optional<QString> FfmpegResolver::resolveFfprobe() {
    const auto ffmpeg = resolveFfmpeg();
    if (!ffmpeg || ffmpeg->isEmpty()) return std::nullopt;
    static const QRegularExpression ffmpegName(QStringLiteral("ffmpeg(\\.exe)?$"));
    // Only a path that names ffmpeg has a sibling; anything else would hand back ffmpeg itself.
    if (ffmpegName.match(*ffmpeg).hasMatch()) {
        QString sibling = *ffmpeg;
        sibling.replace(ffmpegName, QStringLiteral("ffprobe"));
        if (isExistingFile(sibling)) return sibling;
    }
    return findOnSearchPath(QStringLiteral("ffprobe"));
}

void FfmpegResolver::clearCacheForTesting() {
    std::lock_guard lock(cacheMutex);
    cachedFfmpeg.reset();
}

}  // namespace kestrovan
