#pragma once

#include "server/data_folder.h"
#include "server/http_exchange.h"

#include <QByteArray>
#include <QString>

namespace kestrovan::standin {

QByteArray randomBytes(int count);
QString randomHex(int byteCount);
QString base64Url(const QByteArray& bytes);
QString sha256Hex(const QByteArray& bytes);
// A keyed digest (libsodium crypto_auth) of `message`, in hex.
QString macHex(const QByteArray& key, const QByteArray& message);
bool constantTimeEqual(const QByteArray& a, const QByteArray& b);

qint64 nowSeconds();
// UTC ISO 8601 with milliseconds and "Z".
std::string isoUtcNow();
std::string isoUtc(qint64 epochSeconds);

// No request of the editor's nests deeper; a deeper body is refused before it is parsed, as copying or
// writing out such a tree recurses once per level.
inline constexpr int kMaxRequestJsonDepth = 64;
// Whether brackets outside strings nest deeper than `limit` anywhere in `text`.
bool jsonNestedDeeperThan(const QByteArray& text, int limit);

// The JSON object of a request body, or 400: not UTF-8, not JSON, nested deeper than 64, not an object.
Json parseJsonObject(const QByteArray& body);

// Field readers; a missing or ill-typed field is a 400 naming it (its value is never echoed).
QString requireString(const Json& object, const char* key);
bool requireBool(const Json& object, const char* key);
qint64 requireInteger(const Json& object, const char* key);
const Json& requireArray(const Json& object, const char* key);
const Json& requireObject(const Json& object, const char* key);
std::optional<QString> optionalString(const Json& object, const char* key);

// The text of an HTML page, escaped.
QString htmlEscape(const QString& text);
// A short HTML page with the stand-in's headers (content security policy, nosniff).
void sendPage(const ExchangePtr& exchange, int status, const QString& title, const QString& bodyHtml);

}  // namespace kestrovan::standin
