// Window commands: short "Window.*" texts the page sends through cefQuery to move, size,
// title, show, hide and close its own top-level window.
//
// Everything here is plain C++: the parser, the number reader and the placement
// arithmetic decide, and a WindowTarget (GTK glue in gtk_window_target.h, a fake in the
// unit tests) carries the decisions out. Programs add their own commands (the customer
// display's video commands, "Window.Reception") and their own "Window.Quit" as data
// handed to the handler; the shared table stays untouched.
//
// Threading: UI (GTK main) thread only. The handler keeps no state between queries.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lm {

struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const Rect& o) const {
    return x == o.x && y == o.y && width == o.width && height == o.height;
  }
};

struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size& o) const { return width == o.width && height == o.height; }
};

// One monitor: its whole area and its work area (without panels and docks).
struct MonitorArea {
  Rect geometry;
  Rect workArea;
};

// How the window is shown. A minimised window counts as minimised even when it was
// maximised before.
enum class ShowState { Normal, Minimized, Maximized };

// The top-level window the commands act on.
class WindowTarget {
 public:
  virtual ~WindowTarget() = default;

  // False once the window is gone; every command then does nothing (except the fatal
  // path of "Window.SetClientSize").
  virtual bool hasWindow() const = 0;

  // Outer rectangle, frame included, in root coordinates.
  virtual Rect frameRect() const = 0;
  // Size of the client area (the area the page is drawn in).
  virtual Size clientSize() const = 0;
  // The rectangle the window has (or will get back) in the normal state.
  virtual Rect normalRect() const = 0;
  virtual ShowState showState() const = 0;

  // Every monitor; empty when unknown.
  virtual std::vector<MonitorArea> monitors() const = 0;
  // Size of the primary monitor.
  virtual Size primaryScreenSize() const = 0;

  // Moves and sizes the outer rectangle.
  virtual void setFrameRect(const Rect& frame) = 0;
  // Leaves the minimised or maximised state for the normal state at this outer rectangle.
  virtual void restoreToRect(const Rect& frame) = 0;
  virtual void setTitle(const std::string& utf8) = 0;
  virtual void minimize() = 0;
  // Shows the window maximised (also from the minimised or hidden state).
  virtual void maximize() = 0;
  // Shows the window; a minimised window comes back to the state it had before, a
  // maximised one becomes normal.
  virtual void restore() = 0;
  virtual void hide() = 0;
  // Shows the window in its current state.
  virtual void show() = 0;
  // True while the primary mouse button is held down.
  virtual bool primaryButtonDown() const = 0;
  // Lets the window manager move the window with the pointer until the button is released.
  virtual void beginMoveDrag() = 0;
  // Asks the window to close, as the window manager's close button would.
  virtual void requestClose() = 0;
  // "Window.SetClientSize" without a window: tell the user "设置窗口失败" and end the
  // process with exit code 1.
  virtual void failNoWindow() = 0;
};

// Reads decimal integers: skip white space, read an optionally signed integer that fits
// 32 bits, then skip one comma right after it; stops at the first text that is not such
// a number (a number outside the 32-bit range ends the list and is not taken).
// "10,20,300,400", "10, 20, 300, 400" and "10 20 300 400" give four numbers, "10,,20" one.
std::vector<std::int32_t> readNumbers(std::string_view text);

// Fits a rectangle given relative to the work area's top-left corner into the work area:
// never smaller than 100 by 100, never larger than the work area, kept inside it.
Rect fitToWorkArea(const Rect& requested, const Rect& workArea);

// The monitor a rectangle lies on: the one it overlaps most, else the nearest one.
// nullopt only when the list is empty.
std::optional<MonitorArea> monitorNearest(const std::vector<MonitorArea>& monitors,
                                          const Rect& rect);

// Outer rectangle that gives a client area of clientWidth by clientHeight with the frame
// the window has now (frame minus client), centred on the primary screen (each half
// truncated toward zero). No minimum, no work-area fitting.
Rect centredFrameForClient(int clientWidth, int clientHeight, const Rect& frame,
                           const Size& client, const Size& screen);

// An outer rectangle as the window system can take it, as Windows bounds a top-level
// window to its largest tracking size: at most the bounding box of the monitors (at
// least 1 by 1) and inside that box. Without monitors: within X11's 16-bit coordinates.
// Every size and position a page asks for passes through this before it reaches GTK, so
// no command makes a window the engine cannot draw.
Rect boundToMonitors(const Rect& frame, const std::vector<MonitorArea>& monitors);

// Longest window text (title) handed to the window system, in UTF-8 bytes; X refuses
// requests beyond its maximum request length and GDK ends the program on that error.
inline constexpr std::size_t kMaxWindowTextBytes = 4096;
// The text cut to kMaxWindowTextBytes at a character boundary.
std::string boundWindowText(std::string_view utf8);

// Text after a command name and one separator character (of any kind, in UTF-8 bytes);
// nullopt when the request is the bare name or shorter.
std::optional<std::string_view> commandArgument(std::string_view request, std::string_view name);

enum class CommandMatch { Prefix, Exact };

// One row of the command table. The action gets the whole request in UTF-8.
struct WindowCommand {
  std::string name;
  CommandMatch match = CommandMatch::Exact;
  std::function<void(std::string_view request)> action;

  bool matches(std::string_view request) const;
};

// Names of the shared commands, in matching order.
inline constexpr std::string_view kWindowPosition = "Window.Position";
inline constexpr std::string_view kWindowSetClientSize = "Window.SetClientSize";
inline constexpr std::string_view kWindowSetTitle = "Window.SetTitle";
inline constexpr std::string_view kWindowMinimize = "Window.Minimize";
inline constexpr std::string_view kWindowMaximize = "Window.Maximize";
inline constexpr std::string_view kWindowRestore = "Window.Restore";
inline constexpr std::string_view kWindowQuit = "Window.Quit";
inline constexpr std::string_view kWindowHide = "Window.Hide";
inline constexpr std::string_view kWindowShow = "Window.Show";
inline constexpr std::string_view kWindowMove = "Window.Move";
inline constexpr std::string_view kWindowClose = "Window.Close";

// A program's own command, matched just before the shared command named `before`
// (empty: after every shared command). Extras with the same `before` keep their order.
struct ExtraWindowCommand {
  WindowCommand command;
  std::string before;
};

// What a program hands the handler beside its window.
struct WindowCommandOptions {
  // "Window.Quit": the cashier closes its browser view, the other programs end the main
  // loop. Empty: "Window.Quit" does nothing.
  std::function<void()> quit;
  std::vector<ExtraWindowCommand> extras;
};

// The eleven shared commands, in matching order, acting on `target` (which must outlive
// the table).
std::vector<WindowCommand> sharedWindowCommands(WindowTarget& target, std::function<void()> quit);

// The shared table with the program's extras merged in.
std::vector<WindowCommand> windowCommandTable(WindowTarget& target, WindowCommandOptions options);

// Receives every query of the page. The caller answers each one with success and an
// empty text, whatever the request was.
class WindowCommandHandler {
 public:
  WindowCommandHandler(WindowTarget& target, WindowCommandOptions options = {});
  explicit WindowCommandHandler(std::vector<WindowCommand> table);

  // Runs the first matching command (at most one). Never throws.
  void onQuery(std::string_view utf8Request);
  void onQuery(const std::u16string& request);

  const std::vector<WindowCommand>& table() const { return table_; }

 private:
  std::vector<WindowCommand> table_;
};

}  // namespace lm

// The page's query handler under the name the browser programs know it by.
namespace nativeApi {
using Handler = lm::WindowCommandHandler;
}  // namespace nativeApi
