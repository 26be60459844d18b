// Measures (needs ffmpeg, and an X display with a window manager for the playback parts):
//  - decoding 1080p and 4K H.264 files into the frame ring with the reader draining at
//    once, in pictures per second, against `ffmpeg -i file -f null -` with its default
//    threads on the same file (best of the runs);
//  - pictures the installed customer display shows per second, as the screen shows them,
//    for 25, 30 and 60 fps files at 1080p and a 25 fps file at 4K: each picture's centre box
//    takes the next of red, green and blue, the screen is sampled there every 1 ms; and the
//    time from the page's command to the first picture;
//  - CPU time and resident memory of the display with its video helpers while it plays the
//    1080p 25 fps file.
//  - CPU time and resident memory of the display with its video helpers idle on its page.
// Usage: video_bench [runs]   (the installed programs are those the tests run; the
// environment setting VIDEO_BENCH_INSTALL names other installed program folders, separated
// by ':', that play the same clips in turn, for comparing builds)
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/video/video_decoder.h"
#include "page_server.h"
#include "screen_colours.h"
#include "test_process.h"
#include "x11_probe.h"

using namespace lm::test;
using namespace std::chrono;

namespace {

bool ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(argv);
  return p.wait(minutes(10)) == 0;
}

// A moving test picture whose centre box (a quarter of the width) is red, green and blue
// in turn, one colour per picture.
bool makeClip(const std::string& path, const std::string& size, int fps, int seconds) {
  const std::string box = "drawbox=x=iw*3/8:y=ih/2-iw/8:w=iw/4:h=iw/4:t=fill:c=";
  const std::string filter = "testsrc2=s=" + size + ":r=" + std::to_string(fps) + ":d=" + std::to_string(seconds) +
                             "," + box + "red:enable='eq(mod(n,3),0)'," + box + "lime:enable='eq(mod(n,3),1)'," +
                             box + "blue:enable='eq(mod(n,3),2)'";
  return ffmpeg({"-f", "lavfi", "-i", filter, "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", path});
}

// Pictures per second of the decoder into its ring, the reader taking each at once.
double decoderRate(const std::string& path, int* pictures) {
  lm::display::lmDecode d;
  if (d.Open(path) != 1) return 0;
  std::vector<uint8_t> buf(d.FrameSize());
  const auto start = steady_clock::now();
  d.StartDecodeThread();
  int n = 0, rc;
  while ((rc = d.ReadFrame(buf.data(), buf.size())) >= 0) {
    if (rc > 0) ++n;
    else std::this_thread::sleep_for(microseconds(500));  // leaves the core to the decoder
  }
  const double s = duration<double>(steady_clock::now() - start).count();
  *pictures = n;
  return n / s;
}

double ffmpegRate(const std::string& path, int pictures) {
  const auto start = steady_clock::now();
  if (!ffmpeg({"-i", path, "-f", "null", "-"})) return 0;
  return pictures / duration<double>(steady_clock::now() - start).count();
}

void decodeAgainstFfmpeg(const std::string& name, const std::string& path, int runs) {
  double best = 0, bestFfmpeg = 0;
  int pictures = 0;
  for (int run = 0; run < runs; ++run) {
    best = std::max(best, decoderRate(path, &pictures));
    bestFfmpeg = std::max(bestFfmpeg, ffmpegRate(path, pictures));
  }
  std::fprintf(stderr,
               "decode %s (%d pictures), best of %d: decoder to ring %.1f pictures/s, ffmpeg (default threads) "
               "%.1f pictures/s, ratio %.2f\n",
               name.c_str(), pictures, runs, best, bestFfmpeg, best / bestFfmpeg);
}

long cpuTicks(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string all((std::istreambuf_iterator<char>(in)), {});
  std::istringstream fields(all.substr(all.rfind(')') + 2));
  std::string f;
  long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stol(f);
    if (i == 15) stime = std::stol(f);
  }
  return utime + stime;
}

long statusKiB(pid_t pid, const std::string& key) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  return -1;
}

// The display's video helpers (children named "vitrine_video").
std::vector<pid_t> videoHelpers(pid_t display) {
  std::vector<pid_t> out;
  std::ifstream in("/proc/" + std::to_string(display) + "/task/" + std::to_string(display) + "/children");
  long child = 0;
  while (in >> child) {
    std::ifstream comm("/proc/" + std::to_string(child) + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name == "vitrine_video") out.push_back(static_cast<pid_t>(child));
  }
  return out;
}

struct Shown {
  int pictures = 0;  // colour changes seen
  double firstMs = 0;  // from the page's command to the first picture
  int skipped = 0;   // pictures of the file never seen (a change by two steps)
  double seconds = 0;
  bool ok = false;
};

// Plays the clip on the installed display (debug mode 1024 x 768) and watches the centre
// of its player on the screen until the pictures stop changing.
Shown watchPlayback(const std::string& clip, const std::string& vitrine, const ProgramFolder& folder,
                    PageServer& pages, pid_t* pid = nullptr, const std::function<void(pid_t)>& during = {},
                    const std::function<void(pid_t)>& beforeGo = {}) {
  Shown shown;
  pages.setPage("/play.html", std::string("<!doctype html><html><head><meta charset=utf-8><script>") + kReportScript +
                                  "</script></head><body style='background:#000'><script>"
                                  "window.play = function() { cefQuery({request: 'Window.ShowVideo:" + clip + "',"
                                  " onSuccess: function() {}}); };"
                                  "(function poll() { var x = new XMLHttpRequest(); x.open('GET', '/go?' + Date.now(), false);"
                                  " x.send(); if (x.responseText === 'go') play(); else setTimeout(poll, 20); })();"
                                  "report('ready');</script></body></html>");
  pages.setPage("/go", "");
  const size_t before = pages.reports().size();
  Process p({vitrine, "-debug", "1024", "768", "--url=" + pages.url("/play.html")}, folder.env());
  if (pid) *pid = p.pid();
  if (!waitUntil([&] { return pages.reports().size() > before; }, seconds(30))) return shown;
  X11Probe x;
  Window player = 0;
  waitUntil(
      [&] {
        for (Window w : x.findByPid(p.pid()))
          if (x.title(w) == "player") player = w;
        return player != 0;
      },
      seconds(10));
  if (!player) return shown;
  const X11Probe::Rect area = x.geometry(player);
  ScreenColours screen;
  if (beforeGo) beforeGo(p.pid());
  pages.setPage("/go", "go");
  const auto go = steady_clock::now();
  const char order[] = "rgb";
  char last = 0;
  steady_clock::time_point first{}, lastChange{};
  std::thread watcher;
  if (during) watcher = std::thread([&] { during(p.pid()); });
  const auto deadline = steady_clock::now() + minutes(2);
  while (steady_clock::now() < deadline) {
    const char c = screen.at(area.x + area.width / 2, area.y + area.height / 2);
    const auto now = steady_clock::now();
    // The first picture is red; before it the player shows its empty (green) picture.
    if ((c == 'r' || (last && (c == 'g' || c == 'b'))) && c != last) {
      if (last) {
        const int step = static_cast<int>((std::string(order).find(c) + 3 - std::string(order).find(last)) % 3);
        ++shown.pictures;
        shown.skipped += step == 2 ? 1 : 0;
      } else {
        first = now;
        shown.firstMs = duration<double, std::milli>(now - go).count();
      }
      last = c;
      lastChange = now;
    }
    if (last && now - lastChange > seconds(1)) break;  // the end: the last picture stays
    std::this_thread::sleep_for(milliseconds(1));
  }
  if (watcher.joinable()) watcher.join();
  p.kill(SIGTERM);
  p.wait(seconds(5));
  shown.seconds = duration<double>(lastChange - first).count();
  shown.ok = shown.pictures > 0;
  return shown;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  TempDir dir("lmvideobench");
  const std::string hd25 = dir / "hd25.mp4", hd30 = dir / "hd30.mp4", hd60 = dir / "hd60.mp4",
                    uhd25 = dir / "uhd25.mp4";
  if (!makeClip(hd25, "1920x1080", 25, 12) || !makeClip(hd30, "1920x1080", 30, 12) ||
      !makeClip(hd60, "1920x1080", 60, 12) || !makeClip(uhd25, "3840x2160", 25, 12)) {
    std::fprintf(stderr, "ffmpeg could not make the test files\n");
    return 1;
  }
  lm::display::initFfmpeg();
  std::freopen("/dev/null", "w", stdout);  // the decoder writes a line per picture
  decodeAgainstFfmpeg("1080p H.264", hd25, runs);
  decodeAgainstFfmpeg("4K H.264", uhd25, runs);

  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "no DISPLAY: playback not measured\n");
    return 0;
  }
  // The installed programs, then each other build named: every clip is played by each in
  // turn, run after run, so that all meet the same load.
  struct Build {
    std::string name;
    std::unique_ptr<ProgramFolder> folder;
  };
  std::vector<Build> builds;
  builds.push_back({"this build", std::make_unique<ProgramFolder>()});
  if (const char* others = getenv("VIDEO_BENCH_INSTALL")) {
    std::stringstream list(others);
    for (std::string other; std::getline(list, other, ':');) {
      if (other.empty()) continue;
      Build b{other, std::make_unique<ProgramFolder>()};
      std::error_code ec;
      std::filesystem::copy(other, b.folder->path(),
                            std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing,
                            ec);
      std::fprintf(stderr, "playing also with the programs of %s%s\n", other.c_str(), ec ? " (copy failed)" : "");
      builds.push_back(std::move(b));
    }
  }
  PageServer pages;
  struct Clip {
    const char* name;
    std::string path;
    int fps;
  } clips[] = {{"1080p 25 fps", hd25, 25}, {"1080p 30 fps", hd30, 30}, {"1080p 60 fps", hd60, 60},
               {"4K 25 fps", uhd25, 25}};
  for (const Clip& c : clips) {
    std::vector<std::vector<double>> rates(builds.size()), firsts(builds.size());
    std::vector<int> skipped(builds.size(), 0);
    for (int run = 0; run < runs; ++run)
      for (size_t b = 0; b < builds.size(); ++b) {
        const Shown s = watchPlayback(c.path, builds[b].folder->file("Vitrine"), *builds[b].folder, pages);
        if (!s.ok || s.seconds <= 0) {
          std::fprintf(stderr, "%s (%s): the display showed no pictures\n", c.name, builds[b].name.c_str());
          return 1;
        }
        rates[b].push_back(s.pictures / s.seconds);
        firsts[b].push_back(s.firstMs);
        skipped[b] += s.skipped;
      }
    for (size_t b = 0; b < builds.size(); ++b) {
      std::sort(rates[b].begin(), rates[b].end());
      std::sort(firsts[b].begin(), firsts[b].end());
      std::fprintf(stderr,
                   "shown %s [%s]: median %.2f pictures/s (file %d), worst %.2f, best %.2f, pictures never shown %d "
                   "(%d runs of %d s); first picture after the command: median %.0f ms, best %.0f, worst %.0f\n",
                   c.name, builds[b].name.c_str(), rates[b][rates[b].size() / 2], c.fps, rates[b].front(),
                   rates[b].back(), skipped[b], runs, 12, firsts[b][firsts[b].size() / 2], firsts[b].front(),
                   firsts[b].back());
    }
  }

  // CPU and memory of the display and its video helpers: idle on its page (3 s after its
  // player window came, for 5 s), then while the 1080p 25 fps file plays.
  const long hz = sysconf(_SC_CLK_TCK);
  auto all = [](pid_t pid) {
    std::vector<pid_t> tree = videoHelpers(pid);
    tree.push_back(pid);
    return tree;
  };
  // The tree's CPU ticks over `span` after `settle`, then its resident and peak sizes (KiB).
  struct Usage {
    long ticks = 0, rss = 0, peak = 0;
  };
  auto usage = [&](pid_t pid, seconds settle, seconds span) {
    Usage u;
    std::this_thread::sleep_for(settle);
    long before = 0;
    for (pid_t p : all(pid)) before += cpuTicks(p);
    std::this_thread::sleep_for(span);
    for (pid_t p : all(pid)) {
      u.ticks += cpuTicks(p);
      u.rss += statusKiB(p, "VmRSS:");
      u.peak += statusKiB(p, "VmHWM:");
    }
    u.ticks -= before;
    return u;
  };
  for (const Build& build : builds) {
    Usage idleUse, playUse;
    long idleHelpers = 0;
    auto idle = [&](pid_t pid) {
      idleUse = usage(pid, seconds(3), seconds(5));
      idleHelpers = static_cast<long>(videoHelpers(pid).size());
    };
    watchPlayback(hd25, build.folder->file("Vitrine"), *build.folder, pages, nullptr,
                  [&](pid_t pid) { playUse = usage(pid, seconds(1), seconds(10)); }, idle);
    std::fprintf(stderr,
                 "Vitrine [%s] idle before its first video (main process and %ld video helpers): CPU %.2f s in 5 s, "
                 "RSS %ld KiB; playing 1080p 25 fps for 10 s: CPU %.2f s (%.0f%% of one core), RSS %ld KiB, "
                 "peak %ld KiB\n",
                 build.name.c_str(), idleHelpers, double(idleUse.ticks) / hz, idleUse.rss, double(playUse.ticks) / hz,
                 100.0 * playUse.ticks / hz / 10, playUse.rss, playUse.peak);
  }
  return 0;
}
