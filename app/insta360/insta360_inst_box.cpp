/*
 * Walks the top-level boxes from the start of the file, reading only headers and jumping over the
 * contents, until the box is found or a size cannot be right.
 */
#include "app/insta360/insta360_inst_box.h"

#include "app/telemetry/mp4_box_reader.h"

#include <QFileInfo>

namespace kestrovan {

std::optional<Insta360InstBoxRange> findInstBox(const QString& path) {
    const QFileInfo info(path);
    const qint64 length = info.size();
    if (!info.exists() || length < 16) return std::nullopt;
    FileByteReader reader(path);
    qint64 offset = 0;
    while (offset + 8 <= length) {
        const QByteArray header = reader.readAt(offset, 16);
        if (header.size() < 8) break;
        qint64 size = readBigEndianUint32(header, 0);
        int headerLength = 8;
        if (size == 1 && header.size() == 16) {
            size = readBigEndianUint64(header, 8);
            headerLength = 16;
        }
        // A size below its own header, including 0, would stall the walk. Comparing with the bytes
        // left avoids overflow in offset + size.
        if (size < headerLength || size > length - offset) break;
        if (header.mid(4, 4) == "inst") return Insta360InstBoxRange{size, offset + size};
        offset += size;
    }
    return std::nullopt;
}

}  // namespace kestrovan
