#pragma once

#include "app/util/parse_failure.h"

#include <stdexcept>

namespace kestrovan {

// A document field holds a JSON value of a type it can never have (a number where a text belongs).
// Unlike a missing or odd value, which readers replace by a default, this ends the read of the whole
// document: the file is damaged or was not written by us.
class JsonTypeError : public std::runtime_error, public ParseFailureMarker {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace kestrovan
