// Fixture: the back office started from its own copy of the program folder.
#pragma once
#include <dirent.h>
#include <unistd.h>

#include "browser_fixture.h"

namespace lm::test {

inline const std::string kDeskTitle = "岚木零售PC端";

class DeskTest : public BrowserProgramTest {
 protected:
  DeskTest() : BrowserProgramTest("lmdesk", kDeskTitle) {}

  // Runs xdotool with the programs' display; true when it succeeded.
  bool xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), "/usr/bin/xdotool");
    std::map<std::string, std::string> env;
    if (env_.count("DISPLAY")) env["DISPLAY"] = env_["DISPLAY"];
    Process p(args, env);
    return p.wait(std::chrono::seconds(5)) == 0;
  }

  // Processes that run the program file `name` of the program folder.
  std::vector<pid_t> running(const std::string& name) {
    std::vector<pid_t> out;
    const std::string exe = folder_.file(name);
    DIR* d = opendir("/proc");
    if (!d) return out;
    while (dirent* e = readdir(d)) {
      pid_t pid = static_cast<pid_t>(atoi(e->d_name));
      if (pid <= 0) continue;
      char target[4096];
      ssize_t n = readlink(("/proc/" + std::string(e->d_name) + "/exe").c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<size_t>(n)) == exe) out.push_back(pid);
    }
    closedir(d);
    return out;
  }
};

}  // namespace lm::test
