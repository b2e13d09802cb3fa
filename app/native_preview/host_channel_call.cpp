/*
 * Sorts the host's replies into a value or one of two exceptions, and offers a call for methods
 * whose value nobody needs.
 */
#include "app/native_preview/host_channel_call.h"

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

QCoro::Task<void> callHostForNothing(const MethodChannel& channel, const QString& method, const QVariant& arguments) {
    // The reader runs after the host answers, when the caller's references may be gone, so it
    // captures copies. It calls hostReplyValue only for its exceptions.
    return callHost(channel, method, arguments, [channel, method](const MethodResult& result) {
        hostReplyValue(result, channel, method);
    });
}

}  // namespace kestrovan
