#include "common/spawn.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace lm {
namespace {

class SpawnSetup {
 public:
  SpawnSetup() {
    okActions_ = ::posix_spawn_file_actions_init(&actions_) == 0;
    okAttr_ = ::posix_spawnattr_init(&attr_) == 0;
  }
  ~SpawnSetup() {
    if (okActions_) ::posix_spawn_file_actions_destroy(&actions_);
    if (okAttr_) ::posix_spawnattr_destroy(&attr_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Descriptors 0 to 2 (and `channel` as 3), default signals, nothing blocked; a session
  // of its own when `detach`.
  int prepare(const std::string& workDir, bool detach = true, int channel = -1, Stdio stdio = Stdio::Inherit) {
    if (!okActions_ || !okAttr_) return ENOMEM;
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    int rc = ::posix_spawnattr_setsigmask(&attr_, &none);
    if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&attr_, &all);
    // Its own session: the program outlives the caller's terminal and process group.
    if (rc == 0)
      rc = ::posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  (detach ? POSIX_SPAWN_SETSID : 0));
    if (rc == 0 && stdio == Stdio::Null) {
      rc = ::posix_spawn_file_actions_addopen(&actions_, 0, "/dev/null", O_RDWR, 0);
      if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, 0, 1);
      if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&actions_, 0, 2);
    }
    if (rc == 0 && !workDir.empty()) rc = ::posix_spawn_file_actions_addchdir_np(&actions_, workDir.c_str());
    // dup2 onto itself would keep the close-on-exec flag: the caller passes another number.
    if (rc == 0 && channel >= 0) rc = channel == 3 ? EINVAL : ::posix_spawn_file_actions_adddup2(&actions_, channel, 3);
    if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&actions_, channel >= 0 ? 4 : 3);
    return rc;
  }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }
  const posix_spawnattr_t* attr() const { return &attr_; }

 private:
  posix_spawn_file_actions_t actions_{};
  posix_spawnattr_t attr_{};
  bool okActions_ = false, okAttr_ = false;
};

std::vector<char*> argumentVector(const std::string& path, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(path.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

}  // namespace

int startChild(const std::string& path, const std::vector<std::string>& args, int channel, pid_t& pid) {
  if (path.empty()) return ENOENT;
  std::vector<char*> argv = argumentVector(path, args);
  SpawnSetup setup;
  if (int rc = setup.prepare({}, false, channel)) return rc;
  return ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
}

int startProgram(const std::string& path, const std::vector<std::string>& args, const std::string& workDir,
                 Stdio stdio) {
  if (path.empty()) return ENOENT;
  // Everything that allocates happens here, before the fork.
  std::vector<char*> argv = argumentVector(path, args);
  SpawnSetup setup;
  if (int rc = setup.prepare(workDir, true, -1, stdio)) return rc;

  // posix_spawn reports a failed exec (ENOEXEC included) as its result and, unlike
  // execvp, never hands a file to /bin/sh. The intermediate process writes that result
  // to a pipe and ends; the program is left to init.
  int pipeFds[2];
  if (::pipe2(pipeFds, O_CLOEXEC) != 0) return errno;
  const pid_t middle = ::fork();
  if (middle < 0) {
    const int rc = errno;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    return rc;
  }
  if (middle == 0) {
    pid_t pid;
    const int rc = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv.data(), environ);
    ssize_t n;
    do n = ::write(pipeFds[1], &rc, sizeof rc);
    while (n < 0 && errno == EINTR);
    ::_exit(0);
  }
  ::close(pipeFds[1]);
  int result = 0;
  ssize_t n;
  do n = ::read(pipeFds[0], &result, sizeof result);
  while (n < 0 && errno == EINTR);
  ::close(pipeFds[0]);
  if (n != static_cast<ssize_t>(sizeof result)) result = ECHILD;  // the intermediate died first
  // Reaped here (unless the host lets children go unreaped).
  while (::waitpid(middle, nullptr, 0) < 0 && errno == EINTR) {
  }
  return result;
}

}  // namespace lm
