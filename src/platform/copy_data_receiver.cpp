#include "copy_data_receiver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <cstring>
#include <exception>
#include <optional>

#include "common/debug_log.h"
#include "copy_data.h"

namespace lm {

CopyDataReceiver::CopyDataReceiver(GtkWidget* toplevel, Handler handler)
    : widget_(GTK_WIDGET(g_object_ref(toplevel))), handler_(std::move(handler)) {
  realizeId_ = g_signal_connect(widget_, "realize", G_CALLBACK(onRealize), this);
  unrealizeId_ = g_signal_connect(widget_, "unrealize", G_CALLBACK(onUnrealize), this);
  if (gtk_widget_get_realized(widget_)) attach();
}

CopyDataReceiver::~CopyDataReceiver() {
  detach();
  g_signal_handler_disconnect(widget_, realizeId_);
  g_signal_handler_disconnect(widget_, unrealizeId_);
  g_object_unref(widget_);
}

void CopyDataReceiver::onRealize(GtkWidget*, gpointer self) {
  static_cast<CopyDataReceiver*>(self)->attach();
}

void CopyDataReceiver::onUnrealize(GtkWidget*, gpointer self) {
  static_cast<CopyDataReceiver*>(self)->detach();
}

void CopyDataReceiver::attach() {
  GdkWindow* window = gtk_widget_get_window(widget_);
  if (!window || window == window_ || !GDK_IS_X11_WINDOW(window)) return;
  detach();
  GdkDisplay* display = gdk_window_get_display(window);
  messageAtom_ = gdk_x11_get_xatom_by_name_for_display(display, kCopyDataAtom);
  doneAtom_ = gdk_x11_get_xatom_by_name_for_display(display, kCopyDataDoneAtom);
  window_ = GDK_WINDOW(g_object_ref(window));
  gdk_window_add_filter(window_, filter, this);
}

void CopyDataReceiver::detach() {
  if (!window_) return;
  gdk_window_remove_filter(window_, filter, this);
  g_object_unref(window_);
  window_ = nullptr;
}

GdkFilterReturn CopyDataReceiver::filter(GdkXEvent* xevent, GdkEvent*, gpointer self) {
  auto* receiver = static_cast<CopyDataReceiver*>(self);
  auto* ev = static_cast<XEvent*>(xevent);
  if (ev->type != ClientMessage || ev->xclient.message_type != receiver->messageAtom_ ||
      ev->xclient.format != 32)
    return GDK_FILTER_CONTINUE;
  // Only our own property is ever read (and deleted), whatever window the peer names.
  if (static_cast<unsigned long>(ev->xclient.data.l[1]) == receiver->messageAtom_)
    receiver->receive(static_cast<unsigned long>(ev->xclient.data.l[0]));
  return GDK_FILTER_REMOVE;
}

void CopyDataReceiver::receive(unsigned long sender) {
  GdkDisplay* display = gdk_window_get_display(window_);
  Display* dpy = GDK_DISPLAY_XDISPLAY(display);
  const Window self = GDK_WINDOW_XID(window_);
  const Atom done = doneAtom_;

  // The sender may be gone already: trap the errors instead of GDK's fatal default.
  gdk_x11_display_error_trap_push(display);
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // One 32-bit unit more than a message may hold, so an oversized one shows.
  const long units = static_cast<long>(kCopyDataBufferSize / 4 + 1);
  // With the type given, a property of another type is neither returned nor deleted.
  const Atom property = messageAtom_;
  const int status = XGetWindowProperty(dpy, sender, property, 0, units, True, property,
                                        &type, &format, &items, &after, &data);
  const bool read = gdk_x11_display_error_trap_pop(display) == 0 && status == Success &&
                    type == property;
  std::optional<std::string> text;
  if (read && format == 8 && after == 0) text = decodeCopyData(data, items);
  if (data) XFree(data);
  if (!read) return;  // sender gave up (or never was): nobody to answer

  // The answer goes as soon as the bytes are copied, before the handler runs: the sender's
  // result then tells whether the text arrived, however long the handler takes.
  XEvent answer;
  std::memset(&answer, 0, sizeof answer);
  answer.xclient.type = ClientMessage;
  answer.xclient.window = sender;
  answer.xclient.message_type = done;
  answer.xclient.format = 32;
  answer.xclient.data.l[0] = static_cast<long>(self);
  answer.xclient.data.l[1] = text ? 1 : 0;
  gdk_x11_display_error_trap_push(display);
  XSendEvent(dpy, sender, False, NoEventMask, &answer);
  XFlush(dpy);
  gdk_x11_display_error_trap_pop_ignored(display);

  if (text && handler_) {
    try {
      handler_(*text);  // may destroy this receiver: nothing of it is used after this
    } catch (const std::exception& e) {
      debugPrint(std::string("copy-data handler failed: ") + e.what());
    } catch (...) {
      debugPrint("copy-data handler failed");
    }
  }
}

}  // namespace lm
