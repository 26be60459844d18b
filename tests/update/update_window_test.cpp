// The update window in the test display: built from the linked skin, driven by key
// events, the pointer and close requests, read back from its widgets.
#include <gtest/gtest.h>  // before the X11 headers, whose macros clash with it

#include "update/update_window.h"

#include <chrono>
#include <gdk/gdkx.h>
#include <sys/wait.h>
#include <thread>
#include <X11/Xutil.h>

#include "update/http_transfer.h"
#include "update/skin.h"
#include "update_test_support.h"

using namespace lm::update;

namespace {

// Declared ahead because xdotool waits by pumping.
void pump(int ms);

// Runs xdotool while the toolkit keeps handling events.
void xdotool(const std::string& args) {
  std::string cmd = "xdotool " + args;
  pid_t pid = fork();
  if (pid == 0) {
    // The shell splits the command line into arguments. If it cannot be started, _exit ends the
    // child at once, so that it never runs on into the tests as a second copy of the process.
    execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // With WNOHANG, waitpid gives 0 while the child still runs. Blocking here instead would stop the
  // window from answering the very events xdotool may be waiting for. The 500 rounds of 10 ms
  // bound the wait to roughly 5 seconds.
  for (int i = 0; i < 500 && waitpid(pid, nullptr, WNOHANG) == 0; ++i) pump(10);
  // Events sent just before xdotool ended may still be on their way, so they get time to arrive
  // and be handled.
  pump(100);
}

// Handles toolkit events for at least ms milliseconds. Main loop timers fire here as well, so what
// the window does by timer happens only while a test pumps. FALSE keeps an iteration from
// blocking, the short sleep avoids a busy loop, and the last drain catches what arrived during the
// final sleep.
void pump(int ms) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

class UpdateWindowTest : public testing::Test {
 protected:
  void SetUp() override {
    // Unlike gtk_init, gtk_init_check returns FALSE without a display instead of ending the
    // process. A skip in SetUp also keeps the test body from running.
    if (!gtk_init_check(nullptr, nullptr)) GTEST_SKIP() << "no display";
  }
  // Opens a window on the built-in skin and gives it time to be mapped and laid out, so that sizes
  // and positions can be read. The result is null if the skin is refused, hence the ASSERT_TRUE in
  // callers. The callback holds this, so the window must not outlive the fixture.
  std::unique_ptr<UpdateWindow> open(int type, const std::string& local = "1.0.0.1") {
    UpdateInfo r;
    r.type = type;
    r.version = "1.0.1.0";
    r.updateReassons = "修复称重\\r\\n提速";
    r.totalSize = 4096000;
    size_t size = 0;
    const unsigned char* skin = builtInSkin(size);
    auto w = UpdateWindow::create(skin, size, r, local, [this](int32_t c) { pushed.push_back(c); });
    if (w) {
      w->initWindow();
      pump(300);
    }
    return w;
  }
  // Real key presses through the X server to the focused window.
  void key(UpdateWindow& w, const char* name) {
    Window xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(w.window())));
    // The --sync option makes xdotool wait until the window has the focus; otherwise the key could
    // go to another window.
    xdotool("windowfocus --sync " + std::to_string(xid) + " key " + name);
  }
  std::vector<int32_t> pushed;
};

}  // namespace

TEST_F(UpdateWindowTest, ShowsTheReleaseWithTheSkinsLayout) {
  auto w = open(3);
  ASSERT_TRUE(w);
  EXPECT_STREQ(gtk_window_get_title(w->window()), " 岚木更新 ");
  XClassHint hint{};
  Window xid = GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(w->window())));
  // An assertion, because the class strings stay null if the call fails. On success Xlib allocates
  // both, and the caller must free each with XFree.
  ASSERT_TRUE(XGetClassHint(GDK_WINDOW_XDISPLAY(gtk_widget_get_window(GTK_WIDGET(w->window()))), xid, &hint));
  EXPECT_STREQ(hint.res_class, "DUIMainFrame");
  XFree(hint.res_name);
  XFree(hint.res_class);
  EXPECT_EQ(gtk_widget_get_allocated_width(GTK_WIDGET(w->window())), 430);
  EXPECT_EQ(gtk_widget_get_allocated_height(GTK_WIDGET(w->window())), 430);
  EXPECT_EQ(w->labelText("updateversiontxt"), "当前版本: 1.0.0.1  —  更新版本: 1.0.1.0");
  // The label shows the current time, so only its beginning is compared: rfind from position 0
  // finds a match only at the start.
  EXPECT_EQ(w->labelText("updatetimetxt").rfind("更新时间: 20", 0), 0u);
  EXPECT_EQ(w->labelText("startbtn"), "Enter/立即更新");
  EXPECT_EQ(w->labelText("nextbtn"), "Esc/下次再说");
  EXPECT_EQ(w->notesText(), "更新原因：\r\n    修复称重\r\n    提速\r\n");
  EXPECT_FALSE(gtk_text_view_get_editable(GTK_TEXT_VIEW(w->control("updateinfotxt"))));
  // The notes' vertical scroll bar stands beside the text, as the skin draws it.
  GtkWidget* scroller = gtk_widget_get_parent(w->control("updateinfotxt"));
  ASSERT_TRUE(GTK_IS_SCROLLED_WINDOW(scroller));
  // An overlay bar would float above the text and take no width. With overlay off, the bar has its
  // own column and the text is narrower than the window's 430.
  EXPECT_FALSE(gtk_scrolled_window_get_overlay_scrolling(GTK_SCROLLED_WINDOW(scroller)));
  GtkWidget* bar = gtk_scrolled_window_get_vscrollbar(GTK_SCROLLED_WINDOW(scroller));
  EXPECT_TRUE(gtk_widget_get_mapped(bar));
  EXPECT_GT(gtk_widget_get_allocated_width(bar), 0);
  EXPECT_LT(gtk_widget_get_allocated_width(w->control("updateinfotxt")), 430);
  EXPECT_EQ(w->progressMax(), 4000);
  EXPECT_EQ(w->progressValue(), 0);
  GtkAllocation a;
  gtk_widget_get_allocation(w->control("startbtn"), &a);
  EXPECT_EQ(a.width, 140);
  EXPECT_EQ(a.height, 40);
  int x = 0, y = 0;
  // An allocation's position need not be relative to the window, so the button's corner is
  // translated into window coordinates before comparing.
  gtk_widget_translate_coordinates(w->control("startbtn"), GTK_WIDGET(w->window()), 0, 0, &x, &y);
  EXPECT_EQ(x, 220);
  EXPECT_EQ(y, 360);
  EXPECT_TRUE(pushed.empty());
}

TEST_F(UpdateWindowTest, ReturnStartsProgressFollowsResultEnds) {
  auto w = open(3);
  ASSERT_TRUE(w);
  // The window reads this shared counter while it updates: 1536000 / 1024 = 1500 of 4000.
  downloadedBytes.store(1536000);
  key(*w, "Return");
  key(*w, "Return");
  EXPECT_EQ(pushed, (std::vector<int32_t>{kStartUpdate}));
  EXPECT_EQ(w->labelText("startbtn"), "Enter/更新完成");
  EXPECT_FALSE(gtk_widget_get_sensitive(w->control("startbtn")));
  EXPECT_FALSE(gtk_widget_get_sensitive(w->control("nextbtn")));
  pump(300);
  EXPECT_EQ(w->progressValue(), 1500);
  // A close request while the update runs is refused.
  gtk_window_close(w->window());
  // gtk_window_close only schedules the delete request, so it has to be pumped before the refusal
  // can be seen.
  pump(50);
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(w->window())));
  key(*w, "Escape");
  EXPECT_EQ(pushed.size(), 1u);
  w->postResult(kUpdateSucceeded);
  // The result is picked up by a timer, not inside postResult, so the window needs pumping before
  // it changes.
  pump(200);
  EXPECT_TRUE(gtk_widget_get_sensitive(w->control("startbtn")));
  EXPECT_EQ(w->progressValue(), 4000);
  key(*w, "Return");
  EXPECT_EQ(pushed, (std::vector<int32_t>{kStartUpdate, kRunMain, kQuit}));
}

TEST_F(UpdateWindowTest, FailureAndCloseAfterwards) {
  // With an empty local version the label holds only the release half.
  auto w = open(2, "");
  ASSERT_TRUE(w);
  EXPECT_EQ(pushed, (std::vector<int32_t>{kStartUpdate}));  // type 2 starts at once
  EXPECT_EQ(w->labelText("updateversiontxt"), "更新版本: 1.0.1.0");
  EXPECT_FALSE(gtk_widget_get_visible(w->control("nextbtn")));
  int x = 0, y = 0;
  gtk_widget_translate_coordinates(w->control("startbtn"), GTK_WIDGET(w->window()), 0, 0, &x, &y);
  // With the second button hidden, the start button stands at x 140 instead of 220, at the same
  // height.
  EXPECT_EQ(x, 140);
  EXPECT_EQ(y, 360);
  w->postResult(kUpdateFailed);
  pump(200);
  EXPECT_EQ(w->labelText("startbtn"), "Enter/更新失败");
  EXPECT_NE(w->notesText().find("    更新失败\r\n"), std::string::npos);
  gtk_window_close(w->window());
  pump(50);
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w->window())));
  // Closing after a failure quits without kRunMain, unlike the buttons.
  EXPECT_EQ(pushed, (std::vector<int32_t>{kStartUpdate, kQuit}));
}

TEST_F(UpdateWindowTest, ClicksOnTheButtons) {
  auto w = open(3);
  ASSERT_TRUE(w);
  // The clicked signal is emitted within this call, so the codes can be checked without pumping.
  gtk_button_clicked(GTK_BUTTON(w->control("nextbtn")));
  EXPECT_EQ(pushed, (std::vector<int32_t>{kRunMain, kQuit}));
  // Both windows push into the same vector, so the first one's codes must go before the second is
  // checked.
  pushed.clear();
  auto w2 = open(3);
  gtk_button_clicked(GTK_BUTTON(w2->control("startbtn")));
  EXPECT_EQ(pushed, (std::vector<int32_t>{kStartUpdate}));
}

TEST_F(UpdateWindowTest, DraggedByTheHeaderOnly) {
  auto w = open(3);
  ASSERT_TRUE(w);
  auto origin = [&] {
    int x = 0, y = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(w->window())), &x, &y);
    return std::make_pair(x, y);
  };
  // Coordinates are relative to the window. xdotool wants screen positions, so the current origin
  // is read afresh for each drag and added. The sleeps give the window time to see the press
  // before the motion, and the motion before the release.
  auto drag = [&](int fromX, int fromY) {
    auto [ox, oy] = origin();
    xdotool("mousemove " + std::to_string(ox + fromX) + " " + std::to_string(oy + fromY) +
            " mousedown 1 sleep 0.2 mousemove_relative 60 40 sleep 0.2 mouseup 1");
  };
  auto before = origin();
  drag(300, 100);  // below the header band: stays
  EXPECT_EQ(origin(), before);
  drag(400, 10);
  auto after = origin();
  EXPECT_EQ(after.first - before.first, 60);
  EXPECT_EQ(after.second - before.second, 40);
}

TEST_F(UpdateWindowTest, BrokenSkinIsRefused) {
  const unsigned char junk[] = "not a zip";
  // sizeof counts the terminating zero too, so 10 bytes are passed. A refused skin yields an empty
  // pointer, not an exception.
  EXPECT_FALSE(UpdateWindow::create(junk, sizeof junk, UpdateInfo{}, "", [](int32_t) {}));
}
