#pragma once

#include <QString>

#include <cstdint>
#include <stdexcept>

namespace kestrovan {

// An update archive the editor will not unpack: it is larger than an install can be, or it holds
// entries no install tree has. It is never offered to the user to open by hand either.
class UnsafeUpdateArchive : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct InstallerArchiveLimits {
    std::int64_t maxUnpackedBytes = 2LL * 1024 * 1024 * 1024;  // an install tree is a few hundred MB
    std::int64_t maxEntries = 100'000;
};

// What the archive would unpack to.
struct InstallerArchiveListing {
    std::int64_t unpackedBytes = 0;  // the regular files' declared sizes
    std::int64_t entries = 0;
};

// Lists a gzip tar archive before anything of it is written: reads its headers as it decompresses
// and stops as soon as the limits are passed, so a small archive that unpacks to gigabytes (a gzip
// bomb) costs no more than the limit's worth of reading. Only regular files, folders and symbolic
// links are allowed, none of them setuid or setgid; hard links, devices, pipes and sparse files are
// not. Throws UnsafeUpdateArchive for a refused archive and std::runtime_error "Failed to extract
// update (…)." for one that cannot be read.
InstallerArchiveListing listInstallerArchive(const QString& path, const InstallerArchiveLimits& limits);

}  // namespace kestrovan
