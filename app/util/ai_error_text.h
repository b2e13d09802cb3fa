#pragma once

#include <QString>

#include <exception>

namespace kestrovan {

// A failure's text as the user sees it: the text with its first "Exception: " removed, wherever it
// stands.
QString aiErrorText(const QString& text);
// The same for a caught failure; "Unknown error" for one that carries no text.
QString aiErrorText(const std::exception_ptr& failure);

}  // namespace kestrovan
