#pragma once

// Readers of the text report that "ffmpeg -hide_banner -i <file>" writes to its error output. They
// never fail: text without the wanted line gives 0 or none.

#include <QString>

#include <cstdint>
#include <optional>

namespace kestrovan {

// "Duration: hh:mm:ss.ff" in whole milliseconds; 0 without one (also for "Duration: N/A").
int64_t parseFfmpegDuration(const QString& text);
// A rotate tag as written, else the negated display-matrix rotation; 0 without one. Not reduced to
// 0..359.
int parseFfmpegRotationDegrees(const QString& text);
// The recording's creation time in epoch milliseconds from the first creation key whose value reads.
std::optional<int64_t> parseFfmpegCreationTime(const QString& text);
// One creation value: ISO 8601 (local time without a zone), epoch milliseconds or seconds, or the
// camera form "2024:05:01 10:20:30".
std::optional<int64_t> parseCreationTimestamp(const QString& value);

}  // namespace kestrovan
