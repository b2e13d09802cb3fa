#pragma once

#include "app/ai/ai_audio_drag_payload.h"
#include "app/ai/ai_audio_models.h"
#include "app/ai/ai_audio_service.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace kestrovan {

class BillingState;

// The AI music of the whole application: the signed-in user's library of generated tracks, whether
// a generation runs, the last error, and a disk cache of downloaded tracks. It follows the account:
// a sign-in loads the library, a sign-out clears it.
class AiAudioState : public QObject {
    Q_OBJECT
public:
    explicit AiAudioState(BillingState* account, QObject* parent = nullptr, AiAudioServiceLimits limits = {});
    ~AiAudioState() override;

    BillingState* account() const;
    AiAudioService& service() { return *service_; }

    const std::vector<AiMedia>& library() const { return library_; }
    // The library's entry of the track as it stands now (renamed, shared), else the track as given.
    AiMedia latest(const AiMedia& track) const;
    bool generating() const { return generating_; }
    const std::optional<QString>& error() const { return error_; }
    bool contentRejected() const { return contentRejected_; }
    bool isSignedIn() const;

    // Loads the library; never fails (a failure is left in error()).
    QCoro::Task<void> refresh();
    QCoro::Task<void> streamBrief(std::vector<AiBriefMessage> messages, std::function<bool(const QString&)> onPiece,
                                  QPointer<QObject> lifetime = {});
    QCoro::Task<AiBriefResult> finalizeBrief(std::vector<AiBriefMessage> messages);
    // The new track, or none when it failed, another generation runs, or the account changed meanwhile.
    QCoro::Task<std::optional<AiMedia>> generate(nlohmann::ordered_json brief, bool hasVocals, QString model, QString prompt,
                                                 QString title);
    // The local file of a track, downloaded into the cache when it is not there yet.
    QCoro::Task<QString> localFileFor(AiMedia media);
    QCoro::Task<void> setShared(QString id, bool isPublic);
    QCoro::Task<void> rename(QString id, QString title);
    QCoro::Task<void> deleteMedia(QString id);
    std::optional<QString> shareUrlFor(const AiMedia& media) const;

    // "<support>/ai_library/audio".
    static QString audioLibraryDirectory();

    void dispose();
    bool isDisposed() const { return disposed_; }

signals:
    void changed();

private:
    void onAccountChanged();
    void replaceTrack(const AiMedia& answer);
    void notify();

    QPointer<BillingState> account_;
    std::unique_ptr<AiAudioService> service_;
    bool signedIn_ = false;
    // Moves whenever the signed-in state flips: answers that arrive after it moved belong to another
    // account and are dropped.
    std::uint64_t signInGeneration_ = 0;
    std::vector<AiMedia> library_;
    bool generating_ = false;
    std::optional<QString> error_;
    bool contentRejected_ = false;
    bool disposed_ = false;
};

}  // namespace kestrovan
