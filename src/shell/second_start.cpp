#include "shell/second_start.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include "common/crash_handler.h"
#include "platform/x11_windows.h"

namespace lm::shell {

void installProgramCrashHandler(const std::string& dumpFile) { lm::installCrashHandler(dumpFile.c_str()); }

void showRunningInstance(const std::string& windowTitle) {
  if (lm::X11WindowId w = lm::findTopLevelWindow(windowTitle)) lm::sendShowRequest(w);
}

namespace {

struct ShowRequests {
  GtkWindow* frame;
  bool activate;
  Atom type;
};

void showFrame(GtkWindow* frame, bool activate) {
  gtk_widget_show(GTK_WIDGET(frame));
  gtk_window_deiconify(frame);
  if (!activate) return;
  gtk_window_present(frame);
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(frame));
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  // The map request must reach the window manager before the activation does.
  gdk_display_sync(gdk_window_get_display(window));
  lm::activateWindow(static_cast<lm::X11WindowId>(gdk_x11_window_get_xid(window)));
}

GdkFilterReturn onClientEvent(GdkXEvent* native, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(native);
  const auto* requests = static_cast<const ShowRequests*>(data);
  if (event->type != ClientMessage || event->xclient.message_type != requests->type) return GDK_FILTER_CONTINUE;
  showFrame(requests->frame, requests->activate);
  return GDK_FILTER_REMOVE;
}

}  // namespace

void answerShowRequests(GtkWindow* frame, bool activate) {
  GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(frame));
  if (!window || !GDK_IS_X11_WINDOW(window)) return;
  const std::string type(lm::kShowRequestAtom);
  auto* requests = new ShowRequests{
      frame, activate, gdk_x11_get_xatom_by_name_for_display(gdk_window_get_display(window), type.c_str())};
  // The filter goes with the GDK window; the data with its last reference.
  g_object_set_data_full(G_OBJECT(window), "lm-show-requests", requests,
                         [](gpointer p) { delete static_cast<ShowRequests*>(p); });
  gdk_window_add_filter(window, onClientEvent, requests);
}

}  // namespace lm::shell
