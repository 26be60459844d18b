#include "shell/gtk_window_target.h"

#include <algorithm>
#include <cstdlib>

namespace lm {
namespace {

Rect toRect(const GdkRectangle& r) { return {r.x, r.y, r.width, r.height}; }

void onDestroy(GtkWidget*, gpointer slot) { *static_cast<GtkWindow**>(slot) = nullptr; }

}  // namespace

GtkWindowTarget::GtkWindowTarget(GtkWindow* window) : window_(window) {
  if (!window_) return;
  g_signal_connect(window_, "destroy", G_CALLBACK(onDestroy), &window_);
  configureHandler_ = g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
  stateHandler_ = g_signal_connect(window_, "window-state-event", G_CALLBACK(onWindowState), this);
  mapHandler_ = g_signal_connect(window_, "map-event", G_CALLBACK(onMapped), this);
  gtk_widget_add_events(GTK_WIDGET(window_), GDK_PROPERTY_CHANGE_MASK);
  propertyHandler_ = g_signal_connect(window_, "property-notify-event", G_CALLBACK(onProperty), this);
}

GtkWindowTarget::~GtkWindowTarget() {
  if (!window_) return;
  g_signal_handlers_disconnect_by_func(window_, reinterpret_cast<gpointer>(onDestroy), &window_);
  g_signal_handler_disconnect(window_, configureHandler_);
  g_signal_handler_disconnect(window_, stateHandler_);
  g_signal_handler_disconnect(window_, mapHandler_);
  g_signal_handler_disconnect(window_, propertyHandler_);
}

void GtkWindowTarget::placeAndSettle(const Rect& frame) {
  placeFrame(frame, true);
  settleRect_ = frame;
  settleUntil_ = g_get_monotonic_time() + kSettleMicroseconds;
}

// The window manager may change the frame (its extents) just after it has restored or
// mapped the window: the rectangle is placed again with the new frame.
gboolean GtkWindowTarget::onProperty(GtkWidget*, GdkEventProperty* event, gpointer data) {
  auto* self = static_cast<GtkWindowTarget*>(data);
  if (!self->settleRect_ || event->atom != gdk_atom_intern_static_string("_NET_FRAME_EXTENTS")) return FALSE;
  if (g_get_monotonic_time() > self->settleUntil_) {
    self->settleRect_.reset();
    return FALSE;
  }
  const Rect frame = *self->settleRect_;
  self->placeFrame(frame, true);
  return FALSE;
}

// A hidden window keeps the rectangle it was given for when it is shown: the window
// manager places a window it maps anew by its own rules, and its frame is only known then.
gboolean GtkWindowTarget::onMapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto* self = static_cast<GtkWindowTarget*>(data);
  if (self->placeOnMap_) {
    const Rect frame = *self->placeOnMap_;
    self->placeAndSettle(frame);
  }
  return FALSE;
}

// A rectangle that waits for the window to leave the maximised state is applied once
// the window manager has restored it: while maximised, GTK compares the requested size
// with the maximised one and sends nothing when they are equal, and the restore would
// then bring back the earlier normal size.
gboolean GtkWindowTarget::onWindowState(GtkWidget*, GdkEventWindowState* event, gpointer data) {
  auto* self = static_cast<GtkWindowTarget*>(data);
  if ((event->changed_mask & GDK_WINDOW_STATE_MAXIMIZED) && !(event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) &&
      self->pendingNormalRect_) {
    const Rect frame = *self->pendingNormalRect_;
    self->placeAndSettle(frame);
  }
  return FALSE;
}

gboolean GtkWindowTarget::onConfigure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  static_cast<GtkWindowTarget*>(self)->rememberNormalRect();
  return FALSE;
}

void GtkWindowTarget::rememberNormalRect() {
  if (showState() != ShowState::Normal || !gtk_widget_get_mapped(GTK_WIDGET(window_))) return;
  normalRect_ = frameRect();
  haveNormalRect_ = true;
}

GdkWindow* GtkWindowTarget::gdkWindow() const {
  return window_ ? gtk_widget_get_window(GTK_WIDGET(window_)) : nullptr;
}

GdkDisplay* GtkWindowTarget::display() const {
  return window_ ? gtk_widget_get_display(GTK_WIDGET(window_)) : gdk_display_get_default();
}

bool GtkWindowTarget::hasWindow() const { return window_ != nullptr; }

GtkWindowTarget::Insets GtkWindowTarget::frameInsets() const {
  Insets insets;
  GdkWindow* w = gdkWindow();
  if (!w) return insets;
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  if (gdk_property_get(w, gdk_atom_intern_static_string("_NET_FRAME_EXTENTS"),
                       gdk_atom_intern_static_string("CARDINAL"), 0, 16, FALSE, &type, &format,
                       &length, &data) &&
      data) {
    // Asked in bytes on the wire (4 values of 32 bits); format-32 values come as longs.
    if (format == 32 && length >= static_cast<gint>(4 * sizeof(long))) {
      const long* v = reinterpret_cast<const long*>(data);
      insets = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[2]),
                static_cast<int>(v[3])};
    }
    g_free(data);
  }
  return insets;
}

Rect GtkWindowTarget::frameRect() const {
  if (!window_) return {};
  // The frame's size is the client's plus the window manager's frame insets, so that
  // the two always differ by the frame alone, even while a configure is on its way.
  const Size client = clientSize();
  const Insets in = frameInsets();
  Rect r{0, 0, client.width + in.left + in.right, client.height + in.top + in.bottom};
  if (GdkWindow* w = gdkWindow(); w && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    gdk_window_get_root_origin(w, &r.x, &r.y);
  } else {
    gtk_window_get_position(window_, &r.x, &r.y);
  }
  return r;
}

Size GtkWindowTarget::clientSize() const {
  Size s;
  if (!window_) return s;
  if (GdkWindow* w = gdkWindow(); w && gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    s.width = gdk_window_get_width(w);
    s.height = gdk_window_get_height(w);
    return s;
  }
  gtk_window_get_size(window_, &s.width, &s.height);
  return s;
}

Rect GtkWindowTarget::normalRect() const {
  if (showState() == ShowState::Normal || !haveNormalRect_) return frameRect();
  return normalRect_;
}

ShowState GtkWindowTarget::showState() const {
  GdkWindow* w = gdkWindow();
  if (!w) return ShowState::Normal;
  const GdkWindowState state = gdk_window_get_state(w);
  if (state & GDK_WINDOW_STATE_ICONIFIED) return ShowState::Minimized;
  if (state & GDK_WINDOW_STATE_MAXIMIZED) return ShowState::Maximized;
  return ShowState::Normal;
}

std::vector<MonitorArea> GtkWindowTarget::monitors() const {
  std::vector<MonitorArea> result;
  GdkDisplay* d = display();
  if (!d) return result;
  const int n = gdk_display_get_n_monitors(d);
  for (int i = 0; i < n; ++i) {
    GdkMonitor* m = gdk_display_get_monitor(d, i);
    GdkRectangle geometry, work;
    gdk_monitor_get_geometry(m, &geometry);
    gdk_monitor_get_workarea(m, &work);
    result.push_back({toRect(geometry), toRect(work)});
  }
  return result;
}

Size GtkWindowTarget::primaryScreenSize() const {
  GdkDisplay* d = display();
  if (!d) return {};
  GdkMonitor* m = gdk_display_get_primary_monitor(d);
  if (!m && gdk_display_get_n_monitors(d) > 0) m = gdk_display_get_monitor(d, 0);
  if (!m) return {};
  GdkRectangle g;
  gdk_monitor_get_geometry(m, &g);
  return {g.width, g.height};
}

void GtkWindowTarget::setFrameRect(const Rect& frame) { placeFrame(frame, false); }

void GtkWindowTarget::placeFrame(const Rect& frame, bool evenIfUnchanged) {
  if (!window_) return;
  pendingNormalRect_.reset();  // the last placement wins
  placeOnMap_.reset();
  if (!evenIfUnchanged) settleRect_.reset();
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    // Shown again in the normal state: GTK would map it maximised or minimised as it was.
    gtk_window_unmaximize(window_);
    gtk_window_deiconify(window_);
    placeOnMap_ = frame;
  }
  // GTK sizes the client area and places the frame's top-left corner.
  const Rect bounded = boundToMonitors(frame, monitors());
  const Insets in = frameInsets();
  const int width = std::max(1, bounded.width - in.left - in.right);
  const int height = std::max(1, bounded.height - in.top - in.bottom);
  gtk_window_move(window_, bounded.x, bounded.y);
  gtk_window_resize(window_, width, height);
  // GTK sends nothing when the size equals the one it last saw (a window the window
  // manager is just restoring from maximised): the request goes out directly as well, in
  // the same terms (north-west gravity: the frame's corner), and GTK keeps what it gets.
  GdkWindow* w = gdkWindow();
  if (evenIfUnchanged && w && gtk_widget_get_mapped(GTK_WIDGET(window_)))
    gdk_window_move_resize(w, bounded.x, bounded.y, width, height);
}

void GtkWindowTarget::restoreToRect(const Rect& frame) {
  if (!window_) return;
  normalRect_ = frame;
  haveNormalRect_ = true;
  const GdkWindowState state = gdkWindow() ? gdk_window_get_state(gdkWindow())
                                           : static_cast<GdkWindowState>(0);
  if (!gtk_widget_get_mapped(GTK_WIDGET(window_))) {
    // A hidden window is shown in the normal state at the rectangle; the toolkit takes
    // the state before it maps the window, the rectangle once it is mapped.
    if (state & GDK_WINDOW_STATE_ICONIFIED) gtk_window_deiconify(window_);
    if (state & GDK_WINDOW_STATE_MAXIMIZED) gtk_window_unmaximize(window_);
    placeFrame(frame, false);
    gtk_widget_show(GTK_WIDGET(window_));
    return;
  }
  if ((state & GDK_WINDOW_STATE_ICONIFIED) && (state & GDK_WINDOW_STATE_MAXIMIZED)) {
    // Minimised from maximised: it comes back maximised, and the rectangle waits for
    // the window to leave the maximised state.
    gtk_window_deiconify(window_);
    pendingNormalRect_ = frame;
    return;
  }
  // X11 keeps no restore rectangle to write: leave the state, then place the window
  // (a maximised one once the window manager has restored it, onWindowState).
  if (state & GDK_WINDOW_STATE_ICONIFIED) gtk_window_deiconify(window_);
  if (state & GDK_WINDOW_STATE_MAXIMIZED) {
    pendingNormalRect_ = frame;
    gtk_window_unmaximize(window_);
    return;
  }
  setFrameRect(frame);
}

void GtkWindowTarget::setTitle(const std::string& utf8) {
  if (window_) gtk_window_set_title(window_, boundWindowText(utf8).c_str());
}

void GtkWindowTarget::minimize() {
  if (!window_) return;
  rememberNormalRect();
  gtk_window_iconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
}

void GtkWindowTarget::maximize() {
  if (!window_) return;
  rememberNormalRect();
  if (showState() == ShowState::Minimized) gtk_window_deiconify(window_);
  gtk_window_maximize(window_);
  gtk_widget_show(GTK_WIDGET(window_));
}

void GtkWindowTarget::restore() {
  if (!window_) return;
  gtk_widget_show(GTK_WIDGET(window_));
  switch (showState()) {
    case ShowState::Minimized:
      gtk_window_deiconify(window_);  // back to maximised when it was maximised before
      break;
    case ShowState::Maximized:
      gtk_window_unmaximize(window_);  // a waiting rectangle follows in onWindowState
      break;
    case ShowState::Normal:
      break;
  }
}

void GtkWindowTarget::hide() {
  if (window_) gtk_widget_hide(GTK_WIDGET(window_));
}

void GtkWindowTarget::show() {
  if (window_) gtk_widget_show(GTK_WIDGET(window_));
}

bool GtkWindowTarget::primaryButtonDown() const {
  GdkDisplay* d = display();
  if (!d) return false;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(d));
  GdkWindow* root = gdk_screen_get_root_window(gdk_display_get_default_screen(d));
  if (!pointer || !root) return false;
  GdkModifierType mask = static_cast<GdkModifierType>(0);
  gdk_window_get_device_position(root, pointer, nullptr, nullptr, &mask);
  return (mask & GDK_BUTTON1_MASK) != 0;
}

void GtkWindowTarget::beginMoveDrag() {
  if (!window_) return;
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(display()));
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  // GDK drops the page's implicit pointer grab before the window manager takes over.
  gtk_window_begin_move_drag(window_, 1, x, y, GDK_CURRENT_TIME);
}

namespace {

// While a modal dialog of its group (the save dialog) holds GTK's grab, GTK drops a close
// request to any other window: the request is made again once that dialog is gone.
void closeOnceNoDialogHolds(GtkWindow* window) {
  GtkWidget* grab = gtk_window_group_get_current_grab(gtk_window_get_group(window));
  GtkWidget* holder = grab ? gtk_widget_get_toplevel(grab) : nullptr;
  if (!holder || holder == GTK_WIDGET(window)) {
    gtk_window_close(window);
    return;
  }
  constexpr const char* kPending = "lm-close-pending";
  if (g_object_get_data(G_OBJECT(window), kPending)) return;  // one request is enough
  g_object_set_data(G_OBJECT(window), kPending, GINT_TO_POINTER(1));
  auto* ref = g_new0(GWeakRef, 1);
  g_weak_ref_init(ref, window);
  g_signal_connect_data(
      holder, "destroy",
      G_CALLBACK(+[](GtkWidget*, gpointer data) {
        g_idle_add(
            [](gpointer data) -> gboolean {
              auto* ref = static_cast<GWeakRef*>(data);
              if (GObject* w = static_cast<GObject*>(g_weak_ref_get(ref))) {
                g_object_set_data(w, kPending, nullptr);
                closeOnceNoDialogHolds(GTK_WINDOW(w));
                g_object_unref(w);
              }
              g_weak_ref_clear(ref);
              g_free(ref);
              return G_SOURCE_REMOVE;
            },
            data);
      }),
      ref, nullptr, static_cast<GConnectFlags>(0));
}

}  // namespace

void GtkWindowTarget::requestClose() {
  if (window_) closeOnceNoDialogHolds(window_);
}

void GtkWindowTarget::failNoWindow() {
  GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_OTHER,
                                             GTK_BUTTONS_OK_CANCEL, "%s", "设置窗口失败");
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
  std::exit(1);
}

}  // namespace lm
