#pragma once

// The map kind's id. Its settings change whole (`StudioState::setMapSettings`), so it has no option
// rules; its reports name it by this id.

namespace kestrovan {

namespace mapKindId {
inline constexpr char map[] = "map";
}  // namespace mapKindId

}  // namespace kestrovan
