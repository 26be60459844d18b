/*
 * Decides whether a page may write to a path. The path is judged in two forms, fully resolved and
 * with its last part kept as written, and both are held against the list from protectedNames, then
 * against the updater's suffixes and library names. Only the resolved form is compared by file
 * identity and looked into for code. The first match refuses; a path that passes every test is
 * allowed.
 */
#include "common/suite_files.h"

#include <dirent.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>

#include "common/ini_profile.h"
#include "common/program_folder.h"

namespace lm::suite {
namespace {

// Bounds the links followed in one resolvedPath call; two links naming each other would otherwise
// keep its loop running forever.
constexpr int kMaxLinks = 40;

// Settings that name a certificate file the programs trust.
constexpr const char* kCertificateSettings[][2] = {{"Update", "CaFile"}, {"Display", "CaFile"}};

// Needs a path with a slash in it. The root keeps its own: "/a/b" gives "/a", but "/a" gives "/".
std::string folderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// Compares the first length bytes only, so covers can hold a folder's path against a longer path
// below it.
bool equalIgnoringCase(const std::string& a, const std::string& b, size_t length) {
  if (a.size() < length || b.size() < length) return false;
  for (size_t i = 0; i < length; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// True when the folder's file system finds names without regard to letter case: one of
// its entries is found under its name with the letter case swapped.
bool ignoresCase(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  // A folder that cannot be read counts as one where letter case matters.
  if (!dir) return false;
  bool ignores = false;
  while (dirent* e = ::readdir(dir)) {
    std::string swapped = e->d_name;
    bool letter = false;
    for (char& c : swapped) {
      const unsigned char u = static_cast<unsigned char>(c);
      if (std::isalpha(u)) {
        letter = true;
        c = static_cast<char>(std::islower(u) ? std::toupper(u) : std::tolower(u));
      }
    }
    // A name without letters, such as "." or "..", swaps to itself and would prove nothing; the
    // first name with a letter decides.
    if (!letter) continue;
    struct stat a {}, b {};
    const std::string base = folder == "/" ? "" : folder;
    ignores = ::lstat((base + "/" + e->d_name).c_str(), &a) == 0 && ::lstat((base + "/" + swapped).c_str(), &b) == 0 &&
              a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    break;
  }
  ::closedir(dir);
  return ignores;
}

// path equals protectedPath, or (folder) lies below it. Letter case counts unless the
// protected path's folder ignores it.
bool covers(const std::string& protectedPath, bool folder, const std::string& path) {
  const size_t n = protectedPath.size();
  const bool sameLength = path.size() == n;
  // The slash after the prefix keeps siblings out: with "/p/tmp" protected, "/p/tmp/a" lies below
  // it and "/p/tmpfile" does not.
  const bool below = folder && path.size() > n && path[n] == '/';
  if (!sameLength && !below) return false;
  if (path.compare(0, n, protectedPath) == 0) return true;
  // The folder is read from disk only when the names already agree apart from letter case.
  return equalIgnoringCase(path, protectedPath, n) && ignoresCase(folderOf(protectedPath));
}

bool endsWith(const std::string& name, const std::string& suffix, const std::string& folder) {
  if (name.size() < suffix.size()) return false;
  const std::string tail = name.substr(name.size() - suffix.size());
  return tail == suffix || (equalIgnoringCase(tail, suffix, suffix.size()) && ignoresCase(folder));
}

// Replacement files ".<name>.<...>" that a writer of name renames over it.
bool isTemporaryOf(const std::string& path, const std::string& protectedPath) {
  if (folderOf(path) != folderOf(protectedPath)) return false;
  const std::string prefix = "." + nameOf(protectedPath) + ".";
  const std::string name = nameOf(path);
  // Something must follow the second dot: for "setting.ini", ".setting.ini.x" can match and
  // ".setting.ini." cannot.
  if (name.size() <= prefix.size()) return false;
  return name.compare(0, prefix.size(), prefix) == 0 ||
         (equalIgnoringCase(name, prefix, prefix.size()) && ignoresCase(folderOf(path)));
}

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa {}, sb {};
  // stat follows links, and a file that does not exist is the same as none.
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace

std::vector<ProtectedName> protectedNames(const std::string& folder) {
  std::vector<ProtectedName> names = {
      {kInstalledManifest}, {kFetchedManifest},  {kSwapJournal}, {kUpdateLock},
      {kSettingsFile, false, true},
      {kTillArchive},       {kDisplayArchive},   {kArchiveFont},
      {kExtensionFolder, true},
      {kTillDataFolder, true}, {kDisplayDataFolder, true}, {kDeskDataFolder, true},
      {kTillDump},          {kDisplayDump},      {kDeskDump},     {kUpdaterDump},
  };
  for (const auto& setting : kCertificateSettings) {
    // The names are joined without a separator, hence the trailing "/" that folder must carry.
    const std::string file = readProfileString(folder + kSettingsFile, setting[0], setting[1], "");
    if (!file.empty()) names.push_back({file});
  }
  return names;
}

std::string resolvedPath(const std::string& path) {
  if (path.empty() || path[0] != '/') return {};
  // Parts still to walk, the next one last.
  std::vector<std::string> todo;
  auto pushParts = [&todo](const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
      size_t end = text.find('/', start);
      if (end == std::string::npos) end = text.size();
      if (end > start) parts.push_back(text.substr(start, end - start));
      start = end + 1;
    }
    // Stored in reverse because the walk takes parts from the back. A link's target thus comes
    // before the parts that stood behind the link.
    todo.insert(todo.end(), parts.rbegin(), parts.rend());
  };
  pushParts(path);
  std::string out;  // resolved so far; "" stands for "/"
  int links = 0;
  while (!todo.empty()) {
    const std::string part = todo.back();
    todo.pop_back();
    if (part == ".") continue;
    if (part == "..") {
      // Links before the ".." are already followed here, so it leaves the folder they lead to:
      // "/a/b" becomes "/a", and the root stays the root.
      out.erase(out.empty() ? 0 : out.rfind('/'));
      continue;
    }
    const std::string next = out + "/" + part;
    struct stat st {};
    if (::lstat(next.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
      if (++links > kMaxLinks) return {};
      char target[PATH_MAX];
      const ssize_t n = ::readlink(next.c_str(), target, sizeof target - 1);
      if (n <= 0) return {};
      const std::string text(target, static_cast<size_t>(n));
      // A relative target counts from the folder holding the link, which out still names; an
      // absolute one starts again at the root.
      if (text[0] == '/') out.clear();
      pushParts(text);
      continue;
    }
    out = next;
  }
  return out.empty() ? "/" : out;
}

bool refusesPageWrite(const std::string& path, PageWriter writer, const std::string& folder) {
  const std::string target = resolvedPath(path);
  const std::string realFolder = resolvedPath(folder);
  if (target.empty() || realFolder.empty() || target == "/") return true;
  // The name as written, in its real folder: a link planted under a protected name is
  // replaced by a whole-file write, so the name itself counts as well as its target.
  const std::string named = resolvedPath(folderOf(path)) + (folderOf(path) == "/" ? "" : "/") + nameOf(path);
  const std::string base = realFolder == "/" ? "" : realFolder;
  for (const ProtectedName& p : protectedNames(folder)) {
    std::string full = p.name[0] == '/' ? p.name : base + "/" + p.name;
    for (char& c : full)
      if (c == '\\') c = '/';
    const std::string real = resolvedPath(full);
    if (real.empty()) continue;
    for (const std::string& candidate : {target, named}) {
      // Tested ahead of the settings exemption, so setConfig may write setting.ini but not a
      // temporary file beside it.
      if (isTemporaryOf(candidate, real)) return true;
      if (writer == PageWriter::Settings && p.settingsMayWrite) continue;
      if (covers(real, p.folder, candidate)) return true;
    }
    // Finds a hard link to a protected file, whose path matches nothing above. Protected folders
    // are compared by path alone.
    if (!p.folder && !(writer == PageWriter::Settings && p.settingsMayWrite) && sameFile(target, real)) return true;
  }
  for (const std::string& candidate : {target, named}) {
    const std::string name = nameOf(candidate);
    if (endsWith(name, kStagedSuffix, folderOf(candidate)) || endsWith(name, kBackupSuffix, folderOf(candidate)))
      return true;
    if (isSharedLibraryName(name)) return true;
  }
  // A target that does not exist yet is no program file, so a new file can be created here.
  return isProgramFile(target);
}

bool refusesPageWrite(const std::string& path, PageWriter writer) {
  return refusesPageWrite(path, writer, programFolder());
}

}  // namespace lm::suite
