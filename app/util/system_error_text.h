#pragma once

#include <QString>

#include <optional>

namespace kestrovan {

// What the user reads when the system refused a file operation: a full disk, a folder Kestrovan may not
// write, a file that went away. One sentence (or two), never an errno number or the system's own text.
// `path` is the file or folder the operation was about; it names the folder or file in the sentence
// where the cause is about it, and may be empty.
//   ENOSPC, EDQUOT       "The disk is full."
//   EFBIG                "The file is larger than the disk allows."
//   EACCES, EPERM, EROFS "Kestrovan can't write to <folder>."
//   ENOENT, ENOTDIR      "<file> is no longer there."
//   EIO                  "The disk could not be read or written."
QString systemErrorText(int osError, const QString& path = {});
QString systemErrorText(std::optional<int> osError, const QString& path = {});

// Whether the error means the disk has no room left (ENOSPC, EDQUOT, EFBIG).
bool isDiskFullError(int osError);

}  // namespace kestrovan
