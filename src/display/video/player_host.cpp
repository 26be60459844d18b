#include "display/video/player_host.h"

#include <gdk/gdkx.h>

namespace lm::display {

PlayerHost::PlayerHost(GtkWidget* window) : window_(window) {
  g_object_ref(window_);
  realizeId_ = g_signal_connect(window_, "realize", G_CALLBACK(onRealize), this);
  unrealizeId_ = g_signal_connect(window_, "unrealize", G_CALLBACK(onUnrealize), this);
  configureId_ = g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
  if (gtk_widget_get_realized(window_))
    attach();
  else
    gtk_widget_realize(window_);  // attaches through onRealize
}

PlayerHost::~PlayerHost() {
  detach();
  g_signal_handler_disconnect(window_, realizeId_);
  g_signal_handler_disconnect(window_, unrealizeId_);
  g_signal_handler_disconnect(window_, configureId_);
  g_object_unref(window_);
}

void PlayerHost::onRealize(GtkWidget*, gpointer self) { static_cast<PlayerHost*>(self)->attach(); }
void PlayerHost::onUnrealize(GtkWidget*, gpointer self) { static_cast<PlayerHost*>(self)->detach(); }

gboolean PlayerHost::onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer self) {
  auto* host = static_cast<PlayerHost*>(self);
  if (host->attached_) host->player_.Resize(event->width, event->height);
  return FALSE;
}

void PlayerHost::attach() {
  if (attached_) return;
  GdkWindow* gdkWindow = gtk_widget_get_window(window_);
  if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) return;
  initSdl();
  // The size the window was given (it may not be shown yet, so not its allocation).
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
  player_.Create(gdk_x11_window_get_xid(gdkWindow), width, height);
  attached_ = true;
}

void PlayerHost::detach() {
  if (!attached_) return;
  player_.Destroy();
  quitSdl();
  attached_ = false;
}

int PlayerHost::play(const std::string& path) { return attached_ ? player_.Play(path) : -1; }

void PlayerHost::stop() {
  if (attached_) player_.Stop();
}

}  // namespace lm::display
