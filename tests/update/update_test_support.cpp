/*
 * Builds the world the updater tests run in: folders that vanish with their objects, a child web
 * server, and a program folder holding a copy of the installed updater. Children start through
 * spawn() and are collected by waitChild(), whose exit code and log file make up a RunResult.
 * Manifests come from one function, manifestXml(), so publishing, staging, installing and checking
 * a release compare the same bytes. The folder on disk is the state shared between a run and the
 * checks after it, so a run must be waited for before its files are judged.
 */
#include "update_test_support.h"

#include <cerrno>
#include <chrono>
#include <ctime>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <ftw.h>
#include <spawn.h>
#include <sstream>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/codec.h"
#include "common/ini_profile.h"

// POSIX leaves the declaration of this variable to the program.
extern char** environ;

namespace updtest {

// A file that cannot be opened reads as "", the same as an empty one; callers that must tell them
// apart use exists().
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void writeFile(const std::string& path, const std::string& content, bool executable) {
  // Makes each parent level in turn, from the top: for "/tmp/x/a.bin" that is "/tmp", then
  // "/tmp/x". The result of mkdir is ignored because levels that exist already make it fail. The
  // search starts at 1 to skip the leading "/".
  for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1)) {
    ::mkdir(path.substr(0, at).c_str(), 0755);
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
  out.close();
  if (executable) ::chmod(path.c_str(), 0755);
}

// lstat looks at the entry itself, so a link whose target is gone still exists.
bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string md5(const std::string& content) { return lm::md5Hex(content); }

namespace {
// Walks dir recursively; prefix carries the relative path so far, so "b.bin" in "sub" is stored as
// "sub/b.bin". Folders get no entry of their own, so an empty one leaves no trace in out.
void listInto(const std::string& dir, const std::string& prefix, std::map<std::string, std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    std::string full = dir + "/" + name;
    struct stat st {};
    // With lstat a link to a folder is not taken for a folder, so the walk stays inside dir and
    // cannot run in circles.
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      listInto(full, prefix + name + "/", out);
    } else if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
      out[prefix + name] = "<not a file>";  // a FIFO is never opened: that would wait
    } else {
      out[prefix + name] = readFile(full);
    }
  }
  ::closedir(d);
}

// Callback for nftw; a nonzero result, here a failed remove, ends the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// Starts argv[0], looked up in PATH when it has no slash, and returns without waiting. A
// descriptor of -1 leaves that stream inherited. The caller must collect the returned pid.
pid_t spawn(const std::vector<std::string>& argv, int stdoutFd, int stderrFd,
            const std::vector<std::string>& env = {}) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The duplicate made by dup2 does not carry close-on-exec, so a log opened with O_CLOEXEC still
  // reaches the child as its stream 2.
  if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
  if (stderrFd >= 0) posix_spawn_file_actions_adddup2(&actions, stderrFd, 2);
  std::vector<char*> args;
  // The pointers borrow the strings of argv, which outlive the call below; the array must end with
  // a null pointer.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // A setting of env replaces the inherited one of the same name.
  auto overridden = [&env](const char* inherited) {
    for (const std::string& e : env) {
      const size_t eq = e.find('=');
      // Comparing eq + 1 characters includes the "=", so a setting "PATH=x" replaces "PATH=/bin"
      // but not "PATHS=y".
      if (eq != std::string::npos && std::strncmp(inherited, e.c_str(), eq + 1) == 0) return true;
    }
    return false;
  };
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e)
    if (!overridden(*e)) envp.push_back(*e);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  // posix_spawnp returns its error code instead of setting errno.
  int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
  return pid;
}
}  // namespace

std::map<std::string, std::string> listFiles(const std::string& dir) {
  std::map<std::string, std::string> out;
  listInto(dir, "", out);
  return out;
}

TempDir::TempDir(const std::string& parent, const std::string& name) {
  if (!name.empty()) {
    path_ = (parent.empty() ? "/tmp" : parent) + "/" + name;
    // A folder that exists already is an error. The throw leaves the object unconstructed, so the
    // destructor never runs and cannot delete a folder made by someone else.
    if (::mkdir(path_.c_str(), 0700) != 0) throw std::runtime_error("mkdir " + path_);
    return;
  }
  std::string pattern = (parent.empty() ? "/tmp" : parent) + "/lmupdate-test-XXXXXX";
  // mkdtemp writes the chosen name over the X's in place, so it needs the writable buffer; pattern
  // then holds the real path.
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp");
  path_ = pattern;
}

// FTW_DEPTH visits the contents before their folder, since remove fails on a folder that is not
// empty. FTW_PHYS removes links themselves and leaves their targets alone.
TempDir::~TempDir() { ::nftw(path_.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS); }

TestCertificate makeCertificate(const std::string& dir) {
  TestCertificate c{dir + "/cert.pem", dir + "/key.pem"};
  int null = ::open("/dev/null", O_WRONLY);
  // The address stands in subjectAltName because TLS clients match an IP address there. CA:TRUE
  // lets the same file serve as the trust anchor, and -nodes leaves the key without a passphrase,
  // so nothing prompts for one.
  pid_t pid = spawn({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", c.key, "-out", c.cert,
                     "-days", "2", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                     "-addext", "basicConstraints=critical,CA:TRUE"},
                    null, null);
  ::close(null);
  if (waitChild(pid, 30000) != 0) throw std::runtime_error("openssl failed");
  return c;
}

// Returns only once the server has written its port, so base() is usable straight away.
ReleaseServer::ReleaseServer(const std::string& root, const std::string& key, const TestCertificate* tls)
    : tls_(tls != nullptr) {
  int fds[2];
  if (::pipe(fds) != 0) throw std::runtime_error("pipe");
  std::vector<std::string> argv = {"python3", std::string(LM_SOURCE_DIR) + "/tests/update/release_server.py",
                                   "--root", root, "--key", key};
  if (tls) {
    argv.insert(argv.end(), {"--cert", tls->cert, "--certkey", tls->key});
  }
  // Our copy of the write end is closed right after the start. While it stayed open, the read loop
  // below would never see end of file if the server ended without printing a line.
  pid_ = spawn(argv, fds[1], -1);
  ::close(fds[1]);
  std::string line;
  char c;
  while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
  ::close(fds[0]);
  // Reading stopped at the first newline, not at end of file, as a running server keeps its output
  // open. An empty or non-numeric line gives 0 and counts as a failed start.
  port_ = std::atoi(line.c_str());
  if (port_ <= 0) throw std::runtime_error("release server did not start");
}

ReleaseServer::~ReleaseServer() {
  // The waitpid after the kill collects the child, so no zombie stays behind.
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string ReleaseServer::base() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + "/";
}

std::string manifestXml(const Release& r) {
  std::string x = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<release version=\"" + r.version + "\" type=\"" +
                  std::to_string(r.type) + "\">\n  <url>" + r.url + "</url>\n  <mainexe path=\"" + r.mainPath +
                  "\" name=\"" + r.mainName + "\"/>\n  <updateexe path=\"\" name=\"update\"/>\n" +
                  "  <updateReassons>" + r.reasons + "</updateReassons>\n  <updateFunctions>" + r.functions +
                  "</updateFunctions>\n  <solveProblems>" + r.problems + "</solveProblems>\n  <updatelist>\n";
  for (const ManifestItem& i : r.items) {
    // A digest given in the item wins over the computed one, so a test can announce a wrong md5;
    // the size is always that of the content.
    x += "    <item path=\"" + i.path + "\" name=\"" + i.name + "\" md5=\"" + (i.md5.empty() ? md5(i.content) : i.md5) +
         "\" size=\"" + std::to_string(i.content.size()) + "\"/>\n";
  }
  return x + "  </updatelist>\n</release>\n";
}

Installation::Installation(const std::string& key, const std::string& parent, const std::string& name)
    : dir_(parent, name) {
  std::string exe = readFile(std::string(LM_TEST_INSTALL_DIR) + "/update");
  if (exe.empty()) throw std::runtime_error("installed updater missing: run cmake --install first");
  writeFile(path("update"), exe, true);
  // The script writes its log beside itself, whatever its working directory, so
  // path("cashier.log") finds it.
  writeFile(path("lmtill"), "#!/bin/sh\necho started >> \"$(dirname \"$0\")/cashier.log\"\n", true);
  setting("LocalInfo", "token", "tok\"en");
  setting("LocalInfo", "posid", "1024");
  setting("Update", "RequestKey", key);
}

void Installation::install(const Release& release) {
  for (const ManifestItem& i : release.items) {
    std::string rel = i.path + i.name;
    // Manifest paths may use "\": "sub\" and "b.bin" become "sub/b.bin" on disk.
    for (char& c : rel) if (c == '\\') c = '/';
    writeFile(path(rel), i.content);
  }
  writeFile(path("update.xml"), manifestXml(release));
}

void Installation::setting(const std::string& section, const std::string& key, const std::string& value) {
  lm::writeProfileString(path("setting.ini"), section, key, value);
}

// Polls every 5 ms. The result -1 covers a child ended by a signal, a failed waitpid and a timeout
// alike. With kill false the child is left running and uncollected, so it can be waited for again.
int waitChild(pid_t pid, int timeoutMs, bool kill) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    // Checked after waitpid, so a child that has already ended is reported even when the deadline
    // has passed.
    if (std::chrono::steady_clock::now() > end) {
      if (!kill) return -1;
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

void stageRelease(const Installation& inst, const Release& r) {
  for (const ManifestItem& i : r.items) {
    // "c.bin" is the same in both releases, so it needs no staged copy. The suffix is spelled
    // exactly as expectNoLeftovers searches for it.
    if (i.name != "c.bin") writeFile(inst.path(slashed(i.path + i.name) + "__newverison"), i.content);
  }
  writeFile(inst.path("update_new.xml"), manifestXml(r));
}

bool waitStopped(pid_t pid, int timeoutMs) {
  for (int i = 0; i < timeoutMs / 2; ++i) {
    int status = 0;
    // Without WUNTRACED a stopped child would look like a running one. If the child has ended
    // instead, this call collects it, and a later waitChild returns -1.
    pid_t r = ::waitpid(pid, &status, WNOHANG | WUNTRACED);
    if (r == pid) return WIFSTOPPED(status);
    if (r < 0) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return false;
}

pid_t Installation::start(const std::vector<std::string>& args, const std::vector<std::string>& env,
                          const std::vector<std::string>& wrapper, const std::string& logName) const {
  std::vector<std::string> argv = wrapper;
  // The updater follows the wrapper's own options and precedes args, so an empty wrapper runs it
  // directly.
  argv.push_back(path("update"));
  argv.insert(argv.end(), args.begin(), args.end());
  // O_TRUNC starts the log afresh, so it holds the output of the latest start under that name.
  int log = ::open(path(logName).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_t pid = spawn(argv, -1, log, env);
  ::close(log);
  return pid;
}

RunResult Installation::run(const std::vector<std::string>& args, int timeoutMs) const {
  RunResult r;
  // The wait comes before the log is read, otherwise the text could be cut short.
  r.exitCode = waitChild(start(args), timeoutMs);
  r.log = readFile(path("run.log"));
  return r;
}

RunResult Installation::runUnder(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                                 int timeoutMs, const std::vector<std::string>& env) const {
  RunResult r;
  r.exitCode = waitChild(start(args, env, wrapper), timeoutMs);
  r.log = readFile(path("run.log"));
  return r;
}

int Installation::cashierStarts() const {
  std::string log = readFile(path("cashier.log"));
  int n = 0;
  // The script appends one line per start; a missing log reads as "" and gives 0.
  for (char c : log) n += c == '\n';
  return n;
}

void Publisher::publish(const Release& r) {
  // The files are in place before the manifest that names them.
  for (const ManifestItem& i : r.items) writeFile(root / ("release/files/" + slashed(i.path + i.name)), i.content);
  publishManifest(manifestXml(r));
}

void Publisher::publishManifest(const std::string& text) {
  writeFile(root / "release/manifest.xml", text);
  writeFile(root / "answer.txt", "{base}release/manifest.xml");
}

std::string Publisher::gets() const { return readFile(root / "gets.log"); }

int Publisher::getsOf(const std::string& path) const {
  std::string log = gets();
  int n = 0;
  for (size_t at = log.find(path + "\n"); at != std::string::npos; at = log.find(path + "\n", at + 1)) {
    // Counts whole lines only. For "a.bin" in "x/a.bin\na.bin\n" the hit at 2 follows a "/" and is
    // passed over, the one at 8 follows a newline, so the result is 1.
    n += at == 0 || log[at - 1] == '\n';
  }
  return n;
}

std::string today() {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d", &local);
  return buf;
}

std::string slashed(std::string path) {
  for (char& c : path) if (c == '\\') c = '/';
  return path;
}

void expectFiles(const Installation& inst, const Release& r) {
  for (const ManifestItem& i : r.items) {
    std::string rel = slashed(i.path + i.name);
    // A missing file reads as "" and fails here unless its expected content is empty too.
    EXPECT_EQ(readFile(inst.path(rel)), i.content) << rel;
  }
}

void expectNoLeftovers(const Installation& inst) {
  for (const auto& [name, content] : listFiles(inst.root())) {
    // Names are paths relative to the root, so this also catches a marker in a folder's name.
    EXPECT_EQ(name.find("__newverison"), std::string::npos) << name;
    EXPECT_EQ(name.find("__del"), std::string::npos) << name;
  }
}

void expectRelease(const Installation& inst, const Release& r) {
  expectFiles(inst, r);
  // Holds only if the manifest was installed byte for byte as manifestXml() builds it.
  EXPECT_EQ(readFile(inst.path("update.xml")), manifestXml(r));
  EXPECT_EQ(localInfo(inst, "version"), r.version);
  EXPECT_FALSE(exists(inst.path("update_swap.xml")));
  for (const auto& [name, content] : listFiles(inst.root())) EXPECT_EQ(name.find("__del"), std::string::npos) << name;
}

std::string localInfo(const Installation& inst, const std::string& key) {
  return lm::readProfileString(inst.path("setting.ini"), "LocalInfo", key, "");
}

bool waitForCashier(const Installation& inst, int starts) {
  // 200 rounds of 10 ms make the 2 s. The count is read once more afterwards, and extra starts
  // also satisfy it.
  for (int i = 0; i < 200 && inst.cashierStarts() < starts; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return inst.cashierStarts() >= starts;
}

Release threeFileRelease() {
  Release r;
  r.version = "1.0.0.1";
  r.type = 1;
  r.url = "http://127.0.0.1:1/unused/";
  r.items = {{"", "a.bin", "old a"}, {"sub/", "b.bin", "old b"}, {"", "c.bin", "same c"}};
  return r;
}

Release followingRelease(const std::string& url, const std::string& newFolder, const std::string& newName) {
  Release r;
  r.version = "1.0.1.0";
  r.type = 1;
  r.url = url;
  // "sub\" here and "sub/" in threeFileRelease() both lead to "sub/b.bin", so this item replaces
  // the file installed there.
  r.items = {{"", "a.bin", "new a"}, {"sub\\", "b.bin", "new b"}, {"", "c.bin", "same c"}, {newFolder, newName, "new d"}};
  return r;
}

}  // namespace updtest
