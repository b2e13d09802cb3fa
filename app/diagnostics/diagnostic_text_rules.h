#pragma once

#include <nlohmann/json.hpp>

#include <QRandomGenerator>
#include <QString>

#include <string>
#include <string_view>

namespace kestrovan::diagnostic_rules {

// Character rules shared by the diagnostic allow-lists. Hand-written rather than regular expressions:
// the filter runs on every captured event and every queued file.

inline bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
inline bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }
inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// min..max characters, each passing `rule`.
template <typename Rule>
bool allChars(std::string_view text, size_t min, size_t max, Rule rule) {
    if (text.size() < min || text.size() > max) return false;
    for (char c : text)
        if (!rule(c)) return false;
    return true;
}

// "0x" then 1..maxDigits hexadecimal digits.
inline bool isHexAddress(std::string_view text, size_t maxDigits) {
    return text.size() > 2 && text[0] == '0' && text[1] == 'x' && allChars(text.substr(2), 1, maxDigits, isHexDigit);
}

// An optional "-" then 1..maxDigits decimal digits.
inline bool isSignedDecimal(std::string_view text, size_t maxDigits) {
    if (!text.empty() && text[0] == '-') text.remove_prefix(1);
    return allChars(text, 1, maxDigits, isDigit);
}

inline bool isUnsignedDecimal(std::string_view text, size_t maxDigits) { return allChars(text, 1, maxDigits, isDigit); }

// The member's text, or nullptr when it is absent or not a text.
inline const std::string* textMember(const nlohmann::ordered_json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return nullptr;
    return found->get_ptr<const std::string*>();
}

// A new event id: 32 random lower-case hexadecimal digits.
inline QString newEventId() {
    QString id;
    id.reserve(32);
    for (int i = 0; i < 4; ++i) id += QStringLiteral("%1").arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'));
    return id;
}

}  // namespace kestrovan::diagnostic_rules
