#pragma once

#include <QByteArray>
#include <QString>

#include <nlohmann/json.hpp>

namespace kestrovan {

// The account service's answer body with its HTTP status: a 2xx answer's JSON object ({} for an empty
// body). Anything else throws std::runtime_error with the text the Account panel shows: the server's
// "error" (cut to a few hundred characters, the whole of it logged) or "Request failed (<status>)".
// A body that is not JSON, or not an object, gets its own message; the parser's words go to the log.
nlohmann::ordered_json accountAnswerFromBody(const QByteArray& body, int status, const QString& address);

}  // namespace kestrovan
