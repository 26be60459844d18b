// Start-up of a browser program: crash handler, arguments, single instance, web context,
// client handler, frame window, main loop.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/client_handler.h"
#include "shell/command_line.h"
#include "shell/message_router.h"
#include "shell/program_profile.h"

namespace lm::shell {

// Process-wide state of the browser process.
extern CommandLine g_command_line;
extern std::string g_start_url;
extern bool g_debug_mode;
extern ClientHandler* g_handler;

// Bytes and MIME type of a local resource.
struct LocalResource {
  std::shared_ptr<const std::string> bytes;  // never null
  std::string mime;
};

// What a program adds to the shared shell.
struct ShellDelegate {
  // Serves a local address (starting with the program's local prefix); nullopt: not found.
  // Runs on a worker thread (several may run at once): it must be thread-safe. A MIME
  // type "*/*" (or empty) lets WebKit sniff the content.
  std::function<std::optional<LocalResource>(const std::string& url)> localResource;
  // Makes the program's window-command handler for its frame window.
  std::function<std::unique_ptr<QueryHandler>(GtkWindow* frame, ClientHandler& handler)> windowCommands;
  // Runs before the single-instance lock and the toolkit; a value ends the program at once
  // with that exit code.
  std::function<std::optional<int>(const CommandLine& line)> beforeStart;
  // Places the frame once it is created (default: the primary screen's size, centred on
  // its work area).
  std::function<void(GtkWindow* frame)> placeFrame;
  // Runs once the frame is shown with its main view: the program's own windows and
  // message entry.
  std::function<void(GtkWindow* frame, ClientHandler& handler)> frameShown;
};

// Runs the program; returns the process exit code.
int runBrowserProgram(const ProgramProfile& profile, const ShellDelegate& delegate, int argc, char** argv);

// Web context of the program: data and cache below the program folder, the web process
// extension with its initialisation data, the local archive's scheme, cookies, downloads.
WebKitWebContext* createWebContext(const ProgramProfile& profile, const ShellSettings& settings,
                                   const ShellDelegate& delegate);

}  // namespace lm::shell
