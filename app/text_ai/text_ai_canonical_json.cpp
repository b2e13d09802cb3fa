/*
 * Writes a JSON value as one fixed text and hashes that text into a 32-bit seed. canonicalAppend
 * walks the value recursively, adding to a single output string, and passes reals and strings to
 * their own writers. Array order is kept while object members are sorted, so two objects differing
 * only in member order get the same seed. Any change to the layout of a number, an escape or the
 * sorting changes the seeds.
 */
#include "app/text_ai/text_ai_canonical_json.h"

#include <nlohmann/json.hpp>

#include <QString>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace kestrovan {

namespace {

// nlohmann's dump and the default std::to_chars both pick layouts of their own (1e-06, 1e-04), so the
// shortest digits are taken in scientific form and laid out here.
void canonicalAppendReal(std::string& out, double value) {
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // The sign is written before the zero test, so negative zero becomes -0.0 and hashes
    // differently from 0.0.
    if (std::signbit(value)) out += '-';
    const double magnitude = std::fabs(value);
    if (magnitude == 0) {
        out += "0.0";
        return;
    }
    char buffer[64];
    // Without a precision argument to_chars gives the fewest digits that read back to the same
    // double, which fit easily in the buffer.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    const std::string_view text(buffer, std::size_t(result.ptr - buffer));
    const std::size_t ePos = text.find('e');
    std::string digits;
    for (char c : text.substr(0, ePos)) {
        if (c != '.') digits += c;
    }
    const int exponent = std::atoi(std::string(text.substr(ePos + 1)).c_str());

    // Plain notation inside this range, exponent notation outside it.
    if (magnitude >= 1e-6 && magnitude < 1e21) {
        if (exponent >= 0) {
            // 1234.5 has digits 12345 and exponent 3, so four digits go before the point. 1500 has
            // digits 15, so two zeros and .0 are added.
            const std::size_t wholeDigits = std::size_t(exponent) + 1;
            if (digits.size() <= wholeDigits) {
                out += digits;
                out.append(wholeDigits - digits.size(), '0');
                out += ".0";
            } else {
                out += digits.substr(0, wholeDigits);
                out += '.';
                out += digits.substr(wholeDigits);
            }
        } else {
            out += "0.";
            // 0.00012 has digits 12 and exponent -4, so three zeros follow the point.
            out.append(std::size_t(-exponent - 1), '0');
            out += digits;
        }
        return;
    }
    out += digits[0];
    if (digits.size() > 1) {
        out += '.';
        out += digits.substr(1);
    }
    out += 'e';
    // The exponent cannot be 0 here: it is at least 21 or at most -7, as in 1e+21 and 2.5e-7.
    out += exponent > 0 ? '+' : '-';
    out += std::to_string(std::abs(exponent));
}

void canonicalAppendString(std::string& out, const std::string& text) {
    static const char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char ch : text) {
        // Where char is signed, bytes of multi-byte UTF-8 characters are negative and would pass
        // the control test below; as unsigned they are copied unchanged.
        const auto byte = static_cast<unsigned char>(ch);
        switch (ch) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\f': out += "\\f"; break;
        case '\r': out += "\\r"; break;
        default:
            if (byte < 0x20) {
                out += "\\u00";
                out += kHex[byte >> 4];
                out += kHex[byte & 0xF];
            } else {
                out += ch;
            }
        }
    }
    out += '"';
}

void canonicalAppend(std::string& out, const nlohmann::ordered_json& value) {
    using Type = nlohmann::ordered_json::value_t;
    switch (value.type()) {
    case Type::null:
    case Type::discarded: out += "null"; break;
    case Type::boolean: out += value.get<bool>() ? "true" : "false"; break;
    case Type::number_integer: out += std::to_string(value.get<int64_t>()); break;
    case Type::number_unsigned: out += std::to_string(value.get<uint64_t>()); break;
    case Type::number_float: canonicalAppendReal(out, value.get<double>()); break;
    case Type::string: canonicalAppendString(out, value.get_ref<const std::string&>()); break;
    case Type::binary: out += "null"; break;
    case Type::array: {
        out += '[';
        bool first = true;
        for (const auto& element : value) {
            if (!first) out += ',';
            first = false;
            canonicalAppend(out, element);
        }
        out += ']';
        break;
    }
    case Type::object: {
        // Keys sort by UTF-16 code units (U+1F600 before U+FF61), not by their UTF-8 bytes.
        struct Member {
            // Built once per member, since QString compares by UTF-16 units. The two pointers
            // refer into the value being written, which must outlive the list.
            QString sortKey;
            const std::string* key;
            const nlohmann::ordered_json* value;
        };
        std::vector<Member> members;
        members.reserve(value.size());
        for (auto it = value.begin(); it != value.end(); ++it)
            members.push_back({QString::fromStdString(it.key()), &it.key(), &it.value()});
        std::sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.sortKey < b.sortKey; });
        out += '{';
        bool first = true;
        for (const Member& member : members) {
            if (!first) out += ',';
            first = false;
            canonicalAppendString(out, *member.key);
            out += ':';
            canonicalAppend(out, *member.value);
        }
        out += '}';
        break;
    }
    }
}

}  // namespace

std::string textAiCanonicalJson(const nlohmann::ordered_json& value) {
    std::string out;
    canonicalAppend(out, value);
    return out;
}

uint32_t textAiFnv1a(std::string_view bytes) {
    uint32_t h = 2166136261u;
    for (const char c : bytes) {
        h ^= static_cast<unsigned char>(c);
        // Unsigned overflow wraps modulo 2^32, which the hash relies on. Empty input returns the
        // starting value.
        h *= 16777619u;
    }
    return h;
}

// The integer 1 and the real 1.0 give different seeds, because their texts differ.
uint32_t textAiStableSeed(const nlohmann::ordered_json& value) { return textAiFnv1a(textAiCanonicalJson(value)); }

}  // namespace kestrovan
