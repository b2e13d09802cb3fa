#pragma once

// The player of the AI audio panel's previews: open a file and play it, pause, seek, and reports of
// the position, the length, the end of playback and of a playback that could not go on (no audio
// output, say).

#include <QMap>
#include <QObject>
#include <QString>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

struct mpv_handle;

namespace kestrovan {

class MpvFileLoad;

class AiPreviewPlayer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Opens the file and starts playing it at once, replacing whatever was loaded. Fails when the file
    // cannot be opened or played.
    virtual QCoro::Task<void> openAndPlay(QString path) = 0;
    virtual void pause() = 0;
    virtual void seek(int64_t positionMs) = 0;
    virtual void dispose() = 0;

signals:
    void positionChanged(int64_t positionMs);
    void durationChanged(int64_t durationMs);
    void completed(bool ended);
    // Playback of the open file stopped on an error after it had started; the text is for the user.
    void playbackFailed(QString message);
};

using AiPreviewPlayerFactory = std::function<std::unique_ptr<AiPreviewPlayer>()>;

// The libmpv player, made after the start-up's one-time set-up of the library. `options` (for
// example "ao" = "null" in tests) are set before it starts.
class MpvAiPreviewPlayer : public AiPreviewPlayer {
    Q_OBJECT
public:
    explicit MpvAiPreviewPlayer(const QMap<QString, QString>& options = {}, QObject* parent = nullptr);
    ~MpvAiPreviewPlayer() override;

    static AiPreviewPlayerFactory factory(QMap<QString, QString> options = {});

    QCoro::Task<void> openAndPlay(QString path) override;
    void pause() override;
    void seek(int64_t positionMs) override;
    void dispose() override;

private:
    void drainEvents();

    mpv_handle* handle_ = nullptr;
    // While a file opens a failure is thrown by openAndPlay; afterwards it is reported.
    bool opening_ = false;
    std::optional<QString> openFailure_;
    std::unique_ptr<MpvFileLoad> fileLoad_;
};

}  // namespace kestrovan
