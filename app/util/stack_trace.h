#pragma once

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace kestrovan {

// The calling thread's stack as text, one frame a line, for failure reports. Best effort: the
// frames carry symbol names only where the binary exports them.
QString currentStackTrace();

// One frame of such a text, innermost first: the module's file, the demangled function name without
// its parameter list (empty when the binary exports none), the return address and the base address
// of the module it lies in (0 when the address lies in no loaded module).
struct StackFrame {
    QString modulePath;
    QString function;
    quintptr address = 0;
    quintptr imageBase = 0;
};
std::vector<StackFrame> parseStackTrace(const QString& text);

// A module loaded into this process, with its GNU build id (empty when it has none).
struct LoadedImage {
    QString path;
    quintptr base = 0;
    quint64 size = 0;
    QByteArray buildId;
};
// The loaded module whose base address is `base`, if any.
std::optional<LoadedImage> loadedImageAt(quintptr base);
// Every loaded module, the program first; its base is where its first segment is mapped and its
// size spans all its segments.
std::vector<LoadedImage> loadedImages();

// A build id as crash-reporting services read debug ids of ELF images: its first 16 bytes as a UUID
// whose first three fields are little-endian. Empty for an empty build id.
QString elfDebugId(QByteArray buildId);

}  // namespace kestrovan
