#include "app/ai/ai_audio_state.h"

#include "app/account/billing_state.h"

#include <QFileInfo>

#include <stdexcept>

namespace kestrovan {

AiAudioState::AiAudioState(BillingState* account, QObject* parent) : QObject(parent), account_(account) {
    if (account) connect(account, &BillingState::changed, this, &AiAudioState::changed);
}

QCoro::Task<QString> AiAudioState::localFileFor(AiMedia media) {
    if (const auto it = localFiles_.find(media.id); it != localFiles_.end() && QFileInfo::exists(it->second))
        co_return it->second;
    if (!fetchTrack) throw std::runtime_error("AI music is not available right now.");
    const QString id = media.id;
    QCoro::Task<QString> fetching = fetchTrack(std::move(media));
    const QString path = co_await std::move(fetching);
    if (path.isEmpty() || !QFileInfo::exists(path)) throw std::runtime_error("The track could not be downloaded.");
    localFiles_[id] = path;
    co_return path;
}

}  // namespace kestrovan
