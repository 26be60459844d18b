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

// openbox activates a window that it restores from minimised (a map request of an iconic
// window), whatever its user time, and sends it WM_TAKE_FOCUS in the same step. A window
// that is to stay without the focus refuses it meanwhile: its input hint is off, and GTK
// ignores WM_TAKE_FOCUS. The refusal ends a moment after the window is restored (or after
// kRefusalAtMostMs when no restore is seen), so a click can focus it later as before.
constexpr guint kRefusalAfterRestoreMs = 500;
constexpr guint kRefusalAtMostMs = 5000;

class FocusRefusal {
 public:
  static void begin(GtkWindow* frame) {
    static const char* const key = "lm-focus-refusal";
    auto* refusal = static_cast<FocusRefusal*>(g_object_get_data(G_OBJECT(frame), key));
    if (!refusal) {
      refusal = new FocusRefusal(frame);
      g_object_set_data_full(G_OBJECT(frame), key, refusal, [](gpointer p) { delete static_cast<FocusRefusal*>(p); });
    }
    refusal->start();
  }
  ~FocusRefusal() {
    if (timer_) g_source_remove(timer_);
  }
  FocusRefusal(const FocusRefusal&) = delete;
  FocusRefusal& operator=(const FocusRefusal&) = delete;

 private:
  explicit FocusRefusal(GtkWindow* frame) : frame_(frame) {
    g_signal_connect(frame, "window-state-event", G_CALLBACK(onStateChange), this);
  }
  void start() {
    if (!refusing_) {
      accepted_ = gtk_window_get_accept_focus(frame_);
      refusing_ = true;
      gtk_window_set_accept_focus(frame_, FALSE);
    }
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(frame_));
    const bool iconic = window && (gdk_window_get_state(window) & GDK_WINDOW_STATE_ICONIFIED);
    arm(iconic ? kRefusalAtMostMs : kRefusalAfterRestoreMs);
  }
  void arm(guint ms) {
    if (timer_) g_source_remove(timer_);
    timer_ = g_timeout_add(ms, onEnd, this);
  }
  static gboolean onStateChange(GtkWidget*, GdkEventWindowState* event, gpointer data) {
    auto* self = static_cast<FocusRefusal*>(data);
    if (self->refusing_ && (event->changed_mask & GDK_WINDOW_STATE_ICONIFIED) &&
        !(event->new_window_state & GDK_WINDOW_STATE_ICONIFIED))
      self->arm(kRefusalAfterRestoreMs);
    return FALSE;
  }
  static gboolean onEnd(gpointer data) {
    auto* self = static_cast<FocusRefusal*>(data);
    self->timer_ = 0;
    self->refusing_ = false;
    gtk_window_set_accept_focus(self->frame_, self->accepted_);
    return G_SOURCE_REMOVE;
  }

  GtkWindow* frame_;
  bool refusing_ = false;
  gboolean accepted_ = TRUE;
  guint timer_ = 0;
};

void showFrame(GtkWindow* frame, bool activate) {
  if (!activate) FocusRefusal::begin(frame);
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
