/*
 * Reads loosely typed QVariant values by their stored type, without QVariant's own conversions:
 * the text "12" is no number here. The optional-returning readers do the checking; the fallback
 * and map-entry forms are built on them, so a missing key and an ill-typed value look the same to
 * their callers.
 */
#include "app/util/channel_values.h"

#include "app/util/json_values.h"

#include <QVariantMap>

#include <algorithm>
#include <limits>

namespace kestrovan {

std::optional<int64_t> channelInteger(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Short:
        return value.toLongLong();
    case QMetaType::ULongLong:
        // Clamped before the cast: 9223372036854775808 gives 9223372036854775807, where a bare
        // cast would turn negative.
        return int64_t(std::min<qulonglong>(value.toULongLong(), qulonglong(std::numeric_limits<int64_t>::max())));
    case QMetaType::Double:
    case QMetaType::Float:
        return wholeNumberOfReal(value.toDouble());
    default:
        return std::nullopt;
    }
}

// Bool is not among the cases, so true does not read as 1. A 64-bit integer beyond 2^53 may be
// rounded.
std::optional<double> channelNumber(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Long:
    case QMetaType::Short:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        return std::nullopt;
    }
}

std::optional<QString> channelText(const QVariant& value) {
    if (value.typeId() != QMetaType::QString) return std::nullopt;
    return value.toString();
}

int64_t channelWholeNumber(const QVariant& value, int64_t fallback) { return channelInteger(value).value_or(fallback); }

double channelReal(const QVariant& value, double fallback) { return channelNumber(value).value_or(fallback); }

bool channelIsTrue(const QVariant& value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

bool isChannelMap(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }

// A key holding a null QVariant still counts as present: the optional is filled, with an invalid
// or null value inside.
std::optional<QVariant> channelEntry(const QVariant& map, const QString& key) {
    if (!isChannelMap(map)) return std::nullopt;
    const QVariantMap entries = map.toMap();
    const auto it = entries.constFind(key);
    if (it == entries.cend()) return std::nullopt;
    return *it;
}

// Tells nothing about why a value is absent; use channelEntry to learn whether the key exists.
std::optional<int64_t> channelIntegerEntry(const QVariant& map, const QString& key) {
    const auto value = channelEntry(map, key);
    return value ? channelInteger(*value) : std::nullopt;
}

std::optional<double> channelNumberEntry(const QVariant& map, const QString& key) {
    const auto value = channelEntry(map, key);
    return value ? channelNumber(*value) : std::nullopt;
}

std::optional<QString> channelTextEntry(const QVariant& map, const QString& key) {
    const auto value = channelEntry(map, key);
    return value ? channelText(*value) : std::nullopt;
}

}  // namespace kestrovan
