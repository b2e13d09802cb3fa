#pragma once

#include "engine/method_channel.h"
#include "engine/texture_registry.h"

#include <QObject>

namespace kestrovan {

// The UI engine as the host embeds it: one messenger for the method channels and one texture
// registry, shared by the host program and the UI library in one process.
class Engine : public QObject {
    Q_OBJECT
public:
    explicit Engine(QObject* parent = nullptr) : QObject(parent), messenger_(this), textures_(this) {}

    BinaryMessenger* messenger() { return &messenger_; }
    TextureRegistry* textureRegistry() { return &textures_; }

private:
    BinaryMessenger messenger_;
    TextureRegistry textures_;
};

}  // namespace kestrovan
