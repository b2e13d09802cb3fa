/*
 * Finds the binary trailer at the end of an inst box and turns its GPS records into fixes sorted
 * by time. Both public methods first locate the trailer through its 78-byte tail, then prefer the
 * directory record, and walk the footers backwards when the directory gives nothing they can use.
 * A record's data lies before its footer, so that walk can only run from the end. Directory
 * offsets count from the trailer's start, while the walk works in file positions. Nothing is kept
 * between calls.
 */
#include "app/insta360/insta360_trailer_parser.h"

#include "app/insta360/insta360_inst_box.h"
#include "app/telemetry/mp4_box_reader.h"

#include <QFileInfo>
#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>

namespace kestrovan {
namespace {

// The magic fills the last 32 of these 78 bytes (46 to 77) and the trailer length sits at 38. The
// last record's footer starts where the tail starts.
constexpr qint64 kTailLength = 78;
constexpr qint64 kFooterLength = 6;
constexpr qint64 kGpsEntryLength = 53;
constexpr uint16_t kGpsRecordId = 0x700;
const QByteArray kMagic = QByteArrayLiteral("8db42d694ccc418790edff439fe026bf");

uint16_t le16(const QByteArray& b, qint64 at) {
    return uint16_t(uint8_t(b[at])) | uint16_t(uint8_t(b[at + 1])) << 8;
}
uint32_t le32(const QByteArray& b, qint64 at) {
    return uint32_t(uint8_t(b[at])) | uint32_t(uint8_t(b[at + 1])) << 8 | uint32_t(uint8_t(b[at + 2])) << 16 |
           uint32_t(uint8_t(b[at + 3])) << 24;
}
// Builds the bits from the highest byte down, so the result does not depend on the host's byte
// order. The caller must have checked that eight bytes are there.
double leDouble(const QByteArray& b, qint64 at) {
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | uint8_t(b[at + i]);
    double value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

struct Record {
    uint16_t id = 0;
    uint32_t size = 0;
    qint64 dataStart = 0;
};

// Footers from E - 78 backwards; stops before any footer or data that would start before the trailer.
// Each step moves strictly backwards, so every byte range is visited once.
template <typename Visit>
void walkRecords(FileByteReader& reader, qint64 end, qint64 trailerStart, Visit visit) {
    qint64 footer = end - kTailLength;
    while (footer >= trailerStart) {
        const QByteArray bytes = reader.readAt(footer, kFooterLength);
        if (bytes.size() < kFooterLength) return;
        // The data ends where its footer begins. With a footer at 1000 and a size of 530 the data
        // starts at 470, and the next footer is read at 464.
        const Record record{le16(bytes, 0), le32(bytes, 2), footer - le32(bytes, 2)};
        if (record.dataStart < trailerStart) return;
        if (!visit(record)) return;
        footer = record.dataStart - kFooterLength;
    }
}

void decodeGpsRecord(const QByteArray& data, std::vector<Insta360GpsSample>& out) {
    for (qint64 p = 0; p + kGpsEntryLength <= data.size(); p += kGpsEntryLength) {
        if (data[p + 10] != 'A') continue;
        double latitude = leDouble(data, p + 11);
        // Taking the absolute value first keeps a value already stored as negative from flipping
        // back to the north. For longitude, any letter but E counts as west.
        if (data[p + 19] == 'S') latitude = -std::abs(latitude);
        double longitude = leDouble(data, p + 20);
        if (data[p + 28] != 'E') longitude = -std::abs(longitude);
        // A coordinate that is not a number would be written as null and read back as 0, a false
        // fix at (0, 0): such entries are dropped with the out-of-range ones.
        if (!std::isfinite(latitude) || !std::isfinite(longitude)) continue;
        if (latitude < -90 || latitude > 90 || longitude < -180 || longitude > 180) continue;
        Insta360GpsSample s;
        // Widened to 64 bits before the multiplication, which would overflow 32 bits: 1700000000 s
        // with a millisecond field of 250 gives 1700000000250.
        s.epochMs = int64_t(le32(data, p)) * 1000 + le16(data, p + 8) % 1000;
        s.latitude = latitude;
        s.longitude = longitude;
        s.speed = leDouble(data, p + 29);
        s.course = leDouble(data, p + 37);
        s.altitude = leDouble(data, p + 45);
        out.push_back(s);
    }
}

struct TrailerBounds {
    qint64 end = 0;
    qint64 start = 0;
    qint64 length = 0;
};

std::optional<TrailerBounds> locateTrailer(const QString& path, FileByteReader& reader) {
    const auto inst = findInstBox(path);
    if (!inst) return std::nullopt;
    const qint64 end = inst->end;
    if (end < kTailLength) return std::nullopt;
    const QByteArray tail = reader.readAt(end - kTailLength, kTailLength);
    if (tail.size() < kTailLength || tail.mid(46, 32) != kMagic) return std::nullopt;
    const qint64 trailerLength = le32(tail, 38);
    if (trailerLength == 0 || trailerLength > inst->size) return std::nullopt;
    return TrailerBounds{end, end - trailerLength, trailerLength};
}

struct DirectoryEntry {
    uint16_t id;
    uint32_t size, offset;
};

// Byte ranges [start, end) taken so far; a range that repeats or overlaps one of them is refused.
class ClaimedRanges {
public:
    // The stored ranges never overlap, so only the two neighbours of the new start need a look.
    // With [100, 200) taken, [200, 300) passes, while [150, 160) fails because the range before it
    // ends at 200.
    bool claim(qint64 start, qint64 end) {
        const auto next = ranges_.lower_bound(start);
        if (next != ranges_.end() && next->first < end) return false;
        if (next != ranges_.begin() && std::prev(next)->second > start) return false;
        ranges_.emplace_hint(next, start, end);
        return true;
    }

private:
    std::map<qint64, qint64> ranges_;
};

// The usable entries of the trailer's directory record; none when the trailer has no directory. Each
// byte range of the trailer is taken once: a directory listing one record many times (or records that
// overlap) would otherwise multiply its samples without bound.
std::optional<std::vector<DirectoryEntry>> readDirectory(FileByteReader& reader, const TrailerBounds& trailer) {
    std::optional<QByteArray> directory;
    walkRecords(reader, trailer.end, trailer.start, [&](const Record& r) {
        // Of the records with id 0, the one nearest the end wins; an empty one is passed over and
        // the walk goes on.
        if (r.id == 0 && r.size > 0) {
            directory = reader.readAt(r.dataStart, r.size);
            return false;
        }
        return true;
    });
    if (!directory) return std::nullopt;
    std::vector<DirectoryEntry> usable;
    ClaimedRanges claimed;
    qint64 skipped = 0;
    for (qint64 p = 0; p + 10 <= directory->size(); p += 10) {
        const DirectoryEntry e{le16(*directory, p), le32(*directory, p + 2), le32(*directory, p + 6)};
        // The sum is taken in 64 bits because two large 32-bit values would wrap and pass the
        // test.
        if (e.id == 0 || e.size == 0 || qint64(e.offset) + e.size >= trailer.length) continue;
        if (!claimed.claim(e.offset, qint64(e.offset) + e.size)) {
            ++skipped;
            continue;
        }
        usable.push_back(e);
    }
    if (skipped > 0) {
        qWarning("Insta360 trailer: skipped %lld directory entries that repeat or overlap another", static_cast<long long>(skipped));
    }
    return usable;
}

}  // namespace

Insta360TrailerParseResult Insta360TrailerParser::parse(const QString& path) const {
    if (!QFileInfo::exists(path)) return {};
    FileByteReader reader(path);
    const auto trailer = locateTrailer(path, reader);
    if (!trailer) return {};

    std::vector<Insta360GpsSample> samples;
    if (const auto entries = readDirectory(reader, *trailer)) {
        for (const auto& e : *entries) {
            // The size must be a whole number of entries, so 106 is read as two and 100 is passed
            // over.
            if ((e.id != kGpsRecordId && e.id != 7) || e.size < kGpsEntryLength || e.size % kGpsEntryLength != 0) continue;
            decodeGpsRecord(reader.readAt(trailer->start + e.offset, e.size), samples);
        }
    }
    // Reached also when a directory exists but led to no valid fix. This walk ends at the first
    // record with id 0.
    if (samples.empty()) {
        walkRecords(reader, trailer->end, trailer->start, [&](const Record& r) {
            if (r.id == kGpsRecordId) decodeGpsRecord(reader.readAt(r.dataStart, r.size), samples);
            return r.id != 0;
        });
    }
    // The backward walk delivers later records first, so the promised order comes from this sort;
    // fixes with equal times keep the order they were read in.
    std::stable_sort(samples.begin(), samples.end(),
                     [](const Insta360GpsSample& a, const Insta360GpsSample& b) { return a.epochMs < b.epochMs; });
    return {std::move(samples)};
}

std::vector<uint16_t> Insta360TrailerParser::recordIds(const QString& path) const {
    if (!QFileInfo::exists(path)) return {};
    FileByteReader reader(path);
    const auto trailer = locateTrailer(path, reader);
    if (!trailer) return {};
    std::vector<uint16_t> ids;
    // The choice rests on the entries alone: a directory that lists no GPS record is still used
    // here, whereas parse would go on to the footers.
    if (const auto entries = readDirectory(reader, *trailer); entries && !entries->empty()) {
        // The directory writes the GPS record's id as 7 as well as 0x700.
        for (const auto& e : *entries) ids.push_back(e.id == 7 ? kGpsRecordId : e.id);
    } else {
        walkRecords(reader, trailer->end, trailer->start, [&](const Record& r) {
            if (r.id != 0) ids.push_back(r.id);
            return r.id != 0;
        });
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace kestrovan
