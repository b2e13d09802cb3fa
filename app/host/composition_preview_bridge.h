#pragma once

// The host end of "kestrovan/composition_preview". Until the host composes timelines itself it starts
// with no session, sends nothing, and answers every method as not implemented.

#include "engine/method_channel.h"

#include <cstdint>

namespace kestrovan {

class TextureRegistry;

class CompositionPreviewBridge {
public:
    static const QString& channelName();  // "kestrovan/composition_preview"

    CompositionPreviewBridge(BinaryMessenger* messenger, TextureRegistry* textures);
    ~CompositionPreviewBridge();
    CompositionPreviewBridge(const CompositionPreviewBridge&) = delete;
    CompositionPreviewBridge& operator=(const CompositionPreviewBridge&) = delete;

    TextureRegistry* textureRegistry() const { return textures_; }
    int64_t nextSessionId() const { return nextSessionId_; }

private:
    MethodChannel channel_;
    TextureRegistry* textures_;
    int64_t nextSessionId_ = 1;
};

}  // namespace kestrovan
