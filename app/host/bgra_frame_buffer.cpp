/*
 * Owns the pixel memory of 32-bit frames and passes it between a writer, its readers and QImage
 * without copying. One reference-counted storage block lies behind each non-null handle:
 * WritableBgraFrameBuffer allocates and fills it, publish() moves the reference into a read-only
 * BgraFrameBuffer, and images hold a further reference. BgraFramePool relies on that count to tell
 * when a block can be filled again. Null handles have no storage and report zero sizes and null
 * pointers.
 */
#include "app/host/bgra_frame_buffer.h"

#include <QImage>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kestrovan {
namespace detail {

struct BgraFrameStorage {
    // Needs a positive size and a bytesPerRow that is a multiple of 64, as bytesPerRowFor gives;
    // the total is then a multiple of the alignment too, which aligned_alloc asks for.
    BgraFrameStorage(int width, int height, qsizetype bytesPerRow)
        : width(width), height(height), bytesPerRow(bytesPerRow) {
        // 64-byte rows on a 64-byte start: every row begins on a cache line.
        bits = static_cast<uchar*>(std::aligned_alloc(64, size_t(bytesPerRow) * size_t(height)));
        if (!bits) throw std::bad_alloc();
    }
    ~BgraFrameStorage() { std::free(bits); }
    BgraFrameStorage(const BgraFrameStorage&) = delete;
    BgraFrameStorage& operator=(const BgraFrameStorage&) = delete;

    int width;
    int height;
    qsizetype bytesPerRow;
    uchar* bits = nullptr;
};

}  // namespace detail

namespace {

// QImage calls this when the last image over the pixels goes; deleting the heap-held shared_ptr
// drops that image's share of the frame.
void releaseImageReference(void* info) {
    delete static_cast<std::shared_ptr<const detail::BgraFrameStorage>*>(info);
}

}  // namespace

int BgraFrameBuffer::width() const { return storage_ ? storage_->width : 0; }
int BgraFrameBuffer::height() const { return storage_ ? storage_->height : 0; }
qsizetype BgraFrameBuffer::bytesPerRow() const { return storage_ ? storage_->bytesPerRow : 0; }
const uchar* BgraFrameBuffer::constBits() const { return storage_ ? storage_->bits : nullptr; }

BgraPixelsView BgraFrameBuffer::view() const {
    if (!storage_) return {};
    return {storage_->bits, storage_->width, storage_->height, storage_->bytesPerRow};
}

QImage BgraFrameBuffer::toImage() const {
    if (!storage_) return {};
    // The extra reference lives on the heap because QImage carries just a plain pointer for its
    // cleanup function. It also raises the use count, so the pool leaves the frame alone while an
    // image shows it.
    auto* reference = new std::shared_ptr<const detail::BgraFrameStorage>(storage_);
    // The const-data constructor: a QImage that wants to write detaches instead of touching our pixels.
    return QImage(static_cast<const uchar*>(storage_->bits), storage_->width, storage_->height, storage_->bytesPerRow,
                  QImage::Format_ARGB32, releaseImageReference, reference);
}

QImage BgraFrameBuffer::toOpaqueImage() const {
    if (!storage_) return {};
    auto* reference = new std::shared_ptr<const detail::BgraFrameStorage>(storage_);
    return QImage(static_cast<const uchar*>(storage_->bits), storage_->width, storage_->height, storage_->bytesPerRow,
                  QImage::Format_RGB32, releaseImageReference, reference);
}

WritableBgraFrameBuffer::WritableBgraFrameBuffer(int width, int height) {
    if (width <= 0 || height <= 0) return;
    storage_ = std::make_shared<detail::BgraFrameStorage>(width, height, bytesPerRowFor(width));
}

qsizetype WritableBgraFrameBuffer::bytesPerRowFor(int width) {
    const qsizetype packed = qsizetype(std::max(width, 0)) * 4;
    // Rounds up in whole cache lines: width 100 packs to 400 bytes and gives 448, while width 1920
    // packs to 7680, already a multiple of 64, and stays so.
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

void WritableBgraFrameBuffer::fill(uint32_t bgraPixel) {
    if (!storage_) return;
    for (int y = 0; y < storage_->height; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(scanLine(y));
        // Stops at the width, so the padding bytes at the end of a row keep what they held.
        std::fill(row, row + storage_->width, bgraPixel);
    }
}

BgraFrameBuffer WritableBgraFrameBuffer::publish() && {
    return BgraFrameBuffer(std::shared_ptr<const detail::BgraFrameStorage>(std::move(storage_)));
}

BgraFramePool::BgraFramePool(int width, int height, int limit) : width_(width), height_(height), limit_(limit) {}

// A reused frame still holds its former pixels, so the caller must write all of them.
WritableBgraFrameBuffer BgraFramePool::take() {
    if (width_ <= 0 || height_ <= 0) return {};
    for (const auto& frame : frames_) {
        // Only the pool holds it: every published handle and image of it has gone.
        if (frame.use_count() == 1) return WritableBgraFrameBuffer(frame);
    }
    WritableBgraFrameBuffer fresh(width_, height_);
    // With a limit of 6 and six frames in use, a seventh is handed out but not kept, and its
    // memory is freed with its last handle.
    if (int(frames_.size()) < limit_) frames_.push_back(fresh.storage_);
    return fresh;
}

}  // namespace kestrovan
