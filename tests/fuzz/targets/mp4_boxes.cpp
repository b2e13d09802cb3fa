// The import's movie-box road: the moov read, its metadata and rotation, the top-level box table and
// the shared box walk.

#include "tests/fuzz/fuzz_support.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/mp4_box_builder.h"

#include "app/telemetry/mp4_box_reader.h"
#include "app/widgets/workspace/container_rotation.h"

#include <QFile>

#include <cmath>
#include <functional>

namespace kestrovan::fuzz {
namespace {

// Sends the input down two roads: through a scratch file, for the moov readers and the top-level
// box table, and straight from memory, for the recursive box walk. Each road has its own try
// block, so a file the readers refuse is still walked. The seeds vary the order and header form of
// the boxes and add a shortened camera file when the fixture can be opened.
constexpr const char* kMp4Target = "mp4_boxes";

// Checks each box against the range it was found in, then calls itself on the payload of the four
// container types named below; other boxes are not entered.
void walkMp4BoxesBounded(const QByteArray& bytes, qint64 start, qint64 end, int depth) {
    // A box header takes only eight bytes, so 80,000 bytes could nest 10,000 boxes. The limit
    // keeps such input from using up the stack.
    if (depth > 16) return;
    forEachMp4Box(bytes, start, end, [&](const Mp4BoxHeader& header, qint64 payload, qint64 boxEnd) {
        // An empty box has payload equal to boxEnd. Since boxEnd stays within end, the range
        // passed down on recursion stays within the parent.
        KESTROVAN_FUZZ_CHECK(kMp4Target, payload >= start && payload <= boxEnd && boxEnd <= end);
        if (header.type == QStringLiteral("moov") || header.type == QStringLiteral("trak") ||
            header.type == QStringLiteral("mdia") || header.type == QStringLiteral("udta"))
            walkMp4BoxesBounded(bytes, payload, boxEnd, depth + 1);
    });
}

void runMp4BoxesTarget(const uint8_t* data, size_t size) {
    const QByteArray bytes = inputBytes(data, size);
    const QString path = writeScratchFile(QStringLiteral("input.mp4"), bytes);
    try {
        if (const std::optional<QByteArray> moov = readMp4MoovBox(path)) {
            KESTROVAN_FUZZ_CHECK(kMp4Target, moov->size() <= bytes.size());
            try {
                const Mp4MoovMetadata metadata = Mp4MoovMetadata::parse(*moov);
                KESTROVAN_FUZZ_CHECK(kMp4Target, std::isfinite(metadata.durationMs) && metadata.durationMs >= 0);
                // Rotations must arrive normalised: a quarter turn backwards as 270 and not -90, a
                // full turn as 0.
                KESTROVAN_FUZZ_CHECK(kMp4Target, metadata.rotationDegrees >= 0 && metadata.rotationDegrees < 360);
            } catch (const std::out_of_range&) {
            }
            // A separate try block lets the rotation be read even when the metadata parse above
            // threw out_of_range.
            try {
                const int rotation = mp4ContainerRotation(*moov);
                KESTROVAN_FUZZ_CHECK(kMp4Target, rotation >= 0 && rotation < 360);
            } catch (const std::out_of_range&) {
            }
        }
        // In MP4 a size field of zero means that the box runs to the end of the file, so the table
        // is built with both settings of this flag.
        for (const bool zeroRunsToEnd : {false, true}) {
            const QMap<QString, qint64> offsets = topLevelBoxOffsets(path, bytes.size(), zeroRunsToEnd);
            // Entries whose key ends in "Size" are not tested as offsets. The others must lie
            // strictly below the file size, as a box needs bytes at its start.
            for (auto it = offsets.cbegin(); it != offsets.cend(); ++it)
                if (!it.key().endsWith(QStringLiteral("Size")))
                    KESTROVAN_FUZZ_CHECK(kMp4Target, it.value() >= 0 && it.value() < bytes.size());
        }
    } catch (const std::runtime_error&) {
        // A file the reader cannot read is its own error.
    }
    try {
        walkMp4BoxesBounded(bytes, 0, bytes.size(), 0);
    } catch (const std::out_of_range&) {
    }
}

std::vector<QByteArray> mp4BoxesSeeds() {
    using namespace testkit;
    const QByteArray ftyp = box("ftyp", QByteArray("isom") + be32(0x200) + QByteArray("isomavc1"));
    // The mvhd payload is all zeros, so its timescale and duration are zero too. The tracks carry
    // their own: 900900 / 30000 is 30.03 seconds, and the other two last 30.
    const QByteArray moov = box("moov", box("mvhd", QByteArray(100, '\0')) +
                                            trak("vide", 30000, 900900, 1920, 1080) +
                                            trak("soun", 48000, 1440000, 0, 0) +
                                            trak("vide", 600, 18000, 3840, 2160, 0, 65536));
    // The moov comes before the mdat, then after it, then after an mdat with a 64-bit size, whose
    // 24 bytes are a 16-byte header and 8 of payload.
    std::vector<QByteArray> seeds = {ftyp + moov + box("mdat", QByteArray(64, 'x')),
                                     ftyp + box("mdat", QByteArray(32, 'x')) + moov,
                                     ftyp + largeBoxHeader("mdat", 24) + QByteArray(8, 'y') + moov};
    QFile camera(QStringLiteral(KESTROVAN_FIXTURES_DIR "/gopro-hero5-karma.mp4"));
    if (camera.open(QIODevice::ReadOnly)) {
        // The camera file's boxes in the order it stores them, with the picture data cut short.
        const QByteArray whole = camera.readAll();
        QByteArray trimmed;
        forEachMp4Box(whole, 0, whole.size(), [&](const Mp4BoxHeader& header, qint64 payload, qint64 boxEnd) {
            // Going back by the header's length makes the copy include the header as stored,
            // whether short or long.
            const qint64 start = payload - header.headerLength;
            if (header.type == QStringLiteral("mdat")) trimmed += box("mdat", QByteArray(256, 'm'));
            else trimmed += whole.mid(start, boxEnd - start);
        });
        if (trimmed.size() <= 1024 * 1024) seeds.push_back(trimmed);
    }
    return seeds;
}

KESTROVAN_REGISTER_FUZZ_TARGET(kMp4Target, InputShape::boxes, runMp4BoxesTarget, mp4BoxesSeeds);

}  // namespace
}  // namespace kestrovan::fuzz
