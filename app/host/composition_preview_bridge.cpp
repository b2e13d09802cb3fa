/*
 * Opens the host side of a method channel and answers each call on it with notImplemented. The
 * texture registry is just stored for its getter, and destruction takes the handler off the
 * channel.
 */
#include "app/host/composition_preview_bridge.h"

namespace kestrovan {

const QString& CompositionPreviewBridge::channelName() {
    static const QString name = QStringLiteral("kestrovan/composition_preview");
    return name;
}

CompositionPreviewBridge::CompositionPreviewBridge(BinaryMessenger* messenger, TextureRegistry* textures)
    : channel_(messenger, channelName(), ChannelSide::host), textures_(textures) {
    channel_.setMethodCallHandler([](const MethodCall&, MethodReply reply) { reply(MethodResult::notImplemented()); });
}

CompositionPreviewBridge::~CompositionPreviewBridge() { channel_.setMethodCallHandler({}); }

}  // namespace kestrovan
