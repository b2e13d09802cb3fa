#pragma once

#include <QString>

#include <chrono>

namespace kestrovan {

// "2025-06-01T09:30:05.123456Z": UTC, milliseconds always, microseconds only when not zero.
QString analyticsTimestamp(std::chrono::system_clock::time_point moment);

}  // namespace kestrovan
