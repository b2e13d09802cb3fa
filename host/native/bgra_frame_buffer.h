#pragma once

// The host's frames: 32-bit BGRA pixels (blue, green, red, alpha bytes), rows padded to a multiple of
// 64 bytes. A WritableBgraFrameBuffer is filled by one owner (a decoder, a renderer); publishing it
// gives a BgraFrameBuffer, a reference-counted handle to pixels that never change again, which any
// number of threads may read and which a QImage can show without a copy.
//
// A decoded camera frame may instead carry the decoder's own YUV planes (see DecodedYuvPlanes): the
// reframe kernels read those where they lie, and the BGRA pixels are made only the first time
// anything asks for them (bits, a view, an image).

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

// The colour of 4:2:0 samples: the matrix and range of the stream, as fixed-point factors that turn
// one luma and two chroma samples (of any bit depth) into 8-bit red, green and blue.
struct YuvToRgbFactors {
    enum class Matrix { bt601, bt709 };

    int32_t lumaOffset = 16, chromaOffset = 128;
    int32_t luma = 0, redFromV = 0, greenFromU = 0, greenFromV = 0, blueFromU = 0;
    int shift = 16;

    // `bitDepth` is 8 or 10; `fullRange` for JPEG-range samples, else 16-235 (scaled for 10 bits).
    static YuvToRgbFactors of(Matrix matrix, bool fullRange, int bitDepth);

    // Opaque BGRA, blue in the lowest byte.
    uint32_t pixel(int32_t y, int32_t u, int32_t v) const {
        // Truncated, not rounded, as the whole-frame converter does: both roads give the same values.
        const int32_t l = (y - lumaOffset) * luma;
        const int32_t cu = u - chromaOffset, cv = v - chromaOffset;
        const auto clamp = [this](int32_t value) {
            value >>= shift;
            return uint32_t(value < 0 ? 0 : value > 255 ? 255 : value);
        };
        return clamp(l + blueFromU * cu) | clamp(l - greenFromU * cu - greenFromV * cv) << 8 |
               clamp(l + redFromV * cv) << 16 | 0xFF000000u;
    }
};

// The planes of a 4:2:0 frame as the decoder left them: yuv420p (three planes) or NV12 (chroma
// interleaved), 8-bit, or their 16-bit forms with 10 significant bits (yuv420p10, P010).
struct YuvPixelsView {
    const uchar* luma = nullptr;
    const uchar* cb = nullptr;  // the first U sample; V lies at cr
    const uchar* cr = nullptr;
    qsizetype lumaBytesPerRow = 0;
    qsizetype chromaBytesPerRow = 0;
    int width = 0;
    int height = 0;
    int chromaStep = 1;   // samples from one U (or V) to the next along a row: 2 when interleaved
    bool wide = false;    // 16-bit samples
    int sampleShift = 0;  // P010 keeps its bits high
    // Chroma of even rows mixed half and half from the samples above and below, as the whole-frame
    // converter reads these layouts; otherwise the sample covering the pixel.
    bool smoothChroma = false;
    YuvToRgbFactors colour;

    bool isEmpty() const { return luma == nullptr || width <= 0 || height <= 0; }

    int32_t lumaAt(int x, int y) const {
        const uchar* row = luma + qsizetype(y) * lumaBytesPerRow;
        if (!wide) return row[x];
        uint16_t value;
        std::memcpy(&value, row + qsizetype(x) * 2, 2);
        return int32_t(value >> sampleShift);
    }
    // U and V of the chroma sample at (cx, cy), in half resolution.
    void chromaAt(int cx, int cy, int32_t& u, int32_t& v) const {
        const qsizetype offset = qsizetype(cy) * chromaBytesPerRow + qsizetype(cx) * chromaStep * (wide ? 2 : 1);
        if (!wide) {
            u = cb[offset];
            v = cr[offset];
            return;
        }
        uint16_t a, b;
        std::memcpy(&a, cb + offset, 2);
        std::memcpy(&b, cr + offset, 2);
        u = int32_t(a >> sampleShift);
        v = int32_t(b >> sampleShift);
    }
    // The chroma the pixel at (x, y) shows.
    void chromaOfPixel(int x, int y, int32_t& u, int32_t& v) const {
        const int cx = x >> 1, cy = y >> 1;
        chromaAt(cx, cy, u, v);
        if (smoothChroma && !(y & 1) && cy > 0) {
            int32_t upperU, upperV;
            chromaAt(cx, cy - 1, upperU, upperV);
            u = (u + upperU + 1) >> 1;
            v = (v + upperV + 1) >> 1;
        }
    }
    // The colour shown at (x, y): its own luma with the chroma there.
    uint32_t pixel(int x, int y) const {
        int32_t u, v;
        chromaOfPixel(x, y, u, v);
        return colour.pixel(lumaAt(x, y), u, v);
    }
};

// Keeps a decoder's frame alive while its planes are read, and makes BGRA pixels of it on demand.
class DecodedYuvPlanes {
public:
    virtual ~DecodedYuvPlanes() = default;
    virtual YuvPixelsView view() const = 0;
    // Converts the whole frame as the decoder's BGRA road does; false when it cannot.
    virtual bool convertToBgra(const BgraPixelsTarget& target) const = 0;
};

namespace detail {
struct BgraFrameStorage;
}

class WritableBgraFrameBuffer;

class BgraFrameBuffer {
public:
    BgraFrameBuffer() = default;  // null: no pixels, zero size

    // A frame over a decoder's planes; its BGRA pixels are made when first asked for. Null planes or
    // a size of zero or less give a null frame.
    static BgraFrameBuffer fromDecodedPlanes(std::shared_ptr<const DecodedYuvPlanes> planes);

    bool isNull() const { return storage_ == nullptr; }
    int width() const;
    int height() const;
    // These three make the BGRA pixels of a frame that carries decoded planes (once); a frame whose
    // conversion failed reads as empty.
    qsizetype bytesPerRow() const;
    const uchar* constBits() const;
    const uchar* constScanLine(int y) const { return constBits() + qsizetype(y) * bytesPerRow(); }
    uint32_t pixel(int x, int y) const { return view().pixel(x, y); }
    BgraPixelsView view() const;

    // The decoder's planes this frame carries; empty for a frame of BGRA pixels only.
    YuvPixelsView yuvView() const;
    bool carriesDecodedPlanes() const;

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
