/*
 * Turns a valid input into one that random byte flips rarely reach, choosing by the target's
 * InputShape between media box edits and JSON edits. One generator, seeded once per call, is
 * handed down through the helpers, so the order of its draws decides which edit is made. Edits
 * happen in place in the caller's buffer: each helper checks that the result fits maxSize before
 * it moves bytes, and returns the new length. A return of 0 means that nothing was written, and
 * the caller then falls back to the plain mutator.
 */
#include "tests/fuzz/fuzz_mutator.h"

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace kestrovan::fuzz {
namespace {

uint32_t readBoxSize(const uint8_t* at) {
    return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]);
}

void writeBoxSize(uint8_t* at, uint32_t value) {
    at[0] = uint8_t(value >> 24);
    at[1] = uint8_t(value >> 16);
    at[2] = uint8_t(value >> 8);
    at[3] = uint8_t(value);
}

bool isContainerBox(const uint8_t* type) {
    static const char* const kContainers[] = {"moov", "trak", "mdia", "minf", "stbl", "udta", "edts", "dinf", "uuid"};
    for (const char* name : kContainers)
        if (std::memcmp(type, name, 4) == 0) return true;
    return false;
}

// Offsets of every plausible box header, nested ones included.
void collectBoxHeaders(const uint8_t* data, size_t start, size_t end, int depth, std::vector<size_t>& out) {
    // Walks sibling boxes from start to end. The loop test keeps at + 8 within end, so reading the
    // header stays in bounds and end - at cannot wrap.
    size_t at = start;
    while (at + 8 <= end && out.size() < 4096) {
        const uint32_t size = readBoxSize(data + at);
        // The next sibling is found only through this size, so a size under 8 or past the
        // enclosing end stops the walk of this level. It also guarantees that at moves on by at
        // least 8 bytes.
        if (size < 8 || size > end - at) return;
        out.push_back(at);
        // Children begin after the 8-byte header and must end within their parent. The depth test
        // allows levels 0 to 8, which bounds the recursion, and the 4096 cap on out is shared by
        // all levels.
        if (depth < 8 && isContainerBox(data + at + 4)) collectBoxHeaders(data, at + 8, at + size, depth + 1, out);
        at += size;
    }
}

size_t mutateBoxes(uint8_t* data, size_t size, size_t maxSize, std::minstd_rand& random) {
    std::vector<size_t> headers;
    collectBoxHeaders(data, 0, size, 0, headers);
    if (headers.empty()) return 0;
    // Nested headers stand in the same list as outer ones, so an inner box is as likely to be
    // picked as a top-level one. Sizes of enclosing boxes are left as they were after an edit, so
    // parent and child may disagree.
    const size_t at = headers[random() % headers.size()];
    const uint32_t size32 = readBoxSize(data + at);
    switch (random() % 6) {
    case 0: writeBoxSize(data + at, 0); return size;
    case 1: writeBoxSize(data + at, 0xffffffffu); return size;
    // Gives 0 to 7, always less than the 8 bytes that the header itself takes.
    case 2: writeBoxSize(data + at, random() % 8); return size;
    case 3: writeBoxSize(data + at, size32 + 1 + random() % 16); return size;
    case 4: {
        // A 64-bit size after the type: near 2^63, past the end, or shorter than the header.
        if (size + 8 > maxSize) return 0;
        static const uint64_t kLarge[] = {0x7fffffffffffffffull, 0x8000000000000000ull, 0xffffffffffffffffull, 4, 16,
                                          uint64_t(size32) + 8};
        const uint64_t declared = kLarge[random() % std::size(kLarge)];
        // Opens an 8-byte gap right after the type field. With at = 0 and size = 100, bytes 8 to
        // 99 move to 16 to 107, and the result is 108 bytes long.
        std::memmove(data + at + 16, data + at + 8, size - at - 8);
        writeBoxSize(data + at, 1);
        // Writes the size big-endian, highest byte first: i = 0 shifts by 56, i = 7 by 0.
        for (int i = 0; i < 8; ++i) data[at + 8 + i] = uint8_t(declared >> (56 - 8 * i));
        return size + 8;
    }
    default: {
        // The box repeated many times, as a damaged or hostile file may hold it.
        if (size32 == 0 || size32 > maxSize) return 0;
        // Limits the copies to the free room. With size 100, maxSize 200 and a 30-byte box, at
        // most 3 copies fit and the result is 190 bytes; with no room for even one, the edit is
        // given up.
        const size_t copies = std::min<size_t>(1 + random() % 300, (maxSize - size) / size32);
        if (copies == 0) return 0;
        const std::vector<uint8_t> boxBytes(data + at, data + at + size32);
        // The bytes behind the box must move first, since the copies land where they stood. The
        // box itself stays in place, so the file ends up with copies + 1 of it.
        std::memmove(data + at + size32 * (copies + 1), data + at + size32, size - at - size32);
        for (size_t i = 1; i <= copies; ++i) std::memcpy(data + at + size32 * i, boxBytes.data(), size32);
        return size + size32 * copies;
    }
    }
}

// Replaces [from, to) with the new text and needs from <= to <= size. The tail moves before the
// text is copied in, otherwise a longer text would overwrite it.
size_t replaceRange(uint8_t* data, size_t size, size_t maxSize, size_t from, size_t to, const std::string& with) {
    if (size - (to - from) + with.size() > maxSize) return 0;
    std::memmove(data + from + with.size(), data + to, size - to);
    std::memcpy(data + from, with.data(), with.size());
    return size - (to - from) + with.size();
}

size_t mutateJson(uint8_t* data, size_t size, size_t maxSize, std::minstd_rand& random) {
    const auto* open = std::find_if(data, data + size, [](uint8_t c) { return c == '{' || c == '['; });
    if (open == data + size) return 0;
    // Bytes in front of the first bracket, such as a selector byte, keep their place in both kinds
    // of edit.
    const size_t start = size_t(open - data);
    if (random() % 3 == 0) {
        // Nested deep around the whole document.
        const size_t depth = 1 + random() % 4000;
        const bool arrays = random() % 2 == 0;
        const std::string head = arrays ? std::string(depth, '[') : [&] {
            std::string h;
            for (size_t i = 0; i < depth; ++i) h += "{\"a\":";
            return h;
        }();
        // One closing bracket per level, so the wrapping stays balanced. An object level costs 6
        // bytes in all, 5 in the head and 1 here, so 4000 levels need 24000 bytes of room.
        const std::string tail(depth, arrays ? ']' : '}');
        if (size + head.size() + tail.size() > maxSize) return 0;
        std::memmove(data + start + head.size(), data + start, size - start);
        std::memcpy(data + start, head.data(), head.size());
        std::memcpy(data + size + head.size(), tail.data(), tail.size());
        return size + head.size() + tail.size();
    }
    // A value after a ':' or ',' swapped for another type or an edge number.
    std::vector<size_t> valueStarts;
    // In {"a":1,"b":2} the ':' at 4 gives start 5, and the ',' at 6 gives start 7. After a comma
    // in an object the whole pair is replaced, which leaves text such as {"a":1,null}.
    for (size_t i = start; i < size; ++i)
        if (data[i] == ':' || data[i] == ',' || data[i] == '[') valueStarts.push_back(i + 1);
    if (valueStarts.empty()) return 0;
    const size_t from = valueStarts[random() % valueStarts.size()];
    size_t to = from;
    int nesting = 0;
    bool inText = false;
    for (; to < size; ++to) {
        const uint8_t c = data[to];
        if (inText) {
            // Skips the escaped character, so that \" does not end the text. A backslash as the
            // last byte pushes to beyond size, which is why the call below clamps it.
            if (c == '\\') ++to;
            else if (c == '"') inText = false;
            continue;
        }
        if (c == '"') inText = true;
        else if (c == '{' || c == '[') ++nesting;
        else if ((c == '}' || c == ']') && nesting-- == 0) break;
        else if (c == ',' && nesting == 0) break;
    }
    static const char* const kValues[] = {"null", "true", "\"\"", "\"x\"", "[]", "{}", "-1", "0", "1e308", "-1e308",
                                          "1e999", "9223372036854775808", "-9223372036854775809", "4294967296",
                                          "1.7976931348623157e308", "5e-324", "\"NaN\"", "\"Infinity\"", "-0",
                                          "[[[[[[[[[[]]]]]]]]]]", "{\"\":{\"\":{}}}", "\"\\u0000\""};
    return replaceRange(data, size, maxSize, from, std::min(to, size), kValues[random() % std::size(kValues)]);
}

}  // namespace

size_t mutateStructured(InputShape shape, uint8_t* data, size_t size, size_t maxSize, unsigned int seed,
                        PlainMutator plain) {
    std::minstd_rand random(seed);
    // The shape is tested first, so a bytes target draws no number here. For the other shapes
    // about one call in three tries a structured edit.
    if (shape != InputShape::bytes && random() % 3 == 0) {
        const size_t changed = shape == InputShape::boxes ? mutateBoxes(data, size, maxSize, random)
                                                          : mutateJson(data, size, maxSize, random);
        if (changed > 0) return changed;
    }
    return plain(data, size, maxSize);
}

}  // namespace kestrovan::fuzz
