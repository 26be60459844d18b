// Puts a VideoPlayer on a GTK top-level window (the customer display's player window):
// SDL is started and the player with its renderer created on the window's X11 window
// when the first video is played (not while the program starts), and both are taken
// down when the window is unrealized. Main thread only.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>

#include "display/video/video_player.h"

namespace lm::display {

class PlayerHost {
 public:
  // Realizes `window` (it may stay hidden) and holds a reference on it until destroyed.
  explicit PlayerHost(GtkWidget* window);
  ~PlayerHost();
  PlayerHost(const PlayerHost&) = delete;
  PlayerHost& operator=(const PlayerHost&) = delete;

  // VideoPlayer::Play, the player made first when needed; -1 when the window cannot have
  // one (not realized, not an X11 window).
  int play(const std::string& path, std::function<void()> failed);
  // VideoPlayer::Stop, when the window has a player.
  void stop();
  VideoPlayer* player() { return attached_ ? &player_ : nullptr; }
  const VideoPlayer* player() const { return attached_ ? &player_ : nullptr; }

 private:
  static void onUnrealize(GtkWidget* widget, gpointer self);
  static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  bool attach();
  void detach();

  GtkWidget* window_;
  VideoPlayer player_;
  bool attached_ = false;
  gulong unrealizeId_ = 0;
  gulong configureId_ = 0;
};

}  // namespace lm::display
