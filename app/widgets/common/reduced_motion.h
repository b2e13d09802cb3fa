#pragma once

// Whether the platform asks for animations to be switched off. Qt 6.4 reports no such accessibility
// setting on Linux, so the answer there is false unless a test sets it.

#include <optional>

namespace kestrovan {

bool reducedMotionRequested();
// Overrides the platform's answer; none restores it.
void setReducedMotionForTesting(std::optional<bool> reduce);

}  // namespace kestrovan
