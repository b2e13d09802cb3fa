#pragma once

#include <QString>

#include <exception>
#include <functional>

namespace kestrovan {

// One replaceable hook that failures nobody else catches are handed to, with a token naming the
// installed hook, so that an owner puts back what it replaced only while its own hook is in place.
class ErrorHookSlot {
public:
    using Hook = std::function<void(std::exception_ptr error, const QString& stackTrace)>;
    // What an owner's hook replaced.
    struct Replaced {
        Hook hook;
        int token = 0;
        int ownToken = 0;
    };

    // Installs `hook` (none: no hook) and answers a token naming it.
    int set(Hook hook);
    Hook current() const { return hook_; }
    int token() const { return token_; }
    // Puts back a hook read earlier together with its token.
    void restore(Hook hook, int token);

    // Installs the hook `make` builds from the one in place, which it may pass failures on to.
    Replaced replace(const std::function<Hook(const Hook& previous)>& make);
    // Puts back what `replace` answered while the hook it installed is still in place; a hook
    // somebody else installed since stays.
    void putBack(const Replaced& replaced);

private:
    Hook hook_;
    int token_ = 0;
    int lastToken_ = 0;
};

}  // namespace kestrovan
