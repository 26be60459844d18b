/*
 * Finds top-level windows by title, reads window properties and sends client messages over xcb.
 * The public functions at the end open a Connection for the one call, and its destructor closes it
 * again. A title search goes from root's children down to the client windows and then compares
 * their names; activation and show requests both end in sendClientMessage, which waits for the
 * server's verdict. Failures come back as 0, false or nullopt, so a caller has to test the result.
 */
#include "x11_windows.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "x11_connection.h"

namespace lm::x11 {

namespace {

// xcb allocates replies with malloc and leaves them to the caller, so they must go back through
// free, not delete.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, FreeDeleter>;

// How deep below a root child the client window of a frame is looked for.
constexpr int kClientSearchDepth = 4;

// Keeps the server's order, which is bottom of the stack first. A window that is gone gives an
// empty list, the same as one without children.
std::vector<xcb_window_t> children(const Connection& c, xcb_window_t window) {
  Reply<xcb_query_tree_reply_t> reply(
      xcb_query_tree_reply(c.get(), xcb_query_tree(c.get(), window), nullptr));
  if (!reply) return {};
  const xcb_window_t* kids = xcb_query_tree_children(reply.get());
  return std::vector<xcb_window_t>(kids, kids + xcb_query_tree_children_length(reply.get()));
}

std::string latin1ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (unsigned char ch : text) {
    if (ch < 0x80) {
      out += static_cast<char>(ch);
    } else {
      // Code points 0x80 to 0xFF take two bytes in UTF-8: the top two bits go in the first, the
      // low six in the second. For example 0xE9 becomes 0xC3 0xA9.
      out += static_cast<char>(0xC0 | (ch >> 6));
      out += static_cast<char>(0x80 | (ch & 0x3F));
    }
  }
  return out;
}

// The title of a window from its _NET_WM_NAME and WM_NAME replies; nullopt when it has
// none or the reply was cut short (such a title is longer than the one looked for).
std::optional<std::string> windowTitle(const xcb_get_property_reply_t* netName,
                                       const xcb_get_property_reply_t* name, xcb_atom_t utf8) {
  auto bytes = [](const xcb_get_property_reply_t* r) {
    return std::string(static_cast<const char*>(xcb_get_property_value(r)),
                       static_cast<std::size_t>(xcb_get_property_value_length(r)));
  };
  // A _NET_WM_NAME of format 8 decides alone: when it was cut short the window has no usable
  // title, and WM_NAME is not tried instead.
  if (netName && netName->type != XCB_ATOM_NONE && netName->format == 8)
    return netName->bytes_after ? std::nullopt : std::optional<std::string>(bytes(netName));
  if (!name || name->type == XCB_ATOM_NONE || name->format != 8 || name->bytes_after)
    return std::nullopt;
  const std::string value = bytes(name);
  if (name->type == XCB_ATOM_STRING) return latin1ToUtf8(value);
  // If interning UTF8_STRING failed, utf8 is 0 and cannot equal the type here, since type 0 was
  // turned away above.
  if (name->type == utf8) return value;
  // COMPOUND_TEXT and others: only their plain ASCII form compares.
  for (unsigned char ch : value)
    if (ch >= 0x80 || ch == 0x1B) return std::nullopt;
  return value;
}

}  // namespace

Connection::Connection() {
  int screen = 0;
  xcb_connection_t* conn = xcb_connect(nullptr, &screen);
  // xcb_connect returns an object even when it fails, so the error must be asked for and the
  // object still disconnected.
  if (xcb_connection_has_error(conn)) {
    xcb_disconnect(conn);
    return;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(conn));
  // Steps to the screen that the display name selects. If the server has fewer screens, rem
  // reaches 0 and the connection is given up.
  for (int i = 0; i < screen && it.rem; ++i) xcb_screen_next(&it);
  if (!it.rem) {
    xcb_disconnect(conn);
    return;
  }
  // The members are set only once everything has succeeded, so a failed constructor leaves conn_
  // null and the object tests false.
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

// Reads in rounds of up to 65536 units, which is 262144 bytes. A property of 300000 bytes takes
// two: the first leaves 37856 bytes, and the second starts at offset 65536 to fetch them.
std::optional<Property> readProperty(const Connection& c, xcb_window_t window, xcb_atom_t name) {
  Property prop;
  std::uint32_t offset = 0;  // in 32-bit units
  for (;;) {
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        c.get(),
        xcb_get_property(c.get(), 0, window, name, XCB_GET_PROPERTY_TYPE_ANY, offset, 1 << 16),
        nullptr));
    // This also ends a read whose window or property vanishes between two rounds; the part already
    // collected is dropped.
    if (!reply || reply->type == XCB_ATOM_NONE) return std::nullopt;
    prop.type = reply->type;
    prop.format = reply->format;
    const int bytes = xcb_get_property_value_length(reply.get());
    prop.value.append(static_cast<const char*>(xcb_get_property_value(reply.get())),
                      static_cast<std::size_t>(bytes));
    // Stopping on an empty chunk keeps the loop from repeating the same offset forever.
    if (reply->bytes_after == 0 || bytes <= 0) break;
    offset += static_cast<std::uint32_t>(bytes) / 4;
  }
  return prop;
}

xcb_window_t findTopLevelWindow(const Connection& c, std::string_view title) {
  if (!c) return 0;
  xcb_connection_t* conn = c.get();
  const xcb_atom_t wmState = c.atom("WM_STATE");
  const xcb_atom_t netWmName = c.atom("_NET_WM_NAME");
  const xcb_atom_t utf8 = c.atom("UTF8_STRING");

  // Root's children from the top of the stack down; each stands for itself until a
  // client window (one with WM_STATE) is found below it. Every level of the search is
  // sent as one batch of requests before the replies are read.
  std::vector<xcb_window_t> tops = children(c, c.root());
  std::reverse(tops.begin(), tops.end());
  // candidates and resolved run parallel to tops: entry i holds the window whose title is compared
  // for root child i, so the stacking order survives the search.
  std::vector<xcb_window_t> candidates = tops;
  std::vector<bool> resolved(tops.size(), false);
  struct Node {
    xcb_window_t window;
    std::size_t top;
  };
  std::vector<Node> level;
  for (std::size_t i = 0; i < tops.size(); ++i) level.push_back({tops[i], i});
  // Depth 0 tests root's children themselves, and the last round tests windows four levels below
  // them. Without the WM_STATE atom the loop is skipped and root's children are compared as they
  // are.
  for (int depth = 0; wmState && depth <= kClientSearchDepth && !level.empty(); ++depth) {
    // A read of length 0 brings back no data, but the reply's type already tells whether WM_STATE
    // exists.
    std::vector<xcb_get_property_cookie_t> states;
    for (const Node& n : level)
      states.push_back(xcb_get_property(conn, 0, n.window, wmState, XCB_GET_PROPERTY_TYPE_ANY, 0, 0));
    for (std::size_t i = 0; i < level.size(); ++i) {
      Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(conn, states[i], nullptr));
      // The first match within a level wins; later ones under the same root child are ignored,
      // though their replies are still collected.
      if (r && r->type != XCB_ATOM_NONE && !resolved[level[i].top]) {
        resolved[level[i].top] = true;
        candidates[level[i].top] = level[i].window;
      }
    }
    // Only branches without a client window so far are opened further, so the search never goes
    // below one already found.
    std::vector<Node> open;
    std::vector<xcb_query_tree_cookie_t> trees;
    for (const Node& n : level)
      if (!resolved[n.top]) {
        open.push_back(n);
        trees.push_back(xcb_query_tree(conn, n.window));
      }
    std::vector<Node> next;
    for (std::size_t i = 0; i < open.size(); ++i) {
      Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(conn, trees[i], nullptr));
      // A window destroyed since the last level has no reply and simply adds no children.
      if (!r) continue;
      const xcb_window_t* kids = xcb_query_tree_children(r.get());
      for (int k = 0; k < xcb_query_tree_children_length(r.get()); ++k)
        next.push_back({kids[k], open[i].top});
    }
    level.swap(next);
  }

  // A title of more bytes than `title` cannot match: read one unit beyond its length.
  const std::uint32_t units = static_cast<std::uint32_t>(title.size() / 4 + 2);
  // For a title of 10 bytes, units is 4, so up to 16 bytes are read. A longer name leaves
  // bytes_after above 0, and windowTitle then rejects it.
  std::vector<xcb_get_property_cookie_t> netNames, names;
  for (xcb_window_t w : candidates) {
    netNames.push_back(xcb_get_property(conn, 0, w, netWmName, XCB_GET_PROPERTY_TYPE_ANY, 0, units));
    names.push_back(xcb_get_property(conn, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, units));
  }
  xcb_window_t found = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    Reply<xcb_get_property_reply_t> net(xcb_get_property_reply(conn, netNames[i], nullptr));
    Reply<xcb_get_property_reply_t> name(xcb_get_property_reply(conn, names[i], nullptr));
    if (found) continue;  // replies are still read, in order
    if (auto t = windowTitle(net.get(), name.get(), utf8); t && *t == title) found = candidates[i];
  }
  return found;
}

}  // namespace lm::x11

namespace lm {

namespace {

// A 32-bit client message; to the root window's listeners (the window manager) when
// `mask` names them, else to the client that made `destination`.
bool sendClientMessage(const x11::Connection& c, xcb_window_t destination, std::uint32_t mask, xcb_window_t window,
                       xcb_atom_t type, std::uint32_t l0, std::uint32_t l1, std::uint32_t l2) {
  // A type of 0 means that Connection::atom failed, so there is no message to send.
  if (!type) return false;
  xcb_client_message_event_t ev;
  std::memset(&ev, 0, sizeof ev);
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = window;
  ev.type = type;
  ev.data.data32[0] = l0;
  ev.data.data32[1] = l1;
  ev.data.data32[2] = l2;
  // The checked send and xcb_request_check make a round trip. The request has therefore reached
  // the server before the caller's short connection closes, and a destination that no longer
  // exists shows up as an error.
  xcb_void_cookie_t cookie =
      xcb_send_event_checked(c.get(), 0, destination, mask, reinterpret_cast<const char*>(&ev));
  xcb_generic_error_t* err = xcb_request_check(c.get(), cookie);
  std::free(err);
  return err == nullptr;
}

// The event goes to root while its window field names the window meant. The two substructure masks
// are the ones a window manager listens with.
bool sendRootMessage(const x11::Connection& c, xcb_window_t window, xcb_atom_t type,
                     std::uint32_t l0, std::uint32_t l1, std::uint32_t l2) {
  return sendClientMessage(c, c.root(), XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           window, type, l0, l1, l2);
}

// The raise comes first and also serves as a check: if the window no longer exists, it fails and
// no activation is requested.
bool raiseAndActivate(const x11::Connection& c, X11WindowId window) {
  const std::uint32_t above = XCB_STACK_MODE_ABOVE;
  xcb_generic_error_t* err = xcb_request_check(
      c.get(), xcb_configure_window_checked(c.get(), window, XCB_CONFIG_WINDOW_STACK_MODE, &above));
  std::free(err);
  if (err) return false;
  // Source indication 2 (pager): a request on the user's behalf, timestamp CurrentTime.
  return sendRootMessage(c, window, c.atom("_NET_ACTIVE_WINDOW"), 2, XCB_CURRENT_TIME, 0);
}

}  // namespace

// A connection that failed to open needs no test here, because the inner function returns 0 for
// it.
X11WindowId findTopLevelWindow(std::string_view title) {
  x11::Connection c;
  return x11::findTopLevelWindow(c, title);
}

bool activateWindow(X11WindowId window) {
  if (!window) return false;
  x11::Connection c;
  return c && raiseAndActivate(c, window);
}

bool sendShowRequest(X11WindowId window) {
  if (!window) return false;
  x11::Connection c;
  // The window is both destination and subject. True means that the server accepted the message,
  // not that the program has shown its window.
  return c && sendClientMessage(c, window, XCB_EVENT_MASK_NO_EVENT, window, c.atom(kShowRequestAtom), 0, 0, 0);
}

}  // namespace lm
