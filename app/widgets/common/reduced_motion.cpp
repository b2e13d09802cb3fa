/*
 * Keeps the override in one function-local static that the setter writes and the query reads,
 * falling back to false.
 */
#include "app/widgets/common/reduced_motion.h"

namespace kestrovan {
namespace {

std::optional<bool>& testOverride() {
    static std::optional<bool> value;
    return value;
}

}  // namespace

bool reducedMotionRequested() {
    if (const auto& forced = testOverride()) return *forced;
    return false;
}

void setReducedMotionForTesting(std::optional<bool> reduce) { testOverride() = reduce; }

}  // namespace kestrovan
