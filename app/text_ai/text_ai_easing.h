#pragma once

namespace kestrovan {

// The easing curves the presets, the word swap and the track expressions share; x from 0 to 1.
double easeOutCubic(double x);
double easeInOutCubic(double x);
double easeOutBack(double x);  // overshoots to 1.1 near 0.58
double easeOutBounce(double x);

}  // namespace kestrovan
