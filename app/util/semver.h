#pragma once

#include <QString>

#include <optional>

namespace kestrovan {

// "MAJOR.MINOR.PATCH" of a version text: trimmed, three decimal integers with an optional pre-release
// or build suffix (dropped), leading zeros removed. None for anything else.
std::optional<QString> normalizeSemver(const QString& text);

}  // namespace kestrovan
