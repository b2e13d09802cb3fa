#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <functional>

namespace kestrovan {

// Opens a file or an address with the desktop's handler; answers the opener's exit code (-1 when it
// did not end in time) and throws when it cannot be started.
using SystemOpener = std::function<QCoro::Task<int>(QString target)>;

// "xdg-open" with the target as its one argument, no shell, waited for.
SystemOpener systemOpener();

}  // namespace kestrovan
