#pragma once

// The one set of lenient readers for values that cross a method channel, used by both sides of every
// channel (the UI reading the host's replies, the host reading the UI's arguments). A missing or
// ill-typed value gives nothing (or the caller's fallback); none of them fails. The rules match the
// JSON readers of `json_values.h`: integers as they are, other numbers with their fraction dropped
// toward zero, the unrepresentable saturated.

#include <QString>
#include <QVariant>

#include <cstdint>
#include <optional>

namespace kestrovan {

// Any integer as it is (an unsigned one past the int64 range saturates); a finite real with its
// fraction dropped toward zero, saturated beyond about ±9.2e18; NaN, infinities and every other
// type give nothing.
std::optional<int64_t> channelInteger(const QVariant& value);
// Any number as a double, exactly as it came (NaN included: range checks downstream decide); every
// other type gives nothing.
std::optional<double> channelNumber(const QVariant& value);
// A text; every other type (a number, a byte array) gives nothing.
std::optional<QString> channelText(const QVariant& value);

int64_t channelWholeNumber(const QVariant& value, int64_t fallback);
double channelReal(const QVariant& value, double fallback);
// True only for the boolean true.
bool channelIsTrue(const QVariant& value);
bool isChannelMap(const QVariant& value);

// The entry under `key` of a text-keyed map; nothing when `map` is no map or has no such key.
std::optional<QVariant> channelEntry(const QVariant& map, const QString& key);
std::optional<int64_t> channelIntegerEntry(const QVariant& map, const QString& key);
std::optional<double> channelNumberEntry(const QVariant& map, const QString& key);
std::optional<QString> channelTextEntry(const QVariant& map, const QString& key);

}  // namespace kestrovan
