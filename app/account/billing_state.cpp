#include "app/account/billing_state.h"

#ifndef KESTROVAN_DEFAULT_SERVER_BASE_URL
#define KESTROVAN_DEFAULT_SERVER_BASE_URL "https://kestrovan.invalid"
#endif

namespace kestrovan {

QString defaultServerBaseUrl() { return QStringLiteral(KESTROVAN_DEFAULT_SERVER_BASE_URL); }

BillingState::BillingState(DesktopAnalytics* analytics, QObject* parent)
    : QObject(parent), analytics_(analytics), serverBaseUrl_(defaultServerBaseUrl()) {}

BillingState::~BillingState() = default;

QCoro::Task<void> BillingState::refreshSession() {
    ++refreshCount_;
    co_return;
}

void BillingState::signIn(const QString& accessToken) {
    accessToken_ = accessToken;
    emit changed();
}

void BillingState::signOut() {
    accessToken_.reset();
    emit changed();
}

void BillingState::dispose() { disposed_ = true; }

}  // namespace kestrovan
