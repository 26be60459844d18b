// The cashier program.
#include "shell/browser_shell.h"
#include "shell/native_api_handler.h"
#include "shell/resource_archive.h"
#include "till/till_profile.h"

int main(int argc, char** argv) {
  const lm::shell::ProgramProfile profile = lm::till::tillProfile();
  lm::shell::ShellDelegate delegate;

  const lm::archive::ArchiveConfig archive =
      lm::archive::cashierConfig(lm::archive::passwordFromSetting(profile.archivePassword));
  // The configuration is captured by value, so the callback carries its own copy for each lookup.
  delegate.localResource = [archive](const std::string& url) -> std::optional<lm::shell::LocalResource> {
    auto res = lm::archive::lookup(url, archive);
    if (!res) return std::nullopt;
    return lm::shell::LocalResource{res->data, res->mimeType};
  };

  // "Window.Quit" closes the querying browser view (a popup with its window); the program
  // ends once no view is left.
  delegate.windowCommands = [](GtkWindow* frame, lm::shell::ClientHandler& handler) {
    lm::WindowCommandOptions options;
    // Captures the handler by reference, so it must outlive the returned query handler. The view
    // is asked for when the command runs, not when the handler is made, so the view that sent the
    // query is closed; with no such view nothing happens.
    options.quit = [&handler] {
      if (WebKitWebView* view = lm::shell::NativeApiQueryHandler::queryingView()) handler.closeView(view);
    };
    return std::unique_ptr<lm::shell::QueryHandler>(new lm::shell::NativeApiQueryHandler(frame, std::move(options)));
  };
  return lm::shell::runBrowserProgram(profile, delegate, argc, argv);
}
