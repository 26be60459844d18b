// The channel between the display and its video helper (the program "vitrine_video"): one
// stream socket, descriptor 3 in the helper, carrying lines of text.
//   display to helper: "size <width> <height>" (the player window's client area changed);
//                      the end of the stream: stop (the helper ends at once).
//   helper to display: "module <reason>" (the video module cannot be loaded, the helper
//                      ends), "loaded" (it has been loaded), "opened", "failed" (the file
//                      cannot be played), "ended" (the last picture is shown and stays).
#pragma once
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace lm::display {

inline constexpr const char* kVideoHelperFile = "vitrine_video";
// The video stack (FFmpeg, SDL and their libraries), loaded by the helper only.
inline constexpr const char* kVideoModuleFile = "libvitrine_video.so";
inline constexpr int kVideoHelperChannelFd = 3;
inline constexpr const char* kVideoHelperModuleEntry = "lm_video_helper_run";

// The module's entry: plays `path` on the X window `window` (client area width x height)
// and talks over `channel` until told to stop; returns the helper's exit code.
using VideoHelperEntry = int (*)(int channel, unsigned long window, int width, int height, const char* path);

// Writes `line` and its "\n" whole to the channel; false when the other side is gone.
inline bool sendLine(int channel, std::string_view line) {
  const std::string text = std::string(line) + "\n";
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(channel, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Splits a stream of bytes into lines (without their "\n"); a line longer than the limit
// is cut there.
class LineReader {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }
  std::optional<std::string> next() {
    const size_t end = buffer_.find('\n');
    if (end == std::string::npos) {
      if (buffer_.size() <= kMostLine) return std::nullopt;
      std::string line = buffer_.substr(0, kMostLine);
      buffer_.erase(0, kMostLine);
      return line;
    }
    std::string line = buffer_.substr(0, end);
    buffer_.erase(0, end + 1);
    return line;
  }

 private:
  static constexpr size_t kMostLine = 4096;
  std::string buffer_;
};

}  // namespace lm::display
