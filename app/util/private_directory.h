#pragma once

#include <QString>

namespace kestrovan {

// Makes `path` (and its parents) when missing and answers whether it is a real folder, not a link,
// owned by this user and closed to everyone else (mode 0700; wider modes are narrowed).
bool ensurePrivateDirectory(const QString& path);

// Whether `path` already is such a folder.
bool isPrivateDirectory(const QString& path);

}  // namespace kestrovan
