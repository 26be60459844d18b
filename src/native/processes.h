// Starting and ending programs: the shell's "open" (an executable is spawned, a
// document or URL goes to the desktop's default handler) and ending every process
// that runs a given executable.
#pragma once
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace lm {
namespace native {

// Opens target like a desktop shell: a URL with a scheme goes to its default handler;
// an executable file (a path, or a bare name found on PATH) is spawned with the
// parameters (split by splitWindowsArguments, nothing expanded) in workDir (empty:
// the current folder), detached and reaped; any other existing file or folder goes to
// the default application for its type. True when the program was started; an
// executable file that is not a program (a text without "#!") is not run by a shell:
// it fails to start.
// The window state of started programs is theirs: there is no hidden start on X11.
bool shellOpen(const std::string& target, const std::string& parameters, const std::string& workDir);

// The arguments of a command line by the rules Windows programs read theirs with (the
// C runtime's): blanks (space, tab) separate arguments outside double quotes; a double
// quote toggles quoting ("" inside quotes is one literal quote); 2n backslashes before a
// quote give n backslashes and the quote acts, 2n+1 give n and a literal quote; other
// backslashes are literal. Never fails: an unbalanced quote runs to the end.
std::vector<std::string> splitWindowsArguments(std::string_view commandLine);

// True when the two executable paths are the same text ignoring letter case.
bool sameExecutable(const std::string& a, const std::string& b);

// Processes whose executable (/proc/<pid>/exe; a replaced file's " (deleted)" mark is
// ignored) is exePath ignoring letter case. Processes that cannot be read are skipped.
std::vector<pid_t> processesRunning(const std::string& exePath);

// Ends (SIGKILL) every process processesRunning finds, the calling process last.
void endProcessesRunning(const std::string& exePath);

// program folder + name with "\" taken as "/"; empty when null or 260 bytes or more.
// Program names are not confined to the program folder.
std::string programPath(const char* name);

}  // namespace native
}  // namespace lm
