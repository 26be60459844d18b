#include "program_folder.h"

#include <dlfcn.h>
#include <link.h>
#include <limits.h>
#include <stdlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace lm {
namespace {

constexpr const char* kExtensionSubfolder = "webext";

std::string folderOf(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "./";
  return path.substr(0, slash + 1);
}

std::string selfExe() {
  char buf[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return {};
  return std::string(buf, static_cast<size_t>(n));
}

std::string computeFolder() {
  Dl_info info{};
  link_map* map = nullptr;
  if (!(dladdr1(reinterpret_cast<void*>(&computeFolder), &info, reinterpret_cast<void**>(&map), RTLD_DL_LINKMAP) &&
        map && map->l_name && map->l_name[0] == '/')) {
    return folderOf(selfExe());  // the main executable: the folder that holds it, whatever its name
  }
  char real[PATH_MAX];
  std::string folder = folderOf(realpath(map->l_name, real) ? std::string(real) : std::string(map->l_name));
  // Only a shared library (the web process extension) sits in "webext" below the program folder.
  const std::string tail = std::string("/") + kExtensionSubfolder + "/";
  if (folder.size() > tail.size() && folder.compare(folder.size() - tail.size(), tail.size(), tail) == 0)
    folder.erase(folder.size() - tail.size() + 1);
  return folder;
}

}  // namespace

const std::string& programFolder() {
  static const std::string folder = computeFolder();
  return folder;
}

std::string exeDirectory() {
  const std::string& f = programFolder();
  return f.size() > 1 ? f.substr(0, f.size() - 1) : f;
}

std::string confinedPath(const std::string& name) {
  if (name.empty() || name[0] == '/' || name[0] == '\\') return {};
  // Names written for a drive-letter layout ("C:x") are absolute there too.
  if (name.size() > 1 && name[1] == ':' && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')))
    return {};
  size_t start = 0;
  while (start <= name.size()) {
    size_t end = name.find_first_of("/\\", start);
    if (end == std::string::npos) end = name.size();
    if (name.compare(start, end - start, "..") == 0 && end - start == 2) return {};
    start = end + 1;
  }
  std::string path = programFolder() + name;
  for (char& c : path)
    if (c == '\\') c = '/';
  if (path.size() >= kMaxPath) return {};
  return path;
}

bool isProgramFile(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return true;
  // What loads or runs: an ELF file, or a script for an interpreter ("#!"). An execute bit
  // alone is no code: files copied from FAT media or Windows shares carry it.
  char magic[4] = {};
  ssize_t n;
  do n = ::pread(fd, magic, sizeof magic, 0);
  while (n < 0 && errno == EINTR);
  if (n < 0) return true;
  if (n >= 2 && magic[0] == '#' && magic[1] == '!') return true;
  return n == 4 && magic[0] == 0x7f && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F';
}

bool isSharedLibraryName(const std::string& name) {
  return (name.size() >= 3 && name.compare(name.size() - 3, 3, ".so") == 0) || name.find(".so.") != std::string::npos;
}

bool isProgramFile(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  if (isSharedLibraryName(name)) return true;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return errno != ENOENT;  // a file that cannot be looked at counts as one
  const bool program = isProgramFile(fd);
  ::close(fd);
  return program;
}

}  // namespace lm
