// apipatch on a 256 MB file with a few hits against `grep -c -F` with the nine names
// over the same file, in the same run, on two contents: random bytes, and text made of
// identifiers (many bytes of the names, so shorter skips). Prints apipatch's time as a
// ratio of grep's at the end.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "test_process.h"
#include "tools/apipatch/import_names.h"

namespace {

constexpr size_t kFileBytes = size_t{256} << 20;

struct Hit {
  size_t offset;
  std::string name;
};

struct TestFile {
  std::string path;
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
};

const std::string& tempDir() {
  static const lm::test::TempDir dir("lmapipatch-bench");
  return dir.path();
}

TestFile makeFile(const std::string& name, bool text) {
  std::mt19937_64 random(14);
  std::string bytes;
  bytes.reserve(kFileBytes);
  if (text) {
    // Identifiers of a program's imports and strings, without the nine names.
    const std::vector<std::string> words = {
        "GetProcAddress", "LoadLibraryW", "CreateFileW", "ReadFile", "WriteFile", "CloseHandle", "strcpy",
        "wcsncpy", "sprintf", "fopen", "InitializeCriticalSectionEx", "SleepEx", "WaitForSingleObject",
        "SetThreadPriority", "GetNumaHighestNodeNumber", "strtol", "swprintf", "Condition", "Variable", "_s",
        "settings", "receipt", "printer", "scale", "display"};
    while (bytes.size() < kFileBytes) {
      bytes += words[random() % words.size()];
      bytes += static_cast<char>(random() % 4 == 0 ? '\0' : ' ');
    }
    bytes.resize(kFileBytes);
  } else {
    bytes.resize(kFileBytes);
    for (size_t i = 0; i < kFileBytes; i += 8) {
      uint64_t v = random();
      std::memcpy(&bytes[i], &v, 8);
    }
  }
  TestFile file{tempDir() + "/" + name, {}};
  const lm::apipatch::ReplacementTable table = lm::apipatch::makeReplacementTable();
  for (size_t k = 0; k < 6; ++k) {
    const std::string hitName = table[(k * 4) % table.size()].search;
    const size_t offset = k == 5 ? kFileBytes - hitName.size() : (k + 1) * (kFileBytes / 6) - 12345;
    bytes.replace(offset, hitName.size(), hitName);
    file.hits.push_back({offset, hitName});
  }
  std::FILE* out = std::fopen(file.path.c_str(), "wb");
  if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) std::abort();
  return file;
}

const TestFile& testFile(bool text) {
  static const TestFile random = makeFile("random.exe", false);
  static const TestFile identifiers = makeFile("identifiers.exe", true);
  return text ? identifiers : random;
}

// Runs a program with its output in files (not /dev/null: grep stops at the first match
// when its output is discarded); returns its exit code.
int run(const std::vector<std::string>& argv) {
  lm::test::Process process(argv, {{"LC_ALL", "C"}}, tempDir() + "/run");
  return process.wait(std::chrono::minutes(5));
}

void BM_ApiPatch(benchmark::State& state) {
  const TestFile& file = testFile(state.range(0) != 0);
  for (auto _ : state) {
    state.PauseTiming();
    file.restore();
    state.ResumeTiming();
    if (run({LM_APIPATCH, file.path}) != 0) state.SkipWithError("apipatch failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.SetLabel(state.range(0) ? "identifiers" : "random bytes");
}

void BM_GrepFixed(benchmark::State& state) {
  const TestFile& file = testFile(state.range(0) != 0);
  std::vector<std::string> argv = {"/usr/bin/env", "grep", "-c", "-F"};
  for (const lm::apipatch::ReplacementRow& row : lm::apipatch::makeReplacementTable()) {
    argv.push_back("-e");
    argv.push_back(row.search);
  }
  argv.push_back(file.path);
  file.restore();
  for (auto _ : state) {
    if (run(argv) != 0) state.SkipWithError("grep found nothing");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
  state.SetLabel(state.range(0) ? "identifiers" : "random bytes");
}

// Collects the mean time per run of each benchmark to print the ratios.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (!r.error_occurred && r.iterations > 0) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    for (const char* arg : {"0", "1"}) {
      auto patch = times_.find(std::string("BM_ApiPatch/") + arg + "/iterations:5/real_time");
      auto grep = times_.find(std::string("BM_GrepFixed/") + arg + "/iterations:5/real_time");
      if (patch != times_.end() && grep != times_.end())
        std::printf("apipatch / grep, %s: %.2f\n", arg[0] == '1' ? "identifiers" : "random bytes",
                    patch->second / grep->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

BENCHMARK(BM_ApiPatch)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GrepFixed)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ApiPatch)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_GrepFixed)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
