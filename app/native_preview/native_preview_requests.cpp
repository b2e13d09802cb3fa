/*
 * Builds the variant maps that carry preview requests to the host and reads the host's loosely
 * typed replies back into plain values. A stills request nests one map per frame plus its
 * calibration, and optional paths go in last, after the required keys. Replies are checked for
 * their type before use, so a malformed one ends in default values instead of an error.
 */
#include "app/native_preview/native_preview_requests.h"

#include "app/native_preview/host_channel_call.h"
#include "app/util/enum_text.h"

#include <QVariantList>

namespace kestrovan {
namespace {

// Unset and empty paths both leave the key out, so the receiver cannot tell one from the other.
void putPath(QVariantMap& map, const QString& key, const std::optional<QString>& path) {
    if (path && !path->isEmpty()) map.insert(key, *path);
}

}  // namespace

NativePreviewCapabilities NativePreviewCapabilities::fromReply(const QVariant& reply) {
    if (!isChannelMap(reply)) return unavailable();
    const QVariantMap map = reply.toMap();
    const QVariant backend = map.value(QStringLiteral("backend"));
    NativePreviewCapabilities capabilities;
    // Only a real string is looked up. A missing key gives an invalid QVariant, which fails this
    // test and keeps the default backend.
    if (backend.typeId() == QMetaType::QString) {
        capabilities.backend =
            fromName<NativePreviewBackendKind>(backend.toString().toStdString()).value_or(NativePreviewBackendKind::unavailable);
    }
    // Read independently of the backend, so a map with an unknown backend name can still carry a
    // true prototype flag.
    capabilities.prototype = channelIsTrue(map.value(QStringLiteral("prototype")));
    return capabilities;
}

QVariantMap NativeSphericalPreviewOpenRequest::toMap() const {
    QVariantMap map{{QStringLiteral("assetId"), assetId},
                    {QStringLiteral("sourcePath"), sourcePath},
                    {QStringLiteral("sourceInMs"), sourceInMs},
                    {QStringLiteral("sourceOutMs"), sourceOutMs},
                    {QStringLiteral("sourceKind"), enumText(sourceKind)}};
    putPath(map, QStringLiteral("lrvPath"), lrvPath);
    putPath(map, QStringLiteral("pairedLensPath"), pairedLensPath);
    return map;
}

QVariantMap NativeSphericalStillFrame::toMap() const {
    return {{QStringLiteral("sourceTimeMs"), sourceTimeMs},
            {QStringLiteral("outputPath"), outputPath},
            {QStringLiteral("viewport"), sphericalViewportMap(viewport)}};
}

QVariantMap NativeSphericalStillsRequest::toMap() const {
    QVariantList frameMaps;
    frameMaps.reserve(qsizetype(frames.size()));
    // Keep the frame order: stillResultsFromReply matches flags to frames by index.
    for (const NativeSphericalStillFrame& frame : frames) frameMaps.append(frame.toMap());
    QVariantMap map{{QStringLiteral("assetId"), assetId},
                    {QStringLiteral("sourcePath"), sourcePath},
                    {QStringLiteral("sourceKind"), enumText(sourceKind)},
                    {QStringLiteral("width"), width},
                    {QStringLiteral("height"), height},
                    {QStringLiteral("calibration"), calibration.toMap()},
                    {QStringLiteral("frames"), frameMaps}};
    putPath(map, QStringLiteral("lrvPath"), lrvPath);
    putPath(map, QStringLiteral("pairedLensPath"), pairedLensPath);
    return map;
}

std::vector<bool> stillResultsFromReply(const QVariant& reply, size_t frameCount) {
    std::vector<bool> results(frameCount, false);
    QVariant list = reply;
    // A map without "results" yields an invalid QVariant, which the type check below turns into
    // all false.
    if (isChannelMap(reply)) list = reply.toMap().value(QStringLiteral("results"));
    if (list.typeId() != QMetaType::QVariantList) return results;
    const QVariantList items = list.toList();
    // Both bounds matter: for three frames, a reply of [true, false] gives true, false, false,
    // while entries past frameCount are ignored.
    for (size_t i = 0; i < frameCount && i < size_t(items.size()); ++i) results[i] = channelIsTrue(items[qsizetype(i)]);
    return results;
}

}  // namespace kestrovan
