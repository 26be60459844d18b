/*
 * Starts the cashier program from the test's own folder and finds its window and its web
 * processes. startOnPage puts the page on the local server before it launches the program, so the
 * address answers from the first request. testPage builds the HTML such tests serve.
 */
#include "till_fixture.h"

#include <dirent.h>

#include <fstream>

namespace lm::test {

void TillTest::SetUp() { ASSERT_TRUE(x_.ok()) << "no X display"; }

// env_ wins over the folder's environment and is read only here, so tests must fill it before
// starting. The returned reference stays valid when more processes are added, since the vector
// holds pointers.
Process& TillTest::start(std::vector<std::string> args) {
  args.insert(args.begin(), folder_.file("lmtill"));
  auto env = folder_.env();
  for (const auto& [k, v] : env_) env[k] = v;
  processes_.push_back(std::make_unique<Process>(args, env));
  return *processes_.back();
}

Process& TillTest::startOnPage(const std::string& path, const std::string& html, std::vector<std::string> extra) {
  server_.setPage(path, html);
  std::vector<std::string> args = {"--url=" + server_.url(path)};
  args.insert(args.end(), extra.begin(), extra.end());
  return start(args);
}

// Returns 0 when no viewable window with the exact title, spaces included, appears in time.
Window TillTest::waitForWindow(Process& p, int timeoutMs) {
  Window found = 0;
  waitUntil(
      [&] {
        for (Window w : x_.findByPid(p.pid()))
          if (x_.title(w) == kTillTitle && x_.viewable(w)) {
            found = w;
            return true;
          }
        return false;
      },
      std::chrono::milliseconds(timeoutMs));
  return found;
}

std::vector<pid_t> TillTest::webProcesses(pid_t parent) {
  std::vector<pid_t> out;
  DIR* d = opendir("/proc");
  if (!d) return out;
  while (dirent* e = readdir(d)) {
    pid_t pid = static_cast<pid_t>(atoi(e->d_name));
    // atoi gives 0 for entries such as "self", which are not processes.
    if (pid <= 0) continue;
    std::ifstream stat("/proc/" + std::string(e->d_name) + "/stat");
    std::string line;
    std::getline(stat, line);
    // The name in parentheses may itself hold spaces or parentheses, so the last ')' ends it. In
    // "42 (WebKitWebProces) S 17" the state starts two characters after it.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::string comm = line.substr(line.find('(') + 1, close - line.find('(') - 1);
    int ppid = 0;
    char state;
    if (sscanf(line.c_str() + close + 2, "%c %d", &state, &ppid) != 2) continue;
    // The kernel cuts names to 15 characters, hence "WebProces" without the final s. Only direct
    // children of parent match.
    if (ppid == parent && comm.find("WebProces") != std::string::npos) out.push_back(pid);
  }
  closedir(d);
  return out;
}

// The script runs inside the load handler: the body's elements exist by then, and its variables
// stay local to that function.
std::string testPage(const std::string& body, const std::string& script) {
  return std::string("<!doctype html><html><head><meta charset=\"utf-8\"><script>") + kReportScript +
         "</script></head><body>" + body + "<script>window.addEventListener('load', function(){" + script +
         "});</script></body></html>";
}

}  // namespace lm::test
