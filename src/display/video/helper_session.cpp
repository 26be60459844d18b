#include "display/video/helper_session.h"

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "display/video/helper_channel.h"
#include "display/video/media_file.h"
#include "display/video/video_player.h"

namespace lm::display {
namespace {

struct Session {
  int channel = -1;
  GMainLoop* loop = nullptr;
  VideoPlayer* player = nullptr;
  LineReader lines;
};

// A line to the display; a display that is gone ends the helper.
void tell(Session& s, const char* line) {
  if (!sendLine(s.channel, line)) g_main_loop_quit(s.loop);
}

// Follows the "size" lines read so far.
void resizeAsTold(Session& s) {
  while (auto line = s.lines.next()) {
    int width = 0, height = 0;
    if (std::sscanf(line->c_str(), "size %d %d", &width, &height) == 2) s.player->Resize(width, height);
  }
}

gboolean onChannel(gint fd, GIOCondition, gpointer data) {
  auto& s = *static_cast<Session*>(data);
  char buffer[512];
  const ssize_t n = ::read(fd, buffer, sizeof buffer);
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return G_SOURCE_CONTINUE;
  if (n <= 0) {  // stop
    g_main_loop_quit(s.loop);
    return G_SOURCE_REMOVE;
  }
  s.lines.append(std::string_view(buffer, static_cast<size_t>(n)));
  resizeAsTold(s);
  return G_SOURCE_CONTINUE;
}

// Waits for the video to play; none when the display stopped the helper first.
std::optional<PlayRequest> awaitPlay(Session& s) {
  char buffer[512];
  for (;;) {
    while (auto line = s.lines.next()) {
      if (*line == "check") {  // the display checks the spare before it gives it a video
        if (!sendLine(s.channel, "ready")) return std::nullopt;
        continue;
      }
      if (auto request = parsePlayLine(*line)) {
        // Stopped already (the display changed its mind at once): nothing is opened.
        char next = 0;
        if (::recv(s.channel, &next, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return std::nullopt;
        return request;
      }
    }
    const ssize_t n = ::read(s.channel, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    s.lines.append(std::string_view(buffer, static_cast<size_t>(n)));
  }
}

}  // namespace

int runVideoHelper(int channel, unsigned long window, int width, int height) {
  // One line per picture reaches the display's output as it is written, also when the
  // helper is killed.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  Session s;
  s.channel = channel;
  s.loop = g_main_loop_new(nullptr, FALSE);
  // SDL, FFmpeg and the renderer (on a hidden child of the player window) are made ready
  // before the video is known.
  initSdl();
  // Never destroyed: the process ends with the loop, and SDL, X and the decoder's threads
  // go with it.
  auto* player = new VideoPlayer;
  s.player = player;
  player->Create(window, width, height, false);
  const std::optional<PlayRequest> request = awaitPlay(s);
  if (!request) return 0;
  // A file that cannot be a video fails before a decoder looks at it.
  const int file = openMediaFile(request->path);
  if (file < 0) {
    std::fputs("Couldn't open input stream.\n", stdout);
    tell(s, "failed");
    return 0;
  }
  ::close(file);
  player->SetOnOpened([&s] { tell(s, "opened"); });
  player->SetOnEnded([&s] { tell(s, "ended"); });
  // The renderer first: the open plans the video's memory with it counted.
  if (request->window != player->HostWindow())
    player->Create(request->window, request->width, request->height);
  player->Resize(request->width, request->height);
  player->Show();
  if (player->Play(request->path, [&s] { tell(s, "failed"); }) < 0) tell(s, "failed");
  g_unix_fd_add(channel, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), &onChannel, &s);
  resizeAsTold(s);  // lines that came with the request
  g_main_loop_run(s.loop);
  std::fflush(stdout);
  return 0;
}

}  // namespace lm::display

// The module's entry for the helper (C linkage, so dlsym finds it by its name).
extern "C" __attribute__((visibility("default"))) int lm_video_helper_run(int channel, unsigned long window,
                                                                          int width, int height) {
  try {
    return lm::display::runVideoHelper(channel, window, width, height);
  } catch (...) {
    return 1;
  }
}
