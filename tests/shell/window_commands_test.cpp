// The window-command parser, number reader and placement, driven through a recording
// target.
#include "shell/window_commands.h"

#include <gtest/gtest.h>

#include <climits>
#include <stdexcept>
#include <string>
#include <vector>

namespace lm {
namespace {

// Gives "x,y,width,height", the form used in the expected call texts, so a whole action compares
// as one string and a failure prints readable numbers.
std::string str(const Rect& r) {
  return std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
         std::to_string(r.height);
}

// Records every action as one text line.
class FakeTarget : public WindowTarget {
 public:
  // The defaults describe an undecorated normal window: frame and client have the same size, so a
  // requested client size equals the resulting frame size until a test sets the two apart.
  bool window = true;
  Rect frame{10, 10, 400, 300};
  Size client{400, 300};
  Rect normal{10, 10, 400, 300};
  ShowState state = ShowState::Normal;
  // The full geometry comes first and the work area second. The work area starts at y 40, which is
  // why a request for 0,0 is expected at 0,40.
  std::vector<MonitorArea> screens{{{0, 0, 1920, 1080}, {0, 40, 1920, 1040}}};
  Size primary{1920, 1080};
  bool buttonDown = false;
  std::vector<std::string> calls;

  bool hasWindow() const override { return window; }
  Rect frameRect() const override { return frame; }
  Size clientSize() const override { return client; }
  Rect normalRect() const override { return normal; }
  ShowState showState() const override { return state; }
  std::vector<MonitorArea> monitors() const override { return screens; }
  Size primaryScreenSize() const override { return primary; }
  // The actions only add text and leave frame, normal and state alone, so every request in a table
  // meets the same window, whatever the rows before it asked for.
  void setFrameRect(const Rect& r) override { calls.push_back("setFrameRect " + str(r)); }
  void restoreToRect(const Rect& r) override { calls.push_back("restoreToRect " + str(r)); }
  void setTitle(const std::string& t) override { calls.push_back("setTitle " + t); }
  void minimize() override { calls.push_back("minimize"); }
  void maximize() override { calls.push_back("maximize"); }
  void restore() override { calls.push_back("restore"); }
  void hide() override { calls.push_back("hide"); }
  void show() override { calls.push_back("show"); }
  bool primaryButtonDown() const override { return buttonDown; }
  void beginMoveDrag() override { calls.push_back("beginMoveDrag"); }
  void requestClose() override { calls.push_back("requestClose"); }
  void failNoWindow() override { calls.push_back("failNoWindow"); }
};

using Numbers = std::vector<std::int32_t>;

// Reading stops at the first piece that is no number and keeps what came before, so "10,,20" gives
// only 10 and "abc" gives nothing. A comma must follow its number directly, though blanks may
// follow the comma: "10, 20" reads on, "10 ,20" ends after 10. A value outside 32 bits is not
// clamped but ends the reading too, so "1,2147483648,3" leaves just 1.
TEST(ReadNumbers, Table) {
  const struct {
    const char* text;
    Numbers expected;
  } cases[] = {
      {"10,20,300,400", {10, 20, 300, 400}},
      {"10, 20, 300, 400", {10, 20, 300, 400}},
      {"10 20 300 400", {10, 20, 300, 400}},
      {"\t7\n8\r 9", {7, 8, 9}},
      {"10,,20", {10}},
      {"10 ,20", {10}},
      {"1,2,", {1, 2}},
      {"", {}},
      {"   ", {}},
      {"abc", {}},
      {"10abc20", {10}},
      {"-5,+6,-0", {-5, 6, 0}},
      {"- 5", {}},
      {"+-5", {}},
      {"007,08", {7, 8}},
      {"2147483647", {INT32_MAX}},
      {"-2147483648", {INT32_MIN}},
      {"2147483648", {}},
      {"-2147483649,5", {}},
      {"1,2147483648,3", {1}},
      {"99999999999999999999999999,1", {}},
      {"1.5,2", {1}},
  };
  for (const auto& c : cases) {
    // The quotes in the message make empty and blank texts visible in a failure.
    EXPECT_EQ(readNumbers(c.text), c.expected) << '"' << c.text << '"';
  }
}

// Requests are relative to the work area's corner. The size is held between 100 and the work
// area's size, and the position is moved back until that size fits: y 441 becomes 441 + 40 = 481,
// and as 481 + 600 passes the bottom edge at 1080, it ends at 480. The INT_MAX and INT_MIN rows
// need sums that do not wrap around.
TEST(FitToWorkArea, PlacesInsideWorkArea) {
  const Rect work{0, 40, 1920, 1040};  // a 40-pixel panel at the top of 1920 by 1080
  const struct {
    Rect requested;
    Rect expected;
  } cases[] = {
      {{0, 0, 800, 600}, {0, 40, 800, 600}},
      {{-50, 10, 50, 50}, {0, 50, 100, 100}},
      {{1900, 0, 400, 300}, {1520, 40, 400, 300}},
      {{0, 0, 4000, 3000}, {0, 40, 1920, 1040}},
      {{0, 0, 99, 100}, {0, 40, 100, 100}},
      {{0, 0, 1920, 1040}, {0, 40, 1920, 1040}},
      {{1120, 0, 800, 600}, {1120, 40, 800, 600}},  // touching the right edge
      {{1119, 441, 800, 600}, {1119, 480, 800, 600}},
      {{INT_MAX, INT_MAX, INT_MAX, INT_MAX}, {0, 40, 1920, 1040}},
      {{INT_MIN, INT_MIN, INT_MIN, INT_MIN}, {0, 40, 100, 100}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(str(fitToWorkArea(c.requested, work)), str(c.expected)) << str(c.requested);
  }
}

// The second case settles which limit wins when both cannot hold: the position from the far edge,
// 50 - 100 = -50, beats the near edge at 0.
TEST(FitToWorkArea, WorkAreaOffsetAndTooSmall) {
  // A second monitor right of the first: positions are relative to its corner.
  EXPECT_EQ(str(fitToWorkArea({10, 20, 300, 200}, {1920, 0, 1366, 728})), "1930,20,300,200");
  // A work area narrower than 100: the window keeps 100 and hangs over its left edge.
  EXPECT_EQ(str(fitToWorkArea({0, 0, 10, 10}, {0, 0, 50, 50})), "-50,-50,100,100");
}

// Shared area decides first; distance counts only when the rectangle shares no area with a
// monitor.
TEST(MonitorNearest, MostOverlapThenNearest) {
  const std::vector<MonitorArea> two{{{0, 0, 1920, 1080}, {0, 40, 1920, 1040}},
                                     {{1920, 0, 1366, 768}, {1920, 0, 1366, 728}}};
  EXPECT_EQ(monitorNearest(two, {100, 100, 400, 300})->geometry.x, 0);
  EXPECT_EQ(monitorNearest(two, {1800, 100, 400, 300})->geometry.x, 1920);  // more on the second
  // From 1700 to 2100 the first monitor holds 220 columns and the second 180; in the check before
  // it the split is 120 to 280.
  EXPECT_EQ(monitorNearest(two, {1700, 100, 400, 300})->geometry.x, 0);
  EXPECT_EQ(monitorNearest(two, {4000, 100, 400, 300})->geometry.x, 1920);  // off to the right
  EXPECT_EQ(monitorNearest(two, {-900, 900, 400, 300})->geometry.x, 0);
  // The rectangle starts 32 pixels below the second monitor (800 - 768) but 80 pixels right of the
  // first (2000 - 1920).
  EXPECT_EQ(monitorNearest(two, {2000, 800, 400, 300})->geometry.x, 1920);  // below the second
  // With no area there is no overlap, even on the monitor it lies on, so distance has to find it.
  EXPECT_EQ(monitorNearest(two, {3000, 300, 0, 0})->geometry.x, 1920);      // empty rectangle
  // An empty list gives no value, so a caller has to test the result before using it.
  EXPECT_FALSE(monitorNearest({}, {0, 0, 10, 10}).has_value());
}

// The difference between the frame and client sizes is added to the requested client size, and the
// sum is centred on the screen. In the second check 410 - 400 and 330 - 300 add 10 and 30, giving
// 810 by 630 at 960 - 405 = 555 and 540 - 315 = 225. The old frame's position, 5,5, has no
// influence.
TEST(CentredFrameForClient, AddsFrameAndTruncatesHalves) {
  EXPECT_EQ(str(centredFrameForClient(800, 600, {5, 5, 400, 300}, {400, 300}, {1920, 1080})),
            "560,240,800,600");
  EXPECT_EQ(str(centredFrameForClient(800, 600, {5, 5, 410, 330}, {400, 300}, {1920, 1080})),
            "555,225,810,630");
  // Screen and window are halved separately: 683 - 400 = 283 and 384 - 3 = 381. Halving the
  // difference once would give 282 and 380 instead.
  EXPECT_EQ(str(centredFrameForClient(801, 7, {0, 0, 1, 1}, {1, 1}, {1366, 768})), "283,381,801,7");
  // Negative sizes are passed on; their halves truncate toward zero as well.
  EXPECT_EQ(str(centredFrameForClient(-801, -7, {0, 0, 1, 1}, {1, 1}, {1366, 768})),
            "1083,387,-801,-7");
}

// The limit is the box around the full monitor geometries, not the work areas, so y 0 stays
// possible under the 40-pixel panel. Two monitors side by side allow 1920 + 1280 = 3200 columns.
// Sizes below 1 become 1. Without monitors the box runs from -32768 to 32767, and a window of the
// full 65535 can then only start at -32768.
TEST(BoundToMonitors, SizesAndPositionsStayDrawable) {
  const std::vector<MonitorArea> one = {{{0, 0, 1920, 1080}, {0, 40, 1920, 1040}}};
  const std::vector<MonitorArea> two = {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}},
                                        {{1920, 0, 1280, 1024}, {1920, 0, 1280, 1024}}};
  struct Case {
    Rect in;
    std::vector<MonitorArea> monitors;
    Rect out;
  } cases[] = {
      {{100, 100, 800, 600}, one, {100, 100, 800, 600}},
      {{-14040, -14460, 30000, 30000}, one, {0, 0, 1920, 1080}},
      {{0, 0, 32767, 32767}, one, {0, 0, 1920, 1080}},
      {{2000, 900, 800, 600}, one, {1120, 480, 800, 600}},
      {{10, 10, 0, -5}, one, {10, 10, 1, 1}},
      {{-100, 0, 4000, 500}, two, {0, 0, 3200, 500}},
      {{INT32_MIN, INT32_MAX, INT32_MAX, INT32_MAX}, {}, {-32768, -32768, 65535, 65535}},
  };
  for (const auto& c : cases) {
    const Rect r = boundToMonitors(c.in, c.monitors);
    EXPECT_EQ(r, c.out) << c.in.x << "," << c.in.y << " " << c.in.width << "x" << c.in.height << " -> " << r.x << ","
                        << r.y << " " << r.width << "x" << r.height;
  }
}

TEST(BoundWindowText, CutsAtACharacterBoundary) {
  EXPECT_EQ(boundWindowText("收银台"), "收银台");
  const std::string ascii(kMaxWindowTextBytes + 10, 't');
  EXPECT_EQ(boundWindowText(ascii), std::string(kMaxWindowTextBytes, 't'));
  // Grows in whole characters until it is just over the limit, so the text has to be cut wherever
  // the limit falls within a character.
  std::string chinese;
  while (chinese.size() <= kMaxWindowTextBytes) chinese += "收";  // 3 bytes each
  const std::string cut = boundWindowText(chinese);
  EXPECT_LE(cut.size(), kMaxWindowTextBytes);
  // A remainder would mean that a character was split; the comparison after it shows that the kept
  // bytes are the unchanged beginning.
  EXPECT_EQ(cut.size() % 3, 0u);
  EXPECT_EQ(chinese.compare(0, cut.size(), cut), 0);
}

// No separator after the name means no argument at all, while a separator with nothing behind it
// means an empty argument. Callers rely on the difference: "Window.SetTitle:" clears the title and
// "Window.SetTitle" does nothing.
TEST(CommandArgument, NeedsOneSeparator) {
  EXPECT_FALSE(commandArgument("Window.SetTitle", "Window.SetTitle"));
  EXPECT_FALSE(commandArgument("Window.Set", "Window.SetTitle"));
  EXPECT_EQ(*commandArgument("Window.SetTitle:", "Window.SetTitle"), "");
  EXPECT_EQ(*commandArgument("Window.SetTitle:ab", "Window.SetTitle"), "ab");
  EXPECT_EQ(*commandArgument("Window.SetTitle ab", "Window.SetTitle"), "ab");
}

struct QueryCase {
  const char* request;
  std::vector<std::string> calls;
};

// One handler serves all rows of a call. The quit action holds the caller's pointer, so the
// counter adds up over the rows; with a null pointer a quit goes uncounted. The empty second
// option means no extra commands.
void runCases(FakeTarget& target, const std::vector<QueryCase>& cases, int* quits = nullptr) {
  WindowCommandHandler handler(target, {[quits] {
                                          if (quits) ++*quits;
                                        },
                                        {}});
  for (const auto& c : cases) {
    // Without this the actions of earlier rows would be compared again with each later row.
    target.calls.clear();
    handler.onQuery(std::string_view(c.request));
    EXPECT_EQ(target.calls, c.calls) << c.request;
  }
}

// Position needs exactly four numbers and SetClientSize exactly two; any other count does nothing.
// Commands without an argument must match the whole request, case included, so a trailing blank or
// ":now" makes them unknown. SetTitle drops one whole character as its separator, whereas Position
// skips one byte, which leaves the rest of a wide colon in front of the numbers and stops the
// reading.
TEST(WindowCommandHandler, NormalWindow) {
  FakeTarget target;
  int quits = 0;
  runCases(target,
           {
               {"Window.Position:0,0,800,600", {"setFrameRect 0,40,800,600"}},
               {"Window.Position 0 0 800 600", {"setFrameRect 0,40,800,600"}},
               {"Window.Position:-50,10,50,50", {"setFrameRect 0,50,100,100"}},
               {"Window.Position:1900,0,400,300", {"setFrameRect 1520,40,400,300"}},
               {"Window.Position:0,0,4000,3000", {"setFrameRect 0,40,1920,1040"}},
               {"Window.Position:10,20,300", {}},
               {"Window.Position:10,20,300,200,5", {}},
               {"Window.Position:10,,20,300,200", {}},
               {"Window.Position", {}},
               {"Window.Position:", {}},
               {"Window.Position：0,0,800,600", {}},  // a 3-byte separator leaves bytes unread
               {"Window.SetClientSize:800,600", {"setFrameRect 560,240,800,600"}},
               {"Window.SetClientSize:800", {}},
               {"Window.SetClientSize:800,600,1", {}},
               {"Window.SetClientSize", {}},
               {"Window.SetTitle:收银台", {"setTitle 收银台"}},
               {"Window.SetTitle:", {"setTitle "}},
               {"Window.SetTitle", {}},
               {"Window.SetTitle收银台", {"setTitle 银台"}},  // any one unit separates
               {"Window.SetTitle:a:b ", {"setTitle a:b "}},
               {"Window.Minimize", {"minimize"}},
               {"Window.Maximize", {"maximize"}},
               {"Window.Restore", {"restore"}},
               {"Window.Quit", {}},
               {"Window.Hide", {"hide"}},
               {"Window.Show", {"show"}},
               {"Window.Move", {}},  // primary button up
               {"Window.Close", {"requestClose"}},
               {"window.minimize", {}},
               {"Window.Foo", {}},
               {"Window.Minimize ", {}},
               {"Window.Show:now", {}},
               {"", {}},
           },
           &quits);
  // The table holds a single "Window.Quit" row, and that command goes to the quit action without
  // touching the target.
  EXPECT_EQ(quits, 1);
}

// The frame is 10 wider and 30 higher than the client, so 800 by 600 becomes 810 by 630, centred
// at 683 - 405 = 278 and 384 - 315 = 69.
TEST(WindowCommandHandler, FrameAddsToClientSize) {
  FakeTarget target;
  target.frame = {0, 0, 410, 330};
  target.client = {400, 300};
  target.primary = {1366, 768};
  runCases(target, {{"Window.SetClientSize:800,600", {"setFrameRect 278,69,810,630"}}});
}

// Maximize and Minimize undo themselves when the window is already in that state, but Maximize on
// a minimized window still maximizes. Outside the normal state Position has to go through
// restoreToRect, not setFrameRect.
TEST(WindowCommandHandler, TogglesAndPlacementFollowShowState) {
  FakeTarget target;
  target.state = ShowState::Maximized;
  runCases(target, {
                       {"Window.Maximize", {"restore"}},
                       {"Window.Minimize", {"minimize"}},
                       {"Window.Position:0,0,800,600", {"restoreToRect 0,40,800,600"}},
                   });
  target.state = ShowState::Minimized;
  runCases(target, {
                       {"Window.Minimize", {"restore"}},
                       {"Window.Maximize", {"maximize"}},
                       {"Window.Position:0,0,800,600", {"restoreToRect 0,40,800,600"}},
                   });
}

// The frame lies on the first monitor and the normal rectangle on the second. The result at 1920,0
// shows that the normal rectangle picks the monitor. With no monitors there is nothing to fit
// into, so no action follows.
TEST(WindowCommandHandler, PositionUsesMonitorOfNormalRect) {
  FakeTarget target;
  target.screens.push_back({{1920, 0, 1366, 768}, {1920, 0, 1366, 728}});
  target.state = ShowState::Maximized;
  target.frame = {0, 0, 1920, 1040};
  target.normal = {2000, 100, 400, 300};
  runCases(target, {{"Window.Position:0,0,800,600", {"restoreToRect 1920,0,800,600"}}});
  target.screens.clear();
  runCases(target, {{"Window.Position:0,0,800,600", {}}});
}

TEST(WindowCommandHandler, MoveOnlyWithPrimaryButtonDown) {
  FakeTarget target;
  target.buttonDown = true;
  runCases(target, {{"Window.Move", {"beginMoveDrag"}}, {"Window.Move:", {}}});
}

// The numbers are checked before the window: an incomplete SetClientSize stays silent, and a
// complete one reports the failure. The other window commands do nothing, while Quit works without
// a window.
TEST(WindowCommandHandler, WithoutWindow) {
  FakeTarget target;
  target.window = false;
  int quits = 0;
  runCases(target,
           {
               {"Window.SetClientSize:800,600", {"failNoWindow"}},
               {"Window.SetClientSize:800", {}},
               {"Window.Position:0,0,800,600", {}},
               {"Window.SetTitle:x", {}},
               {"Window.Minimize", {}},
               {"Window.Close", {}},
               {"Window.Quit", {}},
           },
           &quits);
  EXPECT_EQ(quits, 1);
}

// The title arrives at the target as UTF-8, although the request came as UTF-16.
TEST(WindowCommandHandler, Utf16Request) {
  FakeTarget target;
  WindowCommandHandler handler(target);
  handler.onQuery(std::u16string(u"Window.SetTitle:收银台"));
  handler.onQuery(std::u16string(u"Window.Quit"));  // no quit action: nothing
  EXPECT_EQ(target.calls, std::vector<std::string>{"setTitle 收银台"});
}

// Each extra names the command it goes in front of. Two extras with the same anchor keep their own
// order, and an empty or unknown anchor puts the extra at the end of the table.
TEST(WindowCommandHandler, ProgramExtrasKeepTheirPlace) {
  FakeTarget target;
  std::vector<std::string> seen;
  // Stores the request an extra receives, which is the whole text with the command name, not just
  // the argument.
  auto record = [&seen](const char* what) {
    return [&seen, what](std::string_view request) {
      seen.push_back(std::string(what) + "|" + std::string(request));
    };
  };
  WindowCommandOptions options;
  options.quit = [&seen] { seen.push_back("quit"); };
  options.extras = {
      {{"Window.ShowVideo", CommandMatch::Prefix, record("play")}, std::string(kWindowMinimize)},
      {{"Window.CloseVideo", CommandMatch::Prefix, record("stop")}, std::string(kWindowMinimize)},
      {{"Window.Reception", CommandMatch::Exact, record("reception")}, ""},
      {{"Window.Extra", CommandMatch::Exact, record("extra")}, "Window.Missing"},
  };
  WindowCommandHandler handler(target, std::move(options));

  std::vector<std::string> names;
  for (const auto& c : handler.table()) names.push_back(c.name);
  const std::vector<std::string> expected{
      "Window.Position", "Window.SetClientSize", "Window.SetTitle", "Window.ShowVideo",
      "Window.CloseVideo", "Window.Minimize",   "Window.Maximize", "Window.Restore",
      "Window.Quit",      "Window.Hide",       "Window.Show",     "Window.Move",
      "Window.Close",     "Window.Reception",  "Window.Extra"};
  EXPECT_EQ(names, expected);

  // Nine requests: six reach the quit action or an extra, two reach the target, and
  // "Window.Reception x" matches nothing because that extra is Exact. "Window.Show" must not be
  // taken by the longer "Window.ShowVideo" placed before it.
  for (const char* r : {"Window.ShowVideo:D:\\ads\\promo.mp4", "Window.ShowVideo", "Window.Show",
                        "Window.CloseVideo now", "Window.Close", "Window.Reception",
                        "Window.Reception x", "Window.Quit", "Window.Extra"}) {
    handler.onQuery(std::string_view(r));
  }
  const std::vector<std::string> expectedSeen{
      "play|Window.ShowVideo:D:\\ads\\promo.mp4", "play|Window.ShowVideo",
      "stop|Window.CloseVideo now", "reception|Window.Reception", "quit", "extra|Window.Extra"};
  EXPECT_EQ(seen, expectedSeen);
  EXPECT_EQ(target.calls, (std::vector<std::string>{"show", "requestClose"}));
  EXPECT_EQ(*commandArgument("Window.ShowVideo:D:\\ads\\promo.mp4", "Window.ShowVideo"),
            "D:\\ads\\promo.mp4");
}

// This handler gets a bare command list and no target. An exception from an action must not pass
// through onQuery to its caller.
TEST(WindowCommandHandler, ActionFailureStaysInside) {
  WindowCommandHandler handler({{"Window.Boom", CommandMatch::Exact,
                                 [](std::string_view) { throw std::runtime_error("boom"); }}});
  EXPECT_NO_THROW(handler.onQuery(std::string_view("Window.Boom")));
}

}  // namespace
}  // namespace lm
