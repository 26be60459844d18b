// The customer display program Vitrine: the browser shell on the customer's monitor,
// with its player window, its message entry and its window commands.
#include <algorithm>
#include <memory>

#include "common/debug_log.h"
#include "display/display_arguments.h"
#include "display/display_layout.h"
#include "display/message_script.h"
#include "display/player_window.h"
#include "display/video_helper_host.h"
#include "display/vitrine_profile.h"
#include "platform/copy_data_receiver.h"
#include "platform/monitors.h"
#include "shell/browser_shell.h"
#include "shell/native_api_handler.h"
#include "shell/reception.h"
#include "shell/resource_archive.h"

namespace {

using lm::display::PlayerWindow;

// Process-wide state of the browser process (main thread).
struct Display {
  lm::display::DisplayArguments args;
  lm::MonitorRect monitor;  // the customer monitor (outside debug mode)
  lm::Rect frame;           // where the frame goes
  std::unique_ptr<PlayerWindow> player;
  std::unique_ptr<lm::CopyDataReceiver> messages;
};

GdkRectangle gdkRect(const lm::Rect& r) { return GdkRectangle{r.x, r.y, r.width, r.height}; }

Display display;

// The player follows where the frame really is (a window manager may place or size it
// otherwise than asked).
gboolean followFrame(GtkWidget* frame, GdkEventConfigure* event, gpointer) {
  lm::Rect actual{0, 0, event->width, event->height};
  gdk_window_get_origin(gtk_widget_get_window(frame), &actual.x, &actual.y);
  if (display.player && !(actual == display.frame)) {
    display.frame = actual;
    display.player->place(gdkRect(lm::display::playerRect(actual, actual.width)));
  }
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  const lm::shell::ProgramProfile profile = lm::display::vitrineProfile();
  lm::shell::ShellDelegate delegate;

  // Outside debug mode the display needs a customer monitor: without one it ends at once,
  // before the single-instance lock and before any window.
  delegate.beforeStart = [](const lm::shell::CommandLine& line) -> std::optional<int> {
    display.args = lm::display::readDisplayArguments(line.positional());
    if (display.args.debugMode) return std::nullopt;
    lm::CustomerMonitor m = lm::findCustomerMonitor();
    if (!m.found()) return 0;
    display.monitor = m.geometry;
    display.args.width = m.geometry.right - m.geometry.left;
    return std::nullopt;
  };

  const lm::archive::ArchiveConfig archive =
      lm::archive::displayConfig(lm::archive::passwordFromSetting(profile.archivePassword));
  delegate.localResource = [archive](const std::string& url) -> std::optional<lm::shell::LocalResource> {
    auto res = lm::archive::lookup(url, archive);
    if (!res) return std::nullopt;
    return lm::shell::LocalResource{res->data, res->mimeType};
  };

  // The frame covers the customer monitor, without a taskbar entry; in debug mode its
  // client area is width by height, centred on the primary monitor. Never focused on map.
  delegate.placeFrame = [](GtkWindow* frame) {
    if (display.args.debugMode) {
      display.frame = lm::display::debugFrameRect(display.args.width, display.args.height,
                                                  lm::primaryMonitor(lm::x11Monitors()));
    } else {
      display.frame = lm::display::monitorFrameRect(display.monitor);
      gtk_window_set_skip_taskbar_hint(frame, TRUE);
      gtk_window_set_skip_pager_hint(frame, TRUE);
    }
    gtk_window_set_focus_on_map(frame, FALSE);
    gtk_window_set_default_size(frame, std::max(1, display.frame.width), std::max(1, display.frame.height));
    gtk_window_move(frame, display.frame.x, display.frame.y);
  };

  delegate.windowCommands = [](GtkWindow* frame, lm::shell::ClientHandler&) {
    lm::WindowCommandOptions options;
    options.quit = [] { gtk_main_quit(); };
    const std::string beforeMinimize(lm::kWindowMinimize);
    options.extras.push_back({{"Window.ShowVideo", lm::CommandMatch::Prefix,
                               [](std::string_view request) {
                                 auto path = lm::commandArgument(request, "Window.ShowVideo");
                                 if (display.player) display.player->play(std::string(path ? *path : ""));
                               }},
                              beforeMinimize});
    options.extras.push_back({{"Window.CloseVideo", lm::CommandMatch::Prefix,
                               [](std::string_view) {
                                 if (display.player) display.player->stop();
                               }},
                              beforeMinimize});
    options.extras.push_back(
        {{"Window.Reception", lm::CommandMatch::Exact, [](std::string_view) { lm::shell::startCashier(); }}, ""});
    return std::unique_ptr<lm::shell::QueryHandler>(new lm::shell::NativeApiQueryHandler(frame, std::move(options)));
  };

  delegate.frameShown = [](GtkWindow* frame, lm::shell::ClientHandler& handler) {
    display.player = std::make_unique<PlayerWindow>(lm::display::makeHelperVideoHost);
    display.player->setOnDestroyed([] { gtk_main_quit(); });
    display.player->create(frame, gdkRect(lm::display::playerRect(display.frame, display.frame.width)));
    // Its video helper gets ready while the page loads.
    display.player->prepareVideo();
    // The player follows where the frame really is (a window manager may place or size
    // it otherwise than asked).
    g_signal_connect(frame, "configure-event", G_CALLBACK(followFrame), nullptr);
    // Message entry: each text becomes one window.HandleMessage call in the main view, in
    // the order the texts arrive; none before the main view exists.
    display.messages = std::make_unique<lm::CopyDataReceiver>(GTK_WIDGET(frame), [&handler](const std::string& text) {
      WebKitWebView* view = handler.mainView();
      if (!view) return;
      const std::string script = lm::display::handleMessageScript(text);
      webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                          nullptr, nullptr, nullptr);
    });
  };

  int code = lm::shell::runBrowserProgram(profile, delegate, argc, argv);
  display.messages.reset();
  display.player.reset();
  return code;
}
