#pragma once

// The ids of the ride's route kinds: its outline and its elevation profile. The elevation profile's
// options are the dirt-bike record's (dirtbike_kinds.h has their rules).

namespace kestrovan {

namespace routeKindId {
inline constexpr char trackOutline[] = "trackOutline";
inline constexpr char altitudeGraph[] = "dirtbikeAltitudeGraph";
}  // namespace routeKindId

}  // namespace kestrovan
