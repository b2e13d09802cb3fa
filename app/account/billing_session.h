#pragma once

#include <QString>

#include <cstdint>
#include <optional>

namespace kestrovan {

// A signed-in session with the web server.
struct BillingSession {
    QString accessToken;
    std::optional<QString> refreshToken;
    QString userId;
    std::optional<QString> email;
    std::optional<std::int64_t> expiresAt;  // kept and written back, not interpreted

    bool operator==(const BillingSession&) const = default;
};

}  // namespace kestrovan
