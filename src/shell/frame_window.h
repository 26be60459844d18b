// The program's top-level window, holding the main web view over its whole client area:
// an undecorated GTK window as large as the primary screen, centred on its monitor's work
// area, or (WindowKind::Plain) a decorated window opened maximised on the primary
// monitor whose close request goes through the page first. Main thread only.
#pragma once
#include <gtk/gtk.h>

#include <string>

#include "shell/client_handler.h"
#include "shell/program_profile.h"

namespace lm::shell {

class FrameWindow {
 public:
  FrameWindow(const ProgramProfile& profile, ClientHandler& handler);
  FrameWindow(const FrameWindow&) = delete;
  FrameWindow& operator=(const FrameWindow&) = delete;

  // Creates the window (not yet shown).
  void createWindow();
  // Creates the main view in it, opens the address, shows the window (focused when the
  // profile says so).
  void createBrowser(const std::string& startUrl);
  GtkWindow* window() const { return window_; }

  // Closes open pop-ups of the pages (drop-down lists), as when the window moves.
  static void closePopups();

 private:
  static gboolean onFocusIn(GtkWidget* widget, GdkEvent* event, FrameWindow* self);
  static gboolean onDeleteEvent(GtkWidget* widget, GdkEvent* event, FrameWindow* self);
  static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, FrameWindow* self);
  void setIcons();

  const ProgramProfile& profile_;
  ClientHandler& handler_;
  GtkWindow* window_ = nullptr;  // owned by GTK (top-level)
  int focusCount_ = 0;           // stops counting at 2
  int lastX_ = INT32_MIN, lastY_ = INT32_MIN;
};

// Position that centres a window of size w x h on a work area, its top-left corner kept
// inside the work area.
GdkPoint centredPosition(const GdkRectangle& workArea, int w, int h);

}  // namespace lm::shell
