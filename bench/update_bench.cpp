// Updater benchmarks: download throughput on loopback against the curl tool in the
// same run, and MD5 verification of a 500 MB release against md5sum.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <fcntl.h>
#include <ftw.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "update/http_transfer.h"
#include "update/update_utils.h"

namespace {

// Called by nftw for each entry; remove() takes files and empty directories alike, and a non-zero
// result would stop the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

struct Fixture {
  std::string dir;
  pid_t server = -1;
  int port = 0;
  std::vector<std::string> release;  // files of the 500 MB release
  // 256u << 20 is 268,435,456 bytes, the size of the file and the figure both download benchmarks
  // count per iteration.
  static constexpr size_t kDownloadBytes = 256u << 20;

  // The files are written before the server is forked. The port is then the first line the server
  // prints, read through a pipe, so the constructor blocks until that line arrives.
  Fixture() {
    char pattern[] = "/tmp/lmupdate-bench-XXXXXX";
    dir = ::mkdtemp(pattern);
    writeBytes(dir + "/big.bin", kDownloadBytes, 7);
    for (int i = 0; i < 50; ++i) {
      release.push_back(dir + "/rel" + std::to_string(i) + ".so");
      writeBytes(release.back(), 10u << 20, i);
    }
    int fds[2];
    if (::pipe(fds) != 0) std::abort();
    server = ::fork();
    if (server == 0) {
      ::dup2(fds[1], 1);
      std::string script = std::string(LM_SOURCE_DIR) + "/tests/update/release_server.py";
      ::execlp("python3", "python3", script.c_str(), "--root", dir.c_str(), "--key", "abcde", static_cast<char*>(nullptr));
      // Reached when exec fails; _exit ends the child without running the exit handlers or
      // flushing the stdio buffers copied from the parent.
      _exit(127);
    }
    ::close(fds[1]);
    // With the parent's write end closed, a child that dies early gives end of file instead of an
    // endless wait; the line then stays empty and the port becomes 0.
    std::string line;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(fds[0]);
    port = std::atoi(line.c_str());
  }
  // The server is killed and reaped before its folder goes. FTW_DEPTH visits contents before their
  // directory, which must be empty to be removed.
  ~Fixture() {
    ::kill(server, SIGKILL);
    ::waitpid(server, nullptr, 0);
    ::nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
  }
  // Writes whole 1 MiB chunks, so a size that is no multiple of that is rounded up.
  static void writeBytes(const std::string& path, size_t size, int seed) {
    std::string chunk(1 << 20, '\0');
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
    std::ofstream out(path, std::ios::binary);
    for (size_t done = 0; done < size; done += chunk.size()) out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port) + "/big.bin"; }
};

// Built on the first call, which each benchmark makes before its timed loop, and destroyed at
// normal exit.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// Returns the exit status, 127 if the program could not be started, or -1 if a signal ended it.
int run(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_DownloadFile(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) lm::update::downloadFile(f.url(), f.dir + "/got.bin");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Fixture::kDownloadBytes));
}

void BM_CurlTool(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) run({"curl", "-s", "-o", f.dir + "/got-curl.bin", f.url()});
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * Fixture::kDownloadBytes));
}

void BM_VerifyRelease(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    for (const std::string& file : f.release) benchmark::DoNotOptimize(lm::update::fileMd5Hex(file));
  }
  // 50 files of 10 MiB make 524,288,000 bytes per iteration.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.release.size() * (10u << 20)));
}

// One process hashes all the files, so its start-up is paid once per iteration.
void BM_Md5sumTool(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<std::string> argv = {"md5sum"};
  argv.insert(argv.end(), f.release.begin(), f.release.end());
  for (auto _ : state) run(argv);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.release.size() * (10u << 20)));
}

}  // namespace

// Interleaved so both sides of each pair see the same machine state.
BENCHMARK(BM_DownloadFile)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
// Wall-clock time is needed here: the work happens in a child process, outside the benchmark's own
// CPU time.
BENCHMARK(BM_CurlTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_VerifyRelease)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Md5sumTool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();
