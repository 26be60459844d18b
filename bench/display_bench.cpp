// Measures (needs an X display for the second part):
//  - download throughput of one 256 MB file on loopback from the test media server, by
//    the display's downloader and by the curl tool in the same run (best of the runs);
//  - on the installed Vitrine (debug mode, a test page): the time from the page's
//    downloadResource call to its window.HandleMessage with the result, for a small file.
// Usage: display_bench [runs]
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "display/download_manager.h"
#include "media_server.h"
#include "page_server.h"
#include "test_process.h"

using namespace lm::test;
using namespace std::chrono;

namespace {

// The result goes out through ok and the time is returned even on failure, so callers must check
// ok before they use the time.
double timed(const std::function<bool()>& f, bool* ok) {
  auto t0 = steady_clock::now();
  *ok = f();
  return duration<double>(steady_clock::now() - t0).count();
}

// Returns -1 when the file cannot be examined, which never equals an expected size, so a missing
// download fails the same check as a short one.
long long fileSize(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 3;
  TempDir site("lm_display_bench_site"), target("lm_display_bench_target");
  const long long kBytes = 256LL << 20;
  {
    std::string chunk(1 << 20, '\0');
    // The factor is odd, so the pattern runs through all 256 byte values before it repeats.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>(i * 131);
    FILE* f = std::fopen((site / "big.mp4").c_str(), "wb");
    for (long long i = 0; i < kBytes; i += chunk.size()) std::fwrite(chunk.data(), 1, chunk.size(), f);
    std::fclose(f);
  }
  MediaServer server(site.path());
  if (!server.ok()) {
    std::fprintf(stderr, "media server did not start\n");
    return 1;
  }
  lm::display::DownloadOptions options;
  options.folder = target.path() + "/";
  lm::display::DownloadManager manager(options, nullptr);
  const std::string url = server.url("big.mp4"), local = target / "big.mp4", viaCurl = target / "curl.mp4";
  // Starts above any real time, so the first successful run replaces both values.
  double bestOurs = 1e9, bestCurl = 1e9;
  for (int r = 0; r < runs; ++r) {
    // Both targets are removed before each run, so a complete file from an earlier run cannot pass
    // the size check.
    std::remove(local.c_str());
    std::remove(viaCurl.c_str());
    bool ok = false;
    double t = timed([&] { return manager.download(url, local); }, &ok);
    if (!ok || fileSize(local) != kBytes) return std::fprintf(stderr, "download failed\n"), 1;
    bestOurs = std::min(bestOurs, t);
    // This time includes starting the shell and curl, while the downloader runs inside this
    // process.
    t = timed([&] { return std::system(("curl -s -o '" + viaCurl + "' '" + url + "'").c_str()) == 0; }, &ok);
    if (!ok || fileSize(viaCurl) != kBytes) return std::fprintf(stderr, "curl failed\n"), 1;
    bestCurl = std::min(bestCurl, t);
  }
  // The ratio printed below is curl's time over the downloader's, so above 1 means that the
  // downloader was faster. With 0.5 s against 0.4 s for curl it prints 512 MB/s, 640 MB/s and
  // 0.80.
  const double mb = static_cast<double>(kBytes) / (1 << 20);
  std::printf("download 256 MB: downloader %.0f MB/s, curl %.0f MB/s, ratio %.2f (best of %d)\n", mb / bestOurs,
              mb / bestCurl, bestCurl / bestOurs, runs);

  // Page round trip on the installed program.
  const char* display = std::getenv("DISPLAY");
  // The download figures are already printed, so a missing display ends the program with success.
  if (!display || !*display) {
    std::printf("no DISPLAY: page round trip not measured\n");
    return 0;
  }
  lm::test::writeFile(site / "small.jpg", std::string(20000, 's'));
  ProgramFolder folder;
  PageServer pages;
  // The page runs one download at a time: go() notes the time and starts one, and HandleMessage
  // stores the elapsed time and calls go() again until runs * 10 results are in, 30 by default.
  // The counter in the query makes each URL different. Every call of HandleMessage counts as a
  // result, whatever its text.
  std::string script =
      "var n=0,t0=0,times=[];window.HandleMessage=function(t){times.push(performance.now()-t0);"
      "if(++n<" + std::to_string(runs * 10) + ")go();else report('times|'+times.join(','));};"
      "function go(){t0=performance.now();__cc__.downloadResource('" + server.url("small.jpg") +
      "?'+n);}window.addEventListener('load',go);";
  // The report script stands in the head, so that report() exists before the measuring script in
  // the body calls it.
  pages.setPage("/bench.html", std::string("<!doctype html><html><head><meta charset=utf-8><script>") + kReportScript +
                                   "</script></head><body><script>" + script + "</script></body></html>");
  Process vitrine({folder.file("Vitrine"), "-debug", "800", "600", "--url=" + pages.url("/bench.html")}, folder.env());
  std::string r = pages.waitForReport("times|", seconds(60));
  // The program is stopped before the result is looked at, so the failure path does not leave it
  // running.
  vitrine.kill(SIGTERM);
  vitrine.wait(seconds(5));
  if (r.empty()) return std::fprintf(stderr, "no result from the page\n"), 1;
  std::vector<double> times;
  // Starts at 6, just past the prefix "times|". For "times|12.5,9.0" the first comma is at 10,
  // giving 12.5, and p moves to 11; no further comma is found, so substr takes the rest, 9.0, and
  // p is set to the end.
  for (size_t p = 6; p < r.size();) {
    size_t q = r.find(',', p);
    times.push_back(std::atof(r.substr(p, q - p).c_str()));
    p = q == std::string::npos ? r.size() : q + 1;
  }
  std::sort(times.begin(), times.end());
  // With an even number of results the median shown is the upper of the two middle values:
  // times[15] of 30.
  std::printf("downloadResource to result message, 20 kB file: median %.1f ms, best %.1f ms, worst %.1f ms (%zu runs)\n",
              times[times.size() / 2], times.front(), times.back(), times.size());
  return 0;
}
