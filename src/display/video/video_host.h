// What the player window needs of the video stack: a player on its GTK window. The stack
// (FFmpeg, SDL and their many libraries) is built as a module of its own,
// "libvitrine_video.so", that the display loads on its first video with RTLD_LOCAL: linked
// into the program, those libraries would sit in the global symbol scope and slow every
// lazy symbol lookup of the engine while the page starts. Main thread only.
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
  // while it opens: `failed` is then called from the main loop (not after a stop()).
  virtual int play(const std::string& path, std::function<void()> failed) noexcept = 0;
  virtual void stop() noexcept = 0;
  virtual bool playing() const noexcept = 0;
};

// Makes the video player for `window` (realized, maybe hidden); nullptr when it cannot.
using VideoHostFactory = std::unique_ptr<VideoHost> (*)(GtkWidget* window);

// The module's one entry point (C linkage, so dlsym finds it by this name).
inline constexpr const char* kVideoModuleFile = "libvitrine_video.so";
inline constexpr const char* kVideoModuleEntry = "lm_video_host_new";
using VideoHostEntry = VideoHost* (*)(GtkWidget* window);

// The player built into this binary (for programs and tests that link the video stack).
std::unique_ptr<VideoHost> makeLinkedVideoHost(GtkWidget* window);

}  // namespace lm::display
