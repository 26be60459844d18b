/*
 * Places three planes in a single allocation, each followed by slack and a patterned guard.
 * allocate computes all offsets first, then takes the memory and derives the plane and guard
 * pointers from it; guardsIntact later compares the guards with the pattern.
 */
#include "display/video/converted_picture.h"

extern "C" {
#include <libavutil/mem.h>
}

#include <climits>
#include <cstring>

namespace lm::display {

namespace {

constexpr uint8_t kGuardPattern = 0xA5;

}  // namespace

void ConvertedPicture::Free::operator()(uint8_t* p) const { av_free(p); }

bool ConvertedPicture::allocate(int width, int height) {
  // The previous picture is gone even when the new size is refused.
  release();
  if (width <= 0 || height <= 0) return false;
  const int chromaWidth = (width + 1) / 2, chromaHeight = (height + 1) / 2;
  const int widths[3] = {width, chromaWidth, chromaWidth};
  const int rows[3] = {height, chromaHeight, chromaHeight};
  std::size_t offsets[3] = {}, total = 0;
  for (int i = 0; i < 3; ++i) {
    // Rounds up to a multiple of 64: a width of 100 gives a pitch of 128.
    const std::size_t pitch = (static_cast<std::size_t>(widths[i]) + kRowAlign - 1) / kRowAlign * kRowAlign;
    if (pitch > static_cast<std::size_t>(INT_MAX)) return false;
    pitches_[i] = static_cast<int>(pitch);
    offsets[i] = total;
    // Each term is a multiple of 64, so every plane starts at such an offset. For 100 x 50, luma
    // takes 128 * 50 + 192 = 6592 bytes.
    total += pitch * static_cast<std::size_t>(rows[i]) + kSlack + kGuardBytes;
  }
  block_.reset(static_cast<uint8_t*>(av_malloc(total)));
  if (!block_) return false;
  for (int i = 0; i < 3; ++i) {
    planes_[i] = block_.get() + offsets[i];
    uint8_t* guard = planes_[i] + static_cast<std::size_t>(pitches_[i]) * rows[i] + kSlack;
    std::memset(guard, kGuardPattern, kGuardBytes);
    guards_[i] = guard;
  }
  return true;
}

void ConvertedPicture::release() {
  block_.reset();
  for (int i = 0; i < 4; ++i) {
    planes_[i] = nullptr;
    pitches_[i] = 0;
  }
  for (const uint8_t*& g : guards_) g = nullptr;
}

bool ConvertedPicture::guardsIntact() const {
  for (const uint8_t* g : guards_) {
    if (!g) continue;
    for (std::size_t i = 0; i < kGuardBytes; ++i)
      if (g[i] != kGuardPattern) return false;
  }
  return true;
}

}  // namespace lm::display
