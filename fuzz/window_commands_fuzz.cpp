// Window commands: the page's request text against a window whose monitors and state
// come from the input, plus the number reader and the placement arithmetic.
// Input: a flags byte (state, window, button, monitor count), up to 3 monitors of 8
// signed 16-bit values, the frame (4 values), then one request per line.
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "shell/window_commands.h"

namespace {

int value16(lm::fuzz::Input& in) {
  int lo = in.byte();
  int hi = in.byte();
  return static_cast<std::int16_t>(lo | (hi << 8));
}

class FuzzTarget : public lm::WindowTarget {
 public:
  explicit FuzzTarget(lm::fuzz::Input& in) {
    const std::uint8_t flags = in.byte();
    state_ = static_cast<lm::ShowState>(flags % 3);
    hasWindow_ = (flags & 4) == 0;
    button_ = (flags & 8) != 0;
    const int count = (flags >> 4) % 4;
    for (int i = 0; i < count; ++i) {
      lm::MonitorArea m;
      m.geometry = {value16(in), value16(in), value16(in), value16(in)};
      m.workArea = {value16(in), value16(in), value16(in), value16(in)};
      monitors_.push_back(m);
    }
    frame_ = {value16(in), value16(in), value16(in), value16(in)};
  }
  bool hasWindow() const override { return hasWindow_; }
  lm::Rect frameRect() const override { return frame_; }
  lm::Size clientSize() const override { return {frame_.width - 2, frame_.height - 30}; }
  lm::Rect normalRect() const override { return frame_; }
  lm::ShowState showState() const override { return state_; }
  std::vector<lm::MonitorArea> monitors() const override { return monitors_; }
  lm::Size primaryScreenSize() const override {
    return monitors_.empty() ? lm::Size{} : lm::Size{monitors_[0].geometry.width, monitors_[0].geometry.height};
  }
  void setFrameRect(const lm::Rect& frame) override { frame_ = frame; }
  void restoreToRect(const lm::Rect& frame) override {
    frame_ = frame;
    state_ = lm::ShowState::Normal;
  }
  void setTitle(const std::string& utf8) override { title_ = utf8; }
  void minimize() override { state_ = lm::ShowState::Minimized; }
  void maximize() override { state_ = lm::ShowState::Maximized; }
  void restore() override { state_ = lm::ShowState::Normal; }
  void hide() override {}
  void show() override {}
  bool primaryButtonDown() const override { return button_; }
  void beginMoveDrag() override {}
  void requestClose() override {}
  void failNoWindow() override {}

 private:
  bool hasWindow_ = true;
  bool button_ = false;
  lm::ShowState state_ = lm::ShowState::Normal;
  std::vector<lm::MonitorArea> monitors_;
  lm::Rect frame_;
  std::string title_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  FuzzTarget target(in);
  bool quit = false;
  lm::WindowCommandHandler handler(target, lm::WindowCommandOptions{[&quit] { quit = true; }, {}});
  while (!in.empty()) {
    const std::string_view request = in.line();
    handler.onQuery(request);
    // The same text as UTF-16 units, two bytes each (odd bytes and lone surrogates too).
    std::u16string wide;
    for (std::size_t i = 0; i + 1 < request.size(); i += 2)
      wide += static_cast<char16_t>(static_cast<std::uint8_t>(request[i]) |
                                    (static_cast<std::uint8_t>(request[i + 1]) << 8));
    handler.onQuery(wide);
    lm::readNumbers(request);
    lm::commandArgument(request, lm::kWindowSetTitle);
  }
  return 0;
}
