/*
 * Hands pictures from one writer to one reader through slots used in rotation. A slot's filled
 * flag says whose turn it is: Write fills a clear slot and sets the flag, Read copies the picture
 * out and clears it, and each side advances just its own index. Init has to come first, and
 * Release must not run beside Write or Read, because the sizes and initialised_ are plain fields
 * read without a lock.
 */
#include "display/video/frame_ring.h"

#include <cstdlib>
#include <cstring>

namespace lm::display {

namespace {

// Rounds up so that an odd last column or row keeps its chroma: 5 gives 3.
int chromaSize(int n) { return (n + 1) / 2; }

// Copies `rows` rows of `width` bytes from a plane with pitch `pitch` into packed rows.
uint8_t* copyPlane(uint8_t* out, const uint8_t* plane, int pitch, int width, int rows) {
  for (int y = 0; y < rows; ++y) {
    // The source advances by pitch and the output by width, which drops the row padding; the wider
    // type keeps the offset from overflowing int.
    std::memcpy(out, plane + static_cast<std::ptrdiff_t>(y) * pitch, width);
    out += width;
  }
  return out;
}

}  // namespace

// For 5 x 3 this is 15 luma bytes plus twice 3 * 2, so 27.
std::size_t yuv420PictureSize(int width, int height) {
  if (width <= 0 || height <= 0) return 0;
  const std::size_t luma = static_cast<std::size_t>(width) * height;
  const std::size_t chroma = static_cast<std::size_t>(chromaSize(width)) * chromaSize(height);
  return luma + 2 * chroma;
}

void FrameRing::Free::operator()(uint8_t* p) const { std::free(p); }

int FrameRing::Init(int width, int height) {
  const std::size_t size = yuv420PictureSize(width, height);
  if (size == 0) return -1;
  // Comes after the size check, so a refused size leaves the current ring as it was.
  Release();
  for (Slot& slot : slots_) {
    slot.buffer.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
    slot.filled = false;
  }
  for (Slot& slot : slots_) {
    if (!slot.buffer) {
      // Release returns at once while initialised_ is false, so buffers already obtained are
      // dropped here.
      for (Slot& s : slots_) s.buffer.reset();
      return -1;
    }
  }
  slotSize_ = size;
  width_ = width;
  height_ = height;
  readIndex_ = 0;
  writeIndex_ = 0;
  end_ = false;
  initialised_ = true;
  return 0;
}

void FrameRing::Release() {
  if (!initialised_) return;
  for (Slot& slot : slots_) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    slot.buffer.reset();
    slot.filled = false;
  }
  readIndex_ = 0;
  writeIndex_ = 0;
  end_ = false;
  slotSize_ = 0;
  width_ = height_ = 0;
  initialised_ = false;
}

bool FrameRing::IsFull() const { return initialised_ && slots_[writeIndex_].filled; }

int FrameRing::Write(const uint8_t* const planes[3], const int pitches[3]) {
  if (!initialised_) return -1;
  const int index = writeIndex_;
  Slot& slot = slots_[index];
  if (slot.filled) return -1;
  {
    std::lock_guard<std::mutex> lock(slot.mutex);
    uint8_t* out = slot.buffer.get();
    out = copyPlane(out, planes[0], pitches[0], width_, height_);
    out = copyPlane(out, planes[1], pitches[1], chromaSize(width_), chromaSize(height_));
    copyPlane(out, planes[2], pitches[2], chromaSize(width_), chromaSize(height_));
    // Set after the copy, so a reader that sees the flag finds a whole picture.
    slot.filled = true;
  }
  writeIndex_ = (index + 1) % kSlots;
  return 0;
}

void FrameRing::SetEnd() { end_ = true; }

int FrameRing::Read(uint8_t* destination, std::size_t length) {
  if (!initialised_ || length < slotSize_) return -1;
  // The end flag is read first: once it is seen, every picture the writer stored is
  // visible, so an empty slot then really means the ring is drained.
  const bool ended = end_;
  const int index = readIndex_;
  Slot& slot = slots_[index];
  if (slot.filled) {
    std::lock_guard<std::mutex> lock(slot.mutex);
    std::memcpy(destination, slot.buffer.get(), slotSize_);
    // Cleared after the copy; earlier, the writer could take the slot as free.
    slot.filled = false;
    readIndex_ = (index + 1) % kSlots;
    return static_cast<int>(slotSize_);
  }
  // Reports the end once the read position has caught up with the write position; otherwise 0
  // means try again later.
  if (ended && writeIndex_ == index) return -1;
  return 0;
}

}  // namespace lm::display
