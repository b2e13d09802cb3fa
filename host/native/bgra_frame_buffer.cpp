/*
 * Keeps the pixels of a frame in one reference-counted storage block that writable buffers,
 * published frames, pooled frames and images all share. The block either owns BGRA rows from the
 * start or wraps decoder planes and converts them on first access. Publishing only passes the
 * shared pointer on as const, so no pixels are copied. An image holds its own reference, which
 * lets the pool tell from the count alone when a frame may be filled again. The fixed-point colour
 * factors for reading planes are worked out here too.
 */
#include "host/native/bgra_frame_buffer.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

namespace kestrovan {
namespace detail {

// aligned_alloc wants a size that is a multiple of the alignment, which holds because callers pass
// a stride from bytesPerRowFor. The rows must be released with std::free, and a failed allocation
// returns null.
uchar* allocateRows(qsizetype bytesPerRow, int height) {
    // 64-byte rows on a 64-byte start: every row begins on a cache line.
    return static_cast<uchar*>(std::aligned_alloc(64, size_t(bytesPerRow) * size_t(height)));
}

struct BgraFrameStorage {
    BgraFrameStorage(int width, int height, qsizetype bytesPerRow)
        : width(width), height(height), bytesPerRow(bytesPerRow), bits(allocateRows(bytesPerRow, height)) {
        // The destructor does not run after this throw, but bits is null here, so nothing is left
        // to free.
        if (!bits) throw std::bad_alloc();
    }
    // Decoded planes; the BGRA rows come when first asked for.
    explicit BgraFrameStorage(std::shared_ptr<const DecodedYuvPlanes> decoded)
        : width(decoded->view().width), height(decoded->view().height),
          bytesPerRow(WritableBgraFrameBuffer::bytesPerRowFor(width)), planes(std::move(decoded)) {}
    ~BgraFrameStorage() { std::free(bits); }
    BgraFrameStorage(const BgraFrameStorage&) = delete;
    BgraFrameStorage& operator=(const BgraFrameStorage&) = delete;

    // The BGRA rows, made from the planes the first time; null when that failed.
    uchar* pixels() const {
        // Storage without planes got its rows in the constructor and needs no synchronisation.
        if (!planes) return bits;
        // Several threads may ask for the pixels of one frame at once: one converts while the
        // others wait, and all then see the same pointer. A failed attempt also counts as done, so
        // bits stays null and later calls do not try again.
        std::call_once(converted, [this] {
            uchar* rows = allocateRows(bytesPerRow, height);
            if (rows && !planes->convertToBgra({rows, width, height, bytesPerRow})) {
                std::free(rows);
                rows = nullptr;
            }
            bits = rows;
        });
        return bits;
    }

    // Members are initialised in this order, and the planes constructor relies on it: width is set
    // before bytesPerRow is derived from it, and planes comes last because it moves from the
    // pointer that the width and height are read through.
    int width;
    int height;
    qsizetype bytesPerRow;
    mutable uchar* bits = nullptr;
    std::shared_ptr<const DecodedYuvPlanes> planes;
    mutable std::once_flag converted;
};

}  // namespace detail

namespace {

// QImage calls this when the last copy sharing the pixels goes. Deleting the heap-held pointer
// drops one reference, and the storage itself goes only if that was the last.
void releaseImageReference(void* info) {
    delete static_cast<std::shared_ptr<const detail::BgraFrameStorage>*>(info);
}

}  // namespace

// The green weight is whatever red and blue leave, so the three sum to 1. The results are scaled
// by 2 to the power of shift, which pixel() shifts out again.
YuvToRgbFactors YuvToRgbFactors::of(Matrix matrix, bool fullRange, int bitDepth) {
    const double kr = matrix == Matrix::bt709 ? 0.2126 : 0.299;
    const double kb = matrix == Matrix::bt709 ? 0.0722 : 0.114;
    const double kg = 1 - kr - kb;
    // Limited-range levels are defined for 8 bits and grow with the depth: at 10 bits scale is 4,
    // so the luma offset is 64, the chroma offset 512 and the luma range 876.
    const int32_t scale = int32_t(1) << (bitDepth - 8);
    const double top = double((1 << bitDepth) - 1);
    const double lumaRange = fullRange ? top : 219.0 * scale;
    const double chromaRange = fullRange ? top : 224.0 * scale;
    YuvToRgbFactors factors;
    factors.lumaOffset = fullRange ? 0 : 16 * scale;
    factors.chromaOffset = 128 * scale;
    const double unit = double(int64_t(1) << factors.shift);
    const double chroma = 255.0 / chromaRange * unit;
    // For 8-bit limited range this is 255 / 219 * 65536, rounded to 76309; for 8-bit full range it
    // is exactly 65536.
    factors.luma = int32_t(std::lround(255.0 / lumaRange * unit));
    factors.redFromV = int32_t(std::lround(2 * (1 - kr) * chroma));
    factors.blueFromU = int32_t(std::lround(2 * (1 - kb) * chroma));
    // Both green factors are stored as positive numbers, and pixel() subtracts them.
    factors.greenFromU = int32_t(std::lround(2 * kb * (1 - kb) / kg * chroma));
    factors.greenFromV = int32_t(std::lround(2 * kr * (1 - kr) / kg * chroma));
    return factors;
}

BgraFrameBuffer BgraFrameBuffer::fromDecodedPlanes(std::shared_ptr<const DecodedYuvPlanes> planes) {
    // Checked here because the storage constructor reads the view without testing the pointer.
    if (!planes || planes->view().isEmpty()) return {};
    return BgraFrameBuffer(std::make_shared<const detail::BgraFrameStorage>(std::move(planes)));
}

int BgraFrameBuffer::width() const { return storage_ ? storage_->width : 0; }
int BgraFrameBuffer::height() const { return storage_ ? storage_->height : 0; }
// Zero after a failed conversion, to match the null constBits(). Width and height never trigger
// the conversion and keep their values even then.
qsizetype BgraFrameBuffer::bytesPerRow() const { return storage_ && storage_->pixels() ? storage_->bytesPerRow : 0; }
const uchar* BgraFrameBuffer::constBits() const { return storage_ ? storage_->pixels() : nullptr; }

BgraPixelsView BgraFrameBuffer::view() const {
    if (!storage_ || !storage_->pixels()) return {};
    return {storage_->pixels(), storage_->width, storage_->height, storage_->bytesPerRow};
}

// Reads the planes without converting, so a caller that can use YUV should ask here before
// touching view() or constBits().
YuvPixelsView BgraFrameBuffer::yuvView() const {
    if (!storage_ || !storage_->planes) return {};
    return storage_->planes->view();
}

bool BgraFrameBuffer::carriesDecodedPlanes() const { return storage_ && storage_->planes; }

QImage BgraFrameBuffer::toImage() const {
    if (!storage_ || !storage_->pixels()) return {};
    // The cleanup callback receives only a void pointer, so the reference lives in a shared_ptr on
    // the heap. It counts in use_count(), which keeps the pool from refilling a frame that an
    // image still shows.
    auto* reference = new std::shared_ptr<const detail::BgraFrameStorage>(storage_);
    // The const-data constructor: a QImage that wants to write detaches instead of touching our pixels.
    return QImage(static_cast<const uchar*>(storage_->pixels()), storage_->width, storage_->height, storage_->bytesPerRow,
                  QImage::Format_ARGB32, releaseImageReference, reference);
}

QImage BgraFrameBuffer::toOpaqueImage() const {
    if (!storage_ || !storage_->pixels()) return {};
    auto* reference = new std::shared_ptr<const detail::BgraFrameStorage>(storage_);
    return QImage(static_cast<const uchar*>(storage_->pixels()), storage_->width, storage_->height, storage_->bytesPerRow,
                  QImage::Format_RGB32, releaseImageReference, reference);
}

WritableBgraFrameBuffer::WritableBgraFrameBuffer(int width, int height) {
    if (width <= 0 || height <= 0) return;
    storage_ = std::make_shared<detail::BgraFrameStorage>(width, height, bytesPerRowFor(width));
}

qsizetype WritableBgraFrameBuffer::bytesPerRowFor(int width) {
    const qsizetype packed = qsizetype(std::max(width, 0)) * 4;
    // Width 100 packs to 400 bytes and gives 448; width 16 packs to 64 and stays 64.
    return (packed + 63) / 64 * 64;
}

int WritableBgraFrameBuffer::width() const { return storage_ ? storage_->width : 0; }
int WritableBgraFrameBuffer::height() const { return storage_ ? storage_->height : 0; }
qsizetype WritableBgraFrameBuffer::bytesPerRow() const { return storage_ ? storage_->bytesPerRow : 0; }
uchar* WritableBgraFrameBuffer::bits() { return storage_ ? storage_->bits : nullptr; }

BgraPixelsView WritableBgraFrameBuffer::view() const {
    if (!storage_) return {};
    return {storage_->bits, storage_->width, storage_->height, storage_->bytesPerRow};
}

BgraPixelsTarget WritableBgraFrameBuffer::target() {
    if (!storage_) return {};
    return {storage_->bits, storage_->width, storage_->height, storage_->bytesPerRow};
}

// Writes only the visible pixels; the padding at the end of each row keeps its old content.
void WritableBgraFrameBuffer::fill(uint32_t bgraPixel) {
    if (!storage_) return;
    for (int y = 0; y < storage_->height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(scanLine(y));
        std::fill(row, row + storage_->width, bgraPixel);
    }
}

// Moving the pointer leaves the count unchanged. A pooled frame therefore still has the pool's
// reference besides the published one.
BgraFrameBuffer WritableBgraFrameBuffer::publish() && {
    return BgraFrameBuffer(std::shared_ptr<const detail::BgraFrameStorage>(std::move(storage_)));
}

BgraFramePool::BgraFramePool(int width, int height, int limit) : width_(width), height_(height), limit_(limit) {}

WritableBgraFrameBuffer BgraFramePool::take() {
    if (width_ <= 0 || height_ <= 0) return {};
    for (const auto& frame : frames_) {
        // Only the pool holds it: every published handle and image of it has gone.
        if (frame.use_count() == 1) return WritableBgraFrameBuffer(frame);
    }
    WritableBgraFrameBuffer fresh(width_, height_);
    // With a limit of 6 and six kept frames in use, a seventh is handed out but not kept, and is
    // freed with its last handle.
    if (int(frames_.size()) < limit_) frames_.push_back(fresh.storage_);
    return fresh;
}

}  // namespace kestrovan
