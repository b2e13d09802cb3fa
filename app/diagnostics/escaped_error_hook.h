#pragma once

#include "app/util/error_hook_slot.h"

#include <QString>

#include <exception>

namespace kestrovan {

// Where an exception that escapes an event handler goes: the application object hands it to the
// installed hook (crash reporting) instead of letting it unwind through Qt.
class EscapedErrorHook {
public:
    using Hook = ErrorHookSlot::Hook;
    static ErrorHookSlot& slot();
    // Installs `hook` (none: the default presentation, a log line) and answers a token naming it.
    static int set(Hook hook) { return slot().set(std::move(hook)); }
    static Hook current() { return slot().current(); }
    static int token() { return slot().token(); }
    // Puts back a hook read earlier together with its token.
    static void restore(Hook hook, int token) { slot().restore(std::move(hook), token); }
    // Hands an escaped exception to the hook, or presents it without one.
    static void deliver(const std::exception_ptr& error, const QString& stackTrace);
    // What happens to an escaped exception without a hook.
    static void present(const std::exception_ptr& error);
};

}  // namespace kestrovan
