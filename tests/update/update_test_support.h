// Fixtures of the updater tests: temporary folders, the test web service
// (release_server.py on 127.0.0.1), a test certificate, manifests and runs of the
// installed updater in a temporary installation folder.
#pragma once
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace updtest {

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content, bool executable = false);
bool exists(const std::string& path);
std::string md5(const std::string& content);
// Files below dir (relative names, "/" separated) with their contents.
std::map<std::string, std::string> listFiles(const std::string& dir);

class TempDir {
 public:
  // A new folder in parent (empty: /tmp), named name when given (else a new name).
  explicit TempDir(const std::string& parent = {}, const std::string& name = {});
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Self-signed certificate for 127.0.0.1 made with openssl; it is its own CA file.
struct TestCertificate {
  std::string cert, key;
};
TestCertificate makeCertificate(const std::string& dir);

class ReleaseServer {
 public:
  ReleaseServer(const std::string& root, const std::string& key, const TestCertificate* tls = nullptr);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;
  int port() const { return port_; }
  std::string base() const;  // "http(s)://127.0.0.1:<port>/"

 private:
  pid_t pid_ = -1;
  int port_ = 0;
  bool tls_ = false;
};

struct ManifestItem {
  ManifestItem(std::string p, std::string n, std::string c, std::string m = {})
      : path(std::move(p)), name(std::move(n)), content(std::move(c)), md5(std::move(m)) {}
  std::string path, name, content;
  std::string md5;  // empty: the content's digest
};

struct Release {
  std::string version;
  int type = 1;
  std::string url;
  std::vector<ManifestItem> items;
  std::string mainPath, mainName;
  std::string reasons, functions, problems;
};
std::string manifestXml(const Release& release);

// A silent release 1.0.0.1 of three files ("a.bin", "sub/b.bin", "c.bin"), and the release
// 1.0.1.0 that follows it from url: a and b changed, c the same, newFile added (a path with
// "/" between folders and name).
Release threeFileRelease();
Release followingRelease(const std::string& url, const std::string& newFolder, const std::string& newName);

struct RunResult {
  int exitCode = -1;  // -1 when killed or timed out
  std::string log;    // the diagnostics channel (stderr)
};

// A program folder with a copy of the installed updater, setting.ini, a stand-in
// cashier "lmtill" that appends a line to "cashier.log" when it starts, and the files
// and "update.xml" of an installed release.
class Installation {
 public:
  // parent: the folder that holds the installation's folder (empty: /tmp); name: the
  // folder's name (empty: a new one).
  explicit Installation(const std::string& key = "abcde", const std::string& parent = {},
                        const std::string& name = {});
  std::string path(const std::string& name) const { return dir_ / name; }
  const std::string& root() const { return dir_.path(); }
  void install(const Release& release);  // files + update.xml
  void setting(const std::string& section, const std::string& key, const std::string& value);
  // Runs the updater with args and waits for it (killed after timeoutMs).
  RunResult run(const std::vector<std::string>& args, int timeoutMs = 20000) const;
  // Runs it as the last argument of wrapper (a tracer and its options, or none) with
  // extra environment settings, and waits.
  RunResult runUnder(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                     int timeoutMs = 20000, const std::vector<std::string>& env = {}) const;
  // Starts it with extra environment settings ("NAME=value", replacing an inherited one);
  // log in logName.
  pid_t start(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              const std::vector<std::string>& wrapper = {}, const std::string& logName = "run.log") const;
  int cashierStarts() const;

 private:
  TempDir dir_;
};

// Waits for a started child; -1 when it did not end in timeoutMs (it is then killed,
// unless kill is false).
int waitChild(pid_t pid, int timeoutMs, bool kill = true);

// Waits until the child stopped itself (true) or ended (false).
bool waitStopped(pid_t pid, int timeoutMs);

// Web service publishing a release under "release/", decoding requests with key.
struct Publisher {
  TempDir root;
  ReleaseServer server;
  explicit Publisher(const std::string& key, const TestCertificate* tls = nullptr) : server(root.path(), key, tls) {}
  std::string filesUrl() const { return server.base() + "release/files/"; }
  void publish(const Release& r);
  // Serves text as the manifest of the next version request.
  void publishManifest(const std::string& text);
  std::string gets() const;
  int getsOf(const std::string& path) const;
};

// Leaves r (a release that follows threeFileRelease) waiting as a check fetched it: its
// changed files staged, its manifest as "update_new.xml".
void stageRelease(const Installation& inst, const Release& r);
// "/" for every "\" of a manifest path.
std::string slashed(std::string path);
// The installed files of r hold its contents (gtest expectations).
void expectFiles(const Installation& inst, const Release& r);
// No staged or backup file is left anywhere in the folder.
void expectNoLeftovers(const Installation& inst);
// The folder is release r, whole: its files, "update.xml" and [LocalInfo] "version" name
// it, and no journal or backup of a swap is left (staged files may wait).
void expectRelease(const Installation& inst, const Release& r);
// [LocalInfo] key of the installation's setting.ini.
std::string localInfo(const Installation& inst, const std::string& key);
// Local date as the updater records it ("%Y-%m-%d").
std::string today();
// Waits up to 2 s until the stand-in cashier has started starts times.
bool waitForCashier(const Installation& inst, int starts);

}  // namespace updtest
