#include "copy_data.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "common/code_page.h"
#include "x11_connection.h"

namespace lm {

namespace {

constexpr std::size_t kMaxSendBytes = 64 * 1024;

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// The sender's own unmapped window, destroyed on every return path.
class SenderWindow {
 public:
  explicit SenderWindow(const x11::Connection& c) : c_(c), id_(xcb_generate_id(c.get())) {
    xcb_generic_error_t* err = xcb_request_check(
        c.get(), xcb_create_window_checked(c.get(), 0, id_, c.root(), -1, -1, 1, 1, 0,
                                           XCB_WINDOW_CLASS_INPUT_ONLY,
                                           XCB_COPY_FROM_PARENT, 0, nullptr));
    if (err) id_ = 0;
    std::free(err);
  }
  ~SenderWindow() {
    if (id_) {
      xcb_destroy_window(c_.get(), id_);
      xcb_flush(c_.get());
    }
  }
  SenderWindow(const SenderWindow&) = delete;
  SenderWindow& operator=(const SenderWindow&) = delete;
  xcb_window_t id() const { return id_; }

 private:
  const x11::Connection& c_;
  xcb_window_t id_;
};

bool requestOk(const x11::Connection& c, xcb_void_cookie_t cookie) {
  xcb_generic_error_t* err = xcb_request_check(c.get(), cookie);
  std::free(err);
  return err == nullptr;
}

// Waits for the receiver's answer on the sender's window.
CopyDataResult awaitAnswer(const x11::Connection& c, xcb_window_t own, xcb_window_t target,
                           xcb_atom_t done, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + timeout;
  const int fd = xcb_get_file_descriptor(c.get());
  for (;;) {
    while (auto* raw = xcb_poll_for_event(c.get())) {
      std::unique_ptr<xcb_generic_event_t, FreeDeleter> ev(raw);
      const std::uint8_t type = ev->response_type & 0x7F;
      if (type == XCB_CLIENT_MESSAGE) {
        auto* cm = reinterpret_cast<xcb_client_message_event_t*>(ev.get());
        if (cm->window == own && cm->type == done && cm->format == 32) return CopyDataResult::kDelivered;
      } else if (type == XCB_DESTROY_NOTIFY) {
        auto* dn = reinterpret_cast<xcb_destroy_notify_event_t*>(ev.get());
        if (dn->window == target) return CopyDataResult::kNoAnswer;
      }
    }
    if (xcb_connection_has_error(c.get())) return CopyDataResult::kNoAnswer;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return CopyDataResult::kNoAnswer;
    pollfd p{fd, POLLIN, 0};
    const int n = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count() + 1, 60000)));
    if (n < 0 && errno != EINTR) return CopyDataResult::kNoAnswer;
  }
}

}  // namespace

std::optional<CopyDataBuffer> makeCopyDataBuffer(std::string_view utf8) {
  if (utf8.empty() || utf8.size() > kCopyDataMaxText) return std::nullopt;
  CopyDataBuffer buffer{};
  std::memcpy(buffer.data(), utf8.data(), utf8.size());
  return buffer;
}

CopyDataResult sendCopyData(const CopyDataBuffer& buffer) {
  return sendCopyDataBytes(kCopyDataWindowTitle, buffer.data(), buffer.size());
}

CopyDataResult sendCopyDataBytes(std::string_view windowTitle, const void* data,
                                 std::size_t size, std::chrono::milliseconds timeout) {
  if (size > kMaxSendBytes) return CopyDataResult::kNoAnswer;
  x11::Connection c;
  if (!c) return CopyDataResult::kNoWindow;
  const xcb_window_t target = x11::findTopLevelWindow(c, windowTitle);
  if (!target) return CopyDataResult::kNoWindow;
  const xcb_atom_t prop = c.atom(kCopyDataAtom);
  const xcb_atom_t done = c.atom(kCopyDataDoneAtom);
  SenderWindow own(c);
  if (!prop || !done || !own.id()) return CopyDataResult::kNoAnswer;

  // Our event mask on the target is ours alone: it tells us when the window goes away.
  const std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  if (!requestOk(c, xcb_change_window_attributes_checked(c.get(), target, XCB_CW_EVENT_MASK, &mask)))
    return CopyDataResult::kNoWindow;
  if (!requestOk(c, xcb_change_property_checked(c.get(), XCB_PROP_MODE_REPLACE, own.id(), prop,
                                                 prop, 8, static_cast<std::uint32_t>(size), data)))
    return CopyDataResult::kNoAnswer;

  xcb_client_message_event_t ev;
  std::memset(&ev, 0, sizeof ev);
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = target;
  ev.type = prop;
  ev.data.data32[0] = own.id();
  ev.data.data32[1] = prop;
  // Event mask 0: delivered to the client that created the target window.
  if (!requestOk(c, xcb_send_event_checked(c.get(), 0, target, XCB_EVENT_MASK_NO_EVENT,
                                           reinterpret_cast<const char*>(&ev))))
    return CopyDataResult::kNoWindow;
  return awaitAnswer(c, own.id(), target, done, timeout);
}

std::optional<std::string> decodeCopyData(const unsigned char* data, std::size_t size) {
  if (size == 0 || size > kCopyDataBufferSize || !data) return std::nullopt;
  const auto* end = static_cast<const unsigned char*>(std::memchr(data, 0, size));
  const std::size_t length = end ? static_cast<std::size_t>(end - data) : size;
  std::string_view text(reinterpret_cast<const char*>(data), length);
  return wideToUtf8(utf8ToWide(text));
}

}  // namespace lm
