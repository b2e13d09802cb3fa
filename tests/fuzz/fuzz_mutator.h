#pragma once

#include "tests/fuzz/fuzz_target.h"

#include <cstddef>
#include <cstdint>

namespace kestrovan::fuzz {

using PlainMutator = size_t (*)(uint8_t* data, size_t size, size_t maxSize);

// Plain byte changes most of the time; otherwise a change that plain bytes rarely make: box sizes set
// to 0, 1 (with a 64-bit size), huge or short and boxes repeated hundreds of times; JSON nested deep,
// values swapped for another type, numbers at the edges of what doubles hold.
size_t mutateStructured(InputShape shape, uint8_t* data, size_t size, size_t maxSize, unsigned int seed,
                        PlainMutator plain);

}  // namespace kestrovan::fuzz
