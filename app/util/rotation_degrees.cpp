/*
 * Wraps whole degrees into one turn and can round them to quarter turns.
 */
#include "app/util/rotation_degrees.h"

namespace kestrovan {

int normalizeRotation(int degrees, RotationSnap snap) {
    const int wrapped = ((degrees % 360) + 360) % 360;
    if (snap == RotationSnap::none) return wrapped;
    // 350 gives 395 / 90 = 4, and % 4 brings that back to 0.
    return (wrapped + 45) / 90 % 4 * 90;
}

}  // namespace kestrovan
