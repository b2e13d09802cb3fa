#pragma once

#include <QString>

namespace kestrovan {

// Folders of the install (or of the build tree, which mirrors it), found from the running
// executable's location and never from the working folder: <prefix>/bin/<exe> gives
// <prefix>/share/kestrovan and <prefix>/libexec/kestrovan.
QString installPrefixPath();
QString installShareDirPath();
QString installLibexecDirPath();

// A file below share/kestrovan/<folder>/<file>.
QString appResourcePath(const QString& folder, const QString& file);

// Tests point the install prefix elsewhere; an empty text restores the executable's own.
void setInstallPrefixOverrideForTesting(const QString& prefix);

}  // namespace kestrovan
