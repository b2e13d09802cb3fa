#pragma once

#include <QString>

#include <cmath>

namespace kestrovan {

// A number as ffmpeg filter and argument texts carry it: fixed decimals, "NaN" for not-a-number.
inline QString fixedDecimals(double value, int decimals = 6) {
    if (std::isnan(value)) return QStringLiteral("NaN");
    if (std::isinf(value)) return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
    return QString::number(value, 'f', decimals);
}

}  // namespace kestrovan
