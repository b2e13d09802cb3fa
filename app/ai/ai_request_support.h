#pragma once

#include <QFuture>
#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>
#include <optional>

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

// Strict UTF-8: malformed bytes fail with the decoder's error.
void requireAiUtf8(const char* begin, const char* end);

}  // namespace kestrovan
