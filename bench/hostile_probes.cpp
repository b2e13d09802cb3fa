// Camera probes fed crafted 1 MiB files that once made them quadratic: the Insta360 track search over
// size-0 track headers, the sample-entry walk over nested-looking `stsd` boxes and the trailer walk
// over empty records. Prints each time, then the slowest of the three last.
#include "app/insta360/insta360_container_probe.h"
#include "app/insta360/insta360_trailer_parser.h"
#include "app/spherical/spherical_container_probe.h"
#include "bench/bench_main.h"
#include "bench/bench_report.h"

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace kestrovan;

namespace {

constexpr int kMiB = 1024 * 1024;

QByteArray be32(uint32_t v) {
    const char b[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    return QByteArray(b, 4);
}
QByteArray le16(uint16_t v) { return QByteArray(1, char(v & 0xff)) + QByteArray(1, char(v >> 8)); }
QByteArray le32(uint32_t v) { return le16(uint16_t(v & 0xffff)) + le16(uint16_t(v >> 16)); }
QByteArray box(const char* type, const QByteArray& payload) { return be32(uint32_t(payload.size() + 8)) + type + payload; }

// A movie box filled with size-0 track headers.
QByteArray zeroSizedTracks() { return box("moov", (be32(0) + QByteArray("trak")).repeated(kMiB / 8)); }

// A sample description of 48-byte audio entries, each ending in what looks like another `stsd`.
QByteArray nestedLookingSampleEntries() {
    const QByteArray entry = be32(48) + QByteArray("mp4a") + QByteArray(24, 0) + be32(16) + "stsd" + be32(0) + be32(0xffffffff);
    const int count = kMiB / 48;
    return box("stsd", QByteArray(4, 0) + be32(uint32_t(count)) + entry.repeated(count));
}

// An .insv file whose `inst` box ends in a trailer of empty records, 1 MiB of footers.
QByteArray emptyRecordTrailer() {
    QByteArray trailer = QByteArray(le16(0x300) + le32(0)).repeated(kMiB / 6);
    const qint64 length = trailer.size() + 72;
    trailer += QByteArray(32, 0) + le32(uint32_t(length)) + QByteArray(4, 0) + QByteArray("8db42d694ccc418790edff439fe026bf");
    return box("ftyp", "isom") + box("inst", trailer);
}

template <typename F>
double bestMs(F&& work) {
    double best = 1e300;
    for (int run = 0; run < 3; ++run) best = std::min(best, bench::timeNs(work) / 1e6);
    return best;
}

}  // namespace

KESTROVAN_BENCH_MAIN(int, char**) {
    const QByteArray moov = zeroSizedTracks();
    const double trackSearch = bestMs([&] {
        if (readInsta360MoovTrackInfo(moov).videoTrackCount != 0) std::abort();
    });

    const QByteArray window = nestedLookingSampleEntries();
    const double sampleEntries = bestMs([&] {
        if (SphericalContainerProbe::analyse(window).width != 0) std::abort();
    });

    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("VID_hostile.insv"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(emptyRecordTrailer()) < 0) std::abort();
    file.close();
    const double trailerWalk = bestMs([&] {
        if (Insta360TrailerParser().recordIds(path).size() != 1) std::abort();
    });

    bench::printFigure("hostile_probes insta360 track search (1 MiB)", trackSearch, "ms");
    bench::printFigure("hostile_probes stsd sample entries (1 MiB)", sampleEntries, "ms");
    bench::printFigure("hostile_probes trailer record walk (1 MiB)", trailerWalk, "ms");
    bench::printFigure("hostile_probes", std::max({trackSearch, sampleEntries, trailerWalk}), "ms");
    return 0;
}
