#pragma once

// One media player of the timeline's audio preview, and the libmpv player behind it.

#include "app/player/mpv_file_load.h"

#include <qcoro/qcorotask.h>
#include <QMap>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

struct mpv_handle;

namespace kestrovan {

class TimelineAudioPlayer {
public:
    virtual ~TimelineAudioPlayer() = default;
    // Opens the file at a position without playing; fails when the file cannot be played.
    virtual QCoro::Task<void> open(QString path, int64_t startMs) = 0;
    // Drops the video track (audio only).
    virtual QCoro::Task<void> selectNoVideo() = 0;
    virtual QCoro::Task<void> setVolume(double volume0To100) = 0;
    virtual QCoro::Task<void> seek(int64_t positionMs) = 0;
    virtual int64_t positionMs() = 0;
    virtual QCoro::Task<void> play() = 0;
    virtual QCoro::Task<void> pause() = 0;
    virtual void dispose() = 0;
};

using TimelineAudioPlayerFactory = std::function<std::unique_ptr<TimelineAudioPlayer>()>;

// A libmpv instance of its own, made after the start-up's one-time set-up of the library. Options
// (for example "ao" = "null" in tests) are set before it starts. Every failing call throws
// std::runtime_error with libmpv's text.
class MpvTimelineAudioPlayer : public QObject, public TimelineAudioPlayer {
    Q_OBJECT
public:
    explicit MpvTimelineAudioPlayer(const QMap<QString, QString>& options = {});
    ~MpvTimelineAudioPlayer() override;

    static TimelineAudioPlayerFactory factory(QMap<QString, QString> options = {});

    QCoro::Task<void> open(QString path, int64_t startMs) override;
    QCoro::Task<void> selectNoVideo() override;
    QCoro::Task<void> setVolume(double volume0To100) override;
    QCoro::Task<void> seek(int64_t positionMs) override;
    int64_t positionMs() override;
    QCoro::Task<void> play() override;
    QCoro::Task<void> pause() override;
    void dispose() override;

    double volume();
    bool isPaused();

private:
    void drainEvents();
    void setProperty(const char* name, const QString& value);

    mpv_handle* handle_ = nullptr;
    MpvFileLoad fileLoad_;
};

}  // namespace kestrovan
