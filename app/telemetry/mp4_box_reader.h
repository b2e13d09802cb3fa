#pragma once

#include <QByteArray>
#include <QFile>
#include <QMap>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>

namespace kestrovan {

// Reading ISO base media files (MP4, MOV, .insv, .360) box by box, without ffmpeg. Only box headers
// are read while walking, so large media data boxes are never loaded. File errors throw
// std::runtime_error; a field read past the end of a byte array throws std::out_of_range.

// One file opened once and read at chosen offsets. A read never asks for more than the file holds,
// whatever count a damaged header declares. Small reads are served from one cached block around them,
// so walks over many small headers or footers, forwards or backwards, cost a read call per block
// rather than per record.
class FileByteReader {
public:
    explicit FileByteReader(const QString& path);  // throws std::runtime_error when it cannot open
    qint64 size() const { return size_; }
    // Up to `count` bytes at `offset` (fewer at the end of the file); a count below 1 reads nothing.
    QByteArray readAt(qint64 offset, qint64 count);

private:
    QByteArray readFromFile(qint64 offset, qint64 count);

    QFile file_;
    qint64 size_ = 0;
    QByteArray block_;
    qint64 blockStart_ = 0;
};

// Up to `count` bytes at `offset` (fewer at the end of the file); a count below 1 reads nothing.
QByteArray readBytesAtSync(const QString& path, qint64 offset, qint64 count);

// For each top-level box: its type maps to its offset and type + "Size" to its size. A size of 0
// runs to the end of the file when `zeroSizeRunsToEnd`, else ends the scan.
QMap<QString, qint64> topLevelBoxOffsets(const QString& path, qint64 fileLength, bool zeroSizeRunsToEnd);

// The payload of the first top-level `moov` box, or none.
std::optional<QByteArray> readMp4MoovBox(const QString& path);

// One box header: its declared size (header included) and its four-character type.
struct Mp4BoxHeader {
    qint64 size = 0;
    int headerLength = 8;
    QString type;
};

// Decodes a header at `offset` inside `bytes`, whose range ends at `end`. A size of 1 takes the
// 64-bit size that follows (a missing one throws the range error); 0 runs to `end`.
Mp4BoxHeader readMp4BoxHeader(const QByteArray& bytes, qint64 offset, qint64 end);

// Visits the child boxes of [start, end) in order with their payload offset and end. A box whose size
// is below its header or that would end past `end` ends the walk of that level.
void forEachMp4Box(const QByteArray& bytes, qint64 start, qint64 end,
                   const std::function<void(const Mp4BoxHeader&, qint64 payload, qint64 boxEnd)>& visit);

uint32_t readBigEndianUint32(const QByteArray& bytes, qint64 offset);
int64_t readBigEndianUint64(const QByteArray& bytes, qint64 offset);
int64_t readSignedBigEndianInt32(const QByteArray& bytes, qint64 offset);

// Track header readers; `payloadOffset` is where the box's payload (after its header) starts.
int tkhdRotationDegrees(const QByteArray& bytes, qint64 payloadOffset);
std::pair<int, int> tkhdPictureSize(const QByteArray& bytes, qint64 payloadOffset);

// Media header duration in ms; 0 for an unknown version, a zero timescale, or data shorter than
// the caller's bound (bytes needed past the payload offset for version 0 and version 1).
double mdhdDurationMs(const QByteArray& bytes, qint64 payloadOffset, int boundVersion0, int boundVersion1);

// First index of `pattern` at or after `start`; -1 when absent, empty, or start is past the end.
int indexOfBytes(const QByteArray& bytes, const QByteArray& pattern, int start = 0);

bool isImportableVideoPath(const QString& path);
bool isMp4OrMovPath(const QString& path);

// Duration, picture size and display rotation from a `moov` payload.
struct Mp4MoovMetadata {
    double durationMs = 0;
    int width = 0;
    int height = 0;
    int rotationDegrees = 0;  // clockwise turn for display, 0..359

    static Mp4MoovMetadata parse(const QByteArray& moovPayload);
    bool operator==(const Mp4MoovMetadata&) const = default;
};

}  // namespace kestrovan
