#pragma once

#include <QString>

#include <optional>

namespace kestrovan {

// Where the `inst` box of an Insta360 file lies: its whole size and the file offset just past it.
struct Insta360InstBoxRange {
    qint64 size = 0;
    qint64 end = 0;
    bool operator==(const Insta360InstBoxRange&) const = default;
};

// The first top-level `inst` box, or none. File errors throw std::runtime_error.
std::optional<Insta360InstBoxRange> findInstBox(const QString& path);

}  // namespace kestrovan
