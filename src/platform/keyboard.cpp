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

class KeyboardConnection {
 public:
  ~KeyboardConnection() { close(); }

  bool capsLock() {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int attempt = 0; attempt < 2; ++attempt) {
      if (!conn_ && !open()) return false;
      xcb_generic_error_t* err = nullptr;
      xcb_xkb_get_state_reply_t* state = xcb_xkb_get_state_reply(
          conn_, xcb_xkb_get_state(conn_, XCB_XKB_ID_USE_CORE_KBD), &err);
      std::free(err);
      if (state) {
        const bool on = (state->lockedMods & XCB_MOD_MASK_LOCK) != 0;
        std::free(state);
        return on;
      }
      if (!xcb_connection_has_error(conn_)) return false;  // server said no
      close();  // connection lost (server restarted): reopen once
    }
    return false;
  }

 private:
  bool open() {
    xcb_connection_t* conn = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn)) {
      xcb_disconnect(conn);
      return false;
    }
    xcb_xkb_use_extension_reply_t* use = xcb_xkb_use_extension_reply(
        conn, xcb_xkb_use_extension(conn, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    const bool ok = use && use->supported;
    std::free(use);
    if (!ok) {
      xcb_disconnect(conn);
      return false;
    }
    conn_ = conn;
    return true;
  }
  void close() {
    if (conn_) xcb_disconnect(conn_);
    conn_ = nullptr;
  }

  std::mutex mutex_;
  xcb_connection_t* conn_ = nullptr;
};

}  // namespace

bool capsLockOn() {
  static KeyboardConnection keyboard;
  return keyboard.capsLock();
}

}  // namespace lm
