#pragma once

#include <QString>

namespace kestrovan {

// The calling thread's stack as text, one frame a line, for failure reports. Best effort: the
// frames carry symbol names only where the binary exports them.
QString currentStackTrace();

}  // namespace kestrovan
