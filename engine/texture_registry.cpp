/*
 * Keeps the registered textures in a table behind a mutex and tells listeners about new frames and
 * removals. Signals are emitted and frames are read with the lock released, so a slot or a texture
 * can call back into the registry although the mutex is not recursive.
 */
#include "engine/texture_registry.h"

#include <QMetaObject>
#include <QMutexLocker>
#include <QThread>

namespace kestrovan {

TextureRegistry::TextureRegistry(QObject* parent) : QObject(parent) {}

int64_t TextureRegistry::registerTexture(std::shared_ptr<ExternalTexture> texture) {
    // Identifiers start at 1, so -1 cannot clash with a real one.
    if (!texture) return -1;
    QMutexLocker lock(&mutex_);
    const int64_t id = nextId_++;
    textures_.insert(id, std::move(texture));
    return id;
}

void TextureRegistry::unregisterTexture(int64_t textureId) {
    std::shared_ptr<ExternalTexture> removed;
    {
        QMutexLocker lock(&mutex_);
        // An unknown identifier yields null, so a second removal emits nothing.
        removed = textures_.take(textureId);
    }
    // The texture goes with the last reference, outside the lock: its destructor may take a while.
    if (removed) emit textureUnregistered(textureId);
}

bool TextureRegistry::isRegistered(int64_t textureId) const {
    QMutexLocker lock(&mutex_);
    return textures_.contains(textureId);
}

std::shared_ptr<ExternalTexture> TextureRegistry::texture(int64_t textureId) const {
    QMutexLocker lock(&mutex_);
    return textures_.value(textureId);
}

void TextureRegistry::markTextureFrameAvailable(int64_t textureId) {
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, textureId] { markTextureFrameAvailable(textureId); }, Qt::QueuedConnection);
        return;
    }
    if (isRegistered(textureId)) emit frameAvailable(textureId);
}

QImage TextureRegistry::copyPixelBuffer(int64_t textureId) const {
    // This reference keeps the texture alive during the read, even if another thread unregisters
    // it meanwhile.
    const std::shared_ptr<ExternalTexture> found = texture(textureId);
    return found ? found->copyPixelBuffer() : QImage();
}

}  // namespace kestrovan
