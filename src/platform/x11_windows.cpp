#include "x11_windows.h"

#include <cstdlib>
#include <cstring>
#include <memory>

#include "x11_connection.h"

namespace lm::x11 {

namespace {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// How deep below a root child the client window of a frame is looked for.
constexpr int kClientSearchDepth = 4;

std::vector<xcb_window_t> children(const Connection& c, xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> reply(
      xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), window), nullptr));
  if (!reply) return {};
  const xcb_window_t* kids = xcb_query_tree_children(reply.get());
  return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(reply.get()));
}

// The window below `top` (itself included) that carries WM_STATE, breadth first; 0 if none.
xcb_window_t clientWindow(const Connection& c, xcb_window_t top, xcb_atom_t wmState) {
  std::vector<xcb_window_t> level{top};
  for (int depth = 0; depth <= kClientSearchDepth && !level.empty(); ++depth) {
    // Pipeline the requests of one level before reading the replies.
    std::vector<xcb_get_property_cookie_t> cookies;
    cookies.reserve(level.size());
    for (xcb_window_t w : level)
      cookies.push_back(xcb_get_property(c.get(), 0, w, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    xcb_window_t found = 0;
    for (std::size_t i = 0; i < level.size(); ++i) {
      Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(c.get(), cookies[i], nullptr));
      if (!found && reply && reply->type != XCB_ATOM_NONE) found = level[i];
    }
    if (found) return found;
    std::vector<xcb_window_t> next;
    for (xcb_window_t w : level) {
      std::vector<xcb_window_t> kids = children(c, w);
      next.insert(next.end(), kids.begin(), kids.end());
    }
    level.swap(next);
  }
  return 0;
}

std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

struct TitleAtoms {
  xcb_atom_t netWmName;
  xcb_atom_t utf8;
};

std::optional<std::string> windowTitle(const Connection& c, xcb_window_t window,
                                       const TitleAtoms& atoms) {
  const xcb_atom_t utf8 = atoms.utf8;
  if (auto net = readProperty(c, window, atoms.netWmName); net && net->format == 8)
    return net->value;
  auto name = readProperty(c, window, XCB_ATOM_WM_NAME);
  if (!name || name->format != 8) return std::nullopt;
  if (name->type == XCB_ATOM_STRING) return latin1ToUtf8(name->value);
  if (name->type == utf8) return name->value;
  // COMPOUND_TEXT and others: only their plain ASCII form compares.
  for (unsigned char ch : name->value)
    if (ch >= 0x80 || ch == 0x1B) return std::nullopt;
  return name->value;
}

}  // namespace

Connection::Connection() {
  int screen = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen);
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(conn);
    return;
  }
  conn_ = conn;
  root_ = it.data->root;
}

Connection::~Connection() {
  if (conn_) xcb_disconnect(conn_);
}

xcb_atom_t Connection::atom(std::string_view name) const {
  if (!conn_) return 0;
  Reply<xcb_intern_atom_reply_t> reply(xcb_intern_atom_reply(
      conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(name.size()), name.data()),
      nullptr));
  return reply ? reply->atom : 0;
}

std::optional<Property> readProperty(const Connection& c, xcb_window_t window, xcb_atom_t name) {
  Property prop;
  std::uint32_t offset = 0;  // in 32-bit units
  for (;;) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c.get(),
        xcb_get_property(c.get(), 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, offset, 1 << 16),
        nullptr));
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    prop.type = reply->type;
    prop.format = reply->format;
    const int bytes = xcb_get_property_value_length(reply.get());
    prop.value.append(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      static_cast<std::size_t>(bytes));
    if (reply->bytes_after == 0 || bytes <= 0) break;
    offset += static_cast<std::uint32_t>(bytes) / 4;
  }
  return prop;
}

xcb_window_t findTopLevelWindow(const Connection& c, std::string_view title) {
  if (!c) return 0;
  const xcb_atom_t wmState = c.atom("WM_STATE");
  const TitleAtoms atoms{c.atom("_NET_WM_NAME"), c.atom("UTF8_STRING")};
  std::vector<xcb_window_t> tops = children(c, c.root());
  // query_tree lists bottom to top; the topmost match wins.
  for (auto it = tops.rbegin(); it != tops.rend(); ++it) {
    xcb_window_t client = wmState ? clientWindow(c, *it, wmState) : 0;
    const xcb_window_t candidate = client ? client : *it;
    if (auto t = windowTitle(c, candidate, atoms); t && *t == title) return candidate;
  }
  return 0;
}

}  // namespace lm::x11

namespace lm {

namespace {

bool sendRootMessage(const x11::Connection& c, xcb_window_t window, xcb_atom_t type,
                     std::uint32_t l0, std::uint32_t l1, std::uint32_t l2) {
  xcb_client_message_event_t ev;
  std::memset(&ev, 0, sizeof ev);
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = type;
  ev.data.data32[0] = l0;
  ev.data.data32[1] = l1;
  ev.data.data32[2] = l2;
  xcb_void_cookie_t cookie = xcb_send_event_checked(
      c.get(), 0, c.root(),
      XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
      reinterpret_cast<const char*>(&ev));
  xcb_generic_error_t* err = xcb_request_check(c.get(), cookie);
  std::free(err);
  return err == nullptr;
}

bool mapWindow(const x11::Connection& c, X11WindowId window) {
  xcb_generic_error_t* err = xcb_request_check(c.get(), xcb_map_window_checked(c.get(), window));
  std::free(err);
  return err == nullptr;
}

}  // namespace

X11WindowId findTopLevelWindow(std::string_view title) {
  x11::Connection c;
  return x11::findTopLevelWindow(c, title);
}

bool showWindow(X11WindowId window) {
  if (!window) return false;
  x11::Connection c;
  return c && mapWindow(c, window);
}

bool showAndActivateWindow(X11WindowId window) {
  if (!window) return false;
  x11::Connection c;
  if (!c || !mapWindow(c, window)) return false;
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_generic_error_t* err = xcb_request_check(
      c.get(), xcb_configure_window_checked(c.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above));
  std::free(err);
  if (err) return false;
  // Source indication 2 (pager): a request on the user's behalf, timestamp CurrentTime.
  return sendRootMessage(c, window, c.atom("_NET_ACTIVE_WINDOW"), 2, XCB_CURRENT_TIME, 0);
}

}  // namespace lm
