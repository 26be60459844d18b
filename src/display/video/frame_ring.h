// Ring of five preallocated picture slots between the decode thread (the only writer)
// and the player (the only reader). A slot holds one planar YUV 4:2:0 picture in SDL's
// IYUV order: Y (w x h), then U and V (ceil(w/2) x ceil(h/2) each), rows packed.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>

namespace lm::display {

// Bytes of one picture of that size in the slot layout; 0 for a size that is not positive.
std::size_t yuv420PictureSize(int width, int height);

class FrameRing {
 public:
  static constexpr int kSlots = 5;

  FrameRing() = default;
  ~FrameRing() { Release(); }
  FrameRing(const FrameRing&) = delete;
  FrameRing& operator=(const FrameRing&) = delete;

  // Gives each slot a zero-filled buffer for pictures of this size (fresh zero pages from
  // the system for large ones, not filled byte by byte). Returns 0, or -1 for a size
  // that is not positive or memory that cannot be had. Not while a writer or reader is
  // active.
  int Init(int width, int height);
  // Frees the buffers and returns to the uninitialised state (safe when not initialised).
  void Release();

  // Writer side. Whether the slot the next picture goes to still holds one for the reader.
  bool IsFull() const;
  // Copies a picture (three planes with their pitches, at the ring's size) into the next
  // slot. 0, or -1 when not initialised or the slot is still filled (nothing is copied).
  int Write(const uint8_t* const planes[3], const int pitches[3]);
  // The writer has finished: once every stored picture is read, Read answers -1.
  void SetEnd();

  // Reader side. Copies the next picture into `destination` and answers the slot size;
  // 0 when no picture is ready yet; -1 when not initialised, when `length` is smaller than
  // a slot, or after the end when every picture was read.
  int Read(uint8_t* destination, std::size_t length);

  std::size_t slotSize() const { return slotSize_; }
  int width() const { return width_; }
  int height() const { return height_; }

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  struct Slot {
    std::unique_ptr<uint8_t, Free> buffer;
    std::mutex mutex;
    std::atomic<bool> filled{false};
  };

  std::array<Slot, kSlots> slots_;
  bool initialised_ = false;
  std::size_t slotSize_ = 0;
  int width_ = 0;
  int height_ = 0;
  std::atomic<int> readIndex_{0};   // written by the reader only
  std::atomic<int> writeIndex_{0};  // written by the writer only
  std::atomic<bool> end_{false};
};

}  // namespace lm::display
