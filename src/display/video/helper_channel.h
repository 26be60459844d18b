// The channel between the display and its video helper (the program "vitrine_video"): one
// stream socket, descriptor 3 in the helper, carrying lines of text. A helper is started
// before it has a video, with the player window: it loads the video stack and makes its
// renderer ready there, hidden, then waits for one "play".
//   display to helper: "play <X window> <width> <height> <path>" (the video to play on
//                      that window, whose client area is width x height; the path is the
//                      rest of the line), "size <width> <height>" (the client area
//                      changed), "check" (before "play": answered "ready" once the helper
//                      waits for its video); the end of the stream: stop (the helper ends
//                      at once).
//   helper to display: "module <reason>" (the video module cannot be loaded, the helper
//                      ends), "loaded" (it has been loaded), "ready", "opened", "failed"
//                      (the file cannot be played), "ended" (the last picture is shown and
//                      stays).
#pragma once
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <optional>
#include <string>
#include <string_view>

namespace lm::display {

inline constexpr const char* kVideoHelperFile = "vitrine_video";
// The video stack (FFmpeg, SDL and their libraries), loaded by the helper only.
inline constexpr const char* kVideoModuleFile = "libvitrine_video.so";
inline constexpr int kVideoHelperChannelFd = 3;
inline constexpr const char* kVideoHelperModuleEntry = "lm_video_helper_run";

// The module's entry: makes the video stack ready on the X window `window` (client area
// width x height), waits on `channel` for the video to play and plays it until told to
// stop; returns the helper's exit code.
using VideoHelperEntry = int (*)(int channel, unsigned long window, int width, int height);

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

// What "play" carries.
struct PlayRequest {
  unsigned long window = 0;
  int width = 0, height = 0;
  std::string path;
};

// The "play" line of a request (without its "\n"); none when the path cannot be carried
// on one line.
inline std::optional<std::string> playLine(const PlayRequest& r) {
  if (r.path.empty() || r.path.size() > 3840 || r.path.find('\n') != std::string::npos) return std::nullopt;
  return "play " + std::to_string(r.window) + " " + std::to_string(r.width) + " " + std::to_string(r.height) + " " +
         r.path;
}

// The request of a "play" line; none when the line is not one.
inline std::optional<PlayRequest> parsePlayLine(const std::string& line) {
  constexpr std::string_view kPlay = "play ";
  if (line.compare(0, kPlay.size(), kPlay) != 0) return std::nullopt;
  const char* at = line.data() + kPlay.size();
  const char* const end = line.data() + line.size();
  // A number and the space after it.
  auto number = [&](auto& out) {
    const auto [next, error] = std::from_chars(at, end, out);
    if (error != std::errc() || next == end || *next != ' ') return false;
    at = next + 1;
    return true;
  };
  PlayRequest r;
  if (!number(r.window) || !number(r.width) || !number(r.height) || at == end || r.width <= 0 || r.height <= 0)
    return std::nullopt;
  r.path.assign(at, end);
  return r;
}

// Splits a stream of bytes into lines (without their "\n"); a line longer than the limit
// is cut there.
class LineReader {
 public:
  void append(std::string_view bytes) { buffer_.append(bytes); }
  std::optional<std::string> next() {
    const size_t end = buffer_.find('\n');
    if (end == std::string::npos || end > kMostLine) {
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
