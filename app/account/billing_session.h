#pragma once

#include <QString>

#include <nlohmann/json.hpp>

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

    // Missing or null keys read as empty (tokens, id) or none; a number is truncated to whole seconds.
    // A present key of another JSON type throws JsonTypeError, as does a value that is not an object.
    static BillingSession fromJson(const nlohmann::ordered_json& json);
    // All five keys in this order, absent values as null.
    nlohmann::ordered_json toJson() const;

    bool operator==(const BillingSession&) const = default;
};

// A stored session text as a session: none for blank text, text that is not a JSON object, a
// malformed session or an empty access token. Never throws.
std::optional<BillingSession> parseStoredBillingSession(const QByteArray& text);

}  // namespace kestrovan
