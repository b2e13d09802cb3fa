#include "app/util/stack_trace.h"

#include <QStringList>

#include <cstdlib>
#include <execinfo.h>

namespace kestrovan {

QString currentStackTrace() {
    void* frames[64];
    const int count = ::backtrace(frames, 64);
    char** symbols = ::backtrace_symbols(frames, count);
    if (!symbols) return {};
    QStringList lines;
    // Frame 0 is this function itself.
    for (int i = 1; i < count; ++i) lines.append(QString::fromLocal8Bit(symbols[i]));
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

}  // namespace kestrovan
