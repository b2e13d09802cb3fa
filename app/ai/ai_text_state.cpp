#include "app/ai/ai_text_state.h"

#include "app/account/billing_state.h"

namespace kestrovan {

AiTextState::AiTextState(DesktopAnalytics* analytics, BillingState* account, QObject* parent)
    : QObject(parent), analytics_(analytics), account_(account) {
    if (account) connect(account, &BillingState::changed, this, &AiTextState::changed);
}

QCoro::Task<void> AiTextState::refresh() { co_return; }

}  // namespace kestrovan
