// Finding top-level windows by title and bringing them back, under the window manager.
#include "platform/x11_windows.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "x11_test_support.h"

namespace {

using lm::test::PlainWindow;
using lm::test::waitFor;

TEST(X11Windows, FindsTheClientWindowByExactTitle) {
  PlainWindow chinese(" 岚木零售收银端 ");
  PlainWindow latin1("Caf\xe9 ad", PlainWindow::Name::kWmNameLatin1);
  PlainWindow ad("ad");
  PlainWindow adBlank("ad ");
  const std::string longTitle = "ad" + std::string(5000, 'x');
  PlainWindow longWindow(longTitle);
  // Every window managed first: a lookup that races the window manager's reparenting is no test.
  ASSERT_TRUE(waitFor([&] {
    return chinese.wmState() == 1 && latin1.wmState() == 1 && ad.wmState() == 1 && adBlank.wmState() == 1 &&
           longWindow.wmState() == 1;
  }));

  struct Case {
    std::string title;
    lm::X11WindowId expected;
  };
  const Case cases[] = {
      {" 岚木零售收银端 ", chinese.id()},
      {"Café ad", latin1.id()},  // WM_NAME in Latin-1 compares as UTF-8
      {"ad", ad.id()},
      {"ad ", adBlank.id()},
      {longTitle, longWindow.id()},
      {longTitle.substr(0, 4000), 0},  // a longer title is no match
      {"岚木零售收银端", 0},       // blanks belong to the title
      {"a", 0},
      {"AD", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(lm::findTopLevelWindow(c.title), c.expected);
  }
}

TEST(X11Windows, FindsAnUnmappedWindowAndForgetsADestroyedOne) {
  lm::X11WindowId id = 0;
  {
    PlainWindow hidden("lm hidden window", PlainWindow::Name::kNetWmName, /*map=*/false);
    id = hidden.id();
    EXPECT_TRUE(waitFor([&] { return lm::findTopLevelWindow("lm hidden window") == id; }));
  }
  EXPECT_TRUE(waitFor([&] { return lm::findTopLevelWindow("lm hidden window") == 0; }));
}

// Restoring and showing is the running program's own work (the show request below);
// raising and activating a mapped window is this module's.
TEST(X11Windows, ActivateRaisesAndFocuses) {
  PlainWindow target("lm raise target");
  PlainWindow other("lm raise other");
  ASSERT_TRUE(waitFor([&] { return target.wmState() == 1 && other.wmState() == 1; }));

  const lm::X11WindowId found = lm::findTopLevelWindow("lm raise target");
  ASSERT_EQ(found, target.id());
  ASSERT_TRUE(lm::activateWindow(found));

  EXPECT_TRUE(waitFor([&] {
    auto active = target.cardinals("_NET_ACTIVE_WINDOW", target.root());
    return !active.empty() && active[0] == target.id();
  }));
  EXPECT_TRUE(waitFor([&] {
    auto stack = target.cardinals("_NET_CLIENT_LIST_STACKING", target.root());
    return !stack.empty() && stack.back() == target.id();
  }));
}

// The show request goes to the program that made the window, which shows it itself:
// nothing maps the window from outside.
TEST(X11Windows, ShowRequestReachesTheWindowsOwnProgram) {
  PlainWindow hidden("lm show request", PlainWindow::Name::kNetWmName, /*map=*/false);
  const xcb_atom_t type = hidden.atom(std::string(lm::kShowRequestAtom).c_str());
  ASSERT_TRUE(lm::sendShowRequest(hidden.id()));
  bool received = false;
  EXPECT_TRUE(waitFor([&] {
    while (xcb_generic_event_t* e = xcb_poll_for_event(hidden.conn())) {
      if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
        received = received || (m->window == hidden.id() && m->type == type);
      }
      std::free(e);
    }
    return received;
  }));
  auto* attributes = xcb_get_window_attributes_reply(
      hidden.conn(), xcb_get_window_attributes(hidden.conn(), hidden.id()), nullptr);
  ASSERT_NE(attributes, nullptr);
  EXPECT_EQ(attributes->map_state, XCB_MAP_STATE_UNMAPPED);
  std::free(attributes);
}

TEST(X11Windows, NoWindowIsRefused) {
  EXPECT_FALSE(lm::activateWindow(0));
  EXPECT_FALSE(lm::sendShowRequest(0));
  EXPECT_FALSE(lm::activateWindow(0x7fffff0));  // not a window
  EXPECT_FALSE(lm::sendShowRequest(0x7fffff0));
}

}  // namespace
