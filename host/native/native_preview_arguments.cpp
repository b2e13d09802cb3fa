#include "host/native/native_preview_arguments.h"

#include "host/native/playable_video_url.h"

#include <QFileInfo>
#include <QVariantMap>

#include <cmath>
#include <limits>

namespace kestrovan {

namespace {

std::optional<QVariant> entry(const QVariant& arguments, const QString& key) {
    if (arguments.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = arguments.toMap();
    const auto it = map.constFind(key);
    if (it == map.cend()) return std::nullopt;
    return *it;
}

std::optional<QString> textEntry(const QVariant& arguments, const QString& key) {
    const auto value = entry(arguments, key);
    if (!value || value->typeId() != QMetaType::QString) return std::nullopt;
    return value->toString();
}

bool fileExists(const QString& path) { return !path.isEmpty() && QFileInfo(path).isFile(); }

}  // namespace

std::optional<int64_t> intArg(const QVariant& arguments, const QString& key) {
    const auto value = entry(arguments, key);
    if (!value) return std::nullopt;
    switch (value->typeId()) {
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
        return value->toLongLong();
    case QMetaType::ULongLong:
        return int64_t(std::min<qulonglong>(value->toULongLong(), qulonglong(std::numeric_limits<int64_t>::max())));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double number = value->toDouble();
        if (!std::isfinite(number)) return std::nullopt;
        constexpr double limit = 9.2e18;  // within int64 on both sides
        return int64_t(std::trunc(std::clamp(number, -limit, limit)));
    }
    default:
        return std::nullopt;
    }
}

std::optional<double> doubleArg(const QVariant& arguments, const QString& key) {
    const auto value = entry(arguments, key);
    if (!value) return std::nullopt;
    switch (value->typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Int:
    case QMetaType::LongLong:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return value->toDouble();
    default:
        return std::nullopt;
    }
}

std::optional<QString> videoPath(const QVariant& arguments) {
    if (textEntry(arguments, QStringLiteral("sourceKind")) == QStringLiteral("lrvProxy")) {
        if (const auto proxy = textEntry(arguments, QStringLiteral("lrvPath")); proxy && fileExists(*proxy)) return proxy;
    }
    return textEntry(arguments, QStringLiteral("sourcePath"));
}

NativeSphericalSourceKind sphericalSourceKind(const QVariant& arguments) {
    const auto value = entry(arguments, QStringLiteral("sourceKind"));
    return value ? nativeSphericalSourceKindFrom(*value) : NativeSphericalSourceKind::dualFisheye;
}

std::optional<QString> pairedVideoUrl(const QVariant& arguments) {
    const auto paired = textEntry(arguments, QStringLiteral("pairedLensPath"));
    if (!paired || !fileExists(*paired)) return std::nullopt;
    return kestrovanPlayableVideoUrl(*paired);
}

}  // namespace kestrovan
