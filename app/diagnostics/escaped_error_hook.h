#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace kestrovan {

// Where an exception that escapes an event handler goes: the application object hands it to the
// installed hook (crash reporting) instead of letting it unwind through Qt.
class EscapedErrorHook {
public:
    using Hook = std::function<void(std::exception_ptr error, const QString& stackTrace)>;
    // Installs `hook` (none: the default presentation, a log line) and answers a token naming it.
    static int set(Hook hook);
    static Hook current();
    static int token();
    // Puts back a hook read earlier together with its token.
    static void restore(Hook hook, int token);
    // Hands an escaped exception to the hook, or presents it without one.
    static void deliver(const std::exception_ptr& error, const QString& stackTrace);
    // What happens to an escaped exception without a hook.
    static void present(const std::exception_ptr& error);
};

}  // namespace kestrovan
