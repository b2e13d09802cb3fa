#include "app/ai/ai_audio_state.h"

#include "app/account/billing_state.h"

namespace kestrovan {

AiAudioState::AiAudioState(BillingState* account, QObject* parent) : QObject(parent), account_(account) {
    if (account) connect(account, &BillingState::changed, this, &AiAudioState::changed);
}

}  // namespace kestrovan
