/*
 * Times single calls that query the machine or the desktop, and the delivery of a short text to
 * another window. The query benchmarks need no setup and only keep the result from being optimized
 * away. The delivery benchmark builds its message once, then requires a window with the expected
 * title before it starts timing.
 */
#include <benchmark/benchmark.h>

#include "platform/copy_data.h"
#include "platform/keyboard.h"
#include "platform/x11_windows.h"
#include "shell/machine_functions.h"

namespace {

void BM_CapsLock(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lm::capsLockOn());
}
BENCHMARK(BM_CapsLock);

void BM_GetCpuID(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lm::getCpuID());
}
BENCHMARK(BM_GetCpuID);

void BM_GetMacAddr(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lm::getMacAddr());
}
BENCHMARK(BM_GetMacAddr);

void BM_FindTopLevelWindow(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(lm::findTopLevelWindow("ad"));
}
BENCHMARK(BM_FindTopLevelWindow);

void BM_SendCopyData(benchmark::State& state) {
  const auto buffer = lm::makeCopyDataBuffer("总计 12.50");
  if (!lm::findTopLevelWindow(lm::kCopyDataWindowTitle)) {
    state.SkipWithError("no window titled \"ad\"");
    // SkipWithError does not leave the function, so the return is needed.
    return;
  }
  for (auto _ : state)
    if (lm::sendCopyData(*buffer) != lm::CopyDataResult::kDelivered) state.SkipWithError("not delivered");
}
BENCHMARK(BM_SendCopyData);

}  // namespace
