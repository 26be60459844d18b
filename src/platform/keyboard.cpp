#include "keyboard.h"

#include <xcb/xcb.h>
// xkb.h names a structure field "explicit", a C++ keyword; the field is not used here.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <cstdlib>
#include <mutex>

namespace lm {

namespace {

// Keeps the locked modifiers of the core keyboard: read once when the connection opens,
// then followed through XKB state-notify events. A call only drains the events already
// on the connection (no round trip), so the answer is the state as of the last change
// the server reported, like a key state read from the input queue.
class KeyboardState {
 public:
  ~KeyboardState() { close(); }

  bool capsLock() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (conn_ && xcb_connection_has_error(conn_)) close();  // server gone: reopen
    if (!conn_ && !open()) return false;
    while (xcb_generic_event_t* ev = xcb_poll_for_event(conn_)) {
      if (ev->response_type == xkbEvent_ &&
          reinterpret_cast<xcb_xkb_state_notify_event_t*>(ev)->xkbType == XCB_XKB_STATE_NOTIFY)
        lockedMods_ = reinterpret_cast<xcb_xkb_state_notify_event_t*>(ev)->lockedMods;
      std::free(ev);
    }
    return (lockedMods_ & XCB_MOD_MASK_LOCK) != 0;
  }

 private:
  bool open() {
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
      xcb_disconnect(conn);
      return false;
    }
    const xcb_query_extension_reply_t* ext = xcb_get_extension_data(conn, &xcb_xkb_id);
    xcb_xkb_use_extension_reply_t* use = nullptr;
    if (ext && ext->present)
      use = xcb_xkb_use_extension_reply(
          conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    const bool supported = use && use->supported;
    std::free(use);
    if (!supported) {
      xcb_disconnect(conn);
      return false;
    }
    // Select the events before reading the state, so no change falls in between.
    xcb_xkb_select_events(conn, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0,
                          XCB_XKB_EVENT_TYPE_STATE_NOTIFY, 0, 0, nullptr);
    xcb_xkb_get_state_reply_t* state =
        xcb_xkb_get_state_reply(conn, xcb_xkb_get_state(conn, XCB_XKB_ID_USE_CORE_KBD), nullptr);
    if (!state) {
      xcb_disconnect(conn);
      return false;
    }
    lockedMods_ = state->lockedMods;
    std::free(state);
    conn_ = conn;
    xkbEvent_ = ext->first_event;
    return true;
  }

  void close() {
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
  }

  std::mutex mutex_;
  xcb_connection_t* conn_ = nullptr;
  std::uint8_t xkbEvent_ = 0;
  std::uint8_t lockedMods_ = 0;
};

}  // namespace

bool capsLockOn() {
  static KeyboardState keyboard;
  return keyboard.capsLock();
}

}  // namespace lm
