#pragma once

#include <QString>

namespace kestrovan {

// The file name without folder and extension; both "/" and "\" separate folders, and a name whose
// only dot is its first character (".hidden") keeps it.
QString fileStem(const QString& path);

}  // namespace kestrovan
