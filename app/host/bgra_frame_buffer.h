#pragma once

// The host's frames: 32-bit BGRA pixels (blue, green, red, alpha bytes), rows padded to a multiple of
// 64 bytes. A WritableBgraFrameBuffer is filled by one owner (a decoder, a renderer); publishing it
// gives a BgraFrameBuffer, a reference-counted handle to pixels that never change again, which any
// number of threads may read and which a QImage can show without a copy.

#include <QtGlobal>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

class QImage;

namespace kestrovan {

// Pixels read by the reframe kernels: `bits` points at row 0, rows lie `bytesPerRow` apart.
struct BgraPixelsView {
    const uchar* bits = nullptr;
    int width = 0;
    int height = 0;
    qsizetype bytesPerRow = 0;

    bool isEmpty() const { return bits == nullptr || width <= 0 || height <= 0; }
    const uchar* scanLine(int y) const { return bits + qsizetype(y) * bytesPerRow; }
    // The pixel as it lies in memory: blue in the lowest byte on this little-endian host.
    uint32_t pixel(int x, int y) const {
        uint32_t value;
        std::memcpy(&value, scanLine(y) + qsizetype(x) * 4, 4);
        return value;
    }
};

// Pixels written by the reframe kernels.
struct BgraPixelsTarget {
    uchar* bits = nullptr;
    int width = 0;
    int height = 0;
    qsizetype bytesPerRow = 0;

    bool isEmpty() const { return bits == nullptr || width <= 0 || height <= 0; }
    uchar* scanLine(int y) const { return bits + qsizetype(y) * bytesPerRow; }
};

namespace detail {
struct BgraFrameStorage;
}

class WritableBgraFrameBuffer;

class BgraFrameBuffer {
public:
    BgraFrameBuffer() = default;  // null: no pixels, zero size

    bool isNull() const { return storage_ == nullptr; }
    int width() const;
    int height() const;
    qsizetype bytesPerRow() const;
    const uchar* constBits() const;
    const uchar* constScanLine(int y) const { return constBits() + qsizetype(y) * bytesPerRow(); }
    uint32_t pixel(int x, int y) const { return view().pixel(x, y); }
    BgraPixelsView view() const;

    // A QImage (Format_ARGB32, which is BGRA in memory) over these very pixels; it keeps the frame
    // alive until its last copy goes. A null frame gives a null image.
    QImage toImage() const;
    // The same as Format_RGB32: for frames that are opaque throughout (every rendered frame), which
    // painters draw without converting first.
    QImage toOpaqueImage() const;

    // How many handles (images included) share these pixels.
    long useCount() const { return storage_.use_count(); }

    // Frames are the same when they share pixels.
    bool operator==(const BgraFrameBuffer& other) const { return storage_ == other.storage_; }

private:
    friend class WritableBgraFrameBuffer;
    explicit BgraFrameBuffer(std::shared_ptr<const detail::BgraFrameStorage> storage) : storage_(std::move(storage)) {}
    std::shared_ptr<const detail::BgraFrameStorage> storage_;
};

class WritableBgraFrameBuffer {
public:
    WritableBgraFrameBuffer() = default;
    // Fresh pixels of undefined content; a size of zero or less in either direction gives a null buffer.
    WritableBgraFrameBuffer(int width, int height);
    WritableBgraFrameBuffer(WritableBgraFrameBuffer&&) noexcept = default;
    WritableBgraFrameBuffer& operator=(WritableBgraFrameBuffer&&) noexcept = default;

    // The bytes per row used for a width: width·4 rounded up to a multiple of 64.
    static qsizetype bytesPerRowFor(int width);

    bool isNull() const { return storage_ == nullptr; }
    int width() const;
    int height() const;
    qsizetype bytesPerRow() const;
    uchar* bits();
    uchar* scanLine(int y) { return bits() + qsizetype(y) * bytesPerRow(); }
    BgraPixelsView view() const;
    BgraPixelsTarget target();

    void fill(uint32_t bgraPixel);

    // Hands the pixels over as an immutable frame; this buffer is null afterwards.
    BgraFrameBuffer publish() &&;

private:
    friend class BgraFramePool;
    explicit WritableBgraFrameBuffer(std::shared_ptr<detail::BgraFrameStorage> storage) : storage_(std::move(storage)) {}
    std::shared_ptr<detail::BgraFrameStorage> storage_;
};

// Frames of one size for a renderer that publishes one after another: a frame whose every handle
// (images included) has gone is filled again instead of allocating a new one. Used from one thread.
class BgraFramePool {
public:
    // Keeps at most `limit` frames; beyond that, frames are made and let go as usual.
    BgraFramePool(int width, int height, int limit = 6);

    int width() const { return width_; }
    int height() const { return height_; }

    // A frame nobody else holds, or a new one; null for a size of zero or less.
    WritableBgraFrameBuffer take();

private:
    int width_;
    int height_;
    int limit_;
    std::vector<std::shared_ptr<detail::BgraFrameStorage>> frames_;
};

// Opaque colours as the kernels read and write them: blue in the lowest byte.
constexpr uint32_t bgraPixel(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha = 255) {
    return uint32_t(blue) | uint32_t(green) << 8 | uint32_t(red) << 16 | uint32_t(alpha) << 24;
}

}  // namespace kestrovan
