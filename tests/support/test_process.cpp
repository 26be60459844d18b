/*
 * Gives tests child processes, scratch folders, small file helpers and waiting with a deadline. A
 * Process owns its child and two output files; running() notices the child's end and keeps its
 * status, wait() polls running() through waitUntil(), and the destructor kills and reaps a child
 * that is left. ProgramFolder builds on two TempDirs, one for the copied installation and one for
 * the runtime folder that env() names for the programs started from it.
 */
#include "test_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

extern char** environ;

namespace lm::test {
namespace fs = std::filesystem;

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& extraEnv,
                 const std::string& outputPrefix) {
  static int counter = 0;
  std::string prefix = outputPrefix.empty()
                           ? (fs::temp_directory_path() / ("lmproc-" + std::to_string(getpid()) + "-" +
                                                           std::to_string(counter++))).string()
                           : outputPrefix;
  outPath_ = prefix + ".out";
  errPath_ = prefix + ".err";
  std::map<std::string, std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string kv = *e;
    auto eq = kv.find('=');
    if (eq != std::string::npos) env[kv.substr(0, eq)] = kv.substr(eq + 1);
  }
  for (const auto& [k, v] : extraEnv) env[k] = v;
  std::vector<std::string> envStrings;
  for (const auto& [k, v] : env) envStrings.push_back(k + "=" + v);
  // envp and args point into the strings of envStrings and argvCopy, so neither vector may grow
  // once its pointers are taken, and both must live until the spawn.
  std::vector<char*> envp, args;
  for (auto& s : envStrings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argvCopy = argv;
  for (auto& s : argvCopy) args.push_back(s.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  // args[0] is used as a path, with no search in PATH. A failed spawn leaves pid_ at -1, for which
  // running() is false and wait() gives -1.
  if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&actions);
}

Process::~Process() {
  if (pid_ > 0 && !reaped_) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (!outPath_.empty()) {
    std::error_code ec;
    fs::remove(outPath_, ec);
    fs::remove(errPath_, ec);
  }
}

// The new object starts from its default members and swaps, so the source is left with no pid and
// no paths and its destructor does nothing.
Process::Process(Process&& o) noexcept { *this = std::move(o); }
Process& Process::operator=(Process&& o) noexcept {
  std::swap(pid_, o.pid_);
  std::swap(status_, o.status_);
  std::swap(reaped_, o.reaped_);
  std::swap(outPath_, o.outPath_);
  std::swap(errPath_, o.errPath_);
  return *this;
}

bool Process::running() {
  if (pid_ <= 0 || reaped_) return false;
  int st = 0;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  // waitpid() hands out an exit status once, so it is kept here; from then on the pid may belong
  // to another process and must not be waited for or signalled.
  if (r == pid_) {
    reaped_ = true;
    status_ = st;
    return false;
  }
  return true;
}

int Process::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return -1;
  if (!waitUntil([&] { return !running(); }, timeout, std::chrono::milliseconds(10))) return -1;
  // Exit code 3 gives 3, an end by SIGKILL (9) gives 137. On a time-out above, the child keeps
  // running.
  if (WIFEXITED(status_)) return WEXITSTATUS(status_);
  if (WIFSIGNALED(status_)) return 128 + WTERMSIG(status_);
  return -1;
}

void Process::kill(int signal) {
  if (pid_ > 0 && !reaped_) ::kill(pid_, signal);
}

std::string Process::stdoutText() const { return readFile(outPath_); }
std::string Process::stderrText() const { return readFile(errPath_); }

bool waitUntil(const std::function<bool()>& pred, std::chrono::milliseconds timeout, std::chrono::milliseconds step) {
  auto end = std::chrono::steady_clock::now() + timeout;
  while (true) {
    // Tested before the clock, so pred runs at least once even with a time-out of zero, and once
    // more after the last sleep.
    if (pred()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(step);
  }
}

TempDir::TempDir(const std::string& tag) {
  std::string tmpl = (fs::temp_directory_path() / (tag + "-XXXXXX")).string();
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (mkdtemp(buf.data())) path_ = buf.data();
}

TempDir::~TempDir() {
  if (!path_.empty()) {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
}

ProgramFolder::ProgramFolder() : dir_("lmprog"), runtime_("lmrun") {
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(LM_TEST_INSTALL_DIR, ec)) {
    // Caches and data of earlier runs are not part of the installation.
    std::string name = entry.path().filename().string();
    if (name == "tmp" || name == "adtmp" || name == "pctmp") continue;
    fs::copy(entry.path(), fs::path(dir_.path()) / name, fs::copy_options::recursive, ec);
  }
  chmod(runtime_.path().c_str(), 0700);
}

std::map<std::string, std::string> ProgramFolder::env() const {
  return {{"XDG_RUNTIME_DIR", runtime_.path()}};
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  return static_cast<bool>(out);
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

bool underFileSizeLimit(unsigned long limit, const std::function<bool()>& body) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // With SIGXFSZ at its default action the first write past the limit would end the child;
    // ignored, it lets the write fail with EFBIG so that body can react.
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    setrlimit(RLIMIT_FSIZE, &r);
    // _exit() skips the exit handlers and stream buffers inherited from the parent. What body
    // changes in memory stays in the child; just its answer comes back, as the exit code.
    _exit(body() ? 0 : 1);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::vector<std::string> folderNames(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) names.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting lets tests compare the whole list.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace lm::test
