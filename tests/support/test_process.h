// Test support: child processes, temporary program folders, polling.
#pragma once
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace lm::test {

// A child process with its output captured to files; killed on destruction if running.
class Process {
 public:
  Process() = default;
  Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv = {},
          const std::string& outputPrefix = "");
  ~Process();
  Process(Process&& o) noexcept;
  Process& operator=(Process&& o) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the exit; returns the exit code, 128+signal when killed, -1 on time-out.
  int wait(std::chrono::milliseconds timeout);
  void kill(int signal);
  std::string stdoutText() const;
  std::string stderrText() const;

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool reaped_ = false;
  std::string outPath_, errPath_;
};

// Polls until pred() is true or the time-out passes.
bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout,
               std::chrono::milliseconds step = std::chrono::milliseconds(50));

// A temporary folder removed with its content on destruction.
class TempDir {
 public:
  explicit TempDir(const std::string& tag = "lmtest");
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// A copy of the installed program folder (LM_TEST_INSTALL_DIR) in a temporary folder,
// so each test has its own settings, logs, caches and crash dumps.
class ProgramFolder {
 public:
  ProgramFolder();
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_ / name; }
  // Environment for programs started from it: display, runtime folder of its own.
  std::map<std::string, std::string> env() const;

 private:
  TempDir dir_;
  TempDir runtime_;
};

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// Runs body in a child process whose files may grow to at most limit bytes (a write past
// it fails as on a full disk); true when body answered true there.
bool underFileSizeLimit(unsigned long limit, const std::function<bool()>& body);
// Names in a folder ("." and ".." left out), sorted.
std::vector<std::string> folderNames(const std::string& dir);

}  // namespace lm::test
