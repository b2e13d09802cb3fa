/*
 * Turns failures into text for the user by stripping a prefix from plain messages and replacing
 * JSON library errors with a fixed sentence.
 */
#include "app/util/ai_error_text.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace kestrovan {

QString aiErrorText(const QString& text) {
    static const QString prefix = QStringLiteral("Exception: ");
    QString shown = text;
    const int at = shown.indexOf(prefix);
    if (at >= 0) shown.remove(at, prefix.size());
    return shown;
}

// The failure must not be null, as it is rethrown to learn its type. The JSON handler has to stand
// before the std::exception one, its base class, which would otherwise take those errors.
QString aiErrorText(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const nlohmann::json::exception&) {
        // The JSON library's words ("[json.exception.type_error.302] …") are no message for the user.
        return QStringLiteral("The server sent an answer that could not be read. Try again later.");
    } catch (const std::exception& error) {
        return aiErrorText(QString::fromUtf8(error.what()));
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

}  // namespace kestrovan
