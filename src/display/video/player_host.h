// Puts a VideoPlayer on a GTK top-level window (the customer display's player window):
// SDL is started and the player created on the window's X11 window when the window is
// realized, and both are taken down when it is unrealized. Main thread only.
#pragma once
#include <gtk/gtk.h>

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

  // VideoPlayer::Play; -1 when the window has no player.
  int play(const std::string& path);
  // VideoPlayer::Stop, when the window has a player.
  void stop();
  VideoPlayer* player() { return attached_ ? &player_ : nullptr; }

 private:
  static void onRealize(GtkWidget* widget, gpointer self);
  static void onUnrealize(GtkWidget* widget, gpointer self);
  static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  void attach();
  void detach();

  GtkWidget* window_;
  VideoPlayer player_;
  bool attached_ = false;
  gulong realizeId_ = 0;
  gulong unrealizeId_ = 0;
  gulong configureId_ = 0;
};

}  // namespace lm::display
