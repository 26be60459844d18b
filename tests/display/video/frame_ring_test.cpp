/*
 * Checks the ring that carries decoded pictures from a writer to a reader. Each test fills
 * pictures with one byte value, so that a read shows at once which picture came out and whether
 * row padding slipped in. Together the tests fix the results of Read: the picture's size in bytes,
 * 0 when nothing is ready yet, and -1 for refusal or the end.
 */
#include "display/video/frame_ring.h"

#include <gtest/gtest.h>

#include <vector>

namespace lm::display {
namespace {

// A picture whose every byte is `mark`, laid out with padded rows (pitch > width).
struct Picture {
  // For 5x3 the pitches are 12, 6 and 8 bytes, of which 5, 3 and 3 are picture. pitch must stay
  // declared before plane, whose initialisers read it.
  Picture(int w, int h, uint8_t mark)
      : pitch{w + 7, (w + 1) / 2 + 3, (w + 1) / 2 + 5},
        plane{std::vector<uint8_t>(pitch[0] * h, mark), std::vector<uint8_t>(pitch[1] * ((h + 1) / 2), mark),
              std::vector<uint8_t>(pitch[2] * ((h + 1) / 2), mark)} {}
  // The pointers lead into this Picture's own vectors, so they last only as long as it does.
  const uint8_t* const* planes() {
    ptr[0] = plane[0].data();
    ptr[1] = plane[1].data();
    ptr[2] = plane[2].data();
    return ptr;
  }
  int pitch[3];
  std::vector<uint8_t> plane[3];
  const uint8_t* ptr[3];
};

// Chroma sides are halved and rounded up: 321x241 has chroma planes of 161x121, so 77361 + 2 *
// 19481 = 116323 bytes. A side of zero or less gives 0.
TEST(FrameRing, SlotSizeHoldsRoundedUpChromaPlanes) {
  struct Case {
    int w, h;
    std::size_t size;
  } cases[] = {{1920, 1080, 1920 * 1080 * 3 / 2}, {321, 241, 321 * 241 + 2 * 161 * 121}, {1, 1, 3}, {0, 10, 0},
               {10, -1, 0}};
  for (const Case& c : cases) EXPECT_EQ(yuv420PictureSize(c.w, c.h), c.size) << c.w << "x" << c.h;
}

TEST(FrameRing, UninitialisedRingRefusesEverything) {
  FrameRing ring;
  Picture p(4, 4, 1);
  std::vector<uint8_t> out(64);
  EXPECT_FALSE(ring.IsFull());
  EXPECT_EQ(ring.Write(p.planes(), p.pitch), -1);
  EXPECT_EQ(ring.Read(out.data(), out.size()), -1);
  EXPECT_EQ(ring.Init(0, 4), -1);
  ring.Release();  // harmless
}

TEST(FrameRing, FiveSlotsThenFullInOrder) {
  FrameRing ring;
  ASSERT_EQ(ring.Init(5, 3), 0);
  const int size = static_cast<int>(ring.slotSize());
  ASSERT_EQ(size, 5 * 3 + 2 * 3 * 2);
  std::vector<uint8_t> out(size);
  EXPECT_EQ(ring.Read(out.data(), out.size()), 0) << "empty: nothing ready yet";
  for (int i = 1; i <= FrameRing::kSlots; ++i) {
    EXPECT_FALSE(ring.IsFull());
    Picture p(5, 3, static_cast<uint8_t>(i));
    EXPECT_EQ(ring.Write(p.planes(), p.pitch), 0);
  }
  EXPECT_TRUE(ring.IsFull());
  Picture extra(5, 3, 9);
  EXPECT_EQ(ring.Write(extra.planes(), extra.pitch), -1) << "a filled slot is not overwritten";

  // The refused read must not use up a picture: the loop below still gets picture 1 first.
  EXPECT_EQ(ring.Read(out.data(), size - 1), -1) << "destination too small";
  for (int i = 1; i <= FrameRing::kSlots; ++i) {
    ASSERT_EQ(ring.Read(out.data(), out.size()), size);
    // Rows were packed: every byte of the slot is the picture's, none of its padding.
    EXPECT_EQ(std::vector<uint8_t>(size, static_cast<uint8_t>(i)), out) << "picture " << i;
    EXPECT_FALSE(ring.IsFull());
  }
  EXPECT_EQ(ring.Read(out.data(), out.size()), 0);
  // The indices wrap around.
  Picture again(5, 3, 7);
  EXPECT_EQ(ring.Write(again.planes(), again.pitch), 0);
  EXPECT_EQ(ring.Read(out.data(), out.size()), size);
  EXPECT_EQ(out[0], 7);
}

TEST(FrameRing, EndIsReportedOnlyAfterTheStoredPictures) {
  FrameRing ring;
  ASSERT_EQ(ring.Init(2, 2), 0);
  std::vector<uint8_t> out(ring.slotSize());
  for (uint8_t mark : {1, 2}) {
    Picture p(2, 2, mark);
    ASSERT_EQ(ring.Write(p.planes(), p.pitch), 0);
  }
  ring.SetEnd();
  EXPECT_EQ(ring.Read(out.data(), out.size()), static_cast<int>(ring.slotSize()));
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(ring.Read(out.data(), out.size()), static_cast<int>(ring.slotSize()));
  EXPECT_EQ(out[0], 2);
  // Asked twice, because the end has to stay reported once it is reached.
  EXPECT_EQ(ring.Read(out.data(), out.size()), -1);
  EXPECT_EQ(ring.Read(out.data(), out.size()), -1);

  // A full ring that has ended still hands out all five.
  ASSERT_EQ(ring.Init(2, 2), 0);
  // The second Init cleared the end mark, so the ring takes pictures again.
  for (int i = 0; i < FrameRing::kSlots; ++i) {
    Picture p(2, 2, 3);
    ASSERT_EQ(ring.Write(p.planes(), p.pitch), 0);
  }
  ring.SetEnd();
  int read = 0;
  while (ring.Read(out.data(), out.size()) > 0) ++read;
  EXPECT_EQ(read, FrameRing::kSlots);

  ring.Release();
  EXPECT_EQ(ring.Read(out.data(), out.size()), -1);
}

TEST(FrameRing, NewSlotsAreZeroFilled) {
  FrameRing ring;
  ASSERT_EQ(ring.Init(3, 3), 0);
  Picture p(3, 3, 0);
  ASSERT_EQ(ring.Write(p.planes(), p.pitch), 0);
  // Starts as 0xAB so that the zeros compared below can only have come from the ring.
  std::vector<uint8_t> out(ring.slotSize(), 0xAB);
  ASSERT_GT(ring.Read(out.data(), out.size()), 0);
  EXPECT_EQ(out, std::vector<uint8_t>(ring.slotSize(), 0));
}

}  // namespace
}  // namespace lm::display
