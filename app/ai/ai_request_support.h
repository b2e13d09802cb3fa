#pragma once

#include <QFuture>
#include <QString>

#include <nlohmann/json.hpp>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>
#include <stdexcept>

class QNetworkReply;
class QObject;

namespace kestrovan {

// Settles when the reply has finished; its waiter resumes from the event loop, never inside the
// reply's own signal, so the reply and its client may go right after. `context` ends the wait's
// connections.
QFuture<void> aiReplyFinished(QNetworkReply* reply, QObject* context);

// "/api/ai/media/<id>" with the id percent-encoded as one path segment, so "?", "#" or "/" in it
// cannot change the address the token goes to. "." and ".." (which a URL resolver would fold into
// another path) are refused with std::invalid_argument carrying `invalidIdMessage`.
QString aiMediaItemPath(const QString& id, const char* invalidIdMessage);

// Awaits the account's session renewal after an unauthorised answer; nothing without one. When the
// token has changed since the request was sent, another request's renewal has already replaced it, and
// the repeat goes out with the new token without a second renewal.
QCoro::Task<void> renewAiSession(const std::function<QCoro::Task<void>()>& renewSession,
                                 const std::optional<QString>& sentToken, const std::optional<QString>& tokenNow);

// An answer of the server that cannot be read: not UTF-8, not JSON, nested too deep, too long a
// line, or a member of a type it can never have. Each client turns it into its own words.
class AiAnswerUnreadable : public std::runtime_error {
public:
    AiAnswerUnreadable() : std::runtime_error("The server's answer could not be read.") {}
};

// Strict UTF-8: malformed bytes fail with AiAnswerUnreadable.
void requireAiUtf8(const char* begin, const char* end);

// The JSON of an answer, read with the nesting limit of every answer of the server (a document
// nested tens of thousands deep would otherwise overflow the stack when copied or written out).
// Fails with AiAnswerUnreadable.
nlohmann::ordered_json readAiAnswerJson(const char* begin, const char* end);

// A member's text: none when it is missing, null or not a JSON string, so that no server value of
// another type is ever written out into a message.
std::optional<QString> aiAnswerText(const nlohmann::ordered_json& object, const char* key);

// Runs `read` over an answer; a member of the wrong type (the JSON library's error or one of our
// readers' format errors) fails with AiAnswerUnreadable.
template <typename Read>
auto readAiAnswerMembers(Read&& read) -> decltype(read());

bool isAiAnswerFormatFailure(const std::exception_ptr& failure);

template <typename Read>
auto readAiAnswerMembers(Read&& read) -> decltype(read()) {
    try {
        return read();
    } catch (...) {
        if (isAiAnswerFormatFailure(std::current_exception())) throw AiAnswerUnreadable();
        throw;
    }
}

}  // namespace kestrovan
