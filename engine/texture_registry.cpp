#include "engine/texture_registry.h"

namespace kestrovan {

TextureRegistry::TextureRegistry(QObject* parent) : QObject(parent) {}

int64_t TextureRegistry::registerTexture(std::shared_ptr<ExternalTexture> texture) {
    if (!texture) return -1;
    const int64_t id = nextId_++;
    textures_.insert(id, std::move(texture));
    return id;
}

void TextureRegistry::unregisterTexture(int64_t textureId) {
    if (textures_.remove(textureId) > 0) emit textureUnregistered(textureId);
}

bool TextureRegistry::isRegistered(int64_t textureId) const { return textures_.contains(textureId); }

void TextureRegistry::markTextureFrameAvailable(int64_t textureId) {
    if (textures_.contains(textureId)) emit frameAvailable(textureId);
}

QImage TextureRegistry::copyPixelBuffer(int64_t textureId) const {
    const auto it = textures_.constFind(textureId);
    return it == textures_.cend() ? QImage() : it.value()->copyPixelBuffer();
}

}  // namespace kestrovan
