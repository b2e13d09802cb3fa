/*
 * Reads through a gzip-compressed tar file without writing anything to disk, counting its entries
 * and the bytes they unpack to. The listing walks the tar headers in order, pulling inflated bytes
 * from a forward-only reader and skipping over file contents. Limits are checked as the totals
 * grow, so an oversized archive is refused before the rest of it is inflated.
 */
#include "app/state/installer_archive.h"

#include <QFile>

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>

namespace kestrovan {
namespace {

constexpr std::size_t kTarBlock = 512;

const char* const kTooLarge =
    "The update unpacks to more than an install of Kestrovan can hold, so it was not installed. Please try again later.";
const char* const kForeignEntries =
    "The update holds files an install of Kestrovan never has (devices, pipes, hard links or programs that run as "
    "another user), so it was not installed.";

// Used for data that cannot be read or parsed; content that is readable but refused throws
// UnsafeUpdateArchive instead.
[[noreturn]] void damaged(const char* what) {
    throw std::runtime_error(std::string("Failed to extract update (") + what + ").");
}

// A tar number: octal digits with spaces or NULs around them, or the base-256 form GNU tar writes
// for large values. Negative or unreadable numbers answer -1.
std::int64_t tarNumber(const unsigned char* field, std::size_t length) {
    if (field[0] & 0x80) {
        // The second-highest bit is the sign in the base-256 form, and the six bits below it begin
        // the value.
        if (field[0] & 0x40) return -1;
        std::int64_t value = field[0] & 0x3f;
        for (std::size_t i = 1; i < length; ++i) {
            // Tested before the shift, which would otherwise overflow. Final bytes 0x01 0x00 after
            // a 0x80 lead and zeros give 1 * 256 + 0 = 256.
            if (value > (INT64_MAX >> 8)) return -1;
            value = (value << 8) | field[i];
        }
        return value;
    }
    std::int64_t value = 0;
    std::size_t i = 0;
    while (i < length && (field[i] == ' ' || field[i] == '\0')) ++i;
    bool digits = false;
    for (; i < length && field[i] >= '0' && field[i] <= '7'; ++i) {
        if (value > (INT64_MAX >> 3)) return -1;
        value = value * 8 + (field[i] - '0');
        digits = true;
    }
    for (; i < length; ++i)
        if (field[i] != ' ' && field[i] != '\0') return -1;
    // A field of only spaces or NULs counts as zero, not as unreadable.
    return digits ? value : 0;
}

// The sum is taken as if the eight checksum bytes at offset 148 were spaces, because the field
// cannot include its own value. An unreadable field gives -1, which no sum of bytes can equal.
bool headerChecksumMatches(const unsigned char* header) {
    const std::int64_t stored = tarNumber(header + 148, 8);
    std::int64_t sum = 0;
    for (std::size_t i = 0; i < kTarBlock; ++i) sum += (i >= 148 && i < 156) ? ' ' : header[i];
    return stored == sum;
}

// The "size" record of a pax extended header ("<length> size=<decimal>\n" records), or -1.
std::int64_t paxSize(std::string_view records) {
    while (!records.empty()) {
        const std::size_t space = records.find(' ');
        if (space == std::string_view::npos) return -1;
        std::size_t length = 0;
        for (std::size_t i = 0; i < space; ++i) {
            // Stopping once the length exceeds the remaining text also keeps a long run of digits
            // from overflowing it.
            if (records[i] < '0' || records[i] > '9' || length > records.size()) return -1;
            length = length * 10 + std::size_t(records[i] - '0');
        }
        if (length <= space + 1 || length > records.size()) return -1;
        // The length counts its own digits, the space and the newline. In "12 size=100\n" the
        // space is at 2, so 12 - 2 - 2 = 8 characters remain: "size=100".
        const std::string_view record = records.substr(space + 1, length - space - 2);  // without the newline
        if (record.substr(0, 5) == "size=") {
            std::int64_t value = 0;
            for (const char c : record.substr(5)) {
                if (c < '0' || c > '9' || value > INT64_MAX / 10 - 10) return -1;
                value = value * 10 + (c - '0');
            }
            return value;
        }
        records.remove_prefix(length);
    }
    return -1;
}

// Inflates a gzip file piece by piece (several members in a row count as one stream, as gzip reads them).
class GzipReader {
public:
    explicit GzipReader(const QString& path) : file_(path) {
        if (!file_.open(QIODevice::ReadOnly)) damaged("the downloaded update cannot be read");
        // 15 selects the largest window, and adding 16 makes zlib accept only the gzip wrapper.
        if (inflateInit2(&stream_, 15 + 16) != Z_OK) damaged("out of memory");
        ready_ = true;
    }
    ~GzipReader() {
        if (ready_) inflateEnd(&stream_);
    }
    GzipReader(const GzipReader&) = delete;
    GzipReader& operator=(const GzipReader&) = delete;

    // Fills `into` with exactly `length` bytes; false at the end of the stream before any of them.
    bool read(unsigned char* into, std::size_t length) {
        std::size_t filled = 0;
        while (filled < length) {
            if (stream_.avail_in == 0 && !atEnd_) {
                const qint64 got = file_.read(reinterpret_cast<char*>(input_.data()), qint64(input_.size()));
                if (got < 0) damaged("the downloaded update cannot be read");
                if (got == 0) atEnd_ = true;
                stream_.next_in = input_.data();
                stream_.avail_in = uInt(got);
            }
            if (stream_.avail_in == 0 && atEnd_) {
                // The flag starts out false, so an empty file is reported as damaged. Input that
                // ends inside a member, or after part of the request was filled, is damaged too.
                if (filled == 0 && betweenMembers_) return false;
                damaged("the archive ends early");
            }
            stream_.next_out = into + filled;
            stream_.avail_out = uInt(length - filled);
            const int status = inflate(&stream_, Z_NO_FLUSH);
            const std::size_t before = filled;
            filled = length - stream_.avail_out;
            if (filled > before) betweenMembers_ = false;
            if (status == Z_STREAM_END) {
                betweenMembers_ = true;
                // Prepares the stream for a following member; input already buffered stays in
                // place and is decoded next.
                if (inflateReset(&stream_) != Z_OK) damaged("out of memory");
            } else if (status != Z_OK && status != Z_BUF_ERROR) {
                damaged("not a gzip tar archive");
            }
        }
        return true;
    }

    // Reads and drops `length` bytes.
    void skip(std::int64_t length) {
        // Compressed data cannot be seeked, so skipped bytes are still inflated, at most 64 KiB at
        // a time.
        std::array<unsigned char, 65536> sink{};
        while (length > 0) {
            const std::size_t piece = std::size_t(std::min<std::int64_t>(length, std::int64_t(sink.size())));
            if (!read(sink.data(), piece)) damaged("the archive ends early");
            length -= std::int64_t(piece);
        }
    }

private:
    QFile file_;
    z_stream stream_{};
    std::array<unsigned char, 65536> input_{};
    bool ready_ = false;
    bool atEnd_ = false;
    bool betweenMembers_ = false;
};

}  // namespace

InstallerArchiveListing listInstallerArchive(const QString& path, const InstallerArchiveLimits& limits) {
    GzipReader reader(path);
    InstallerArchiveListing listing;
    std::int64_t nextSize = -1;  // from a pax header, for the entry after it
    std::array<unsigned char, kTarBlock> header{};
    while (true) {
        if (!reader.read(header.data(), kTarBlock)) damaged("the archive ends early");
        if (std::all_of(header.begin(), header.end(), [](unsigned char c) { return c == 0; })) break;  // end of the archive
        if (!headerChecksumMatches(header.data())) damaged("not a gzip tar archive");
        // Counts each header block, including the pax and long-name ones that only describe
        // another entry.
        if (++listing.entries > limits.maxEntries) throw UnsafeUpdateArchive(kTooLarge);
        const char type = char(header[156]);
        const std::int64_t mode = tarNumber(header.data() + 100, 8);
        std::int64_t size = tarNumber(header.data() + 124, 12);
        if (size < 0 || mode < 0) damaged("not a gzip tar archive");
        switch (type) {
        case 'x': {
            // A pax header for the next entry: its records may give that entry's real size.
            if (size > 1024 * 1024) throw UnsafeUpdateArchive(kTooLarge);
            std::string records(std::size_t(size), '\0');
            if (size > 0 && !reader.read(reinterpret_cast<unsigned char*>(records.data()), records.size())) damaged("the archive ends early");
            // Contents are padded to whole blocks: 30 bytes of records leave 482 to skip. The
            // outer remainder makes that 0 when the size is already a multiple of 512.
            reader.skip((kTarBlock - std::size_t(size) % kTarBlock) % kTarBlock);
            nextSize = paxSize(records);
            continue;
        }
        case 'g':
        case 'L':
        case 'K':
            // Global pax records and GNU long names: read past them, within a small bound.
            if (size > 1024 * 1024) throw UnsafeUpdateArchive(kTooLarge);
            // Rounds up to whole blocks, so 1300 bytes skip 1536. A pax size read earlier stays
            // pending across these headers until the entry it belongs to.
            reader.skip((size + std::int64_t(kTarBlock) - 1) / std::int64_t(kTarBlock) * std::int64_t(kTarBlock));
            continue;
        // Regular files ('0', NUL and the contiguous type '7'), folders ('5') and symbolic links
        // ('2') go on to the checks below.
        case '0':
        case '\0':
        case '7':
        case '5':
        case '2':
            break;
        default:
            throw UnsafeUpdateArchive(kForeignEntries);
        }
        // The octal mask 06000 covers the set-user-ID and set-group-ID bits.
        if (mode & 06000) throw UnsafeUpdateArchive(kForeignEntries);
        // The pax size replaces the header's and is then cleared, so it applies to one entry only.
        if (nextSize >= 0) size = nextSize;
        nextSize = -1;
        if (type == '5' || type == '2') size = 0;  // folders and links carry no data
        // Subtracting from the limit avoids overflowing the sum: with a limit of 1000 and 900
        // counted, a size of 200 exceeds the remaining 100 and is refused.
        if (size > limits.maxUnpackedBytes - listing.unpackedBytes) throw UnsafeUpdateArchive(kTooLarge);
        listing.unpackedBytes += size;
        reader.skip((size + std::int64_t(kTarBlock) - 1) / std::int64_t(kTarBlock) * std::int64_t(kTarBlock));
    }
    return listing;
}

}  // namespace kestrovan
