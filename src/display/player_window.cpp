#include "display/player_window.h"

#include <gdk/gdkx.h>

#include <algorithm>

namespace lm::display {

PlayerWindow::~PlayerWindow() {
  video_.reset();  // the player and SDL end while their window still exists
  if (window_) {
    g_signal_handlers_disconnect_by_data(window_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    window_ = nullptr;
  }
}

void PlayerWindow::create(GtkWindow* frame, const GdkRectangle& rect) {
  if (window_) return;
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window_, "player", "PlayerWnd");
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(window_, "player");
  gtk_window_set_decorated(window_, FALSE);
  gtk_window_set_transient_for(window_, frame);
  gtk_window_set_destroy_with_parent(window_, TRUE);
  gtk_window_set_skip_taskbar_hint(window_, TRUE);
  gtk_window_set_skip_pager_hint(window_, TRUE);
  gtk_window_set_focus_on_map(window_, FALSE);
  gtk_window_set_default_size(window_, rect.width > 0 ? rect.width : 1, rect.height > 0 ? rect.height : 1);
  gtk_window_move(window_, rect.x, rect.y);
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), this);
  gtk_widget_realize(GTK_WIDGET(window_));
  place(rect);
}

void PlayerWindow::place(const GdkRectangle& rect) {
  if (!window_) return;
  const int width = std::max(1, rect.width), height = std::max(1, rect.height);
  gtk_window_move(window_, rect.x, rect.y);
  gtk_window_resize(window_, width, height);
  // The hidden window's X window sits at its rectangle already, not only once mapped.
  if (GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_))) gdk_window_move_resize(w, rect.x, rect.y, width, height);
}

void PlayerWindow::destroy() {
  if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
}

unsigned long PlayerWindow::xid() const {
  if (!window_) return 0;
  GdkWindow* w = gtk_widget_get_window(GTK_WIDGET(window_));
  return w && GDK_IS_X11_WINDOW(w) ? GDK_WINDOW_XID(w) : 0;
}

void PlayerWindow::onDestroy(GtkWidget*, PlayerWindow* self) {
  self->video_.reset();  // the player and SDL go with the window
  self->window_ = nullptr;
  if (self->onDestroyed_) self->onDestroyed_();
}

bool PlayerWindow::playing() const { return video_ && video_->playing(); }

void PlayerWindow::prepareVideo() {
  if (window_ && !video_ && makeVideo_) video_ = makeVideo_(GTK_WIDGET(window_));
}

int PlayerWindow::play(const std::string& path) {
  if (!window_) return -1;
  prepareVideo();
  gtk_widget_show(GTK_WIDGET(window_));
  // The player outlives no window of ours: it goes before the window does.
  auto hide = [this] {
    if (window_) gtk_widget_hide(GTK_WIDGET(window_));
  };
  // The newest video wins: the one that opens, plays or has ended goes first, as on stop().
  if (video_ && video_->playing()) video_->stop();
  const int rc = video_ ? video_->play(path, hide) : -1;
  if (rc < 0) hide();
  return rc;
}

void PlayerWindow::stop() {
  if (!window_) return;
  if (video_) video_->stop();
  gtk_widget_hide(GTK_WIDGET(window_));
}

}  // namespace lm::display
