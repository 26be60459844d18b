// Receiver side of the copy-data channel (protocol in copy_data.h) for a GTK program:
// listens on the X window of its top-level GtkWindow (titled "ad" in the customer
// display) and hands each accepted text to a handler on the GTK main loop.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>

namespace lm {

class CopyDataReceiver {
 public:
  // Called on the GTK main thread, inside the dispatch of the message, after the sender
  // has been answered (so the sender's wait never depends on the handler). The text is
  // the message's text as decodeCopyData reads it (valid UTF-8, may be empty).
  // Exceptions are caught and logged.
  using Handler = std::function<void(const std::string& text)>;

  // Listens on `toplevel`'s X window now when it is realized, else from its realization
  // on. Holds a reference on the widget until destroyed. Main thread only.
  CopyDataReceiver(GtkWidget* toplevel, Handler handler);
  ~CopyDataReceiver();
  CopyDataReceiver(const CopyDataReceiver&) = delete;
  CopyDataReceiver& operator=(const CopyDataReceiver&) = delete;

 private:
  static void onRealize(GtkWidget* widget, gpointer self);
  static void onUnrealize(GtkWidget* widget, gpointer self);
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent* event, gpointer self);
  void attach();
  void detach();
  void receive(unsigned long sender);

  GtkWidget* widget_;
  Handler handler_;
  GdkWindow* window_ = nullptr;  // the window the filter is on, while attached
  unsigned long messageAtom_ = 0;
  unsigned long doneAtom_ = 0;
  gulong realizeId_ = 0;
  gulong unrealizeId_ = 0;
};

}  // namespace lm
