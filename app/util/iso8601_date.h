#pragma once

#include <QString>

#include <optional>

namespace kestrovan {

// Epoch milliseconds (floored) of an ISO 8601 date or date-time text, or none when it does not parse.
// Accepts a year of 4 to 6 digits with an optional sign, month and day with optional dashes; then
// optionally "T" or a space with hours, optional minutes, optional seconds (colons optional) with a
// fraction of any length after "." or ","; then optionally, after an optional space, "Z"/"z" or
// +hh, +hhmm, +hh:mm. A text without a zone is local time. Qt's own parser rejects the compact and
// six-digit forms, hence this one.
std::optional<double> parseIso8601EpochMs(const QString& text);

}  // namespace kestrovan
