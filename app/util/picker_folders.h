#pragma once

// Where the file and folder pickers open. Each kind of file ("video", "audio", "gps", "export" …)
// remembers the folder it was last picked from, in "<support>/preferences/picker_folders.json";
// a kind picked for the first time opens in the user's Videos folder, else the home folder.

#include <QString>

#include <optional>

namespace kestrovan {

// The folder a picker of `kind` opens in now.
QString pickerStartFolder(const QString& kind);
// The rule itself: `remembered` while it is an existing folder the user may list and enter, else
// `videos` while it is one, else `home`.
QString pickerStartFolder(const std::optional<QString>& remembered, const QString& videos, const QString& home);
// Keeps the folder of `picked` (a file's folder, or a picked folder itself) for `kind`. A failed
// write is only logged: the pick itself goes on. A stored file that cannot be read (too large, no
// plain file) is left as it is rather than replaced by one holding this kind alone.
void rememberPickerFolder(const QString& kind, const QString& picked);

}  // namespace kestrovan
