#pragma once

#include <QHash>
#include <QImage>
#include <QMutex>
#include <QObject>

#include <cstdint>
#include <memory>

namespace kestrovan {

// A texture the host fills with frames. The registry asks for the newest frame when it draws;
// implementations keep that frame under their own lock, so this may be called from any thread. The
// image should share the frame's pixels (its own reference), not copy them.
class ExternalTexture {
public:
    virtual ~ExternalTexture() = default;
    virtual QImage copyPixelBuffer() = 0;
};

// The engine's texture registry: hands out identifiers for registered textures (counted from 1, never
// reused), and announces new frames to whoever shows them (the preview widgets on the UI side).
// Registering, unregistering and reading frames are safe from any thread; announcements are always
// emitted on the registry's own (main) thread.
class TextureRegistry : public QObject {
    Q_OBJECT
public:
    explicit TextureRegistry(QObject* parent = nullptr);

    int64_t registerTexture(std::shared_ptr<ExternalTexture> texture);
    void unregisterTexture(int64_t textureId);
    bool isRegistered(int64_t textureId) const;
    // The registered texture, or null.
    std::shared_ptr<ExternalTexture> texture(int64_t textureId) const;

    // Announces a new frame of a registered texture; unknown identifiers are ignored. From another
    // thread the announcement is queued to the registry's thread (and dropped if the texture is
    // unregistered meanwhile).
    void markTextureFrameAvailable(int64_t textureId);

    // The newest frame of a texture; a null image for an unknown identifier.
    QImage copyPixelBuffer(int64_t textureId) const;

signals:
    void frameAvailable(qint64 textureId);
    void textureUnregistered(qint64 textureId);

private:
    mutable QMutex mutex_;
    QHash<int64_t, std::shared_ptr<ExternalTexture>> textures_;
    int64_t nextId_ = 1;
};

}  // namespace kestrovan
