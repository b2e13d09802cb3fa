#pragma once

// Calls from the UI into the host over a method channel, with the host's answers read the one way
// every preview client reads them.

#include "app/util/channel_values.h"
#include "app/util/native_call_error.h"
#include "engine/method_channel.h"

#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace kestrovan {

// The host has no handler on the channel (the plug-in is not there): the call was not carried out.
class MissingHostHandlerError : public std::runtime_error {
public:
    MissingHostHandlerError(const QString& channel, const QString& method);
    const QString& method() const { return method_; }

private:
    QString method_;
};

// The reply's value; an error reply throws NativeCallError, a missing handler MissingHostHandlerError.
QVariant hostReplyValue(const MethodResult& result, const MethodChannel& channel, const QString& method);

// Sends `method` and reads the whole result with `read` (which may throw). The channel is copied, so
// the caller's object may go away while the host answers.
template <typename Read>
auto callHost(MethodChannel channel, QString method, QVariant arguments, Read read)
    -> QCoro::Task<std::invoke_result_t<Read, const MethodResult&>> {
    using Value = std::invoke_result_t<Read, const MethodResult&>;
    // Named, not a temporary inside co_await: GCC 12 may destroy such temporaries twice.
    QCoro::Task<MethodResult> call = channel.invokeMethod(method, arguments);
    const MethodResult result = co_await std::move(call);
    if constexpr (std::is_void_v<Value>) {
        read(result);
    } else {
        Value value = read(result);
        co_return value;
    }
}

// Sends `method` and waits for the host; the reply's value is dropped, a failure thrown.
QCoro::Task<void> callHostForNothing(const MethodChannel& channel, const QString& method, const QVariant& arguments = {});

}  // namespace kestrovan
