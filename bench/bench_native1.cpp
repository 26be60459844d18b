// Codec, MD5, and log throughput of the device library's logic.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>

#include "common/codec.h"
#include "pos_log.h"

namespace {

// Repeats a 57-byte record (each of the three Chinese characters takes three bytes in UTF-8) and
// cuts the result to exactly size bytes, so that the byte counts given to the benchmark hold. For
// 1024, 18 copies make 1026 bytes and the last two, the closing brace and comma, are dropped. A
// cut can fall anywhere in a record, so the text is not valid JSON as a whole.
std::string sampleData(size_t size) {
  std::string s;
  const std::string chunk = "{\"sku\":\"6901234567890\",\"name\":\"矿泉水 550ml\",\"qty\":2},";
  while (s.size() < size) s += chunk;
  s.resize(size);
  return s;
}

void BM_EncodeData(benchmark::State& state) {
  const std::string data = sampleData(static_cast<size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(lm::encodeWithKey(data, "shop-key"));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_EncodeData)->Arg(1024)->Arg(64 * 1024);

void BM_DecodeData(benchmark::State& state) {
  const std::string data = sampleData(static_cast<size_t>(state.range(0)));
  const std::string text = lm::encodeWithKey(data, "shop-key");
  for (auto _ : state) benchmark::DoNotOptimize(lm::decodeWithKey(text, "shop-key"));
  // The rate counts the decoded size, not the length of the encoded text, so it can be set beside
  // the encode rate for the same argument.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_DecodeData)->Arg(1024)->Arg(64 * 1024);

// A 100 MB file hashed by md5File and, in the same run, by the md5sum tool.
const std::string& md5Sample() {
  // The static initializer writes the file on the first call in a process; later calls only return
  // the path. That keeps the writing out of the timed loops, as both callers ask for the path
  // before theirs.
  static const std::string path = [] {
    std::string p = "/tmp/bench_native1_md5.bin";
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    // A fixed seed gives the same bytes in every run.
    std::mt19937_64 rng(42);
    std::string block(1 << 20, '\0');
    for (int i = 0; i < 100; ++i) {
      // The block size is a multiple of 8, so the last copy, at 1048568, ends exactly at the end
      // of the block.
      for (size_t j = 0; j < block.size(); j += 8) {
        uint64_t v = rng();
        std::memcpy(&block[j], &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    // The stream is destroyed on return, which flushes and closes it before a caller can hash the
    // file.
    return p;
  }();
  return path;
}

void BM_Md5File100MB(benchmark::State& state) {
  const std::string& path = md5Sample();
  for (auto _ : state) benchmark::DoNotOptimize(lm::md5File(path));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100 * 1048576);
}
// Wall time is used here and for md5sum because the tool works in a child process, whose CPU time
// this process's own clock would miss.
BENCHMARK(BM_Md5File100MB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_Md5sumTool100MB(benchmark::State& state) {
  const std::string cmd = "md5sum '" + md5Sample() + "'";
  for (auto _ : state) {
    FILE* p = popen(cmd.c_str(), "r");
    char buf[256];
    // Reads to the end of the output, after which pclose waits for the child. An iteration
    // therefore spans the start of the shell and the tool as well as the hashing.
    while (p && fgets(buf, sizeof buf, p)) {
    }
    if (p) pclose(p);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * 100 * 1048576);
}
BENCHMARK(BM_Md5sumTool100MB)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

void BM_PosLogAppend(benchmark::State& state) {
  const std::string path = "/tmp/bench_native1_append.log";
  // Google Benchmark may call this function several times while it settles the iteration count;
  // each call starts without a file. Within a call the log grows by 45 bytes per append.
  unlink(path.c_str());
  const std::string entry = "2024-05-01 10:00:00 sale 000123 total 45.60\r\n";
  for (auto _ : state) benchmark::DoNotOptimize(lm::native::appendToLog(path, entry.data(), entry.size()));
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  unlink(path.c_str());
}
BENCHMARK(BM_PosLogAppend)->UseRealTime();

// One append to a log of exactly 4 MiB: the trim of its 1,000 oldest lines plus the write.
void BM_PosLogTrim4MiB(benchmark::State& state) {
  const std::string path = "/tmp/bench_native1_trim.log";
  std::string log;
  for (int i = 0; log.size() < lm::native::kLogTrimSize; ++i)
    log += "2024-05-01 10:00:00 line " + std::to_string(i) + " sale total 45.60\r\n";
  // The loop stops at or past the limit, so the cut brings the log to the exact size and may leave
  // its last line incomplete.
  log.resize(lm::native::kLogTrimSize);
  const std::string entry = "new\r\n";
  for (auto _ : state) {
    // The append changes the file, so each iteration writes the full log again with the clock
    // stopped. The stream's own scope closes it, and so flushes it, before timing resumes.
    state.PauseTiming();
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out.write(log.data(), static_cast<std::streamsize>(log.size()));
    }
    state.ResumeTiming();
    benchmark::DoNotOptimize(lm::native::appendToLog(path, entry.data(), entry.size()));
  }
  unlink(path.c_str());
}
BENCHMARK(BM_PosLogTrim4MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
