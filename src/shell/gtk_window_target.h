// WindowTarget on a real GtkWindow (X11): what the window commands decide, done with GTK
// and GDK calls.
//
// - outer rectangle: the frame's root origin, and the toplevel's size plus the window
//   manager's _NET_FRAME_EXTENTS (the cashier's frame is undecorated: no frame at all);
// - minimised / maximised: the GDK window state (iconified wins over maximised);
// - a maximised window that gets a position is unmaximised and placed once the window
//   manager has restored it (GTK sends no size equal to the maximised one); a window
//   minimised from maximised comes back maximised and takes that position when it next
//   leaves the maximised state, as a restore rectangle would;
// - a hidden window keeps the position and size it is given and takes them when it is
//   shown (a hidden maximised or minimised one is shown restored to them, as ShowWindow
//   with SW_RESTORE would);
// - the normal rectangle is followed from configure events while the window is in the
//   normal state, since X11 keeps no restore rectangle;
// - monitors and work areas: GDK monitors; the primary screen: GDK's primary monitor;
// - "Window.Move": gtk_window_begin_move_drag with button 1 while the pointer's logical
//   button 1 is down (X11 applies a swapped-button mapping before the state mask, so
//   logical button 1 is the primary button);
// - "Window.Close": gtk_window_close, the same close request the window manager sends;
// - sizes and positions are bounded to the monitors (boundToMonitors) and titles to
//   kMaxWindowTextBytes before they reach GTK.
//
// - the state GDK reports follows the window manager a moment after each request, so two
//   toggles within one main-loop pass both see the earlier state.
//
// The window is watched through its "destroy" signal: once it is destroyed the target
// answers hasWindow() false. UI thread only.
#pragma once
#include <gtk/gtk.h>

#include <optional>

#include "shell/window_commands.h"

namespace lm {

class GtkWindowTarget final : public WindowTarget {
 public:
  explicit GtkWindowTarget(GtkWindow* window);
  ~GtkWindowTarget() override;
  GtkWindowTarget(const GtkWindowTarget&) = delete;
  GtkWindowTarget& operator=(const GtkWindowTarget&) = delete;

  bool hasWindow() const override;
  Rect frameRect() const override;
  Size clientSize() const override;
  Rect normalRect() const override;
  ShowState showState() const override;
  std::vector<MonitorArea> monitors() const override;
  Size primaryScreenSize() const override;
  void setFrameRect(const Rect& frame) override;
  void restoreToRect(const Rect& frame) override;
  void setTitle(const std::string& utf8) override;
  void minimize() override;
  void maximize() override;
  void restore() override;
  void hide() override;
  void show() override;
  bool primaryButtonDown() const override;
  void beginMoveDrag() override;
  void requestClose() override;
  // A GTK message dialog "设置窗口失败" (OK / Cancel), then exit code 1.
  void failNoWindow() override;

 private:
  static gboolean onConfigure(GtkWidget* widget, GdkEventConfigure* event, gpointer self);
  static gboolean onWindowState(GtkWidget* widget, GdkEventWindowState* event, gpointer self);
  static gboolean onMapped(GtkWidget* widget, GdkEvent* event, gpointer self);
  static gboolean onProperty(GtkWidget* widget, GdkEventProperty* event, gpointer self);
  // placeFrame(frame, true), placed again when the frame extents change within
  // kSettleMicroseconds (the window manager's frame of the state just reached).
  void placeAndSettle(const Rect& frame);
  static constexpr gint64 kSettleMicroseconds = 2000000;
  void rememberNormalRect();
  // setFrameRect; with evenIfUnchanged the request is sent even when GTK sees no change.
  void placeFrame(const Rect& frame, bool evenIfUnchanged);
  struct Insets {
    int left = 0, right = 0, top = 0, bottom = 0;
  };
  // The window manager's frame around the client (_NET_FRAME_EXTENTS); none when unset.
  Insets frameInsets() const;
  GdkWindow* gdkWindow() const;
  GdkDisplay* display() const;

  GtkWindow* window_ = nullptr;  // not owned: cleared when the window is destroyed
  gulong configureHandler_ = 0;
  gulong stateHandler_ = 0;
  gulong mapHandler_ = 0;
  gulong propertyHandler_ = 0;
  bool haveNormalRect_ = false;
  Rect normalRect_;
  // Set by restoreToRect on a maximised window (also one minimised from maximised):
  // where it goes once it has left the maximised state.
  std::optional<Rect> pendingNormalRect_;
  // Given while the window was hidden: applied when it is mapped again.
  std::optional<Rect> placeOnMap_;
  std::optional<Rect> settleRect_;
  gint64 settleUntil_ = 0;
};

}  // namespace lm
