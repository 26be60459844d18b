// Measures (needs ffmpeg, and an X display for the second part):
//  - decoding a 1080p H.264 file into the frame ring with the reader draining at once, in
//    pictures per second, against `ffmpeg -threads 1 -i file -f null -` on the same file;
//  - CPU time and resident memory of the installed customer display while it plays a
//    1080p 25 fps file in real time for 10 s.
// Usage: video_bench (the installed programs are those the tests run)
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "display/video/video_decoder.h"
#include "page_server.h"
#include "test_process.h"

using namespace lm::test;
using namespace std::chrono;

namespace {

bool ffmpeg(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  Process p(argv);
  return p.wait(minutes(5)) == 0;
}

bool make1080p(const std::string& path, int seconds) {
  return ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=1920x1080:r=25:d=" + std::to_string(seconds), "-c:v", "libx264",
                 "-preset", "veryfast", "-pix_fmt", "yuv420p", path});
}

// Pictures per second of the decoder into its ring, the reader taking each at once.
double decoderRate(const std::string& path, int* pictures) {
  lm::display::lmDecode d;
  if (d.Open(path) != 1) return 0;
  std::vector<uint8_t> buf(d.FrameSize());
  std::freopen("/dev/null", "w", stdout);  // the decoder writes a line per picture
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
  if (!ffmpeg({"-threads", "1", "-i", path, "-f", "null", "-"})) return 0;
  return pictures / duration<double>(steady_clock::now() - start).count();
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

}  // namespace

int main() {
  TempDir dir("lmvideobench");
  const std::string clip = dir / "clip1080.mp4";
  if (!make1080p(clip, 20)) {
    std::fprintf(stderr, "ffmpeg could not make the test file\n");
    return 1;
  }
  lm::display::initFfmpeg();
  double best = 0, bestFfmpeg = 0;
  int pictures = 0;
  for (int run = 0; run < 5; ++run) {
    best = std::max(best, decoderRate(clip, &pictures));
    bestFfmpeg = std::max(bestFfmpeg, ffmpegRate(clip, pictures));
  }
  std::fprintf(stderr, "decode 1080p H.264 (%d pictures), best of 5: decoder to ring %.1f pictures/s, "
               "ffmpeg -threads 1 %.1f pictures/s, ratio %.2f\n", pictures, best, bestFfmpeg, best / bestFfmpeg);

  if (!getenv("DISPLAY")) {
    std::fprintf(stderr, "no DISPLAY: playback not measured\n");
    return 0;
  }
  const std::string playClip = dir / "play1080.mp4";
  if (!make1080p(playClip, 15)) return 1;
  // The installed customer display (debug mode 1024 x 768) on a page that plays the clip
  // when loaded; the player lives in its main process.
  ProgramFolder folder;
  PageServer pages;
  pages.setPage("/play.html", std::string("<!doctype html><html><head><meta charset=utf-8><script>") + kReportScript +
                                  "</script></head><body><script>window.addEventListener('load', function() {"
                                  "cefQuery({request: 'Window.ShowVideo:" + playClip + "',"
                                  " onSuccess: function() { report('shown'); }}); });</script></body></html>");
  Process vitrine({folder.file("Vitrine"), "-debug", "1024", "768", "--url=" + pages.url("/play.html")}, folder.env());
  if (pages.waitForReport("shown", seconds(30)).empty()) {
    std::fprintf(stderr, "the display did not start the video\n");
    return 1;
  }
  std::this_thread::sleep_for(seconds(1));
  const long hz = sysconf(_SC_CLK_TCK);
  const long before = cpuTicks(vitrine.pid());
  std::this_thread::sleep_for(seconds(10));
  const long after = cpuTicks(vitrine.pid());
  const long rss = statusKiB(vitrine.pid(), "VmRSS:");
  const long peak = statusKiB(vitrine.pid(), "VmHWM:");
  vitrine.kill(SIGTERM);
  vitrine.wait(seconds(5));
  std::fprintf(stderr,
               "Vitrine playing 1080p 25 fps for 10 s (main process, which holds the player): CPU %.2f s "
               "(%.0f%% of one core), RSS %ld KiB, peak %ld KiB\n",
               double(after - before) / hz, 100.0 * (after - before) / hz / 10, rss, peak);
  return 0;
}
