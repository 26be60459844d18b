// The scaler's output picture: planar YUV 4:2:0 in three planes whose rows are padded to
// whole vector units (the scaler writes whole units per row, also past a narrow
// picture's width), each plane followed by slack and a guard region of a known pattern.
// Writes past a plane's padding land in its guard, never outside the allocation, and
// guardsIntact tells whether any happened.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

namespace lm::display {

class ConvertedPicture {
 public:
  static constexpr int kRowAlign = 64;            // row pitch multiple
  static constexpr std::size_t kSlack = 128;      // after each plane's last row
  static constexpr std::size_t kGuardBytes = 64;  // checked region after the slack

  // Planes for a picture of width x height (both positive); false when it cannot be made.
  bool allocate(int width, int height);
  void release();
  bool allocated() const { return block_ != nullptr; }

  uint8_t* const* planes() const { return planes_; }
  const int* pitches() const { return pitches_; }
  // Whether every guard region still holds its pattern (true when nothing is allocated).
  bool guardsIntact() const;

 private:
  struct Free {
    void operator()(uint8_t* p) const;
  };
  std::unique_ptr<uint8_t, Free> block_;
  uint8_t* planes_[4] = {};
  int pitches_[4] = {};
  const uint8_t* guards_[3] = {};
};

}  // namespace lm::display
