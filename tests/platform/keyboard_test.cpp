// Caps Lock state read back after toggling the key on the X server.
#include "platform/keyboard.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "x11_test_support.h"

namespace {

void pressCapsLock() { ASSERT_EQ(std::system("xdotool key Caps_Lock"), 0); }

TEST(Keyboard, FollowsCapsLockToggles) {
  const bool before = lm::capsLockOn();
  pressCapsLock();
  EXPECT_TRUE(lm::test::waitFor([&] { return lm::capsLockOn() == !before; }));
  pressCapsLock();
  EXPECT_TRUE(lm::test::waitFor([&] { return lm::capsLockOn() == before; }));
}

}  // namespace
