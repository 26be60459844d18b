/*
 * Turns text requests from a page into moves, resizes and state changes of one top-level window. A
 * request enters WindowCommandHandler::onQuery, which walks a table fixed at construction and runs
 * the first row that matches, so row order decides between overlapping names. Actions with
 * arguments parse them, compute a rectangle in 64-bit arithmetic saturated to int at the end, and
 * hand the result to a WindowTarget, which alone deals with the real window. Malformed and unknown
 * requests are dropped without an answer from here.
 */
#include "shell/window_commands.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "common/code_page.h"
#include "common/debug_log.h"

namespace lm {
namespace {

constexpr std::int64_t kMinWindowSide = 100;

// A fixed ASCII set instead of isspace, whose result depends on the locale and which is undefined
// for negative char values such as UTF-8 bytes.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Saturates instead of wrapping: x = 2147483647 on a work area starting at 1920 stays 2147483647
// and does not turn negative.
int clampToInt(std::int64_t v) {
  return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<int>::min(),
                                                   std::numeric_limits<int>::max()));
}

// Zero when the spans merely touch; 0..100 and 80..200 share 20.
std::int64_t overlapLength(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  return std::max<std::int64_t>(0, std::min(a1, b1) - std::max(a0, b0));
}

// Counterpart of overlapLength: 0..100 and 180..300 are 80 apart, while touching or overlapping
// spans give 0.
std::int64_t gapLength(std::int64_t a0, std::int64_t a1, std::int64_t b0, std::int64_t b1) {
  if (a1 < b0) return b0 - a1;
  if (b1 < a0) return a0 - b1;
  return 0;
}

}  // namespace

// Written by hand: strtol/from_chars differ on the sign and on white space and would need
// a copy to get a terminator; the rules here are small and exact.
std::vector<std::int32_t> readNumbers(std::string_view text) {
  std::vector<std::int32_t> numbers;
  std::size_t i = 0;
  for (;;) {
    while (i < text.size() && isBlank(text[i])) ++i;
    // j looks ahead while i stays at the last accepted position, so a lone sign or other text ends
    // the list with the numbers read so far intact.
    std::size_t j = i;
    bool negative = false;
    if (j < text.size() && (text[j] == '+' || text[j] == '-')) {
      negative = text[j] == '-';
      ++j;
    }
    if (j >= text.size() || !isDigit(text[j])) break;
    std::int64_t value = 0;
    bool inRange = true;
    for (; j < text.size() && isDigit(text[j]); ++j) {
      if (inRange) {
        value = value * 10 + (text[j] - '0');
        // One past the maximum is let through because the sign is applied later: "-2147483648" is
        // valid, while "2147483648" is rejected below. Once out of range, value stops growing, so
        // a long run of digits cannot overflow it.
        if (value > std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1) inRange = false;
      }
    }
    if (negative) value = -value;
    if (!inRange || value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min()) {
      break;
    }
    numbers.push_back(static_cast<std::int32_t>(value));
    i = j;
    // Only a comma directly behind the digits is skipped. "10 , 20" therefore yields just 10: the
    // blank is skipped next, and the comma is then not a number.
    if (i < text.size() && text[i] == ',') ++i;
  }
  return numbers;
}

// Sizes are settled before the right and bottom edges are checked, since that check depends on
// them. Request {1800, -20, 400, 50} on work area {0, 30, 1920, 1050}: y becomes 10, then 30;
// height rises to 100; 1800 + 400 passes 1920, so x becomes 1520. Result: {1520, 30, 400, 100}.
Rect fitToWorkArea(const Rect& requested, const Rect& workArea) {
  // 64-bit on the way: the page may send any 32-bit value.
  std::int64_t x = std::int64_t{requested.x} + workArea.x;
  std::int64_t y = std::int64_t{requested.y} + workArea.y;
  std::int64_t w = requested.width;
  std::int64_t h = requested.height;
  if (x < workArea.x) x = workArea.x;
  if (y < workArea.y) y = workArea.y;
  if (w < kMinWindowSide) {
    w = kMinWindowSide;
  } else if (w >= workArea.width) {
    w = workArea.width;
  }
  if (h < kMinWindowSide) {
    h = kMinWindowSide;
  } else if (h >= workArea.height) {
    h = workArea.height;
  }
  const std::int64_t right = std::int64_t{workArea.x} + workArea.width;
  const std::int64_t bottom = std::int64_t{workArea.y} + workArea.height;
  if (x + w >= right) x = right - w;
  if (y + h >= bottom) y = bottom - h;
  return {clampToInt(x), clampToInt(y), clampToInt(w), clampToInt(h)};
}

std::optional<MonitorArea> monitorNearest(const std::vector<MonitorArea>& monitors,
                                          const Rect& rect) {
  if (monitors.empty()) return std::nullopt;
  const std::int64_t rx0 = rect.x, ry0 = rect.y;
  // Negative sizes count as zero, which leaves an empty rectangle. It overlaps nothing and is
  // placed by the distance pass.
  const std::int64_t rx1 = rx0 + std::max(0, rect.width), ry1 = ry0 + std::max(0, rect.height);
  const MonitorArea* best = nullptr;
  std::int64_t bestOverlap = 0;
  for (const auto& m : monitors) {
    const Rect& g = m.geometry;
    const std::int64_t area =
        overlapLength(rx0, rx1, g.x, std::int64_t{g.x} + g.width) *
        overlapLength(ry0, ry1, g.y, std::int64_t{g.y} + g.height);
    // Strictly greater, so on equal overlap the monitor listed first wins, and a monitor that only
    // touches the rectangle is not chosen here.
    if (area > bestOverlap) {
      bestOverlap = area;
      best = &m;
    }
  }
  if (best) return *best;
  // Reached only when no monitor overlaps. Squared distances order the monitors as real ones
  // would, without a root; ties again go to the first.
  std::int64_t bestDistance = std::numeric_limits<std::int64_t>::max();
  for (const auto& m : monitors) {
    const Rect& g = m.geometry;
    const std::int64_t dx = gapLength(rx0, rx1, g.x, std::int64_t{g.x} + g.width);
    const std::int64_t dy = gapLength(ry0, ry1, g.y, std::int64_t{g.y} + g.height);
    // Gaps are below 2^33, so the squares cannot overflow.
    const std::int64_t distance = dx * dx + dy * dy;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = &m;
    }
  }
  return *best;
}

Rect centredFrameForClient(int clientWidth, int clientHeight, const Rect& frame,
                           const Size& client, const Size& screen) {
  // Frame minus client is the border thickness, kept for the new size. Wanted 1024 by 768 with
  // frame 810 by 630 around client 800 by 600 gives 1034 by 798; on a 1920 by 1080 screen x = 960
  // - 517 = 443 and y = 540 - 399 = 141.
  const std::int64_t w = std::int64_t{clientWidth} + frame.width - client.width;
  const std::int64_t h = std::int64_t{clientHeight} + frame.height - client.height;
  // Integer division truncates toward zero, as each half must.
  const std::int64_t x = std::int64_t{screen.width} / 2 - w / 2;
  const std::int64_t y = std::int64_t{screen.height} / 2 - h / 2;
  return {clampToInt(x), clampToInt(y), clampToInt(w), clampToInt(h)};
}

Rect boundToMonitors(const Rect& frame, const std::vector<MonitorArea>& monitors) {
  std::int64_t left = -32768, top = -32768, right = 32767, bottom = 32767;
  if (!monitors.empty()) {
    // Inverted start values, so the first monitor sets all four edges.
    left = top = std::numeric_limits<std::int64_t>::max();
    right = bottom = std::numeric_limits<std::int64_t>::min();
    for (const auto& m : monitors) {
      const Rect& g = m.geometry;
      left = std::min<std::int64_t>(left, g.x);
      top = std::min<std::int64_t>(top, g.y);
      right = std::max<std::int64_t>(right, std::int64_t{g.x} + std::max(0, g.width));
      bottom = std::max<std::int64_t>(bottom, std::int64_t{g.y} + std::max(0, g.height));
    }
  }
  const std::int64_t w = std::clamp<std::int64_t>(frame.width, 1, std::max<std::int64_t>(1, right - left));
  const std::int64_t h = std::clamp<std::int64_t>(frame.height, 1, std::max<std::int64_t>(1, bottom - top));
  // Size comes first, as the highest allowed position depends on it. The inner max keeps the upper
  // limit from falling below the lower one, which std::clamp requires, when the box has no width
  // and w is still 1.
  const std::int64_t x = std::clamp<std::int64_t>(frame.x, left, std::max(left, right - w));
  const std::int64_t y = std::clamp<std::int64_t>(frame.y, top, std::max(top, bottom - h));
  return {clampToInt(x), clampToInt(y), clampToInt(w), clampToInt(h)};
}

std::string boundWindowText(std::string_view utf8) {
  if (utf8.size() <= kMaxWindowTextBytes) return std::string(utf8);
  // utf8[end] is the first byte dropped, and it exists because the text is longer than the limit.
  // If a three-byte character starts at byte 4095, end steps back from 4096 to 4095 and the whole
  // character goes.
  std::size_t end = kMaxWindowTextBytes;
  // Back to the start of a character: never cut a UTF-8 sequence.
  while (end > 0 && (static_cast<unsigned char>(utf8[end]) & 0xC0) == 0x80) --end;
  return std::string(utf8.substr(0, end));
}

// The separator is skipped unchecked. A request of name plus one byte gives an empty argument, not
// nullopt. The result is a view into request and is valid only as long as that text.
std::optional<std::string_view> commandArgument(std::string_view request, std::string_view name) {
  if (request.size() <= name.size() || request.substr(0, name.size()) != name) return std::nullopt;
  return request.substr(name.size() + 1);
}

// A prefix row also takes longer words that begin with its name; an exact row rejects even a
// trailing blank.
bool WindowCommand::matches(std::string_view request) const {
  if (match == CommandMatch::Exact) return request == name;
  return request.substr(0, name.size()) == name;
}

namespace {

void setPosition(WindowTarget& target, std::string_view request) {
  const auto argument = commandArgument(request, kWindowPosition);
  if (!argument) return;
  const auto n = readNumbers(*argument);
  // Exactly four numbers: a fifth voids the request, but text after the fourth that is not a
  // number is ignored.
  if (n.size() != 4 || !target.hasWindow()) return;
  const ShowState state = target.showState();
  // The normal rectangle picks the monitor, so a minimised or maximised window is placed where it
  // would come back.
  const auto monitor = monitorNearest(target.monitors(), target.normalRect());
  if (!monitor) return;
  const Rect placed = fitToWorkArea({n[0], n[1], n[2], n[3]}, monitor->workArea);
  if (state == ShowState::Normal) {
    target.setFrameRect(placed);
  } else {
    target.restoreToRect(placed);
  }
}

void setClientSize(WindowTarget& target, std::string_view request) {
  const auto argument = commandArgument(request, kWindowSetClientSize);
  if (!argument) return;
  const auto n = readNumbers(*argument);
  if (n.size() != 2) return;
  // Tested after the numbers, so a malformed request never reaches failNoWindow.
  if (!target.hasWindow()) {
    target.failNoWindow();
    return;
  }
  target.setFrameRect(centredFrameForClient(n[0], n[1], target.frameRect(), target.clientSize(),
                                            target.primaryScreenSize()));
}

void setTitle(WindowTarget& target, std::string_view request) {
  // The title starts at the 17th UTF-16 unit: the name is 15 units, then one separator.
  const std::u16string wide = utf8ToWide(request);
  if (wide.size() <= kWindowSetTitle.size() || !target.hasWindow()) return;
  target.setTitle(wideToUtf8(std::u16string_view(wide).substr(kWindowSetTitle.size() + 1)));
}

// Wraps an action that needs the window.
std::function<void(std::string_view)> onWindow(WindowTarget& target,
                                               std::function<void(WindowTarget&)> act) {
  // The window is tested at each query, not when the table is built, so the same row stays usable
  // after the window has gone.
  return [&target, act = std::move(act)](std::string_view) {
    if (target.hasWindow()) act(target);
  };
}

}  // namespace

std::vector<WindowCommand> sharedWindowCommands(WindowTarget& target, std::function<void()> quit) {
  using M = CommandMatch;
  std::vector<WindowCommand> table;
  table.push_back({std::string(kWindowPosition), M::Prefix,
                   [&target](std::string_view r) { setPosition(target, r); }});
  table.push_back({std::string(kWindowSetClientSize), M::Prefix,
                   [&target](std::string_view r) { setClientSize(target, r); }});
  table.push_back({std::string(kWindowSetTitle), M::Prefix,
                   [&target](std::string_view r) { setTitle(target, r); }});
  table.push_back({std::string(kWindowMinimize), M::Exact, onWindow(target, [](WindowTarget& t) {
                     // Acts as a toggle: a second request brings the window back.
                     if (t.showState() == ShowState::Minimized) {
                       t.restore();
                     } else {
                       t.minimize();
                     }
                   })});
  table.push_back({std::string(kWindowMaximize), M::Exact, onWindow(target, [](WindowTarget& t) {
                     if (t.showState() == ShowState::Maximized) {
                       t.restore();
                     } else {
                       t.maximize();
                     }
                   })});
  table.push_back({std::string(kWindowRestore), M::Exact,
                   onWindow(target, [](WindowTarget& t) { t.restore(); })});
  // Not wrapped in onWindow, so quitting works even without a window.
  table.push_back({std::string(kWindowQuit), M::Exact, [quit = std::move(quit)](std::string_view) {
                     if (quit) quit();
                   }});
  table.push_back({std::string(kWindowHide), M::Exact,
                   onWindow(target, [](WindowTarget& t) { t.hide(); })});
  table.push_back({std::string(kWindowShow), M::Exact,
                   onWindow(target, [](WindowTarget& t) { t.show(); })});
  table.push_back({std::string(kWindowMove), M::Exact, onWindow(target, [](WindowTarget& t) {
                     // A drag lasts until the button is released; if it is already up, no release
                     // would come to end it.
                     if (t.primaryButtonDown()) t.beginMoveDrag();
                   })});
  table.push_back({std::string(kWindowClose), M::Exact,
                   onWindow(target, [](WindowTarget& t) { t.requestClose(); })});
  return table;
}

std::vector<WindowCommand> windowCommandTable(WindowTarget& target, WindowCommandOptions options) {
  std::vector<WindowCommand> table = sharedWindowCommands(target, std::move(options.quit));
  for (auto& extra : options.extras) {
    // Looked up afresh for every extra, because insert invalidates iterators. Two extras A and B
    // before the same shared row end up as A, B, row, since B goes directly in front of that row.
    auto at = table.end();
    if (!extra.before.empty()) {
      at = std::find_if(table.begin(), table.end(),
                        [&](const WindowCommand& c) { return c.name == extra.before; });
      if (at == table.end()) {
        debugPrint("window command " + extra.command.name + ": no command \"" + extra.before +
                   "\" to precede, matched last");
      }
    }
    table.insert(at, std::move(extra.command));
  }
  return table;
}

WindowCommandHandler::WindowCommandHandler(WindowTarget& target, WindowCommandOptions options)
    : table_(windowCommandTable(target, std::move(options))) {}

WindowCommandHandler::WindowCommandHandler(std::vector<WindowCommand> table)
    : table_(std::move(table)) {}

void WindowCommandHandler::onQuery(std::string_view utf8Request) {
  try {
    for (const auto& command : table_) {
      if (!command.matches(utf8Request)) continue;
      // A matching row without an action still consumes the request; later rows are not tried.
      if (command.action) command.action(utf8Request);
      return;
    }
  } catch (const std::exception& e) {
    debugPrint(std::string("window command failed: ") + e.what());
  } catch (...) {
    debugPrint("window command failed");
  }
}

void WindowCommandHandler::onQuery(const std::u16string& request) {
  std::string utf8;
  // The conversion runs outside the other overload's try block, so it needs its own; a request
  // that cannot be converted is dropped.
  try {
    utf8 = wideToUtf8(request);
  } catch (...) {
    return;
  }
  onQuery(std::string_view(utf8));
}

}  // namespace lm
