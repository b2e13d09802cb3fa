/*
 * Converts between the account service's JSON and BillingSession, and reads the same form back
 * from storage. fromJson goes through two helpers that treat a missing or null key as no value and
 * throw JsonTypeError for a wrong type. parseStoredBillingSession wraps fromJson for text from the
 * store and turns that exception into no session, so a damaged file means signed out instead of an
 * error.
 */
#include "app/account/billing_session.h"

#include "app/util/bounded_json.h"
#include "app/util/json_type_error.h"

#include <QByteArray>

#include <cmath>
#include <limits>

namespace kestrovan {

using Json = nlohmann::ordered_json;

namespace {

std::optional<QString> optionalText(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_string()) throw JsonTypeError(std::string("The session's ") + key + " is not a text");
    return QString::fromStdString(found->get<std::string>());
}

std::optional<std::int64_t> wholeNumber(const Json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) return std::nullopt;
    if (!found->is_number()) throw JsonTypeError(std::string("The session's ") + key + " is not a number");
    if (found->is_number_integer()) return found->get<std::int64_t>();
    const double value = std::trunc(found->get<double>());
    // double(max) rounds up to 2^63, one past the largest int64, so the upper test needs >=, while
    // the minimum is exactly -2^63 and stays allowed. The test comes before the cast because
    // casting an out-of-range double is undefined. For example, 1700000000.9 is cut to 1700000000
    // and passes, and 1e19 throws.
    if (!std::isfinite(value) || value < double(std::numeric_limits<std::int64_t>::min()) ||
        value >= double(std::numeric_limits<std::int64_t>::max()))
        throw JsonTypeError(std::string("The session's ") + key + " is out of range");
    return static_cast<std::int64_t>(value);
}

Json textOrNull(const std::optional<QString>& text) { return text ? Json(text->toStdString()) : Json(nullptr); }

}  // namespace

BillingSession BillingSession::fromJson(const Json& json) {
    if (!json.is_object()) throw JsonTypeError("The session is not an object");
    BillingSession session;
    session.accessToken = optionalText(json, "accessToken").value_or(QString());
    session.refreshToken = optionalText(json, "refreshToken");
    session.userId = optionalText(json, "userId").value_or(QString());
    session.email = optionalText(json, "email");
    session.expiresAt = wholeNumber(json, "expiresAt");
    return session;
}

Json BillingSession::toJson() const {
    Json json = Json::object();
    json["accessToken"] = accessToken.toStdString();
    json["refreshToken"] = textOrNull(refreshToken);
    json["userId"] = userId.toStdString();
    json["email"] = textOrNull(email);
    json["expiresAt"] = expiresAt ? Json(*expiresAt) : Json(nullptr);
    return json;
}

std::optional<BillingSession> parseStoredBillingSession(const QByteArray& text) {
    if (text.trimmed().isEmpty()) return std::nullopt;
    const Json json = parseBoundedJsonOrDiscarded(std::string_view(text.constData(), std::size_t(text.size())));
    if (!json.is_object()) return std::nullopt;
    try {
        BillingSession session = BillingSession::fromJson(json);
        // fromJson accepts a missing token as an empty string, so the check for a usable session
        // has to be made here.
        if (session.accessToken.isEmpty()) return std::nullopt;
        return session;
    } catch (const JsonTypeError&) {
        return std::nullopt;
    }
}

}  // namespace kestrovan
