#pragma once

#include "app/account/billing_session.h"
#include "app/account/credential_store.h"

#include <optional>

namespace kestrovan::testkit {

// A credential store in memory, with a count of its writes.
class MemoryCredentialStore final : public CredentialStore {
public:
    std::optional<QByteArray> read() override { return text; }
    void write(const QByteArray& value) override {
        text = value;
        ++writes;
    }
    void remove() override { text.reset(); }

    std::optional<QByteArray> text;
    int writes = 0;
};

// A session holding just these tokens.
inline BillingSession sessionWithToken(const QString& accessToken, std::optional<QString> refreshToken = std::nullopt) {
    return BillingSession{.accessToken = accessToken, .refreshToken = std::move(refreshToken), .userId = QStringLiteral("user-1")};
}

// Stores the session as the account state keeps it.
inline void storeSession(CredentialStore& store, const BillingSession& session) {
    store.write(QByteArray::fromStdString(session.toJson().dump()));
}

}  // namespace kestrovan::testkit
