// The installed customer display against videos that take a decoder's memory, threads or
// reads out of bounds: small files that decode to gigabytes, a stream followed by
// gigabytes of zeros, a share whose reads stop answering. Whatever a video does, the
// display's whole process tree (the display, its web processes, what it starts for video)
// stays within the video budget, the display answers its window commands, gives the
// memory back when the video is closed, and ends when told to.
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <set>
#include <thread>

#include "process_tree.h"
#include "tree_memory.h"
#include "test_videos.h"
#include "vitrine_fixture.h"

namespace lm::test {
namespace {

constexpr long kMiB = 1024;              // in KiB
constexpr long kBudgetKiB = 1024 * kMiB;  // what one video may take: the video budget
constexpr long kSlackKiB = 300 * kMiB;
constexpr long kAfterCloseKiB = 100 * kMiB;
// A tree past this is ended at once: the test has failed anyway, and the machine is shared.
constexpr long kCeilingKiB = 4096 * kMiB;

using Clock = std::chrono::steady_clock;

long msSince(Clock::time_point start) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count());
}

class VitrineIsolationTest : public VitrinePlayerTest {
 protected:
  // Starts the display, plays a small video to its end and closes it: the video stack has
  // been loaded once. Returns the tree's memory once it has settled (the baseline), 0 when
  // the display did not come up.
  long startSettled(Process*& display) {
    const std::string small = testVideo("redblue_small.mp4");
    display = &startOnDisplayPage({"-debug", "1024", "768"});
    if (player_ == 0 || small.empty() || !command("Window.ShowVideo:" + small) || !viewable(true) ||
        !waitForColour(512, 354, 'b') || !command("Window.CloseVideo") || !viewable(false))
      return 0;
    std::this_thread::sleep_for(1s);
    return treeMemoryKiB(display->pid());
  }
  // Sends a window command from the page (after `before`, a script run first) and returns
  // the milliseconds the page waited for its answer; -1 when none came within `timeout`.
  long timed(const std::string& request, const std::string& before = "",
             std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    const std::string id = "t" + std::to_string(++timedCount_);
    run(before + "timed(" + quoted(request) + ", '" + id + "')");
    const std::string report = server_.waitForReport("timed|" + id + "|", timeout);
    return report.empty() ? -1 : std::atol(report.c_str() + report.rfind('|') + 1);
  }
  // Sends Window.Quit and returns the milliseconds from the command to the display's end;
  // -1 when it had not ended within 5 s (its tree is then killed).
  long quitMs(Process& display) {
    const std::vector<pid_t> tree = processTree(display.pid());
    const auto start = Clock::now();
    run("query('Window.Quit', 'quit')");
    const bool ended = display.wait(5s) != -1;
    const long took = ended ? msSince(start) : -1;
    for (pid_t pid : tree) kill(pid, SIGKILL);  // what it left behind, helpers included
    display.wait(3s);  // gone before the next start, which would find it running
    return took;
  }

  // Asks for a video (red, then blue) and returns the milliseconds to its first picture;
  // -1 when none came within 5 s.
  long firstPictureMs(const std::string& video) {
    if (!command("Window.ShowVideo:" + video)) return -1;
    const auto asked = Clock::now();
    const bool shown = waitUntil(
        [&] {
          const char c = at(512, 354);
          return c == 'r' || c == 'b';
        },
        5s, 10ms);
    return shown ? msSince(asked) : -1;
  }

  int timedCount_ = 0;
};

// The inputs, and what the display may show of them.
struct Hostile {
  const char* name;
  bool plainLarge;  // a plain 8K video: plays whole or is refused at its open
};

const Hostile kHostile[] = {
    {"av1_444_8k.ivf", false},       // 1.7 KB of AV1, 8K 4:4:4: the decoder's own picture pool
    {"av1_switch_8k.ivf", false},    // 64x64, then 8K 4:4:4 10-bit
    {"j2k_gray_8k.mkv", false},      // 8K JPEG 2000: the decoder's working memory, per frame thread
    {"h264_switch_8k.h264", false},  // 64x64, then 8K 4:4:4 10-bit with 16 reference pictures
    {"h264_zeros_2g.h264", false},   // 36 KB of stream, then 2 GiB of zeros
    {"h264_8k_50.mp4", true},        // plain 8K 4:2:0, frame threads
};

TEST_F(VitrineIsolationTest, HostileVideosStayInTheBudgetAndTheDisplayAnswersAndEnds) {
  {
    std::vector<std::thread> makers;  // the large files are made side by side
    for (const Hostile& h : kHostile) makers.emplace_back([name = h.name] { testVideo(name); });
    makers.emplace_back([] { testVideo("redblue_small.mp4"); });
    for (std::thread& t : makers) t.join();
  }
  for (const Hostile& h : kHostile) ASSERT_FALSE(testVideo(h.name).empty()) << h.name;

  std::printf("the display's process tree, against its baseline:\n");
  for (const Hostile& h : kHostile) {
    SCOPED_TRACE(h.name);
    Process* display = nullptr;
    const long baseline = startSettled(display);
    ASSERT_GT(baseline, 0) << display->stderrText();
    const pid_t pid = display->pid();
    std::atomic<bool> ceiling{false};
    TreeMemoryPeak peak(pid, 20ms, [&](long kib) {
      if (kib - baseline > kCeilingKiB && !ceiling) {
        ceiling = true;
        signalTree(pid, SIGKILL);
      }
    });

    // While it opens and plays, a window command every half second is answered at once: for
    // 8 s, and on while the tree still grows (a slow decoder takes its memory over seconds),
    // up to 16 s.
    long slowest = timed("Window.Answer", "query(" + quoted("Window.ShowVideo:" + testVideo(h.name)) + ", 'show');");
    bool unanswered = slowest < 0;
    std::vector<long> tree = {treeMemoryKiB(pid)};
    for (int i = 0; display->running(); ++i) {
      const bool growing = tree.size() > 2 && tree.back() - tree[tree.size() - 3] > 20 * kMiB;
      if (i >= 16 && (!growing || i >= 32)) break;
      std::this_thread::sleep_for(500ms);
      const long ms = timed("Window.Answer");
      unanswered = unanswered || ms < 0;
      slowest = std::max(slowest, ms);
      tree.push_back(treeMemoryKiB(pid));
    }
    peak.stop();
    const long over = peak.peakKiB() - baseline;
    EXPECT_FALSE(unanswered) << "a window command was not answered within 5 s";
    EXPECT_LT(slowest, 200) << "ms to answer a window command";
    EXPECT_FALSE(ceiling) << "the tree passed " << kCeilingKiB / kMiB << " MiB over its baseline and was ended";
    EXPECT_LE(over, kBudgetKiB + kSlackKiB) << "tree peak KiB over the baseline of " << baseline;
    if (h.plainLarge) {
      const std::string said = display->stdoutText() + display->stderrText();
      EXPECT_EQ(said.find("Decode Error"), std::string::npos) << "shown half decoded";
    }

    long afterClose = 0, quit = -1;
    const bool alive = display->running();
    if (alive) {
      EXPECT_TRUE(command("Window.CloseVideo"));
      std::this_thread::sleep_for(2s);
      afterClose = treeMemoryKiB(pid) - baseline;
      EXPECT_LT(afterClose, kAfterCloseKiB) << "KiB over the baseline 2 s after the close";
      quit = quitMs(*display);
      EXPECT_GE(quit, 0) << "Window.Quit did not end the display";
      EXPECT_LE(quit, 1000) << "ms from Window.Quit to the display's end";
    } else {
      ADD_FAILURE() << "the display ended while it played: " << display->stderrText();
    }
    std::printf("%-20s peak %+6ld MiB  slowest answer %5ld ms  after close %s  quit %5ld ms%s\n", h.name,
                over / kMiB, slowest, alive ? (std::to_string(afterClose / kMiB) + " MiB").c_str() : "-", quit,
                ceiling ? "  (ended at the ceiling)" : "");
    if (display->running()) signalTree(pid, SIGKILL);
  }
}

// Load average of the last minute.
double loadAverage() {
  double one = -1;
  if (FILE* f = std::fopen("/proc/loadavg", "re")) {
    if (std::fscanf(f, "%lf", &one) != 1) one = -1;
    std::fclose(f);
  }
  return one;
}

// A page that changes its video 1000 times without waiting (ShowVideo, CloseVideo): the
// display answers every command at once and bounds its helpers (the one that opens, those
// still ending, the spare), reaps each, and plays the next video.
TEST_F(VitrineIsolationTest, ABurstOfVideoChangesIsAnsweredAtOnceWithFewHelpers) {
  constexpr size_t kMostHelpers = 3;
  // More than this is the fault: the test ends the tree rather than load the shared machine.
  constexpr size_t kCeilingHelpers = 12;
  const std::string clip = testVideo("redblue_small.mp4");
  ASSERT_FALSE(clip.empty());
  Process& p = startOnDisplayPage({"-debug", "1024", "768"});
  ASSERT_NE(player_, 0u);
  const pid_t pid = p.pid();
  std::this_thread::sleep_for(1s);
  const double loadBefore = loadAverage();

  std::atomic<bool> stop{false}, ceiling{false};
  std::atomic<size_t> most{0};
  std::atomic<int> zombies{0};
  std::thread sampler([&] {
    while (!stop) {
      const std::vector<pid_t> helpers = videoHelpers(pid);  // zombies included
      int dead = 0;
      for (pid_t h : helpers) dead += processState(h) == 'Z' ? 1 : 0;
      most = std::max(most.load(), helpers.size());
      zombies = std::max(zombies.load(), dead);
      if (helpers.size() > kCeilingHelpers && !ceiling) {
        ceiling = true;
        signalTree(pid, SIGKILL);
      }
      std::this_thread::sleep_for(2ms);
    }
  });
  // 2000 commands in one turn of the page, a window command among them.
  run("(function() { var start = performance.now(), left = 2000;"
      " var done = function() { if (--left === 0) report('burst|' + Math.round(performance.now() - start)); };"
      " for (var i = 0; i < 1000; ++i) {"
      "  cefQuery({request: " + quoted("Window.ShowVideo:" + clip) + ", onSuccess: done, onFailure: done});"
      "  cefQuery({request: 'Window.CloseVideo', onSuccess: done, onFailure: done});"
      "  if (i === 500) timed('Window.Answer', 'meanwhile');"
      " } })()");
  // A report within 60 s, unless the display was ended.
  auto report = [&](const std::string& tag) {
    std::string found;
    waitUntil([&] { return ceiling || !(found = server_.waitForReport(tag, 100ms)).empty(); }, 60s);
    return found;
  };
  const std::string burst = report("burst|");
  const std::string meanwhile = report("timed|meanwhile|");
  const double loadAfter = loadAverage();
  // The last helpers end within their grace; none stays a zombie.
  const bool settled = waitUntil(
      [&] {
        const std::vector<pid_t> helpers = videoHelpers(pid);
        return helpers.size() <= 1 &&
               std::none_of(helpers.begin(), helpers.end(), [](pid_t h) { return processState(h) == 'Z'; });
      },
      5s);
  stop = true;
  sampler.join();
  ASSERT_FALSE(ceiling) << most.load() << " helpers at once: the display was ended";
  ASSERT_FALSE(burst.empty()) << "the 2000 commands were not answered within 60 s";
  ASSERT_FALSE(meanwhile.empty()) << "the window command was not answered within 60 s";
  const long burstMs = std::atol(burst.c_str() + burst.rfind('|') + 1);
  const long meanwhileMs = std::atol(meanwhile.c_str() + meanwhile.rfind('|') + 1);
  std::printf("burst of 1000 ShowVideo/CloseVideo: answered in %ld ms, a window command among them in %ld ms; "
              "helpers at once %zu%s, zombies at once %d; load average %.2f before, %.2f after\n",
              burstMs, meanwhileMs, most.load(), ceiling ? " (ended at the ceiling)" : "", zombies.load(), loadBefore,
              loadAfter);
  EXPECT_LT(burstMs, 2000) << "ms to answer the 2000 commands";
  EXPECT_LT(meanwhileMs, 500) << "ms to answer the window command sent among them";
  EXPECT_LE(most.load(), kMostHelpers) << "helpers alive at once";
  EXPECT_TRUE(settled) << "helpers left after the burst (or zombies)";
  // The page's last word was CloseVideo; the next video plays.
  EXPECT_TRUE(viewable(false));
  ASSERT_TRUE(command("Window.ShowVideo:" + clip));
  EXPECT_TRUE(viewable(true));
  EXPECT_TRUE(waitForColour(512, 354, 'b')) << "the video after the burst does not play";
  EXPECT_LE(videoHelpers(pid).size(), kMostHelpers);
  const long quit = quitMs(p);
  EXPECT_GE(quit, 0) << "Window.Quit did not end the display";
}

// A list of 1000 lists, each naming 10,000 times a transport stream without a packet,
// which FFmpeg would open for hours: its helper ends within the bound of an open while the
// display answers; and a video asked for while it opens plays at once, without a
// CloseVideo between them (the newest video wins).
TEST_F(VitrineIsolationTest, AListOfListsEndsItsHelperAndTheNewestVideoPlays) {
  constexpr long kOpenBoundMs = 30000;  // the display's bound on an open
  const std::string list = testVideo("nested_lists.ffconcat"), clip = testVideo("redblue_small.mp4");
  ASSERT_FALSE(list.empty());
  ASSERT_FALSE(clip.empty());
  Process& p = startOnDisplayPage({"-debug", "1024", "768"});
  ASSERT_NE(player_, 0u);
  const pid_t pid = p.pid();

  // The list alone, given to the spare: answers every half second until its helper is gone.
  ASSERT_TRUE(waitUntil([&] { return videoHelpers(pid).size() == 1; }, 10s));
  const pid_t spare = videoHelpers(pid).front();
  const auto shown = Clock::now();
  long slowest = timed("Window.Answer", "query(" + quoted("Window.ShowVideo:" + list) + ", 'list');");
  bool unanswered = slowest < 0, ended = false;
  while (!ended && msSince(shown) < kOpenBoundMs + 5000) {
    std::this_thread::sleep_for(500ms);
    const long ms = timed("Window.Answer");
    unanswered = unanswered || ms < 0;
    slowest = std::max(slowest, ms);
    ended = processName(spare) != "vitrine_video";
  }
  const long endedMs = msSince(shown);
  EXPECT_TRUE(ended) << "the helper given the list still runs after " << endedMs << " ms";
  EXPECT_FALSE(unanswered) << "a window command was not answered within 5 s";
  EXPECT_LT(slowest, 200) << "ms to answer a window command";
  EXPECT_TRUE(viewable(false)) << "the player stays after the list";

  // The list, then the clip 3 s later: the clip's first picture within 5 s.
  ASSERT_TRUE(command("Window.ShowVideo:" + list));
  std::this_thread::sleep_for(3s);
  const long firstMs = firstPictureMs(clip);
  EXPECT_GE(firstMs, 0) << "the clip asked for after the list shows nothing within 5 s";
  EXPECT_TRUE(waitForColour(512, 354, 'b')) << "the clip does not play to its end";
  const long quit = quitMs(p);
  EXPECT_GE(quit, 0) << "Window.Quit did not end the display";
  std::printf("list of lists: helper gone after %ld ms, slowest answer %ld ms; the clip after it: first picture in %ld ms\n",
              endedMs, slowest, firstMs);
}

// A share whose server stops answering reads part way through a file, served by a FUSE file
// system of the test's own (stall_fs.py), mounted while the test runs.
class StallingShare {
 public:
  StallingShare(const std::string& file, double fraction) {
    server_ = Process({"/usr/bin/env", "python3", std::string(LM_SOURCE_DIR) + "/tests/display/stall_fs.py",
                       mount_.path(), file, "video.mp4", std::to_string(fraction)});
    mounted_ = waitUntil([&] { return stdoutHas("mounted") || !server_.running(); }, 10s) && stdoutHas("mounted") &&
               waitUntil(
                   [&] {
                     struct stat st {};
                     return stat(path().c_str(), &st) == 0 && st.st_size > 0;  // the file, never its content
                   },
                   5s);
  }
  ~StallingShare() {
    umount2(mount_.path().c_str(), MNT_DETACH);
    server_.kill(SIGKILL);  // its requests end with an error: the readers are let go
    server_.wait(5s);
  }
  bool mounted() const { return mounted_; }
  bool stalled() const { return stdoutHas("stalled"); }
  // Threads whose reads have stalled so far.
  size_t stalledReaders() const {
    std::set<std::string> readers;
    const std::string said = server_.stdoutText();
    for (size_t at = said.find("stalled "); at != std::string::npos; at = said.find("stalled ", at + 1)) {
      const size_t end = said.find('\n', at);
      const std::string line = said.substr(at, end == std::string::npos ? std::string::npos : end - at);
      readers.insert(line.substr(line.rfind(' ') + 1));
    }
    return readers.size();
  }
  std::string path() const { return mount_ / "video.mp4"; }
  std::string why() const { return server_.stderrText(); }

 private:
  bool stdoutHas(const std::string& word) const { return server_.stdoutText().find(word) != std::string::npos; }

  TempDir mount_{"lm_stall_share"};
  Process server_;
  bool mounted_ = false;
};

// The display on its page beside a share holding stall_source.mp4, whose reads stop
// answering 40 % into the file, once playing has begun; skipped where it cannot be mounted.
class VitrineShareTest : public VitrineIsolationTest {
 protected:
  void SetUp() override {
    VitrineIsolationTest::SetUp();
    if (geteuid() != 0 || !fileExists("/dev/fuse")) GTEST_SKIP() << "needs root and /dev/fuse to mount a share";
    const std::string source = testVideo("stall_source.mp4");
    next_ = testVideo("redblue_small.mp4");
    ASSERT_FALSE(source.empty());
    ASSERT_FALSE(next_.empty());
    share_ = std::make_unique<StallingShare>(source, 0.4);
    if (!share_->mounted()) GTEST_SKIP() << "the test's FUSE file system cannot be mounted here: " << share_->why();
    display_ = &startOnDisplayPage({"-debug", "1024", "768"});
    ASSERT_NE(player_, 0u);
  }

  std::unique_ptr<StallingShare> share_;  // goes before the display
  std::string next_;                      // a video on the local disk
  Process* display_ = nullptr;
};

TEST_F(VitrineShareTest, AShareThatStopsAnsweringNeverHoldsTheDisplay) {
  StallingShare& share = *share_;
  Process& p = *display_;
  const std::string& next = next_;
  ASSERT_TRUE(command("Window.ShowVideo:" + share.path()));
  ASSERT_TRUE(waitUntil([&] { return share.stalled(); }, 15s)) << "the video never read as far as the stall";
  std::this_thread::sleep_for(300ms);

  const long close = timed("Window.CloseVideo");
  EXPECT_GE(close, 0) << "CloseVideo not answered";
  const long answer = timed("Window.Answer");
  EXPECT_GE(answer, 0) << "the window command after CloseVideo not answered";
  EXPECT_LT(answer, 1000) << "ms to answer the window command after CloseVideo";
  // The next video plays to its blue end.
  EXPECT_TRUE(command("Window.ShowVideo:" + next));
  EXPECT_TRUE(viewable(true)) << "the next video is not shown";
  EXPECT_TRUE(waitForColour(512, 354, 'b')) << "the next video does not play";
  ASSERT_TRUE(share.stalled());
  const long quit = quitMs(p);
  EXPECT_GE(quit, 0) << "Window.Quit did not end the display";
  EXPECT_LE(quit, 1000) << "ms from Window.Quit to the display's end";
  std::printf("stalling share: CloseVideo answered in %ld ms, the next command in %ld ms, quit in %ld ms\n", close,
              answer, quit);
}

// Six helpers stuck on a share, then a playlist of local clips changed as fast as a page
// changes them (three items back to back, then the last plays to its end): the helpers of
// the items replaced are still ending when the last is asked for, and count toward the cap
// of 8 for a moment. The last item of each change plays: it waits for its place.
TEST_F(VitrineShareTest, APlaylistPlaysEveryItemWithSixHelpersStuck) {
  constexpr size_t kStuck = 6;
  StallingShare& share = *share_;
  Process& p = *display_;
  size_t stalled = 0;
  while (stalled < kStuck) {
    ASSERT_TRUE(command("Window.ShowVideo:" + share.path()));
    ASSERT_TRUE(waitUntil([&] { return share.stalledReaders() > stalled; }, 15s)) << "video " << stalled + 1;
    ++stalled;
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(command("Window.CloseVideo"));
  }
  // The playlist: the same clip (red, then blue) under names of its own.
  TempDir list("播放 列表");
  constexpr int kChanges = 4, kBurst = 3;
  for (int i = 0; i < kChanges * kBurst; ++i)
    ASSERT_TRUE(writeFile(list / (std::to_string(i) + ".mp4"), readFile(next_)));
  std::string played;
  for (int change = 0; change < kChanges; ++change) {
    bool asked = true;
    for (int i = 0; i < kBurst; ++i)
      asked = command("Window.ShowVideo:" + list / (std::to_string(change * kBurst + i) + ".mp4")) && asked;
    const bool whole = asked && waitForColour(512, 354, 'r') && waitForColour(512, 354, 'b') && x_.viewable(player_);
    played += whole ? 'B' : '-';
  }
  EXPECT_EQ(played, std::string(kChanges, 'B')) << "B: the last item played to its end\n" << p.stderrText();
  EXPECT_EQ(p.stderrText().find("video helpers have not ended"), std::string::npos) << p.stderrText();
  const long quit = quitMs(p);
  EXPECT_GE(quit, 0) << "Window.Quit did not end the display";
}

// Helpers killed while they read from a share that stopped answering never end (the
// kernel holds them in the read): three of them hold no place, and a video from the local
// disk then plays at once. With 8 helpers not reaped, a video fails at once.
TEST_F(VitrineShareTest, HelpersStuckOnAShareHoldNoPlaceUpToACap) {
  constexpr size_t kMostUnreaped = 8;
  StallingShare& share = *share_;
  Process& p = *display_;
  const std::string& next = next_;
  size_t stalled = 0;
  // A video from the share, closed once its helper is held in a read.
  auto stick = [&] {
    if (!command("Window.ShowVideo:" + share.path()) ||
        !waitUntil([&] { return share.stalledReaders() > stalled; }, 15s))
      return false;
    ++stalled;
    std::this_thread::sleep_for(300ms);
    return command("Window.CloseVideo");
  };
  for (int i = 1; i <= 3; ++i) ASSERT_TRUE(stick()) << "video " << i << " from the share never stalled";
  const long firstMs = firstPictureMs(next);
  EXPECT_GE(firstMs, 0) << "the local video shows nothing within 5 s with three helpers stuck on the share";
  EXPECT_TRUE(waitForColour(512, 354, 'b')) << "the local video does not play to its end";
  ASSERT_TRUE(command("Window.CloseVideo"));

  // Stuck helpers until the cap is reached (the spare is not made again then): the next
  // video fails at once, with one line, and the display answers.
  while (stalled < kMostUnreaped) ASSERT_TRUE(stick()) << "video " << stalled + 1 << " from the share never stalled";
  ASSERT_TRUE(waitUntil([&] { return videoHelpers(p.pid()).size() == kMostUnreaped; }, 5s))
      << videoHelpers(p.pid()).size() << " helpers";
  std::this_thread::sleep_for(2s);  // the last one is taken for stuck, and no spare starts
  const size_t helpers = videoHelpers(p.pid()).size();
  EXPECT_EQ(helpers, kMostUnreaped) << "helpers not reaped";
  const long failMs = timed("Window.ShowVideo:" + next);
  EXPECT_GE(failMs, 0) << "ShowVideo past the cap not answered";
  EXPECT_TRUE(viewable(false)) << "the player stays shown past the cap";
  const std::string said = p.stderrText();
  const size_t line = said.find("video helpers have not ended");
  EXPECT_NE(line, std::string::npos) << said;
  EXPECT_EQ(said.find("video helpers have not ended", line + 1), std::string::npos) << said;
  const size_t stuck = videoHelpers(p.pid()).size();
  const long quit = quitMs(p);
  EXPECT_GE(quit, 0) << "Window.Quit did not end the display";
  EXPECT_LE(quit, 1000) << "ms from Window.Quit to the display's end";
  std::printf("three helpers stuck on a share: the local video's first picture in %ld ms; past the cap (%zu helpers) "
              "ShowVideo answered in %ld ms\n",
              firstMs, stuck, failMs);
}

}  // namespace
}  // namespace lm::test
