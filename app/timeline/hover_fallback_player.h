#pragma once

// The muted media player that shows flat hover frames when the host's native flat preview is not
// available, and the libmpv one behind it (software rendering into a 384 × 216 image).

#include "app/player/mpv_file_load.h"

#include <qcoro/qcorotask.h>
#include <QImage>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

struct mpv_handle;
struct mpv_render_context;

namespace kestrovan {

// Where the fallback player's picture appears; a hover frame refers to it.
class HoverVideoSurface : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    QImage image() const;
    void setImage(QImage image);
signals:
    void frameChanged();

private:
    QImage image_;
};

class HoverFallbackPlayer {
public:
    virtual ~HoverFallbackPlayer() = default;
    virtual std::shared_ptr<HoverVideoSurface> surface() const = 0;
    virtual QCoro::Task<void> open(QString path) = 0;  // without playing
    virtual QCoro::Task<void> setVolume(double volume0To100) = 0;
    virtual QCoro::Task<void> seek(int64_t positionMs) = 0;
    virtual QCoro::Task<void> dispose() = 0;
};

using HoverFallbackPlayerFactory = std::function<std::unique_ptr<HoverFallbackPlayer>()>;

class MpvHoverFallbackPlayer : public QObject, public HoverFallbackPlayer {
    Q_OBJECT
public:
    static constexpr int surfaceWidth = 384;
    static constexpr int surfaceHeight = 216;

    MpvHoverFallbackPlayer();
    ~MpvHoverFallbackPlayer() override;
    static HoverFallbackPlayerFactory factory();

    std::shared_ptr<HoverVideoSurface> surface() const override { return surface_; }
    QCoro::Task<void> open(QString path) override;
    QCoro::Task<void> setVolume(double volume0To100) override;
    QCoro::Task<void> seek(int64_t positionMs) override;
    QCoro::Task<void> dispose() override;

    QString property(const char* name) const;
    int framesRendered() const { return framesRendered_; }

private:
    void drainEvents();
    void renderFrame();
    void disposeNow();

    mpv_handle* handle_ = nullptr;
    mpv_render_context* render_ = nullptr;
    std::shared_ptr<HoverVideoSurface> surface_ = std::make_shared<HoverVideoSurface>();
    MpvFileLoad fileLoad_;
    int framesRendered_ = 0;
};

}  // namespace kestrovan
