#pragma once

#include <QString>

namespace kestrovan {

// The folder below which everything the editor keeps lives: $XDG_DATA_HOME/Kestrovan when that
// variable holds an absolute path, else ~/.local/share/Kestrovan. It is not created here.
QString appSupportDirectoryPath();

// The support directory joined with `name` by exactly one "/". The folder is not created.
QString appSupportSubdirectory(const QString& name);

}  // namespace kestrovan
