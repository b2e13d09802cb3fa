#include "app/export/overlay_frame_stream.h"

#include <QtEndian>

namespace kestrovan {
namespace {

// Element ids, written with their length marker as they appear in the file.
constexpr quint32 kEbml = 0x1A45DFA3, kEbmlVersion = 0x4286, kEbmlReadVersion = 0x42F7, kEbmlMaxIdLength = 0x42F2,
                  kEbmlMaxSizeLength = 0x42F3, kDocType = 0x4282, kDocTypeVersion = 0x4287, kDocTypeReadVersion = 0x4285;
constexpr quint32 kSegment = 0x18538067, kInfo = 0x1549A966, kTimestampScale = 0x2AD7B1, kTracks = 0x1654AE6B,
                  kTrackEntry = 0xAE, kTrackNumber = 0xD7, kTrackUid = 0x73C5, kTrackType = 0x83, kDefaultDuration = 0x23E383,
                  kCodecId = 0x86,
                  kVideo = 0xE0, kPixelWidth = 0xB0, kPixelHeight = 0xBA, kColourSpace = 0x2EB524;
constexpr quint32 kCluster = 0x1F43B675, kClusterTimestamp = 0xE7, kSimpleBlock = 0xA3;

// The size of every element is written in eight bytes, which any size fits.
constexpr int kSizeBytes = 8;
constexpr quint64 kUnknownSize = 0x01FFFFFFFFFFFFFFULL;

void appendId(QByteArray& out, quint32 id) {
    int bytes = 4;
    while (bytes > 1 && (id >> (8 * (bytes - 1))) == 0) --bytes;
    for (int i = bytes - 1; i >= 0; --i) out.append(char((id >> (8 * i)) & 0xFF));
}

void appendSize(QByteArray& out, quint64 size) {
    out.append(char(0x01));  // the marker of an eight-byte size
    for (int i = kSizeBytes - 2; i >= 0; --i) out.append(char((size >> (8 * i)) & 0xFF));
}

void appendElement(QByteArray& out, quint32 id, const QByteArray& payload) {
    appendId(out, id);
    appendSize(out, quint64(payload.size()));
    out.append(payload);
}

void appendUnsigned(QByteArray& out, quint32 id, quint64 value) {
    QByteArray payload(8, '\0');
    qToBigEndian(value, payload.data());
    appendElement(out, id, payload);
}

// The four characters ffmpeg knows each uncompressed format by.
QByteArray fourcc(OverlayFrameFormat format) {
    return format == OverlayFrameFormat::straightRgba ? QByteArray("RGBA") : QByteArray("Y4\x0b\x08", 4);
}

constexpr qint64 kNsPerSecond = 1000000000;

}  // namespace

QStringList overlayStreamInputArguments() {
    return {QStringLiteral("-f"), QStringLiteral("matroska"), QStringLiteral("-probesize"), QStringLiteral("32"),
            QStringLiteral("-i"), QStringLiteral("pipe:0")};
}

QByteArray overlayStreamHeader(const OverlayStreamShape& shape) {
    QByteArray ebml;
    appendUnsigned(ebml, kEbmlVersion, 1);
    appendUnsigned(ebml, kEbmlReadVersion, 1);
    appendUnsigned(ebml, kEbmlMaxIdLength, 4);
    appendUnsigned(ebml, kEbmlMaxSizeLength, kSizeBytes);
    appendElement(ebml, kDocType, QByteArrayLiteral("matroska"));
    appendUnsigned(ebml, kDocTypeVersion, 4);
    appendUnsigned(ebml, kDocTypeReadVersion, 2);

    QByteArray info;
    appendUnsigned(info, kTimestampScale, 1);  // nanoseconds

    QByteArray video;
    appendUnsigned(video, kPixelWidth, quint64(shape.width));
    appendUnsigned(video, kPixelHeight, quint64(shape.height));
    appendElement(video, kColourSpace, fourcc(shape.format));
    QByteArray track;
    appendUnsigned(track, kTrackNumber, 1);
    appendUnsigned(track, kTrackUid, 1);
    appendUnsigned(track, kTrackType, 1);  // video
    // Each picture lasts a frame, the last one too: the stream then ends where the frames do.
    appendUnsigned(track, kDefaultDuration, quint64(overlayFrameTimestampNs(1, shape.fps)));
    appendElement(track, kCodecId, QByteArrayLiteral("V_UNCOMPRESSED"));
    appendElement(track, kVideo, video);
    QByteArray tracks;
    appendElement(tracks, kTrackEntry, track);

    QByteArray out;
    appendElement(out, kEbml, ebml);
    // The segment runs until the input closes.
    appendId(out, kSegment);
    appendSize(out, kUnknownSize);
    appendElement(out, kInfo, info);
    appendElement(out, kTracks, tracks);
    return out;
}

qint64 overlayFrameTimestampNs(int index, int fps) {
    return (qint64(index) * kNsPerSecond + fps / 2) / fps;
}

QByteArray overlayStreamFrameHeader(qint64 timestampNs, qint64 frameBytes) {
    // Track 1, no time offset from the cluster, a key frame without lacing.
    const QByteArray blockStart("\x81\x00\x00\x80", 4);
    QByteArray cluster;
    appendUnsigned(cluster, kClusterTimestamp, quint64(timestampNs));
    appendId(cluster, kSimpleBlock);
    appendSize(cluster, quint64(blockStart.size() + frameBytes));
    cluster.append(blockStart);

    QByteArray out;
    appendId(out, kCluster);
    appendSize(out, quint64(cluster.size() + frameBytes));
    out.append(cluster);
    return out;
}

}  // namespace kestrovan
