// The player window: a separate undecorated top-level (X11 class "PlayerWnd", title
// "player"), transient for the frame and created hidden over the frame's area less a
// strip. Videos are shown in it; the page starts and stops them with the window
// commands "Window.ShowVideo" and "Window.CloseVideo". Destroying it (it goes with the
// frame) ends the program through the destroyed callback. The video player (SDL on the
// window's X11 window) is made by the factory on the first video, or before with
// prepareVideo(), and lives as long as the window. Main thread only.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <string>

#include "display/video/video_host.h"

namespace lm::display {

class PlayerWindow {
 public:
  explicit PlayerWindow(VideoHostFactory makeVideo) : makeVideo_(makeVideo) {}
  ~PlayerWindow();
  PlayerWindow(const PlayerWindow&) = delete;
  PlayerWindow& operator=(const PlayerWindow&) = delete;

  // Creates the window, realized (it has an X window) and hidden, at rect (root
  // coordinates), transient for frame and destroyed with it.
  void create(GtkWindow* frame, const GdkRectangle& rect);
  // Moves the window to rect (root coordinates), shown or hidden.
  void place(const GdkRectangle& rect);
  // Destroys the window (the destroyed callback runs).
  void destroy();

  GtkWindow* window() const { return window_; }
  // X window id of the player's window; 0 before create() and after destruction.
  unsigned long xid() const;
  // Called once when the window has been destroyed.
  void setOnDestroyed(std::function<void()> f) { onDestroyed_ = std::move(f); }

  // Makes the video player now (after create()), ready for the first video.
  void prepareVideo();
  // Plays a local file: shows the window without taking focus, stops the video that opens,
  // plays or has ended (the newest video wins), then starts this one, which opens beside
  // the main loop. 1: opening, then playing (a file that cannot be played hides the window
  // again once that is known); -1: no player, or no helper for it, the window is hidden
  // again.
  int play(const std::string& path);
  // Stops the video and hides the window.
  void stop();
  // A video is playing, or has played to its end and stays until stop().
  bool playing() const;

 private:
  static void onDestroy(GtkWidget* widget, PlayerWindow* self);

  GtkWindow* window_ = nullptr;  // owned by GTK (top-level); cleared on destroy
  VideoHostFactory makeVideo_;
  std::unique_ptr<VideoHost> video_;  // the video player on this window, from its first video on
  std::function<void()> onDestroyed_;
};

}  // namespace lm::display
