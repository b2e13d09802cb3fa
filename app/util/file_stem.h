#pragma once

#include <QString>

namespace kestrovan {

// The file name without folder and extension; both "/" and "\" separate folders, and a name whose
// only dot is its first character (".hidden") keeps it.
QString fileStem(const QString& path);

// The project id with every character other than A–Z, a–z, 0–9, "_" and "-" replaced by "_", so it
// can name files beside the project.
QString safeProjectFileStem(const QString& projectId);

}  // namespace kestrovan
