#include "app/native_preview/host_channel_call.h"

#include <cmath>
#include <limits>

namespace kestrovan {

MissingHostHandlerError::MissingHostHandlerError(const QString& channel, const QString& method)
    : std::runtime_error((QStringLiteral("No host handler for ") + method + QStringLiteral(" on channel ") + channel)
                             .toStdString()),
      method_(method) {}

QVariant hostReplyValue(const MethodResult& result, const MethodChannel& channel, const QString& method) {
    if (result.isNotImplemented()) throw MissingHostHandlerError(channel.name(), method);
    if (result.isError()) throw NativeCallError(result.errorCode, result.errorMessage, result.errorDetails);
    return result.value;
}

int64_t channelWholeNumber(const QVariant& value, int64_t fallback) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
        return value.toLongLong();
    case QMetaType::ULongLong:
        return static_cast<int64_t>(std::min<qulonglong>(value.toULongLong(), std::numeric_limits<int64_t>::max()));
    case QMetaType::Double:
    case QMetaType::Float: {
        const double d = value.toDouble();
        if (!std::isfinite(d)) return fallback;
        if (d >= 9.2e18) return std::numeric_limits<int64_t>::max();
        if (d <= -9.2e18) return std::numeric_limits<int64_t>::min();
        return static_cast<int64_t>(std::trunc(d));
    }
    default:
        return fallback;
    }
}

double channelReal(const QVariant& value, double fallback) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
        return value.toDouble();
    default:
        return fallback;
    }
}

bool channelIsTrue(const QVariant& value) { return value.typeId() == QMetaType::Bool && value.toBool(); }

bool isChannelMap(const QVariant& value) { return value.typeId() == QMetaType::QVariantMap; }

QCoro::Task<void> callHostForNothing(const MethodChannel& channel, const QString& method, const QVariant& arguments) {
    return callHost(channel, method, arguments, [channel, method](const MethodResult& result) {
        hostReplyValue(result, channel, method);
    });
}

}  // namespace kestrovan
