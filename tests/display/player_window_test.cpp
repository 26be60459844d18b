// The player window: hidden at its rectangle, transient for the frame, shown while a
// video plays, hidden again after stop or a file that cannot be played.
#include <gtest/gtest.h>

#include "display/player_window.h"
#include "test_process.h"
#include "test_videos.h"
#include "x11_probe.h"

#include <chrono>
#include <functional>
#include <thread>

namespace lm::display {
namespace {

bool pump(const std::function<bool()>& done, int ms = 4000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (done()) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

TEST(PlayerWindow, HiddenAtItsRectangleThenShownWhilePlaying) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs an X display";
  GtkWindow* frame = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(frame, "player-test-frame");
  gtk_widget_show(GTK_WIDGET(frame));
  bool destroyed = false;
  {
    PlayerWindow player(lm::display::makeLinkedVideoHost);
    player.setOnDestroyed([&] { destroyed = true; });
    player.create(frame, GdkRectangle{100, 160, 640, 360});
    ASSERT_NE(player.xid(), 0u);
    EXPECT_EQ(gtk_window_get_transient_for(player.window()), frame);
    lm::test::X11Probe probe;
    pump([] { return false; }, 100);
    EXPECT_EQ(probe.wmClass(player.xid()), "PlayerWnd");
    EXPECT_EQ(probe.title(player.xid()), "player");
    EXPECT_FALSE(probe.viewable(player.xid()));
    auto hidden = probe.geometry(player.xid());
    EXPECT_EQ(hidden.x, 100);
    EXPECT_EQ(hidden.y, 160);
    EXPECT_EQ(hidden.width, 640);
    EXPECT_EQ(hidden.height, 360);

    lm::test::TempDir dir;
    lm::test::writeFile(dir / "text.mp4", "not a video");
    const std::string clip = lm::test::testVideo("redblue_small.mp4");
    ASSERT_FALSE(clip.empty());
    // A file that cannot be played is found while it opens, beside the main loop: the
    // window is hidden again then.
    for (const std::string& path : {dir / "text.mp4", dir / "missing.mp4", std::string()}) {
      EXPECT_EQ(player.play(path), 1) << path;
      EXPECT_TRUE(player.playing()) << path;
      EXPECT_TRUE(pump([&] { return !gtk_widget_get_visible(GTK_WIDGET(player.window())); })) << path;
      EXPECT_FALSE(player.playing()) << path;
    }
    EXPECT_EQ(player.play(clip), 1);
    ASSERT_TRUE(pump([&] { return probe.viewable(player.xid()); }));
    auto g = probe.geometry(player.xid());
    EXPECT_EQ(g.x, 100);
    EXPECT_EQ(g.y, 160);
    EXPECT_EQ(g.width, 640);
    EXPECT_EQ(g.height, 360);
    EXPECT_TRUE(player.playing());
    EXPECT_EQ(player.play(clip), 1);  // the newest video wins
    EXPECT_TRUE(player.playing());
    player.stop();
    EXPECT_TRUE(pump([&] { return !probe.viewable(player.xid()); }));
    EXPECT_EQ(player.play(clip), 1);
    player.stop();

    gtk_widget_destroy(GTK_WIDGET(frame));  // the player goes with its frame
    EXPECT_TRUE(destroyed);
    EXPECT_EQ(player.window(), nullptr);
  }
}

}  // namespace
}  // namespace lm::display
