/*
 * Carries method calls between the UI side and the host side of named channels inside one process.
 * A channel holds a guarded pointer to the messenger, and the messenger looks up the opposite
 * side's handler when the queued call is delivered, not when it is sent. The answer is checked
 * against the codec's types and queued once more before it reaches the caller. The coroutine form
 * of invokeMethod wraps the callback form and waits for that second delivery.
 */
#include "engine/method_channel.h"

#include <QByteArray>
#include <QHash>
#include <QMetaObject>
#include <QMetaType>
#include <QTimer>

#include <qcoro/qcorosignal.h>

namespace kestrovan {

// Walks lists and maps recursively, so one unsupported value at any depth rejects the whole. An
// invalid or null variant counts as the codec's null, and a string list needs no walk because its
// items can only be text.
bool isCodecValue(const QVariant& value) {
    if (!value.isValid() || value.isNull()) return true;
    switch (value.typeId()) {
    case QMetaType::Bool:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::QString:
    case QMetaType::QByteArray:
        return true;
    case QMetaType::QVariantList:
        for (const QVariant& item : value.toList())
            if (!isCodecValue(item)) return false;
        return true;
    case QMetaType::QStringList:
        return true;
    case QMetaType::QVariantMap: {
        const QVariantMap map = value.toMap();
        for (auto it = map.cbegin(); it != map.cend(); ++it)
            if (!isCodecValue(it.value())) return false;
        return true;
    }
    default:
        return false;
    }
}

// One table per side lets both ends of a channel have a handler under the same name.
struct BinaryMessenger::Handlers {
    QHash<QString, MethodCallHandler> ui;
    QHash<QString, MethodCallHandler> host;
    QHash<QString, MethodCallHandler>& of(ChannelSide side) { return side == ChannelSide::ui ? ui : host; }
};

BinaryMessenger::BinaryMessenger(QObject* parent) : QObject(parent), handlers_(std::make_unique<Handlers>()) {}

BinaryMessenger::~BinaryMessenger() = default;

void BinaryMessenger::setHandler(const QString& channel, ChannelSide side, MethodCallHandler handler) {
    // An empty function is never stored, which is why send can call whatever it finds without
    // testing it. Inserting replaces the channel's earlier handler.
    if (handler) handlers_->of(side).insert(channel, std::move(handler));
    else handlers_->of(side).remove(channel);
}

bool BinaryMessenger::hasHandler(const QString& channel, ChannelSide side) const {
    return handlers_->of(side).contains(channel);
}

void BinaryMessenger::send(const QString& channel, ChannelSide from, MethodCall call, MethodReply reply) {
    const ChannelSide to = from == ChannelSide::ui ? ChannelSide::host : ChannelSide::ui;
    // Deliver later, as a real engine would: the caller never re-enters the handler inside its own call.
    QMetaObject::invokeMethod(this, [this, channel, to, call = std::move(call), reply = std::move(reply)]() mutable {
        // The flag is shared because std::function copies its target: whichever copy of the answer
        // the handler calls first wins, and later calls do nothing.
        auto once = std::make_shared<bool>(false);
        MethodReply answer = [once, reply = std::move(reply), this](MethodResult result) {
            if (*once) return;
            *once = true;
            // A value that cannot be carried turns into an error, so the caller still gets an
            // answer.
            if (result.isSuccess() && !isCodecValue(result.value))
                result = MethodResult::error(QStringLiteral("codec_error"), QStringLiteral("Reply value cannot be encoded"));
            // Replies are delivered on the event loop as well.
            QMetaObject::invokeMethod(this, [reply, result = std::move(result)] { if (reply) reply(result); }, Qt::QueuedConnection);
        };
        if (!isCodecValue(call.arguments)) {
            answer(MethodResult::error(QStringLiteral("codec_error"), QStringLiteral("Arguments cannot be encoded")));
            return;
        }
        const auto it = handlers_->of(to).constFind(channel);
        if (it == handlers_->of(to).cend()) {
            answer(MethodResult::notImplemented());
            return;
        }
        MethodCallHandler handler = it.value();  // a copy: the handler may replace itself
        handler(call, answer);
    }, Qt::QueuedConnection);
}

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name, ChannelSide side)
    : messenger_(messenger), name_(std::move(name)), side_(side) {}

void MethodChannel::setMethodCallHandler(MethodCallHandler handler) {
    if (messenger_) messenger_->setHandler(name_, side_, std::move(handler));
}

void MethodChannel::invokeMethod(const QString& method, const QVariant& arguments, MethodReply reply) const {
    // Here the reply runs inside the call itself, with no event loop between; the coroutine form
    // below has to allow for that.
    if (!messenger_) {
        if (reply) reply(MethodResult::error(QStringLiteral("channel_closed"), QStringLiteral("The engine is gone")));
        return;
    }
    messenger_->send(name_, side_, MethodCall{method, arguments}, std::move(reply));
}

namespace {

// Carries one reply from a callback into a coroutine.
class ReplyWaiter : public QObject {
    Q_OBJECT
public:
    MethodResult result;
    bool done = false;
    // The result and the flag are set before the signal, since the coroutine it resumes reads the
    // result.
    void deliver(MethodResult r) {
        result = std::move(r);
        done = true;
        emit delivered();
    }
signals:
    void delivered();
};

}  // namespace

QCoro::Task<MethodResult> MethodChannel::invokeMethod(const QString& method, const QVariant& arguments) const {
    auto waiter = std::make_shared<ReplyWaiter>();
    invokeMethod(method, arguments, [waiter](MethodResult r) { waiter->deliver(std::move(r)); });
    // With the messenger gone the reply has already arrived, and waiting for a signal emitted in
    // the past would never end.
    if (!waiter->done) co_await qCoro(waiter.get(), &ReplyWaiter::delivered);
    co_return waiter->result;
}

}  // namespace kestrovan

#include "method_channel.moc"
