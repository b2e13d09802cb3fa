/*
 * Traces a preview proxy back to its camera file, in order of how direct the evidence is. A path
 * that does not look like a proxy is returned without touching the disk. For a proxy, the sidecar
 * beside it is read first, if its folder passes the ownership checks. Otherwise the camera name is
 * rebuilt from the proxy's file name and searched for, together with the proxy's size, under a
 * list of likely folders. When that fails too, the proxy path itself is the answer.
 */
#include "app/insta360/insta360_source_path.h"

#include "app/util/media_paths.h"
#include "app/util/worker_call.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <stdexcept>
#include <unistd.h>

namespace kestrovan {
namespace {

const QString kProxyFolderName = QStringLiteral("kestrovan-insta360-native-preview");

// Empty parts are skipped, so doubled or trailing slashes do not change the depth: "/a//b/" counts
// 2.
int segmentCount(const QString& path) {
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return int(normalized.split(QLatin1Char('/'), Qt::SkipEmptyParts).size());
}

// A sidecar is believed only in our own proxy folder, and only while nobody else can write there.
bool proxyFolderIsTrusted(const QString& proxyPath) {
    const QString folder = QFileInfo(proxyPath).absolutePath();
    const QString ours = nativePreviewProxyDirectoryPath();
    const QFileInfo folderInfo(folder);
    // Canonical paths let a folder reached through a symbolic link still match. The isDir test has
    // to come first: a missing path has an empty canonical path, and two missing folders would
    // compare equal.
    if (!folderInfo.isDir() || folderInfo.canonicalFilePath() != QFileInfo(ours).canonicalFilePath()) return false;
    if (folderInfo.ownerId() != uint(::getuid())) return false;
    return !folderInfo.permission(QFileDevice::WriteGroup) && !folderInfo.permission(QFileDevice::WriteOther);
}

std::optional<QString> sidecarSource(const QString& proxyPath) {
    const QString sidecarPath = proxyPath + QStringLiteral(".source-path");
    if (!QFileInfo::exists(sidecarPath)) return std::nullopt;
    QFile sidecar(sidecarPath);
    if (!sidecar.open(QIODevice::ReadOnly)) {
        throw std::runtime_error(("Could not read " + sidecarPath + ": " + sidecar.errorString()).toStdString());
    }
    const QString source = QString::fromUtf8(sidecar.readAll()).trimmed();
    // A sidecar naming a file that is gone counts as no sidecar, so the caller goes on to the
    // search by name.
    if (source.isEmpty() || !QFileInfo(source).isFile()) return std::nullopt;
    return source;
}

}  // namespace

QString nativePreviewProxyDirectoryPath() {
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation) + QLatin1Char('/') + kProxyFolderName;
}

bool isNativePreviewProxyPath(const QString& path) {
    QString normalized = path;
    normalized.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The slashes on both sides make the folder name match as a whole path component, not as part
    // of a longer name. Its case matters, while that of the extension does not.
    return normalized.contains(QLatin1Char('/') + kProxyFolderName + QLatin1Char('/')) &&
           normalized.toLower().endsWith(QStringLiteral(".mp4"));
}

QStringList movedMediaSearchRoots(const QString& proxyFileName) {
    QStringList candidates;
    const QString home = qEnvironmentVariable("HOME");
    if (!home.isEmpty()) {
        // "Videos" is where Linux desktops keep films; the others are the usual places on any system.
        for (const char* folder : {"Desktop", "Downloads", "Movies", "Documents", "Videos"}) {
            candidates << home + QLatin1Char('/') + QLatin1String(folder);
        }
    }
    // The proxy's name can carry the source's folder with hyphens for slashes:
    // "Users-u1-Movies-clip.mp4" adds /Users/u1/Movies to the candidates.
    static const QRegularExpression macHome(QStringLiteral("(?:^|-)Users-([^-]+)-(Desktop|Downloads|Movies|Documents)(?:-|$)"),
                                            QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression linuxHome(
        QStringLiteral("(?:^|-)home-([^-]+)-(Desktop|Downloads|Movies|Documents|Videos)(?:-|$)"),
        QRegularExpression::CaseInsensitiveOption);
    if (const auto m = macHome.match(proxyFileName); m.hasMatch()) {
        candidates << QStringLiteral("/Users/") + m.captured(1) + QLatin1Char('/') + m.captured(2);
    }
    if (const auto m = linuxHome.match(proxyFileName); m.hasMatch()) {
        candidates << QStringLiteral("/home/") + m.captured(1) + QLatin1Char('/') + m.captured(2);
    }
    QStringList roots;
    for (const QString& root : candidates) {
        // The folder taken from the proxy's name is often one of the home folders already listed;
        // dropping repeats avoids searching a tree twice. The order is kept, so the home folders
        // are searched first.
        if (!roots.contains(root) && QFileInfo(root).isDir()) roots << root;
    }
    return roots;
}

std::optional<QString> findFileInTree(const QString& root, const QString& fileName, int64_t sizeBytes) {
    // The file name counts as a segment: for the root /home/u1/Videos (3) the limit is 8, which
    // leaves room for four folders between the root and the file.
    const int maxSegments = segmentCount(root) + 5;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (segmentCount(path) > maxSegments) continue;
        if (fileNameOfPath(path) != fileName) continue;
        const QFileInfo info = it.fileInfo();
        if (!info.isFile()) continue;
        if (info.size() == sizeBytes) return path;
    }
    return std::nullopt;
}

std::optional<QString> findMovedInsta360Source(const QString& proxyPath) {
    const QFileInfo proxy(proxyPath);
    if (!proxy.isFile()) return std::nullopt;
    const QString proxyName = fileNameOfPath(proxyPath);
    static const QRegularExpression cameraName(QStringLiteral("(^|-)VID-(\\d{8})-(\\d{6})-(00|10)-(\\d+)-insv-"),
                                               QRegularExpression::CaseInsensitiveOption);
    const auto m = cameraName.match(proxyName);
    if (!m.hasMatch()) return std::nullopt;
    // Group 1 is only the separator, so the parts start at group 2:
    // "VID-11112222-333444-00-055-insv-" gives VID_11112222_333444_00_055.insv. The pattern
    // ignores case, but the file on disk must have exactly this spelling.
    const QString wanted = QStringLiteral("VID_") + m.captured(2) + QLatin1Char('_') + m.captured(3) + QLatin1Char('_') +
                           m.captured(4) + QLatin1Char('_') + m.captured(5) + QStringLiteral(".insv");
    for (const QString& root : movedMediaSearchRoots(proxyName)) {
        if (auto found = findFileInTree(root, wanted, proxy.size())) return found;
    }
    return std::nullopt;
}

QString resolveInsta360SourcePathSync(const QString& path) {
    if (!isNativePreviewProxyPath(path)) return path;
    if (proxyFolderIsTrusted(path)) {
        if (auto source = sidecarSource(path)) return *source;
    }
    // Also reached when the folder passed the checks but its sidecar gave no usable source. An
    // unreadable sidecar throws before this.
    return findMovedInsta360Source(path).value_or(path);
}

QCoro::Task<QString> resolveInsta360SourcePath(QString path) {
    // This test looks only at the text of the path, so ordinary paths are answered without a trip
    // to a worker.
    if (!isNativePreviewProxyPath(path)) co_return path;
    auto work = [path] { return resolveInsta360SourcePathSync(path); };
    auto result = co_await runOnWorker(std::move(work));
    co_return result;
}

}  // namespace kestrovan
