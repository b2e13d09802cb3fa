#include "app/account/account_answer.h"

#include "app/util/bounded_json.h"

#include <QDebug>

#include <stdexcept>
#include <string>

namespace kestrovan {

namespace {

using AnswerJson = nlohmann::ordered_json;

// A server's failure text is shown in the Account panel as it stands only up to this length; the
// whole of it goes to the log.
constexpr qsizetype kMaxShownServerTextChars = 300;
constexpr qsizetype kMaxLoggedServerTextChars = 16 * 1024;

std::string shownServerText(const std::string& raw, const QString& address) {
    const QString text = QString::fromUtf8(raw.data(), qsizetype(raw.size()));
    if (text.size() <= kMaxShownServerTextChars) return raw;
    qWarning().noquote() << "the account service at" << address << "failed with:" << text.left(kMaxLoggedServerTextChars);
    return (text.left(kMaxShownServerTextChars) + QChar(0x2026)).toStdString();
}

}  // namespace

AnswerJson accountAnswerFromBody(const QByteArray& body, int status, const QString& address) {
    AnswerJson answer = AnswerJson::object();
    if (!body.isEmpty()) {
        // Bounded: a hostile answer nested thousands deep would otherwise overflow the stack when its
        // error value is written out. The parser's own words are for the log, not the user.
        try {
            answer = parseBoundedJson(std::string_view(body.constData(), std::size_t(body.size())));
        } catch (const std::exception& error) {
            qWarning().noquote() << QStringLiteral("the account service's answer from %1 (status %2) is not JSON:")
                                        .arg(address)
                                        .arg(status)
                                 << error.what();
            throw std::runtime_error("The account service sent an answer that could not be read (status " +
                                     std::to_string(status) + ").");
        }
        if (!answer.is_object()) throw std::runtime_error("The account service's answer is not a JSON object.");
    }
    if (status >= 200 && status <= 299) return answer;
    const auto found = answer.find("error");
    if (found != answer.end() && !found->is_null())
        throw std::runtime_error(shownServerText(
            found->is_string() ? found->get<std::string>() : found->dump(-1, ' ', false, AnswerJson::error_handler_t::replace),
            address));
    throw std::runtime_error("Request failed (" + std::to_string(status) + ")");
}

}  // namespace kestrovan
