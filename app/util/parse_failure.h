#pragma once

namespace kestrovan {

// Shared by the format errors of our own document readers, so that failure reports can tell a
// damaged document from other failures without knowing every reader.
class ParseFailureMarker {
public:
    virtual ~ParseFailureMarker() = default;
};

}  // namespace kestrovan
