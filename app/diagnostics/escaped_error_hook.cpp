#include "app/diagnostics/escaped_error_hook.h"

#include <QDebug>

namespace kestrovan {
namespace {

struct InstalledErrorHook {
    EscapedErrorHook::Hook hook;
    int token = 0;
    int lastToken = 0;
};

InstalledErrorHook& installedErrorHook() {
    static InstalledErrorHook installed;
    return installed;
}

}  // namespace

int EscapedErrorHook::set(Hook hook) {
    InstalledErrorHook& installed = installedErrorHook();
    installed.hook = std::move(hook);
    installed.token = installed.hook ? ++installed.lastToken : 0;
    return installed.token;
}

void EscapedErrorHook::restore(Hook hook, int token) {
    InstalledErrorHook& installed = installedErrorHook();
    installed.hook = std::move(hook);
    installed.token = installed.hook ? token : 0;
}

EscapedErrorHook::Hook EscapedErrorHook::current() { return installedErrorHook().hook; }

int EscapedErrorHook::token() { return installedErrorHook().token; }

void EscapedErrorHook::deliver(const std::exception_ptr& error, const QString& stackTrace) {
    const Hook hook = installedErrorHook().hook;
    if (hook) hook(error, stackTrace);
    else present(error);
}

void EscapedErrorHook::present(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        qWarning().noquote() << "An event handler failed:" << e.what();
    } catch (...) {
        qWarning().noquote() << "An event handler failed with an unknown error";
    }
}

}  // namespace kestrovan
