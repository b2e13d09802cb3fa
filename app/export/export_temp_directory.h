#pragma once

#include <QString>

namespace kestrovan {

// A folder only this user can use for the export's short-lived files: <XDG_RUNTIME_DIR>/kestrovan
// when the runtime folder is ours, else <support>/tmp. Created 0700 and checked to be owned by us
// and not a link; throws ExportFileSystemError when no such folder can be made.
QString exportTemporaryDirectory();

}  // namespace kestrovan
