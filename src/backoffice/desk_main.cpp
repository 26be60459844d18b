// The back-office program.
#include "backoffice/desk_profile.h"
#include "shell/browser_shell.h"
#include "shell/native_api_handler.h"
#include "shell/reception.h"

int main(int argc, char** argv) {
  const lm::shell::ProgramProfile profile = lm::desk::deskProfile();
  lm::shell::ShellDelegate delegate;
  // "Window.Quit" ends the main loop at once, the page still open; "Window.Reception"
  // starts the cashier.
  delegate.windowCommands = [](GtkWindow* frame, lm::shell::ClientHandler&) {
    lm::WindowCommandOptions options;
    options.quit = [] { gtk_main_quit(); };
    options.extras.push_back(
        {{"Window.Reception", lm::CommandMatch::Exact, [](std::string_view) { lm::shell::startCashier(); }}, ""});
    return std::unique_ptr<lm::shell::QueryHandler>(new lm::shell::NativeApiQueryHandler(frame, std::move(options)));
  };
  return lm::shell::runBrowserProgram(profile, delegate, argc, argv);
}
