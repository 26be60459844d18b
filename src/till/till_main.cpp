// The cashier program.
#include "shell/browser_shell.h"
#include "till/till_profile.h"

namespace {

// Answers every window command with success until the command handler is attached.
class AcceptAllCommands : public lm::shell::QueryHandler {
 public:
  bool onQuery(WebKitWebView*, uint64_t, const std::string&, bool,
               std::shared_ptr<lm::shell::QueryCallback> callback) override {
    callback->success("");
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  lm::shell::ShellDelegate delegate;
  delegate.windowCommands = [](GtkWindow*, lm::shell::ClientHandler&) {
    return std::unique_ptr<lm::shell::QueryHandler>(new AcceptAllCommands);
  };
  return lm::shell::runBrowserProgram(lm::till::tillProfile(), delegate, argc, argv);
}
