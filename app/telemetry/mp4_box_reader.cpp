/*
 * Finds and decodes MP4 boxes, from a file through FileByteReader or inside a byte array through
 * forEachMp4Box. Typically readMp4MoovBox fetches the movie box and Mp4MoovMetadata::parse visits
 * its tracks, letting walk fill one TrackState per track before it picks the values to report.
 * Walks stop quietly at a box size that cannot be right, while a fixed-width field read past the
 * end of the array throws. Sizes are therefore checked before anything is skipped or visited.
 */
#include "app/telemetry/mp4_box_reader.h"

#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

namespace kestrovan {
namespace {

// The last valid offset is size minus width: in 10 bytes, a 4-byte read is accepted at offsets 0
// to 6.
void requireRange(const QByteArray& bytes, qint64 offset, qint64 width) {
    if (offset < 0 || offset + width > bytes.size()) {
        throw std::out_of_range("Read of " + std::to_string(width) + " bytes at " + std::to_string(offset) +
                                " is past the end of " + std::to_string(bytes.size()) + " bytes");
    }
}

[[noreturn]] void fail(const QFile& file, const char* what) {
    throw std::runtime_error(std::string(what) + " " + file.fileName().toStdString() + ": " +
                             file.errorString().toStdString());
}

// Latin-1 turns each byte into one character, so a type with bytes outside ASCII still keeps its
// four characters.
QString boxType(const QByteArray& header) { return QString::fromLatin1(header.mid(4, 4)); }

// What walk found in one track. Zero and an empty handler mean "not found", and parse relies on
// that when it chooses fallbacks.
struct TrackState {
    QString handler;
    double durationMs = 0;
    int width = 0, height = 0, rotation = 0;
};

// Descends only into mdia, minf and stbl; other boxes are either read as leaves or skipped. Each
// box overwrites the fields it supplies, so the last one of a kind in a track counts.
void walk(const QByteArray& bytes, qint64 start, qint64 end, TrackState& track) {
    forEachMp4Box(bytes, start, end, [&](const Mp4BoxHeader& h, qint64 payload, qint64 boxEnd) {
        if (h.type == QLatin1String("tkhd")) {
            // A track header cut off before its matrix throws std::out_of_range, which passes
            // through parse to its caller.
            track.rotation = tkhdRotationDegrees(bytes, payload);
            std::tie(track.width, track.height) = tkhdPictureSize(bytes, payload);
        } else if (h.type == QLatin1String("mdhd")) {
            // The bounds are the ends of the last fields read: 16 + 4 = 20 bytes for version 0 and
            // 24 + 8 = 32 for version 1.
            track.durationMs = mdhdDurationMs(bytes, payload, 20, 32);
        } else if (h.type == QLatin1String("hdlr")) {
            // The handler code follows 4 bytes of version and flags and 4 further bytes, so it
            // occupies payload bytes 8 to 11.
            if (payload + 12 <= end) track.handler = QString::fromLatin1(bytes.mid(payload + 8, 4));
        } else if (h.type == QLatin1String("mdia") || h.type == QLatin1String("minf") || h.type == QLatin1String("stbl")) {
            walk(bytes, payload, boxEnd, track);
        }
    });
}

}  // namespace

Mp4BoxHeader readMp4BoxHeader(const QByteArray& bytes, qint64 offset, qint64 end) {
    Mp4BoxHeader h;
    h.size = readBigEndianUint32(bytes, offset);
    h.type = QString::fromLatin1(bytes.mid(offset + 4, 4));
    if (h.size == 1) {
        h.size = readBigEndianUint64(bytes, offset + 8);
        h.headerLength = 16;
    } else if (h.size == 0) {
        h.size = end - offset;
    }
    return h;
}

void forEachMp4Box(const QByteArray& bytes, qint64 start, qint64 end,
                   const std::function<void(const Mp4BoxHeader&, qint64 payload, qint64 boxEnd)>& visit) {
    while (start + 8 <= end) {
        const Mp4BoxHeader h = readMp4BoxHeader(bytes, start, end);
        // Compared as a length: a 64-bit size near the top of the range would wrap `start + size`.
        if (h.size < h.headerLength || h.size > end - start) return;
        visit(h, start + h.headerLength, start + h.size);
        // The size is at least the header length here, so every step moves forward by 8 bytes or
        // more and the loop must end.
        start += h.size;
    }
}

FileByteReader::FileByteReader(const QString& path) : file_(path) {
    // Unbuffered: the walks read a few bytes here and there, and a buffer would fill 16 KiB per read.
    if (!file_.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) fail(file_, "Could not open");
    // Taken once; later reads are limited by this value, and a file that shrinks afterwards simply
    // yields fewer bytes.
    size_ = file_.size();
}

QByteArray FileByteReader::readAt(qint64 offset, qint64 count) {
    constexpr qint64 kBlock = 64 * 1024;
    constexpr qint64 kSmallRead = 4 * 1024;
    if (count < 1 || offset < 0 || offset >= size_) return {};
    count = std::min(count, size_ - offset);
    if (count > kSmallRead) return readFromFile(offset, count);
    // Reloads unless the whole read lies in the block; the empty block at the start always misses.
    // In a 1 MiB file, 16 bytes at 500000 load the block from 467240 to 532776, which then serves
    // neighbours on both sides.
    if (offset < blockStart_ || offset + count > blockStart_ + block_.size()) {
        // Centred on the read, so the next record either side is most likely in the block too.
        blockStart_ = std::clamp<qint64>(offset + count / 2 - kBlock / 2, 0, std::max<qint64>(0, size_ - kBlock));
        block_ = readFromFile(blockStart_, kBlock);
        if (offset + count > blockStart_ + block_.size()) return readFromFile(offset, count);  // the file shrank
    }
    return block_.mid(offset - blockStart_, count);
}

QByteArray FileByteReader::readFromFile(qint64 offset, qint64 count) {
    // Limits the count before the buffer is allocated, so a huge declared size costs no more
    // memory than the file has bytes left.
    count = std::max<qint64>(0, std::min(count, size_ - offset));
    if (!file_.seek(offset)) fail(file_, "Could not seek in");
    QByteArray bytes(count, Qt::Uninitialized);
    qint64 got = 0;
    // One read may return fewer bytes than asked, so it repeats until the count is reached or the
    // file ends. The truncate afterwards removes the part of the buffer that was never filled.
    while (got < count) {
        const qint64 n = file_.read(bytes.data() + got, count - got);
        if (n < 0) fail(file_, "Could not read");
        if (n == 0) break;  // the file shrank
        got += n;
    }
    bytes.truncate(got);
    return bytes;
}

QByteArray readBytesAtSync(const QString& path, qint64 offset, qint64 count) {
    // Returns before the file is opened, so a count below 1 gives an empty result even for a path
    // that does not exist.
    if (count < 1) return {};
    return FileByteReader(path).readAt(offset, count);
}

QMap<QString, qint64> topLevelBoxOffsets(const QString& path, qint64 fileLength, bool zeroSizeRunsToEnd) {
    QMap<QString, qint64> boxes;
    std::optional<FileByteReader> reader;
    qint64 offset = 0;
    while (offset + 8 <= fileLength) {
        // Opened on the first pass only, so a length below 8 returns an empty map without touching
        // the file.
        if (!reader) reader.emplace(path);
        const QByteArray header = reader->readAt(offset, 16);
        if (header.size() < 8) break;
        qint64 size = readBigEndianUint32(header, 0);
        const QString type = boxType(header);
        int headerLength = 8;
        if (size == 1) {
            if (header.size() < 16) break;
            size = readBigEndianUint64(header, 8);
            headerLength = 16;
        } else if (size == 0 && zeroSizeRunsToEnd) {
            size = fileLength - offset;
        }
        if (size < headerLength || size > fileLength - offset) break;
        // A repeated type replaces the earlier entry, so the last box of a type is the one
        // recorded. A 24-byte ftyp at the start gives ftyp = 0 and ftypSize = 24, and the scan
        // goes on at 24.
        boxes.insert(type, offset);
        boxes.insert(type + QStringLiteral("Size"), size);
        offset += size;
    }
    return boxes;
}

std::optional<QByteArray> readMp4MoovBox(const QString& path) {
    FileByteReader reader(path);
    const qint64 length = reader.size();
    qint64 offset = 0;
    while (offset + 8 <= length) {
        const QByteArray header = reader.readAt(offset, 16);
        if (header.size() < 8) break;
        qint64 size = readBigEndianUint32(header, 0);
        int headerLength = 8;
        if (size == 1) {
            if (header.size() < 16) break;
            size = readBigEndianUint64(header, 8);
            headerLength = 16;
        } else if (size == 0) {
            size = length - offset;
        }
        if (size < headerLength) break;
        // A box declaring more than the file holds is cut to what is there: a truncated recording
        // keeps its partial movie box, and a forged size never turns into an allocation.
        if (boxType(header) == QLatin1String("moov")) return reader.readAt(offset + headerLength, size - headerLength);
        // Comes after the moov test on purpose: an overlong moov is still returned in part, while
        // any other overlong box leaves no next header to read.
        if (size > length - offset) break;
        offset += size;
    }
    return std::nullopt;
}

uint32_t readBigEndianUint32(const QByteArray& bytes, qint64 offset) {
    requireRange(bytes, offset, 4);
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData() + offset);
    // Each byte is widened to unsigned 32 bits before the shift, as shifting a promoted int by 24
    // could run into its sign bit.
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

int64_t readBigEndianUint64(const QByteArray& bytes, qint64 offset) {
    requireRange(bytes, offset, 8);
    // A value with the top bit set comes out negative; the box walks then reject it as smaller
    // than its header.
    return int64_t((uint64_t(readBigEndianUint32(bytes, offset)) << 32) | readBigEndianUint32(bytes, offset + 4));
}

int64_t readSignedBigEndianInt32(const QByteArray& bytes, qint64 offset) {
    const int64_t value = readBigEndianUint32(bytes, offset);
    // Maps the upper half of the range to negatives: 0xFFFF0000 reads as 4294901760 and becomes
    // -65536, which is -1.0 in 16.16 fixed point.
    return value >= (int64_t(1) << 31) ? value - (int64_t(1) << 32) : value;
}

int tkhdRotationDegrees(const QByteArray& bytes, qint64 payloadOffset) {
    requireRange(bytes, payloadOffset, 1);
    // Version 1 stores its times and duration in 64 bits, which moves the matrix 12 bytes further,
    // from 40 to 52.
    const qint64 matrix = payloadOffset + (bytes[payloadOffset] == 1 ? 52 : 40);
    const double a = double(readSignedBigEndianInt32(bytes, matrix));
    const double b = double(readSignedBigEndianInt32(bytes, matrix + 4));
    // Only the ratio of the two matrix entries matters, so the fixed-point scale cancels out. With
    // a = 0 and b = -65536 the angle is -90, which the next line turns into 270.
    const long r = std::lround(std::atan2(b, a) * 180.0 / std::numbers::pi);
    return int(((r % 360) + 360) % 360);
}

std::pair<int, int> tkhdPictureSize(const QByteArray& bytes, qint64 payloadOffset) {
    requireRange(bytes, payloadOffset, 1);
    // The picture size follows the 36-byte matrix: 40 + 36 = 76, or 52 + 36 = 88 for version 1. A
    // header that ends earlier gives 0 by 0 instead of throwing.
    const qint64 at = payloadOffset + (bytes[payloadOffset] == 1 ? 88 : 76);
    if (bytes.size() - at < 8) return {0, 0};
    // Sizes are 16.16 fixed point: a stored 125829120 divided by 65536 is 1920 pixels.
    return {int(std::lround(readBigEndianUint32(bytes, at) / 65536.0)),
            int(std::lround(readBigEndianUint32(bytes, at + 4) / 65536.0))};
}

// The caller's bounds must be at least 20 and 32, or the field reads below can throw instead of
// returning 0. For example, a timescale of 90000 and a duration of 450000 give 5000 ms.
double mdhdDurationMs(const QByteArray& bytes, qint64 payloadOffset, int boundVersion0, int boundVersion1) {
    if (payloadOffset < 0 || payloadOffset >= bytes.size()) return 0;
    const int version = static_cast<unsigned char>(bytes[payloadOffset]);
    double timescale, duration;
    if (version == 0) {
        if (payloadOffset + boundVersion0 > bytes.size()) return 0;
        timescale = readBigEndianUint32(bytes, payloadOffset + 12);
        duration = readBigEndianUint32(bytes, payloadOffset + 16);
    } else if (version == 1) {
        if (payloadOffset + boundVersion1 > bytes.size()) return 0;
        timescale = readBigEndianUint32(bytes, payloadOffset + 20);
        duration = double(readBigEndianUint64(bytes, payloadOffset + 24));
    } else {
        return 0;
    }
    if (timescale == 0) return 0;
    return duration / timescale * 1000.0;
}

int indexOfBytes(const QByteArray& bytes, const QByteArray& pattern, int start) {
    if (pattern.isEmpty() || start < 0 || start >= bytes.size()) return -1;
    // A pattern longer than the bytes that remain never enters the loop and yields -1.
    for (qint64 i = start; i + pattern.size() <= bytes.size(); ++i) {
        if (std::memcmp(bytes.constData() + i, pattern.constData(), pattern.size()) == 0) return int(i);
    }
    return -1;
}

// Judges by the end of the name alone, ignoring case; the file is not opened and need not exist.
bool isImportableVideoPath(const QString& path) {
    const QString lower = path.toLower();
    for (const char* ext : {".mp4", ".mov", ".m4v", ".insv", ".360"}) {
        if (lower.endsWith(QLatin1String(ext))) return true;
    }
    return false;
}

bool isMp4OrMovPath(const QString& path) {
    const QString lower = path.toLower();
    return lower.endsWith(QLatin1String(".mp4")) || lower.endsWith(QLatin1String(".mov"));
}

Mp4MoovMetadata Mp4MoovMetadata::parse(const QByteArray& moov) {
    TrackState primary, fallback;
    double longest = 0;
    forEachMp4Box(moov, 0, moov.size(), [&](const Mp4BoxHeader& h, qint64 payload, qint64 boxEnd) {
        if (h.type == QLatin1String("trak")) {
            TrackState track;
            walk(moov, payload, boxEnd, track);
            if (track.durationMs > longest) longest = track.durationMs;
            // Remembers the last track with a usable size, whatever its handler, for files where
            // no track is marked as video.
            if (track.width > 0 && track.height > 0) {
                fallback.width = track.width;
                fallback.height = track.height;
                fallback.rotation = track.rotation;
            }
            // With several video tracks the last one wins as a whole.
            if (track.handler == QLatin1String("vide")) primary = track;
        }
    });
    Mp4MoovMetadata m;
    // Each value falls back on its own. If the video track has no duration but another track lasts
    // 60000 ms, the result is 60000 with the video track's size. A rotation of 0 counts as
    // missing, so the fallback track's rotation is used then.
    m.durationMs = primary.durationMs > 0 ? primary.durationMs : longest;
    m.width = primary.width >= 1 ? primary.width : fallback.width;
    m.height = primary.height >= 1 ? primary.height : fallback.height;
    m.rotationDegrees = primary.rotation != 0 ? primary.rotation : fallback.rotation;
    return m;
}

}  // namespace kestrovan
