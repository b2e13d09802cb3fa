#pragma once

#include "app/util/enum_names.h"

#include <array>
#include <string_view>

namespace kestrovan {

// The transition effects the composition preview draws between two layers. The order matters: the
// plan builder tells dissolves, dips and moving transitions apart by it.
enum class CompositionTransitionKind { crossDissolve, dipToBlack, dipToWhite, additiveDissolve, wipe, push };

template <>
struct EnumNames<CompositionTransitionKind> {
    static constexpr std::array<std::string_view, 6> names{"crossDissolve", "dipToBlack", "dipToWhite",
                                                           "additiveDissolve", "wipe", "push"};
};

}  // namespace kestrovan
