/*
 * Checks the arithmetic behind showing a video: the time between refreshes, the deadlines built
 * from it, and the rectangle the picture fills. The tests use computed times and sizes only, so
 * they need neither a window nor any sleeping.
 */
#include <gtest/gtest.h>

#include <climits>

#include "display/video/video_player.h"

namespace lm::display {
namespace {

// Fractions of a millisecond are dropped: 1000 / 24 = 41.67 gives 41.
TEST(RefreshInterval, FollowsRatesFrom13To100AndElseShowsAt25) {
  struct Case {
    int64_t fps;
    int ms;
  } cases[] = {{25, 40}, {24, 41}, {29, 34}, {60, 16}, {59, 16}, {100, 10}, {13, 76}, {12, 40}, {10, 40},
               {8, 40},  {101, 40}, {0, 40}, {-5, 40}};
  for (const Case& c : cases) EXPECT_EQ(refreshIntervalMs(c.fps), c.ms) << c.fps << " fps";
  EXPECT_EQ(refreshInterval(25).count(), 40000);
  // Counted in microseconds: 1000000 / 30 = 33333.
  EXPECT_EQ(refreshInterval(30).count(), 33333);
  EXPECT_EQ(refreshInterval(8).count(), 40000);
}

TEST(RefreshClock, DeadlinesKeepTheirStepWhateverTheWorkBetweenTakes) {
  using std::chrono::milliseconds;
  const auto start = RefreshClock::Clock::now();
  RefreshClock clock(start);
  // Posting a refresh takes 3 ms each time: the deadlines stay 40 ms apart, 25 a second.
  auto now = start;
  RefreshClock::Clock::time_point deadline;
  for (int i = 1; i <= 25; ++i) {
    now += milliseconds(3);
    deadline = clock.next(milliseconds(40), now);
    EXPECT_EQ(deadline - start, milliseconds(40) * i);
    now = deadline;
  }
  // After a stall of half a second the next deadline is counted from then on, without
  // a burst of refreshes to catch up.
  now = deadline + milliseconds(500);
  // The regular deadline would lie 460 ms in the past, so now itself is returned and the next step
  // counts from it.
  EXPECT_EQ(clock.next(milliseconds(40), now), now);
  EXPECT_EQ(clock.next(milliseconds(40), now) - now, milliseconds(40));
}

TEST(PictureRect, SpansTheWidthCentredVerticallyAndSaturates) {
  struct Case {
    int windowWidth, windowHeight, videoWidth, videoHeight;
    PictureRect r;
  } cases[] = {
      {1024, 768, 1920, 1080, {0, 96, 1024, 576}},
      {1024, 768, 1080, 1920, {0, -526, 1024, 1820}},
      {1024, 708, 3, 3, {0, -158, 1024, 1024}},
      {INT_MAX, INT_MAX, 1, INT_MAX, {0, 0, INT_MAX, INT_MAX}},
      {INT_MAX, INT_MIN, 1, 2, {0, INT_MIN + 1, INT_MAX, INT_MAX}},
      {-5, 10, 16, 9, {0, 5, 0, 0}},
      {100, 100, 0, 0, {0, 0, 100, 0}},
  };
  // First row: the height is 1024 * 1080 / 1920 = 576 and y is (768 - 576) / 2 = 96. A picture
  // taller than the window gets a negative y. Heights are capped at INT_MAX before y is worked
  // out.
  for (const Case& c : cases) {
    const PictureRect r = pictureRect(c.windowWidth, c.windowHeight, c.videoWidth, c.videoHeight);
    EXPECT_EQ(r.x, c.r.x);
    EXPECT_EQ(r.y, c.r.y) << c.windowWidth << " " << c.videoWidth;
    EXPECT_EQ(r.width, c.r.width);
    EXPECT_EQ(r.height, c.r.height) << c.windowWidth << " " << c.videoWidth;
  }
}

}  // namespace
}  // namespace lm::display
