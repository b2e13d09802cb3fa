#pragma once

// The workspace's main media player behind a thin interface, so that tests can record exact call
// sequences, and the libmpv player that renders into an image for the stage's video view.

#include "app/player/mpv_file_load.h"

#include <QImage>
#include <QPromise>
#include <QMap>
#include <QObject>
#include <QSize>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

struct mpv_handle;
struct mpv_render_context;
struct mpv_event_property;

namespace kestrovan {

// One playlist item: a file opened at a start position; the workspace ends clips itself.
struct PreviewMediaItem {
    QString path;
    int64_t startMs = 0;
    bool operator==(const PreviewMediaItem&) const = default;
};

// The decoded picture's parameters as the player reports them.
struct PreviewVideoParams {
    int rotate = 0;                          // degrees as reported
    int width = 0, height = 0;               // coded size
    int displayWidth = 0, displayHeight = 0; // 0 when not reported
    bool operator==(const PreviewVideoParams&) const = default;
};

// The six streams are signals; every call may throw std::runtime_error with the player's reason.
class PreviewPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~PreviewPlayer() override = default;

    virtual QCoro::Task<void> open(std::vector<PreviewMediaItem> playlist, int index, bool play) = 0;
    virtual QCoro::Task<void> play() = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual QCoro::Task<void> stop() = 0;
    virtual QCoro::Task<void> seek(int64_t positionMs) = 0;
    virtual QCoro::Task<void> jump(int index) = 0;
    virtual QCoro::Task<void> setVolume(double volume0To100) = 0;
    virtual void setProperty(const QString& name, const QString& value) = 0;
    virtual void command(const QStringList& arguments) = 0;
    virtual int64_t positionMs() const = 0;
    virtual double volume() const = 0;
    virtual void dispose() = 0;

    // The newest picture, rendered at the size the video view last asked for (null without one).
    virtual QImage frame() const { return {}; }
    virtual void setRenderSize(QSize) {}

signals:
    void positionChanged(qint64 positionMs);
    void durationChanged(qint64 durationMs);
    void playingChanged(bool playing);
    void volumeChanged(double volume);
    void videoParamsChanged(const kestrovan::PreviewVideoParams& params);
    void playlistIndexChanged(int index);
    void frameReady();
};

}  // namespace kestrovan

Q_DECLARE_METATYPE(kestrovan::PreviewVideoParams)

namespace kestrovan {

using PreviewPlayerFactory = std::function<std::unique_ptr<PreviewPlayer>()>;

// A libmpv instance with the software render API ("vo" "libmpv"); frames are rendered on the UI thread
// into an image. `options` (for example "ao" "null" in tests) are set before it starts.
class MpvPreviewPlayer final : public PreviewPlayer {
    Q_OBJECT
public:
    explicit MpvPreviewPlayer(const QMap<QString, QString>& options = {});
    ~MpvPreviewPlayer() override;
    static PreviewPlayerFactory factory(QMap<QString, QString> options = {});

    QCoro::Task<void> open(std::vector<PreviewMediaItem> playlist, int index, bool play) override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    QCoro::Task<void> stop() override;
    QCoro::Task<void> seek(int64_t positionMs) override;
    QCoro::Task<void> jump(int index) override;
    QCoro::Task<void> setVolume(double volume0To100) override;
    void setProperty(const QString& name, const QString& value) override;
    void command(const QStringList& arguments) override;
    int64_t positionMs() const override;
    double volume() const override;
    void dispose() override;

    QImage frame() const override { return frame_; }
    void setRenderSize(QSize size) override;
    QString property(const char* name) const;
    int framesRendered() const { return framesRendered_; }

private:
    void drainEvents();
    void renderFrame();
    void renderNow();
    void handlePropertyChange(uint64_t id, const ::mpv_event_property& property);
    void requireHandle() const;

    mpv_handle* handle_ = nullptr;
    mpv_render_context* render_ = nullptr;
    MpvFileLoad fileLoad_;
    QImage frame_;
    QSize renderSize_{640, 360};
    int framesRendered_ = 0;
    int opening_ = 0;
    int lastPlaylistIndex_ = -1;
    bool paused_ = true;
    bool fileLoading_ = false;
    std::vector<std::shared_ptr<QPromise<void>>> loadWaiters_;
};

}  // namespace kestrovan
