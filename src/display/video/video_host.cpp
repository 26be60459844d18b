/*
 * Adapts PlayerHost to the VideoHost interface by forwarding each call, so the window code needs
 * no player types.
 */
#include "display/video/video_host.h"

#include <exception>

#include "common/debug_log.h"
#include "display/video/player_host.h"

namespace lm::display {
namespace {

class LinkedVideoHost final : public VideoHost {
 public:
  explicit LinkedVideoHost(GtkWidget* window) : host_(window) {}
  int play(const std::string& path, std::function<void()> failed) noexcept override {
    // An exception leaving this noexcept method would terminate the program, so a standard one is
    // logged and returned as -1.
    try {
      return host_.play(path, std::move(failed));
    } catch (const std::exception& e) {
      lm::debugPrint(std::string("video: ") + e.what());
      return -1;
    }
  }
  void stop() noexcept override { host_.stop(); }
  // Without a player the null test answers false before anything is dereferenced.
  bool playing() const noexcept override { return host_.player() && host_.player()->playing(); }

 private:
  PlayerHost host_;
};

}  // namespace

std::unique_ptr<VideoHost> makeLinkedVideoHost(GtkWidget* window) { return std::make_unique<LinkedVideoHost>(window); }

}  // namespace lm::display
