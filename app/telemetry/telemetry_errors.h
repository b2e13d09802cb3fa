#pragma once

#include "app/util/parse_failure.h"

#include <stdexcept>
#include <string>

namespace kestrovan {

// A telemetry document whose shape is wrong as a whole ("Invalid telemetry JSON payload.").
class TelemetryFormatError : public std::runtime_error, public ParseFailureMarker {
public:
    using std::runtime_error::runtime_error;
};

// A value of the wrong JSON type where the document names one; the whole document is rejected.
class TelemetryTypeError : public std::invalid_argument, public ParseFailureMarker {
public:
    using std::invalid_argument::invalid_argument;
};

}  // namespace kestrovan
