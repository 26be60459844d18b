// Measures, on the installed cashier (needs an X display):
//  - time from process start to the first paint of a test page (two animation frames
//    after load, reported by the page), and the resident memory of the browser process
//    then, over a few runs;
//  - the cost of one script-object call, from a page loop of 100,000 calls.
// Usage: till_bench [runs]
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "page_server.h"
#include "test_process.h"

using namespace lm::test;
using namespace std::chrono;

namespace {

long rssKiB(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

std::string page(const std::string& script) {
  return std::string("<!doctype html><html><head><meta charset=utf-8><script>") + kReportScript +
         "</script></head><body><h1>收银</h1><script>" + script + "</script></body></html>";
}

}  // namespace

int main(int argc, char** argv) {
  int runs = argc > 1 ? std::atoi(argv[1]) : 5;
  PageServer server;
  server.setPage("/paint.html", page("requestAnimationFrame(function(){requestAnimationFrame(function(){"
                                     "report('painted');});});"));
  double total = 0, worst = 0;
  long rss = 0;
  for (int i = 0; i < runs; ++i) {
    ProgramFolder folder;
    auto t0 = steady_clock::now();
    Process p({folder.file("lmtill"), "--url=" + server.url("/paint.html")}, folder.env());
    // Wait for this run's report.
    size_t before = server.reports().size();
    bool ok = waitUntil([&] { return server.reports().size() > before; }, seconds(30), milliseconds(2));
    double ms = duration<double, std::milli>(steady_clock::now() - t0).count();
    if (!ok) {
      std::fprintf(stderr, "run %d: no paint report\n%s", i, p.stderrText().c_str());
      return 1;
    }
    rss = rssKiB(p.pid());
    total += ms;
    worst = std::max(worst, ms);
    std::printf("run %d: first paint %.0f ms, browser process RSS %ld KiB\n", i, ms, rss);
  }
  std::printf("first paint: mean %.0f ms, worst %.0f ms over %d runs (target < 1500 ms)\n", total / runs, worst, runs);

  ProgramFolder folder;
  server.setPage("/calls.html", page(R"JS(
    __cc__.initDll();
    function loop(name) {
      var f = __cc__[name], t0 = performance.now();
      for (var i = 0; i < 100000; ++i) f();
      return (performance.now() - t0) * 1000 / 100000;
    }
    report('calls|getMemorySize ' + loop('getMemorySize').toFixed(2) + ' us|getCpuID ' + loop('getCpuID').toFixed(2) +
           ' us|isCapsLock ' + loop('isCapsLock').toFixed(2) + ' us');
  )JS"));
  Process p({folder.file("lmtill"), "--url=" + server.url("/calls.html")}, folder.env());
  std::string r = server.waitForReport("calls|", seconds(120));
  if (r.empty()) {
    std::fprintf(stderr, "no call report\n%s", p.stderrText().c_str());
    return 1;
  }
  std::printf("script object, per call (100,000 calls, target < 5 us): %s\n", r.c_str() + 6);
  return 0;
}
