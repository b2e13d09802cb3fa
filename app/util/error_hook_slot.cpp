/*
 * Keeps one hook and its token; 0 means no hook.
 */
#include "app/util/error_hook_slot.h"

namespace kestrovan {

int ErrorHookSlot::set(Hook hook) {
    hook_ = std::move(hook);
    // Counting on from lastToken_ keeps restored tokens from being reissued.
    token_ = hook_ ? ++lastToken_ : 0;
    return token_;
}

void ErrorHookSlot::restore(Hook hook, int token) {
    hook_ = std::move(hook);
    token_ = hook_ ? token : 0;
}

ErrorHookSlot::Replaced ErrorHookSlot::replace(const std::function<Hook(const Hook& previous)>& make) {
    Replaced replaced{hook_, token_, 0};
    replaced.ownToken = set(make(replaced.hook));
    return replaced;
}

void ErrorHookSlot::putBack(const Replaced& replaced) {
    // If replace issued 3 and a later set issued 4, nothing changes.
    if (replaced.ownToken != 0 && token_ == replaced.ownToken) restore(replaced.hook, replaced.token);
}

}  // namespace kestrovan
