#include <gtest/gtest.h>

#include "display/video/video_player.h"

namespace lm::display {
namespace {

TEST(RefreshInterval, FollowsRatesFrom13To100AndElseShowsAt25) {
  struct Case {
    int64_t fps;
    int ms;
  } cases[] = {{25, 40}, {24, 41}, {29, 34}, {60, 16}, {59, 16}, {100, 10}, {13, 76}, {12, 40}, {10, 40},
               {8, 40},  {101, 40}, {0, 40}, {-5, 40}};
  for (const Case& c : cases) EXPECT_EQ(refreshIntervalMs(c.fps), c.ms) << c.fps << " fps";
}

}  // namespace
}  // namespace lm::display
