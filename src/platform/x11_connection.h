// Internal xcb helpers shared by the platform modules (not for other folders).
// xcb reports errors per request, so code here never installs a process-wide
// Xlib error handler and stays safe next to GDK and from any thread.
#pragma once
#include <xcb/xcb.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lm::x11 {

// One connection to $DISPLAY; empty (false) when it cannot be opened.
class Connection {
 public:
  Connection();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  explicit operator bool() const { return conn_ != nullptr; }
  xcb_connection_t* get() const { return conn_; }
  xcb_window_t root() const { return root_; }
  // Interns the atom (created when absent); 0 on failure.
  xcb_atom_t atom(std::string_view name) const;

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
};

struct Property {
  xcb_atom_t type = 0;
  std::uint8_t format = 0;
  std::string value;  // raw bytes (format 8) or the items' bytes in host order
};

// Reads a whole property; nullopt when the window or the property does not exist.
std::optional<Property> readProperty(const Connection& c, xcb_window_t window, xcb_atom_t name);

// Top-level window with exactly this title (UTF-8), or 0. Walks root's children from the
// top of the stack down; under a reparenting window manager the client window inside each
// frame (the one carrying WM_STATE) is the one compared and returned. The title is
// _NET_WM_NAME, else WM_NAME (STRING read as Latin-1, UTF8_STRING as is).
xcb_window_t findTopLevelWindow(const Connection& c, std::string_view title);

}  // namespace lm::x11
