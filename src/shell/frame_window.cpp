/*
 * Builds the top-level window from the profile, puts the client handler's main view in it and
 * reacts to close, focus and move events. createWindow must run before createBrowser, which adds
 * the view to the window made there. The signal handlers receive this object as their data, so it
 * has to live as long as the window. Moves and early focus-ins end in closePopups, which works on
 * the pop-ups of the whole process.
 */
#include "shell/frame_window.h"

#include <algorithm>
#include <string>

namespace lm::shell {

// A window larger than the work area gets a negative offset, which the clamp undoes. With a work
// area at y 40, 1040 high, and a window 1080 high, y comes to 40 - 20 = 20 and is raised to 40, so
// the overhang falls at the bottom.
GdkPoint centredPosition(const GdkRectangle& wa, int w, int h) {
  GdkPoint p{wa.x + (wa.width - w) / 2, wa.y + (wa.height - h) / 2};
  p.x = std::max(p.x, wa.x);
  p.y = std::max(p.y, wa.y);
  return p;
}

FrameWindow::FrameWindow(const ProgramProfile& profile, ClientHandler& handler)
    : profile_(profile), handler_(handler) {}

void FrameWindow::createWindow() {
  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  // The window class has to be set before the window is realized; GTK marks the call as
  // deprecated, hence the guards.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_window_set_wmclass(window_, profile_.programName.c_str(), profile_.windowClass.c_str());
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_window_set_title(window_, profile_.windowTitle.c_str());
  const bool plain = profile_.window == WindowKind::Plain;
  gtk_window_set_decorated(window_, plain ? TRUE : FALSE);
  setIcons();

  GdkDisplay* display = gdk_display_get_default();
  GdkMonitor* primary = gdk_display_get_primary_monitor(display);
  // A display may name no primary monitor; the first one stands in, and without any monitor the
  // 1024 x 768 default below applies.
  if (!primary) primary = gdk_display_get_monitor(display, 0);
  GdkRectangle screen{0, 0, 1024, 768};
  GdkRectangle workArea = screen;
  if (primary) {
    gdk_monitor_get_geometry(primary, &screen);
    gdk_monitor_get_workarea(primary, &workArea);
  }
  if (plain) {
    // Opened maximised on the primary monitor's work area; restored, it keeps that size.
    gtk_window_set_default_size(window_, workArea.width, workArea.height);
    gtk_window_move(window_, workArea.x, workArea.y);
    gtk_window_maximize(window_);
    // Connected for the plain window only; the undecorated one does not ask the page through
    // onDeleteEvent.
    g_signal_connect(window_, "delete-event", G_CALLBACK(onDeleteEvent), this);
  } else {
    gtk_window_set_default_size(window_, screen.width, screen.height);
    GdkPoint pos = centredPosition(workArea, screen.width, screen.height);
    gtk_window_move(window_, pos.x, pos.y);
  }
  g_signal_connect(window_, "focus-in-event", G_CALLBACK(onFocusIn), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
}

void FrameWindow::createBrowser(const std::string& startUrl) {
  WebKitWebView* view = handler_.createMainView();
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view));
  handler_.load(view, startUrl);
  gtk_widget_show_all(GTK_WIDGET(window_));
  if (profile_.frameTakesFocus) gtk_window_present(window_);
}

void FrameWindow::setIcons() {
  GList* icons = nullptr;
  for (int size : profile_.iconSizes) {
    std::string path = profile_.iconResourcePath + "/icon-" + std::to_string(size) + ".png";
    // A size without a resource yields null and is skipped; when none is found, no icon list is
    // set.
    if (GdkPixbuf* pb = gdk_pixbuf_new_from_resource(path.c_str(), nullptr)) icons = g_list_append(icons, pb);
  }
  if (icons) gtk_window_set_icon_list(window_, icons);
  // The window holds its own references to the icons, so the ones taken here are dropped with the
  // list.
  g_list_free_full(icons, g_object_unref);
}

namespace {

// WebKit's drop-down lists close on Escape, as when the user presses it.
void sendEscape(GtkWidget* popup) {
  GdkWindow* window = gtk_widget_get_window(popup);
  // A pop-up that is not realized has no GdkWindow to address the event to.
  if (!window) return;
  GdkDisplay* display = gdk_window_get_display(window);
  GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
  // gdk_event_free drops a reference on the event's window, so the event needs one of its own.
  event->key.window = GDK_WINDOW(g_object_ref(window));
  event->key.send_event = TRUE;
  event->key.time = GDK_CURRENT_TIME;
  event->key.keyval = GDK_KEY_Escape;
  GdkKeymapKey* keys = nullptr;
  gint count = 0;
  // Fills in the first key that the current keymap assigns to Escape; without one the keycode
  // stays 0 and the keyval alone tells the key.
  if (gdk_keymap_get_entries_for_keyval(gdk_keymap_get_for_display(display), GDK_KEY_Escape, &keys, &count) &&
      count > 0)
    event->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
  g_free(keys);
  gdk_event_set_device(event, gdk_seat_get_keyboard(gdk_display_get_default_seat(display)));
  // Delivered straight to the pop-up, whichever window has the keyboard focus.
  gtk_widget_event(popup, event);
  gdk_event_free(event);
}

}  // namespace

void FrameWindow::closePopups() {
  GList* tops = gtk_window_list_toplevels();
  for (GList* l = tops; l; l = l->next) {
    auto* w = GTK_WINDOW(l->data);
    if (gtk_window_get_window_type(w) != GTK_WINDOW_POPUP || !gtk_widget_get_visible(GTK_WIDGET(w))) continue;
    // Tooltips are pop-up windows too, but are left alone; GTK has no public type for them, so the
    // type name is compared.
    if (std::string(G_OBJECT_TYPE_NAME(w)) == "GtkTooltipWindow") continue;
    GtkWidget* child = gtk_bin_get_child(GTK_BIN(w));
    // A GTK menu sits as the child of its own pop-up window and can be cancelled directly, without
    // choosing an item.
    if (child && GTK_IS_MENU(child))
      gtk_menu_shell_cancel(GTK_MENU_SHELL(child));
    else
      sendEscape(GTK_WIDGET(w));
  }
  g_list_free(tops);
}

// A close request asks the main view, whose unload handling may refuse; the window stays.
// Once the view has agreed (the client handler then sets its closing flag and requests the
// close again), or when there is no view, the window is destroyed.
gboolean FrameWindow::onDeleteEvent(GtkWidget*, GdkEvent*, FrameWindow* self) {
  WebKitWebView* view = self->handler_.mainView();
  if (!view || self->handler_.mainViewClosing()) return FALSE;
  webkit_web_view_try_close(view);
  return TRUE;
}

// The first two focus-ins are treated as moves; later ones hand the focus to the page.
gboolean FrameWindow::onFocusIn(GtkWidget*, GdkEvent*, FrameWindow* self) {
  if (self->focusCount_ < 2) {
    ++self->focusCount_;
    closePopups();
  } else if (WebKitWebView* view = self->handler_.mainView()) {
    gtk_widget_grab_focus(GTK_WIDGET(view));
  }
  // FALSE lets GTK's own focus handling run as well.
  return FALSE;
}

gboolean FrameWindow::onConfigure(GtkWidget*, GdkEventConfigure* event, FrameWindow* self) {

  // Configure events also report resizes; only a changed position counts as a move.
  if (event->x != self->lastX_ || event->y != self->lastY_) {
    // INT32_MIN means no position is known yet: the first event only records one.
    if (self->lastX_ != INT32_MIN) closePopups();
    self->lastX_ = event->x;
    self->lastY_ = event->y;
  }
  return FALSE;
}

}  // namespace lm::shell
