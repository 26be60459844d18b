/*
 * Opens files, programs and URLs the way a desktop shell does, and finds or kills processes by
 * their executable path. shellOpen first settles what the target is, then hands it to
 * spawnDetached, to openWithDefaultApp or to GLib's URI launcher. splitWindowsArguments turns the
 * parameter text into an argument list for the spawn. endProcessesRunning acts on the list
 * processesRunning builds from /proc, where sameExecutable decides each match. No state is kept
 * between calls.
 */
#include "processes.h"

#include <dirent.h>
#include <gio/gio.h>
#include <glib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "common/program_folder.h"
#include "common/spawn.h"

namespace lm {
namespace native {
namespace {

struct GFree {
  void operator()(void* p) const { g_free(p); }
};
struct GObjectUnref {
  void operator()(void* p) const { g_object_unref(p); }
};

bool hasUriScheme(const std::string& s) {
  std::unique_ptr<char, GFree> scheme(g_uri_parse_scheme(s.c_str()));
  return scheme && std::strlen(scheme.get()) > 1;  // "C:" is not a scheme
}

bool spawnDetached(const std::string& program, const std::string& parameters, const std::string& workDir) {
  return lm::startProgram(program, splitWindowsArguments(parameters), workDir) == 0;
}

bool openWithDefaultApp(const std::string& path) {
  std::unique_ptr<GFile, GObjectUnref> file(g_file_new_for_path(path.c_str()));
  GError* error = nullptr;
  std::unique_ptr<GAppInfo, GObjectUnref> app(g_file_query_default_handler(file.get(), nullptr, &error));
  g_clear_error(&error);
  if (!app) return false;
  // A one-node list on the stack that borrows the file pointer: it must not be freed as a GList,
  // and file has to outlive the launch.
  GList files{file.get(), nullptr, nullptr};
  gboolean ok = g_app_info_launch(app.get(), &files, nullptr, &error);
  g_clear_error(&error);
  return ok;
}

}  // namespace

std::vector<std::string> splitWindowsArguments(std::string_view line) {
  std::vector<std::string> args;
  std::size_t i = 0;
  const std::size_t n = line.size();
  auto blank = [](char c) { return c == ' ' || c == '\t'; };
  for (;;) {
    while (i < n && blank(line[i])) ++i;
    if (i >= n) break;
    // An argument starts at the first non-blank character, so a bare "" still yields an empty
    // argument.
    std::string arg;
    bool quoted = false;
    while (i < n && (quoted || !blank(line[i]))) {
      if (line[i] == '\\') {
        std::size_t slashes = 0;
        while (i < n && line[i] == '\\') ++slashes, ++i;
        if (i < n && line[i] == '"') {
          // Three backslashes and a quote give one backslash (3 / 2) and, as 3 is odd, a literal
          // quote. With an even count the quote stays unread, and the next pass takes it as a
          // toggle.
          arg.append(slashes / 2, '\\');
          if (slashes % 2) {
            arg += '"';
            ++i;
          }
        } else {
          arg.append(slashes, '\\');
        }
      } else if (line[i] == '"') {
        if (quoted && i + 1 < n && line[i + 1] == '"') {
          arg += '"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

bool shellOpen(const std::string& target, const std::string& parameters, const std::string& workDir) {
  if (target.empty()) return false;
  std::string path = target;
  if (target.find('/') == std::string::npos) {
    // An entry of that name in the current folder wins over PATH, and PATH wins over reading the
    // name as a URI such as "mailto:x".
    if (access(target.c_str(), F_OK) != 0) {
      std::unique_ptr<char, GFree> found(g_find_program_in_path(target.c_str()));
      if (found) {
        path = found.get();
      } else if (hasUriScheme(target)) {
        GError* error = nullptr;
        gboolean ok = g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error);
        g_clear_error(&error);
        return ok;
      }
    }
  } else if (hasUriScheme(target) && access(target.c_str(), F_OK) != 0) {
    // With a slash in the target, an existing path is taken as a file even when its text looks
    // like a URL.
    GError* error = nullptr;
    gboolean ok = g_app_info_launch_default_for_uri(target.c_str(), nullptr, &error);
    g_clear_error(&error);
    return ok;
  }
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return false;
  if (path[0] != '/') {
    // The program may start in another working folder: hand it an absolute path.
    std::unique_ptr<char, GFree> absolute(g_canonicalize_filename(path.c_str(), nullptr));
    if (absolute) path = absolute.get();
  }
  // Folders usually carry execute permission too, hence the regular-file test. The default
  // application gets neither parameters nor workDir.
  if (S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0) return spawnDetached(path, parameters, workDir);
  return openWithDefaultApp(path);
}

bool sameExecutable(const std::string& a, const std::string& b) {
  // Only the text is compared: a relative path or one through a symbolic link does not match the
  // resolved path /proc reports.
  std::unique_ptr<char, GFree> fa(g_utf8_casefold(a.c_str(), static_cast<gssize>(a.size())));
  std::unique_ptr<char, GFree> fb(g_utf8_casefold(b.c_str(), static_cast<gssize>(b.size())));
  return fa && fb && std::strcmp(fa.get(), fb.get()) == 0;
}

std::vector<pid_t> processesRunning(const std::string& exePath) {
  std::vector<pid_t> found;
  std::unique_ptr<DIR, int (*)(DIR*)> proc(opendir("/proc"), closedir);
  if (!proc) return found;
  static const std::string kDeleted = " (deleted)";
  while (dirent* e = readdir(proc.get())) {
    char* end = nullptr;
    long pid = std::strtol(e->d_name, &end, 10);
    // Names that are not wholly a positive number, such as "self", are not processes.
    if (pid <= 0 || *end) continue;
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%ld/exe", pid);
    char buf[PATH_MAX];
    ssize_t n = readlink(link, buf, sizeof buf - 1);
    if (n <= 0) continue;
    // readlink adds no terminating zero, so the length comes from n.
    std::string exe(buf, static_cast<std::size_t>(n));
    if (exe.size() > kDeleted.size() && exe.compare(exe.size() - kDeleted.size(), kDeleted.size(), kDeleted) == 0)
      exe.resize(exe.size() - kDeleted.size());
    if (sameExecutable(exe, exePath)) found.push_back(static_cast<pid_t>(pid));
  }
  return found;
}

void endProcessesRunning(const std::string& exePath) {
  const pid_t self = getpid();
  bool endSelf = false;
  for (pid_t pid : processesRunning(exePath)) {
    if (pid == self) endSelf = true;
    else kill(pid, SIGKILL);
  }
  // Killing itself inside the loop would leave later matches running.
  if (endSelf) kill(self, SIGKILL);
}

std::string programPath(const char* name) {
  if (!name) return {};
  std::string path = lm::programFolder() + name;
  for (char& c : path)
    if (c == '\\') c = '/';
  // The limit counts folder and name together, in bytes.
  if (path.size() >= lm::kMaxPath) return {};
  return path;
}

}  // namespace native
}  // namespace lm
