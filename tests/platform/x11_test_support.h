// Helpers for tests that run against the X display in $DISPLAY: plain windows made
// over xcb, the copy-data receiver probe as a child process, and waiting.
#pragma once
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lm::test {

inline bool waitFor(const std::function<bool()>& done,
                    std::chrono::milliseconds limit = std::chrono::milliseconds(5000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// A plain top-level window of the test's own connection. It handles no events, so it
// never answers a copy-data message.
class PlainWindow {
 public:
  enum class Name { kNetWmName, kWmNameLatin1 };

  explicit PlainWindow(const std::string& title, Name name = Name::kNetWmName, bool map = true) {
    conn_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(conn_)) throw std::runtime_error("no X display");
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = screen->root;
    id_ = xcb_generate_id(conn_);
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, id_, root_, 100, 100, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    if (name == Name::kNetWmName) {
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id_, atom("_NET_WM_NAME"),
                          atom("UTF8_STRING"), 8, title.size(), title.data());
    } else {
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING,
                          8, title.size(), title.data());
    }
    if (map) xcb_map_window(conn_, id_);
    xcb_flush(conn_);
  }
  ~PlainWindow() {
    xcb_destroy_window(conn_, id_);
    xcb_flush(conn_);
    xcb_disconnect(conn_);
  }
  PlainWindow(const PlainWindow&) = delete;
  PlainWindow& operator=(const PlainWindow&) = delete;

  xcb_window_t id() const { return id_; }
  xcb_connection_t* conn() const { return conn_; }
  xcb_window_t root() const { return root_; }

  xcb_atom_t atom(const char* name) const {
    auto* r = xcb_intern_atom_reply(conn_, xcb_intern_atom(conn_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t a = r ? r->atom : 0;
    std::free(r);
    return a;
  }

  // 32-bit items of a property of `window` (this window when 0).
  std::vector<std::uint32_t> cardinals(const char* name, xcb_window_t window = 0) const {
    auto* r = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window ? window : id_, atom(name),
                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    std::vector<std::uint32_t> out;
    if (r && r->format == 32) {
      auto* v = static_cast<std::uint32_t*>(xcb_get_property_value(r));
      out.assign(v, v + xcb_get_property_value_length(r) / 4);
    }
    std::free(r);
    return out;
  }

  // ICCCM WM_STATE: 1 normal, 3 iconic, 0 when not managed.
  std::uint32_t wmState() const {
    auto v = cardinals("WM_STATE");
    return v.empty() ? 0 : v[0];
  }

  // Asks the window manager to iconify the window (ICCCM WM_CHANGE_STATE).
  void iconify() const {
    xcb_client_message_event_t ev;
    std::memset(&ev, 0, sizeof ev);
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = id_;
    ev.type = atom("WM_CHANGE_STATE");
    ev.data.data32[0] = 3;
    xcb_send_event(conn_, 0, root_,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    xcb_flush(conn_);
  }

 private:
  xcb_connection_t* conn_ = nullptr;
  xcb_window_t root_ = 0;
  xcb_window_t id_ = 0;
};

// A child process, ended with SIGTERM (then reaped) when the object goes.
class ChildProcess {
 public:
  explicit ChildProcess(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    if (posix_spawn(&pid_, args[0], nullptr, nullptr, args.data(), environ) != 0) pid_ = -1;
  }
  ~ChildProcess() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

 private:
  pid_t pid_ = -1;
};

// A temporary folder removed with its files when the object goes.
class TempDir {
 public:
  TempDir() {
    char pattern[] = "/tmp/lm-platform-test-XXXXXX";
    const char* made = mkdtemp(pattern);
    if (!made) throw std::runtime_error("mkdtemp failed");
    path_ = made;
  }
  ~TempDir() { std::system(("rm -rf '" + path_ + "'").c_str()); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The receiver probe (a GTK window that records what it receives), started and ready.
class ReceiverProbe {
 public:
  explicit ReceiverProbe(const TempDir& dir, const std::string& title = "ad", int delayMs = 0,
                         const std::string& attach = "before-realize")
      : record_(dir.file("record-" + std::to_string(counter()++))),
        ready_(record_ + ".ready"),
        process_({LM_RECEIVER_PROBE, "--record", record_, "--ready", ready_, "--title", title,
                  "--delay-ms", std::to_string(delayMs), "--attach", attach}) {
    ready = waitFor([&] { return std::ifstream(ready_).good(); });
  }

  // Texts received so far, in order.
  std::vector<std::string> texts() const {
    std::vector<std::string> out;
    std::ifstream in(record_);
    std::string line;
    while (std::getline(in, line)) {
      std::string text;
      for (std::size_t i = 0; i + 1 < line.size(); i += 2)
        text += static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16));
      out.push_back(text);
    }
    return out;
  }

  bool ready = false;

 private:
  static int& counter() {
    static int n = 0;
    return n;
  }
  std::string record_;
  std::string ready_;
  ChildProcess process_;
};

}  // namespace lm::test
