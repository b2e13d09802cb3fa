#pragma once

// Small path helpers for camera files and their companions. Both "/" and "\" separate folders, since
// paths may come from project files written on other systems.

#include <QString>

#include <optional>

namespace kestrovan {

// The part after the last "/" or "\"; the whole path when it has neither.
QString fileNameOfPath(const QString& path);
// The path up to and including its last separator, then `name`; `name` alone without a separator.
QString replacePathFileName(const QString& path, const QString& name);
// For an existing VID_<date>_<time>_00_<n>.insv, the existing partner file VID_<date>_<time>_10_<n>.insv
// of the other lens in the same folder.
std::optional<QString> pairedInsta360LensPath(const QString& path);

}  // namespace kestrovan
