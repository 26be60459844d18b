// What the player window needs of the video stack: a player on its GTK window. The display
// plays each video in a helper process (display/video_helper_host.h); the player can also
// be linked in (makeLinkedVideoHost, for tests of the window). Main thread only.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

namespace lm::display {

class VideoHost {
 public:
  virtual ~VideoHost() = default;
  // 1: opening, then playing; 0: ignored (a video opens, plays or has ended without
  // stop()); -1: the window cannot have a player. A file that cannot be played is found
  // while it opens, a player may fail while it plays: `failed` is then called from the main
  // loop (not after a stop()), and playing() is false.
  virtual int play(const std::string& path, std::function<void()> failed) noexcept = 0;
  virtual void stop() noexcept = 0;
  virtual bool playing() const noexcept = 0;
};

// Makes the video player for `window` (realized, maybe hidden); nullptr when it cannot.
using VideoHostFactory = std::unique_ptr<VideoHost> (*)(GtkWidget* window);

// The player built into this binary (for programs and tests that link the video stack).
std::unique_ptr<VideoHost> makeLinkedVideoHost(GtkWidget* window);

}  // namespace lm::display
