/*
 * Picks the file, lens kind and back-lens file of a preview out of a channel call's arguments,
 * testing the optional files on disk so that a stale proxy or paired path counts as not given.
 */
#include "host/native/native_preview_arguments.h"

#include "host/native/playable_video_url.h"

#include <QFileInfo>

namespace kestrovan {

namespace {

bool fileExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

}  // namespace

std::optional<QString> videoPath(const QVariant& arguments) {
    if (channelTextEntry(arguments, QStringLiteral("sourceKind")) == QStringLiteral("lrvProxy")) {
        if (const auto proxy = channelTextEntry(arguments, QStringLiteral("lrvPath")); proxy && fileExists(*proxy)) return proxy;
    }
    // Also reached when the named proxy is not on disk. This path is returned untested, so callers
    // check the file themselves.
    return channelTextEntry(arguments, QStringLiteral("sourcePath"));
}

NativeSphericalSourceKind sphericalSourceKind(const QVariant& arguments) {
    const auto value = channelEntry(arguments, QStringLiteral("sourceKind"));
    return value ? nativeSphericalSourceKindFrom(*value) : NativeSphericalSourceKind::dualFisheye;
}

std::optional<QString> pairedVideoUrl(const QVariant& arguments) {
    const auto paired = channelTextEntry(arguments, QStringLiteral("pairedLensPath"));
    if (!paired || !fileExists(*paired)) return std::nullopt;
    return kestrovanPlayableVideoUrl(*paired);
}

}  // namespace kestrovan
