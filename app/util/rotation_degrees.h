#pragma once

namespace kestrovan {

// How far a rotation is rounded after it is brought into one turn.
enum class RotationSnap {
    none,         // any whole degree stays (the user's preview rotation)
    quarterTurn,  // the nearest of 0, 90, 180 and 270 (what a video track header or the player reports)
};

// A rotation in whole degrees brought into 0..359 (-90 -> 270, 450 -> 90). With quarterTurn it is then
// rounded to the nearest multiple of 90, halfway up (45 -> 90, 315 -> 0), and brought into 0..270, so
// that angles equal modulo 360 always give the same quarter turn.
int normalizeRotation(int degrees, RotationSnap snap = RotationSnap::none);

}  // namespace kestrovan
