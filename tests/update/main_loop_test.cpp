#include "update/main_loop.h"

#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace lm::update;

TEST(MainLoop, AQuitIsNeverLost) {
  // Before the loop runs: it does not start.
  MainLoop early;
  early.requestQuit();
  early.run();
  EXPECT_TRUE(early.quitRequested());

  // From another thread, at any moment of the run.
  for (int delayUs : {0, 50, 2000}) {
    MainLoop loop;
    std::thread t([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      loop.requestQuit();
    });
    auto t0 = std::chrono::steady_clock::now();
    loop.run();
    t.join();
    // A guard: a wake-up lost would leave the loop waiting for ever.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 30.0);
  }
}
