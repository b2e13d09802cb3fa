/*
 * Handles the host's end of the menu channel in both directions. An incoming showNativeDialog call
 * is parsed into a NativeDialogRequest and passed to presentDialog_, whose callback later sends
 * the chosen index as the reply; another method name is answered as not implemented. Menu commands
 * go out without arguments through the same channel.
 */
#include "app/main/host_menu_channel.h"

#include <QVariantMap>

namespace kestrovan {

std::optional<NativeDialogRequest> NativeDialogRequest::fromArguments(const QVariant& arguments) {
    if (arguments.typeId() != QMetaType::QVariantMap) return std::nullopt;
    const QVariantMap map = arguments.toMap();
    const QVariant title = map.value(QStringLiteral("title"));
    const QVariant message = map.value(QStringLiteral("message"));
    NativeDialogRequest request;
    request.title = title.typeId() == QMetaType::QString ? title.toString() : QStringLiteral("Kestrovan");
    request.message = message.typeId() == QMetaType::QString ? message.toString() : QString();
    const QVariant buttons = map.value(QStringLiteral("buttons"));
    if (buttons.typeId() == QMetaType::QVariantList) {
        // One unusable entry drops the whole list instead of being skipped, since skipping would
        // shift the indexes: with ["A", "", "B"], choosing B would answer 1 where the caller's
        // list has it at 2.
        for (const QVariant& button : buttons.toList()) {
            if (button.typeId() != QMetaType::QString || button.toString().trimmed().isEmpty()) {
                request.buttons.clear();
                break;
            }
            request.buttons.append(button.toString());
        }
    }
    return request;
}

HostMenuChannel::HostMenuChannel(BinaryMessenger* messenger, PresentDialog presentDialog)
    : channel_(messenger, QStringLiteral("kestrovan/menu"), ChannelSide::host), presentDialog_(std::move(presentDialog)) {
    channel_.setMethodCallHandler([this](const MethodCall& call, MethodReply reply) {
        if (call.method != QLatin1String("showNativeDialog")) {
            reply(MethodResult::notImplemented());
            return;
        }
        const std::optional<NativeDialogRequest> request = NativeDialogRequest::fromArguments(call.arguments);
        if (!request) {
            reply(MethodResult::error(QStringLiteral("invalid_args"), QStringLiteral("Expected a map with title/message")));
            return;
        }
        // Answered at once as if closed without a choice, so the caller does not wait for a dialog
        // that cannot appear.
        if (!presentDialog_) {
            reply(MethodResult::success(-1));
            return;
        }
        // The callback holds its own copy of reply, because this handler may return before the
        // user answers.
        presentDialog_(*request, [reply](int chosen) { reply(MethodResult::success(chosen)); });
    });
}

// The handler captures this, so it is taken off the channel before the members go.
HostMenuChannel::~HostMenuChannel() { channel_.setMethodCallHandler({}); }

void HostMenuChannel::sendMenuCommand(const QString& method, MethodReply reply) const {
    channel_.invokeMethod(method, QVariant(), reply ? std::move(reply) : MethodReply([](MethodResult) {}));
}

}  // namespace kestrovan
