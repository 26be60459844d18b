// Test host: a GTK top-level like the customer display's player window (title "player",
// class "PlayerWnd", no frame, hidden until a video plays) carrying the video player.
// Commands come one a line through the FIFO named by the first argument:
//   show <path>   show the window without focus and play; hide it again when that fails
//   close         stop and hide
//   quit          end the program
// Each command is answered on stdout ("play <result>", "closed"); "ready" once set up.
// Arguments 2 and 3 give the window's size (default 1024 x 708).
#include <fcntl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "display/video/player_host.h"

namespace {

struct Host {
  GtkWidget* window = nullptr;
  std::unique_ptr<lm::display::PlayerHost> player;
  std::string pending;
};

void answer(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

void command(Host& host, const std::string& line) {
  if (line.rfind("show ", 0) == 0) {
    gtk_widget_show(host.window);
    const int rc = host.player->play(line.substr(5));
    if (rc < 0) gtk_widget_hide(host.window);
    answer("play " + std::to_string(rc));
  } else if (line == "close") {
    host.player->stop();
    gtk_widget_hide(host.window);
    answer("closed");
  } else if (line == "quit") {
    gtk_main_quit();
  }
}

gboolean onInput(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& host = *static_cast<Host*>(data);
  char buf[4096];
  gsize got = 0;
  if (g_io_channel_read_chars(channel, buf, sizeof buf, &got, nullptr) != G_IO_STATUS_NORMAL) return TRUE;
  host.pending.append(buf, got);
  for (std::size_t nl; (nl = host.pending.find('\n')) != std::string::npos;) {
    const std::string line = host.pending.substr(0, nl);
    host.pending.erase(0, nl + 1);
    command(host, line);
  }
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  gtk_init(&argc, &argv);
  const int width = argc > 3 ? std::atoi(argv[2]) : 1024;
  const int height = argc > 3 ? std::atoi(argv[3]) : 708;

  Host host;
  host.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(host.window), "player");
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(GTK_WINDOW(host.window), "player", "PlayerWnd");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_decorated(GTK_WINDOW(host.window), FALSE);
  gtk_window_set_focus_on_map(GTK_WINDOW(host.window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(host.window), width, height);
  gtk_window_set_resizable(GTK_WINDOW(host.window), FALSE);
  gtk_window_move(GTK_WINDOW(host.window), 0, 60);
  g_signal_connect(host.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  host.player = std::make_unique<lm::display::PlayerHost>(host.window);

  const int fd = open(argv[1], O_RDWR | O_NONBLOCK);  // read-write: no end of file between writers
  if (fd < 0) return 2;
  GIOChannel* channel = g_io_channel_unix_new(fd);
  g_io_channel_set_encoding(channel, nullptr, nullptr);
  g_io_add_watch(channel, G_IO_IN, onInput, &host);
  answer(std::string("ready ") + (host.player->player() ? host.player->player()->rendererName() : "-"));

  gtk_main();
  host.player.reset();
  g_io_channel_unref(channel);
  close(fd);
  return 0;
}
