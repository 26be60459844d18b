/*
 * Ties a video player's lifetime to a realized X11 window: play attaches on demand, while
 * unrealize and destruction both detach. With attached_ false, stop, resizes and a repeated detach
 * do nothing, and a later play attaches again if the window is realized.
 */
#include "display/video/player_host.h"

#include <gdk/gdkx.h>

namespace lm::display {

PlayerHost::PlayerHost(GtkWidget* window) : window_(window) {
  g_object_ref(window_);
  unrealizeId_ = g_signal_connect(window_, "unrealize", G_CALLBACK(onUnrealize), this);
  configureId_ = g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
  if (!gtk_widget_get_realized(window_)) gtk_widget_realize(window_);
}

PlayerHost::~PlayerHost() {
  detach();
  // A destroyed window has dropped its handlers already.
  for (gulong id : {unrealizeId_, configureId_})
    if (id != 0 && g_signal_handler_is_connected(window_, id)) g_signal_handler_disconnect(window_, id);
  g_object_unref(window_);
}

void PlayerHost::onUnrealize(GtkWidget*, gpointer self) { static_cast<PlayerHost*>(self)->detach(); }

gboolean PlayerHost::onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* host = static_cast<PlayerHost*>(self);
  if (host->attached_) host->player_.Resize(event->width, event->height);
  // FALSE lets the event go on to GTK's other handlers.
  return FALSE;
}

bool PlayerHost::attach() {
  if (attached_) return true;
  GdkWindow* gdkWindow = gtk_widget_get_realized(window_) ? gtk_widget_get_window(window_) : nullptr;
  // Under Wayland, for example, there is no XID to create the player on.
  if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) return false;
  initSdl();
  // The size the window was given (it may not be shown yet, so not its allocation).
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  player_.Create(gdk_x11_window_get_xid(gdkWindow), width, height);
  attached_ = true;
  return true;
}

void PlayerHost::detach() {
  if (!attached_) return;
  // Reverse order of attach: the player goes while SDL is still running.
  player_.Destroy();
  quitSdl();
  attached_ = false;
}

int PlayerHost::play(const std::string& path, std::function<void()> failed) {
  // When attach fails, the callback is dropped uncalled; -1 is the only report.
  return attach() ? player_.Play(path, std::move(failed)) : -1;
}

void PlayerHost::stop() {
  if (attached_) player_.Stop();
}

}  // namespace lm::display
