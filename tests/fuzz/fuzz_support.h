#pragma once

// Small helpers the fuzz targets share: a scratch folder for readers that take a path, and the split
// of an input into a selector byte and the rest.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kestrovan::fuzz {

// A folder that lives as long as the process; every target writes its inputs below it.
QString fuzzScratchFolder();

// Writes `bytes` to `<scratch>/<name>` (replacing it) and returns the path.
QString writeScratchFile(const QString& name, const QByteArray& bytes);

inline QByteArray inputBytes(const uint8_t* data, size_t size) {
    return QByteArray(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
}

inline std::string_view inputText(const uint8_t* data, size_t size) {
    return std::string_view(reinterpret_cast<const char*>(data), size);
}

// The first byte chooses which of `count` readers gets the rest of the input.
struct SelectedInput {
    int reader = 0;
    const uint8_t* data = nullptr;
    size_t size = 0;
};

inline SelectedInput selectReader(const uint8_t* data, size_t size, int count) {
    if (size == 0) return {0, data, 0};
    return {static_cast<int>(data[0] % count), data + 1, size - 1};
}

// A seed for a selector target: the reader's byte, then its input.
QByteArray selectorSeed(int reader, const QByteArray& input);

}  // namespace kestrovan::fuzz
