#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>

#include <qcoro/qcorotask.h>

#include <functional>
#include <memory>

namespace kestrovan {

// One call on a method channel: the method name and its arguments, which hold only the values the
// standard message codec carries (null, bool, int, double, text, bytes, lists and text-keyed maps).
struct MethodCall {
    QString method;
    QVariant arguments;
};

// The answer to a call: a value, an error (code, message, details), or "not implemented".
struct MethodResult {
    enum class Kind { success, error, notImplemented };
    Kind kind = Kind::success;
    QVariant value;
    QString errorCode;
    QString errorMessage;
    QVariant errorDetails;

    static MethodResult success(QVariant value = {}) { return {Kind::success, std::move(value), {}, {}, {}}; }
    static MethodResult error(QString code, QString message = {}, QVariant details = {}) {
        return {Kind::error, {}, std::move(code), std::move(message), std::move(details)};
    }
    static MethodResult notImplemented(QString message = {}) { return {Kind::notImplemented, {}, {}, std::move(message), {}}; }

    bool isSuccess() const { return kind == Kind::success; }
    bool isError() const { return kind == Kind::error; }
    bool isNotImplemented() const { return kind == Kind::notImplemented; }
};

// True when `value` holds only what the standard message codec can carry.
bool isCodecValue(const QVariant& value);

// Which end of a channel a party sits on: the UI library or the host program.
enum class ChannelSide { ui, host };

using MethodReply = std::function<void(MethodResult)>;
using MethodCallHandler = std::function<void(const MethodCall&, MethodReply)>;

// The engine's message hub: it holds, per channel name and side, the handler that answers calls
// coming from the other side. Messages are delivered on the event loop of the messenger's thread,
// never synchronously inside the caller, as on a real engine.
class BinaryMessenger : public QObject {
    Q_OBJECT
public:
    explicit BinaryMessenger(QObject* parent = nullptr);
    ~BinaryMessenger() override;

    void setHandler(const QString& channel, ChannelSide side, MethodCallHandler handler);
    bool hasHandler(const QString& channel, ChannelSide side) const;

    // Sends `call` from `from` to the other side of `channel`; `reply` runs exactly once on the
    // messenger's thread. No handler on the other side answers "not implemented".
    void send(const QString& channel, ChannelSide from, MethodCall call, MethodReply reply);

private:
    struct Handlers;
    std::unique_ptr<Handlers> handlers_;
};

// A named channel seen from one side.
class MethodChannel {
public:
    MethodChannel(BinaryMessenger* messenger, QString name, ChannelSide side);

    const QString& name() const { return name_; }
    ChannelSide side() const { return side_; }

    // Installs (or, with an empty function, removes) the handler of calls from the other side.
    void setMethodCallHandler(MethodCallHandler handler);

    void invokeMethod(const QString& method, const QVariant& arguments, MethodReply reply) const;
    QCoro::Task<MethodResult> invokeMethod(const QString& method, const QVariant& arguments = {}) const;

private:
    QPointer<BinaryMessenger> messenger_;
    QString name_;
    ChannelSide side_;
};

}  // namespace kestrovan
