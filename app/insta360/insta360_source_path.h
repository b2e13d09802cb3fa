#pragma once

// Maps the .mp4 proxies that the native preview keeps of .insv files back to their camera file.

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace kestrovan {

// "<per-user runtime folder>/kestrovan-insta360-native-preview": where the host puts its proxies and
// their ".source-path" sidecars. A per-user folder, so other local users cannot plant proxies there.
QString nativePreviewProxyDirectoryPath();

// True for an .mp4 path inside a folder named "kestrovan-insta360-native-preview".
bool isNativePreviewProxyPath(const QString& path);

// The camera file behind a native-preview proxy: the file its sidecar names (only when the proxy lies
// in our own, private proxy folder), else a file of the camera name and the proxy's size found in the
// user's folders, else the proxy path itself. Other paths come back untouched. An unreadable sidecar
// throws std::runtime_error.
QCoro::Task<QString> resolveInsta360SourcePath(QString path);
QString resolveInsta360SourcePathSync(const QString& path);

// The search roots for a moved camera file named in the proxy's file name.
QStringList movedMediaSearchRoots(const QString& proxyFileName);
// A file of the camera name carried in the proxy's name and of the proxy's size, or none.
std::optional<QString> findMovedInsta360Source(const QString& proxyPath);
// The first plain file named `fileName` of `sizeBytes` at most five levels below `root`; symbolic
// links are not followed, listing errors end the search.
std::optional<QString> findFileInTree(const QString& root, const QString& fileName, int64_t sizeBytes);

}  // namespace kestrovan
