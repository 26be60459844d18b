// apipatch against `grep -c -F` with the nine names (LC_ALL=C) over the same files, both
// pinned to the same processors: one, two, and all this program may use. Files of random
// bytes and of identifiers (many bytes of the names, so more candidates), 256 MB and
// 1 GB, six hits each. Runs alternate between the two programs; each configuration
// prints the median times and the median of the paired ratios apipatch / grep.
//
//   bench_apipatch [--runs=N] [--sizes=256,1024]      (sizes in MiB)
//
// Pin the whole run with taskset to choose the processors: the first of them is the one
// processor, the first two the two.
#include <fcntl.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "test_process.h"
#include "tools/apipatch/import_names.h"

namespace {

struct Hit {
  size_t offset;
  std::string name, replacement;
};

struct TestFile {
  std::string path, label;
  std::vector<Hit> hits;

  // Puts the names back where the last run replaced them.
  void restore() const {
    int fd = ::open(path.c_str(), O_WRONLY);
    for (const Hit& h : hits) {
      if (::pwrite(fd, h.name.data(), h.name.size(), static_cast<off_t>(h.offset)) != static_cast<ssize_t>(h.name.size()))
        std::abort();
    }
    ::close(fd);
  }
  std::string report() const {
    std::vector<Hit> sorted = hits;
    const lm::apipatch::ReplacementTable table = lm::apipatch::makeReplacementTable();
    auto rank = [&](const Hit& h) {
      for (size_t r = 0; r < table.size(); ++r)
        if (h.name == table[r].search) return r;
      return table.size();
    };
    std::sort(sorted.begin(), sorted.end(), [&](const Hit& a, const Hit& b) {
      return rank(a) != rank(b) ? rank(a) < rank(b) : a.offset < b.offset;
    });
    std::string text;
    for (const Hit& h : sorted) text += std::to_string(h.offset) + " " + h.name + " -> " + h.replacement + "\n";
    return text;
  }
};

const std::string& tempDir() {
  static const lm::test::TempDir dir("lmapipatch-bench");
  return dir.path();
}

TestFile makeFile(size_t bytesWanted, bool text) {
  std::mt19937_64 random(14);
  std::string bytes;
  bytes.reserve(bytesWanted);
  if (text) {
    // Identifiers of a program's imports and strings, without the nine names.
    const std::vector<std::string> words = {
        "GetProcAddress", "LoadLibraryW", "CreateFileW", "ReadFile", "WriteFile", "CloseHandle", "strcpy",
        "wcsncpy", "sprintf", "fopen", "InitializeCriticalSectionEx", "SleepEx", "WaitForSingleObject",
        "SetThreadPriority", "GetNumaHighestNodeNumber", "strtol", "swprintf", "Condition", "Variable", "_s",
        "settings", "receipt", "printer", "scale", "display"};
    while (bytes.size() < bytesWanted) {
      bytes += words[random() % words.size()];
      bytes += static_cast<char>(random() % 4 == 0 ? '\0' : ' ');
    }
    bytes.resize(bytesWanted);
  } else {
    bytes.resize(bytesWanted);
    for (size_t i = 0; i < bytesWanted; i += 8) {
      uint64_t v = random();
      std::memcpy(&bytes[i], &v, std::min<size_t>(8, bytesWanted - i));
    }
  }
  const std::string label = std::string(text ? "identifiers" : "random bytes") + ", " +
                            std::to_string(bytesWanted >> 20) + " MiB";
  TestFile file{tempDir() + "/" + (text ? "identifiers-" : "random-") + std::to_string(bytesWanted >> 20) + ".exe",
                label, {}};
  const lm::apipatch::ReplacementTable table = lm::apipatch::makeReplacementTable();
  for (size_t k = 0; k < 6; ++k) {
    const auto& row = table[(k * 4) % table.size()];
    const std::string hitName = row.search;
    const size_t offset = k == 5 ? bytesWanted - hitName.size() : (k + 1) * (bytesWanted / 6) - 12345;
    bytes.replace(offset, hitName.size(), hitName);
    file.hits.push_back({offset, hitName, row.replacement});
  }
  std::FILE* out = std::fopen(file.path.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) std::abort();
  return file;
}

// Runs argv on the given processors with LC_ALL=C and its output in a file (not
// /dev/null: grep stops at the first match when its output is discarded); returns the
// wall time in seconds, or a negative number when it did not end with `expectedStatus`.
double timed(const std::vector<std::string>& argv, const cpu_set_t& cpus, int expectedStatus) {
  const std::string outPath = tempDir() + "/out";
  const auto begin = std::chrono::steady_clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out < 0 || ::dup2(out, 1) < 0 || ::sched_setaffinity(0, sizeof cpus, &cpus) != 0) _exit(126);
    ::setenv("LC_ALL", "C", 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int st = 0;
  if (pid < 0 || ::waitpid(pid, &st, 0) != pid) return -1;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  return WIFEXITED(st) && WEXITSTATUS(st) == expectedStatus ? seconds : -1;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 5;
  std::vector<size_t> sizes = {256, 1024};
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--runs=", 0) == 0) {
      runs = std::max(1, std::atoi(a.c_str() + 7));
    } else if (a.rfind("--sizes=", 0) == 0) {
      sizes.clear();
      std::istringstream list(a.substr(8));
      for (std::string s; std::getline(list, s, ',');) sizes.push_back(std::stoul(s));
    } else {
      std::fprintf(stderr, "usage: bench_apipatch [--runs=N] [--sizes=256,1024]\n");
      return 2;
    }
  }
  cpu_set_t allowed;
  CPU_ZERO(&allowed);
  if (::sched_getaffinity(0, sizeof allowed, &allowed) != 0) return 1;
  std::vector<int> cpuList;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &allowed)) cpuList.push_back(c);
  }
  struct CoreSet {
    std::string label;
    cpu_set_t set;
  };
  std::vector<CoreSet> coreSets;
  for (size_t count : {size_t{1}, size_t{2}, cpuList.size()}) {
    if (count > cpuList.size()) continue;
    CoreSet cs;
    CPU_ZERO(&cs.set);
    std::string names;
    for (size_t k = 0; k < count; ++k) {
      CPU_SET(cpuList[k], &cs.set);
      names += (k ? "," : "") + std::to_string(cpuList[k]);
    }
    cs.label = (count == cpuList.size() ? "all " : "") + std::to_string(count) + (count == 1 ? " core" : " cores") +
               " (" + names + ")";
    if (std::none_of(coreSets.begin(), coreSets.end(), [&](const CoreSet& o) { return CPU_EQUAL(&o.set, &cs.set); }))
      coreSets.push_back(cs);
  }

  std::vector<std::string> grep = {"grep", "-c", "-F"};
  for (const lm::apipatch::ReplacementRow& row : lm::apipatch::makeReplacementTable()) {
    grep.push_back("-e");
    grep.push_back(row.search);
  }
  std::printf("apipatch %s against grep -c -F, %d alternating runs each, wall time medians\n", LM_APIPATCH, runs);
  std::printf("%-26s %-28s %12s %12s %8s\n", "file", "processors", "apipatch ms", "grep ms", "ratio");
  std::vector<std::pair<std::string, double>> worst;  // per processor set
  for (const CoreSet& cs : coreSets) worst.emplace_back(cs.label, 0.0);
  bool failed = false;
  for (size_t mib : sizes) {
    for (bool text : {false, true}) {
      const TestFile file = makeFile(mib << 20, text);
      std::vector<std::string> patch = {LM_APIPATCH, file.path};
      std::vector<std::string> grepFile = grep;
      grepFile.push_back(file.path);
      // Once untimed: the file in the page cache, the report checked, and the names
      // gone from the file (grep's status 1); then back.
      timed(grepFile, allowed, 0);
      if (timed(patch, allowed, 0) < 0 || lm::test::readFile(tempDir() + "/out") != file.report() ||
          timed(grepFile, allowed, 1) < 0) {
        std::printf("%-26s apipatch failed or reported other hits\n", file.label.c_str());
        failed = true;
      }
      file.restore();
      for (size_t c = 0; c < coreSets.size(); ++c) {
        std::vector<double> patchTimes, grepTimes, ratios;
        // The names are put back after each run of apipatch, so grep finds them too.
        auto runPatch = [&] {
          const double t = timed(patch, coreSets[c].set, 0);
          file.restore();
          return t;
        };
        for (int run = 0; run < runs; ++run) {
          double p = 0, g = 0;
          if (run % 2 == 0) {
            p = runPatch();
            g = timed(grepFile, coreSets[c].set, 0);
          } else {
            g = timed(grepFile, coreSets[c].set, 0);
            p = runPatch();
          }
          if (p < 0 || g < 0) failed = true;
          patchTimes.push_back(p);
          grepTimes.push_back(g);
          ratios.push_back(p / g);
        }
        const double ratio = median(ratios);
        worst[c].second = std::max(worst[c].second, ratio);
        std::printf("%-26s %-28s %12.1f %12.1f %8.2f\n", file.label.c_str(), coreSets[c].label.c_str(),
                    median(patchTimes) * 1000, median(grepTimes) * 1000, ratio);
        std::fflush(stdout);
      }
      ::unlink(file.path.c_str());
    }
  }
  for (const auto& [label, ratio] : worst) std::printf("apipatch / grep, %s: %.2f at most\n", label.c_str(), ratio);
  if (failed) std::printf("some runs failed\n");
  return failed ? 1 : 0;
}
