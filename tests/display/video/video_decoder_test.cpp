#include "display/video/video_decoder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "test_process.h"
#include "test_videos.h"

namespace lm::display {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

class VideoDecoder : public ::testing::Test {
 protected:
  void SetUp() override { initFfmpeg(); }
  void TearDown() override { resetFfmpegReady(); }

  static std::string video(const std::string& name) {
    std::string path = test::testVideo(name);
    EXPECT_FALSE(path.empty()) << "ffmpeg could not make " << name;
    return path;
  }
};

// Colour at (x, y) of a picture in the slot layout, from its chroma: r, g, b, or '?'.
char colourAt(const std::vector<uint8_t>& picture, int w, int h, int x, int y) {
  const int cw = (w + 1) / 2, ch = (h + 1) / 2;
  const int u = picture[w * h + (y / 2) * cw + x / 2];
  const int v = picture[w * h + cw * ch + (y / 2) * cw + x / 2];
  if (v > 170 && u < 128) return 'r';  // the scaler's chroma of a 1x1 RGB picture is pale
  if (u > 200 && v < 160) return 'b';
  if (u < 90 && v < 90) return 'g';
  return '?';
}

// Reads pictures as the player does until the end; the colour at the centre of each.
std::string readAll(lmDecode& d, milliseconds deadline = milliseconds(20000)) {
  std::vector<uint8_t> buf(d.FrameSize());
  std::string colours;
  const auto until = Clock::now() + deadline;
  while (Clock::now() < until) {
    const int rc = d.ReadFrame(buf.data(), buf.size());
    if (rc < 0) return colours;
    if (rc == 0) {
      std::this_thread::sleep_for(milliseconds(2));
      continue;
    }
    colours += colourAt(buf, d.GetWidth(), d.GetHeight(), d.GetWidth() / 2, d.GetHeight() / 2);
  }
  return colours + " (no end)";
}

// Bytes the process has read so far (every thread's read calls: /proc/self/io's rchar).
long long bytesRead() {
  const std::string io = test::readFile("/proc/self/io");
  const size_t at = io.find("rchar:");
  return at == std::string::npos ? -1 : std::atoll(io.c_str() + at + 6);
}

// The process's resident memory now (VmRSS), KiB.
long residentKiB() {
  const std::string status = test::readFile("/proc/self/status");
  const size_t at = status.find("VmRSS:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

// A guard of wall time only, for what would otherwise block or run on: it holds under the
// sanitizers on a busy machine. What a test bounds is counted (bytes read, memory).
constexpr milliseconds kGuard(30000);

TEST_F(VideoDecoder, OpenFailuresWriteTheirTextAndAnswerMinusOne) {
  const std::string audio = video("audio_only.m4a");
  struct Case {
    std::string path, text;
  } cases[] = {
      {"/nonexistent/clip.mp4", "Couldn't open input stream.\n"},
      {audio, "Didn't find a video stream.\n"},
      // Only local files are opened, whatever the page names.
      {"http://127.0.0.1:9/clip.mp4", "Couldn't open input stream.\n"},
  };
  for (const Case& c : cases) {
    lmDecode d;
    testing::internal::CaptureStdout();
    EXPECT_EQ(d.Open(c.path), -1) << c.path;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << c.path;
    EXPECT_EQ(d.GetWidth(), 0);
    EXPECT_EQ(d.DecodeOne(), -1);
    EXPECT_EQ(d.Close(), 1);
    EXPECT_EQ(d.Close(), 1);
  }
}

TEST_F(VideoDecoder, NothingWorksBeforeFfmpegIsReady) {
  const std::string path = video("rate_25.mp4");
  resetFfmpegReady();
  lmDecode d;
  testing::internal::CaptureStdout();
  EXPECT_EQ(d.Open(path), -1);
  EXPECT_EQ(d.DecodeOne(), -1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(VideoDecoder, FrameRateStartsAtTheStreamsAverageAndFollowsFullSeconds) {
  struct Case {
    std::string name;
    int64_t opened, decoded;
  } cases[] = {
      {"rate_8.mp4", 8, 8},  // never more than 10 packets in a second: stays
      {"rate_25.mp4", 25, 25},
      {"rate_25_b.mp4", 25, 25},  // delayed pictures: packets come out of display order
      {"rate_ntsc.mp4", 29, 30},  // 30 pictures in each whole second of 29.97 per second
      {"rate_60.mp4", 60, 60},
  };
  for (const Case& c : cases) {
    lmDecode d;
    ASSERT_EQ(d.Open(video(c.name)), 1) << c.name;
    EXPECT_EQ(d.GetWidth(), 64);
    EXPECT_EQ(d.GetHeight(), 48);
    EXPECT_EQ(d.GetFrameRate(), c.opened) << c.name;
    std::vector<uint8_t> buf(d.FrameSize());
    testing::internal::CaptureStdout();
    int64_t lowest = d.GetFrameRate();
    while (d.DecodeOne() >= 0) {
      d.ReadFrame(buf.data(), buf.size());
      lowest = std::min(lowest, d.GetFrameRate());
    }
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.GetFrameRate(), c.decoded) << c.name;
    // Only whole seconds are counted: the first, whose timestamp 0 is not, never is.
    EXPECT_EQ(lowest, std::min(c.opened, c.decoded)) << c.name;
  }
}

TEST_F(VideoDecoder, EveryPictureReachesTheReaderThenTheEnd) {
  // Delayed (B) pictures: the last ones only come out when the decoder is drained.
  lmDecode d;
  ASSERT_EQ(d.Open(video("redblue_small.mp4")), 1);
  EXPECT_EQ(d.FrameSize(), 64u * 48 * 3 / 2);
  testing::internal::CaptureStdout();
  d.StartDecodeThread();
  const std::string colours = readAll(d);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(colours, std::string(10, 'r') + std::string(10, 'b'));
  EXPECT_NE(out.find("Succeed to decode 1 frame!\n"), std::string::npos);
  std::vector<uint8_t> buf(d.FrameSize());
  EXPECT_EQ(d.ReadFrame(buf.data(), buf.size()), -1);
  EXPECT_EQ(d.Close(), 1);
}

TEST_F(VideoDecoder, DamagedPacketsAreSkippedAndTheEndStillComes) {
  lmDecode d;
  ASSERT_EQ(d.Open(video("damaged.avi")), 1);
  testing::internal::CaptureStdout();
  d.StartDecodeThread();
  const std::string colours = readAll(d);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(colours.substr(0, 10), std::string(10, 'r')) << colours;
  EXPECT_EQ(colours.substr(colours.size() - 10), std::string(10, 'b')) << colours;
  EXPECT_NE(out.find("Decode Error.\n"), std::string::npos);
}

TEST_F(VideoDecoder, OddSizesKeepTheChromaPlanesAligned) {
  lmDecode d;
  ASSERT_EQ(d.Open(video("odd.mkv")), 1);
  ASSERT_EQ(d.GetWidth(), 321);
  ASSERT_EQ(d.GetHeight(), 241);
  EXPECT_EQ(d.FrameSize(), 321u * 241 + 2u * 161 * 121);
  std::vector<uint8_t> buf(d.FrameSize());
  testing::internal::CaptureStdout();
  int rc = 0;
  while (rc == 0 && d.DecodeOne() >= 0) rc = d.ReadFrame(buf.data(), buf.size());
  testing::internal::GetCapturedStdout();
  ASSERT_GT(rc, 0);
  struct Point {
    int x, y;
    char colour;
  } points[] = {{4, 4, 'r'},     {150, 10, 'r'},  {80, 110, 'r'},  {170, 4, 'b'},  {316, 10, 'b'},
                {300, 236, 'b'}, {170, 236, 'b'}, {4, 130, 'g'},   {150, 236, 'g'}, {80, 236, 'g'}};
  for (const Point& p : points) EXPECT_EQ(colourAt(buf, 321, 241, p.x, p.y), p.colour) << p.x << "," << p.y;
}

TEST_F(VideoDecoder, CloseEndsTheThreadWaitingOnAFullRing) {
  lmDecode d;
  ASSERT_EQ(d.Open(video("rate_25.mp4")), 1);  // 75 pictures
  testing::internal::CaptureStdout();
  d.StartDecodeThread();
  std::this_thread::sleep_for(milliseconds(400));  // five pictures fill the ring long before
  const auto start = Clock::now();
  EXPECT_EQ(d.Close(), 1);
  const auto took = Clock::now() - start;
  testing::internal::GetCapturedStdout();
  EXPECT_LT(took, kGuard);  // the thread has ended: Close joined it
  EXPECT_EQ(d.Close(), 1);
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// FFmpeg is not built with the address sanitizer, so writes past a buffer that FFmpeg
// makes show only under glibc's heap check, which aborts at the next free of a block
// whose end was overwritten. Runs the current test again in a child process with the
// check on; false when this process is that child or the check cannot be used (the
// sanitizer build brings its own allocator): the test then runs here.
bool ranUnderHeapCheck() {
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (kAddressSanitizer || (tunables && std::strstr(tunables, "malloc.check"))) return false;
  const char* library = "/lib/x86_64-linux-gnu/libc_malloc_debug.so.0";
  struct stat st {};
  if (stat(library, &st) != 0) return false;
  const auto* info = testing::UnitTest::GetInstance()->current_test_info();
  test::Process child({"/proc/self/exe", std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name()},
                      {{"LD_PRELOAD", library}, {"GLIBC_TUNABLES", "glibc.malloc.check=3"}});
  const int code = child.wait(milliseconds(120000));
  EXPECT_EQ(code, 0) << "under glibc's heap check:\n" << child.stdoutText() << child.stderrText();
  return true;
}

// Decodes the whole file on this thread, the reader taking each picture at once; the
// colour at the centre of each picture, or "!" when the scaler wrote past its planes.
std::string decodeHere(lmDecode& d) {
  std::vector<uint8_t> buf(d.FrameSize());
  std::string colours;
  for (int step = 0; step < 10000; ++step) {
    const int rc = d.DecodeOne();
    if (!d.ConversionGuardsIntact()) return colours + "!";
    while (d.ReadFrame(buf.data(), buf.size()) > 0)
      colours += colourAt(buf, d.GetWidth(), d.GetHeight(), d.GetWidth() / 2, d.GetHeight() / 2);
    if (rc < 0) return colours;
  }
  return colours + " (no end)";
}

TEST_F(VideoDecoder, NarrowPicturesOfEveryFormatAreConvertedInsideTheirPlanes) {
  if (ranUnderHeapCheck()) return;
  std::vector<test::NarrowVideo> videos = test::narrowVideos();
  videos.push_back({"size_change.avi", 16, 16});  // 3x3 pictures scaled to the stream's 16x16
  for (int round = 0; round < 3; ++round) {  // the heap check sees damage when blocks are reused
    for (const test::NarrowVideo& v : videos) {
      lmDecode d;
      ASSERT_EQ(d.Open(video(v.name)), 1) << v.name;
      EXPECT_EQ(d.GetWidth(), v.width) << v.name;
      EXPECT_EQ(d.GetHeight(), v.height) << v.name;
      testing::internal::CaptureStdout();
      const std::string colours = decodeHere(d);
      testing::internal::GetCapturedStdout();
      const std::string expected = v.name.find(".jpg") != std::string::npos ? "r"
                                   : v.name == "size_change.avi"             ? "rrrrrr"
                                                                             : "rrr";
      EXPECT_EQ(colours, expected) << v.name;
    }
  }
}

TEST_F(VideoDecoder, LargePicturesAreCountedInBytesAndDecodeAtTheSizeTheDecoderPads) {
  if (ranUnderHeapCheck()) return;  // the decoder's buffers are ours, wrapped
  // 4320 wide: the decoder pads its rows to 4352, beyond 8192 x 4320 pixels.
  for (const char* name : {"mjpeg_4320x8192.avi", "h264_4k.mp4"}) {
    lmDecode d;
    testing::internal::CaptureStdout();
    ASSERT_EQ(d.Open(video(name)), 1) << name;
    EXPECT_GE(d.Threads(), 1) << name;
    // The ring, the converted picture and the player's copies at least, within the budget.
    EXPECT_GT(d.PlannedBytes(), static_cast<int64_t>(d.FrameSize()) * (FrameRing::kSlots + 1 + kPlayerPictureCopies));
    EXPECT_LE(d.PlannedBytes(), kVideoMemoryBudget) << name;
    EXPECT_EQ(decodeHere(d), "rr") << name;
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(d.Close(), 1);
    EXPECT_EQ(d.DecoderBytes(), 0) << name << ": every counted picture given back";
  }
}

TEST_F(VideoDecoder, RefusesAtOnceWhatIsNotARegularFileOrTooLarge) {
  test::TempDir dir;
  const std::string fifo = dir / "fifo.mp4";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string wide = video("rate_25.mp4");  // 64 x 48
  struct Case {
    std::string path;
    int maxWidth, maxHeight;
    std::string text;
  } cases[] = {
      {"/dev/ptmx", 0, 0, "Couldn't open input stream.\n"},
      {fifo, 0, 0, "Couldn't open input stream.\n"},
      {dir.path(), 0, 0, "Couldn't open input stream.\n"},
      {"/dev/zero", 0, 0, "Couldn't open input stream.\n"},
      // A 1 KB header declaring 16000 x 16000, one 12000 x 12000 picture: beyond 8K.
      {video("huge_header.y4m"), 0, 0, "Could not open codec.\n"},
      {video("huge.mjpeg"), 0, 0, "Could not open codec.\n"},
      // Larger than the renderer can draw.
      {wide, 63, 0, "Could not open codec.\n"},
      {wide, 0, 47, "Could not open codec.\n"},
  };
  for (const Case& c : cases) {
    lmDecode d;
    d.SetPictureLimit(c.maxWidth, c.maxHeight);
    testing::internal::CaptureStdout();
    const long long readBefore = bytesRead();
    const auto start = Clock::now();
    EXPECT_EQ(d.Open(c.path), -1) << c.path;
    const auto took = Clock::now() - start;
    const long long read = bytesRead() - readBefore;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.text) << c.path;
    // Refused at once: what is not a regular file is not read, a file no further than its
    // header or first picture.
    EXPECT_LT(read, 1 << 20) << c.path;
    EXPECT_LT(took, kGuard) << c.path;
    EXPECT_EQ(d.FrameSize(), 0u) << c.path;
    EXPECT_EQ(d.Close(), 1);
  }
  // At the limit it opens.
  lmDecode d;
  d.SetPictureLimit(64, 48);
  EXPECT_EQ(d.Open(wide), 1);
}

// Every format a shop's videos come in opens and decodes; a list or playlist that names
// other files is refused at once, also when what it names would play.
TEST_F(VideoDecoder, OpensEveryShopFormatButNoListOfOtherFiles) {
  for (const std::string& name : test::shopVideos()) {
    lmDecode d;
    testing::internal::CaptureStdout();
    const int opened = d.Open(video(name));
    const std::string colours = opened == 1 ? decodeHere(d) : "";
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(opened, 1) << name << ": " << said;
    EXPECT_EQ(colours.substr(0, 1), "r") << name;
  }
  for (const char* name : {"list_of_clip.ffconcat", "playlist.m3u8"}) {
    lmDecode d;
    const std::string list = video(name);
    testing::internal::CaptureStdout();
    const long long readBefore = bytesRead();
    const auto start = Clock::now();
    EXPECT_EQ(d.Open(list), -1) << name;
    const auto took = Clock::now() - start;
    const long long read = bytesRead() - readBefore;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Couldn't open input stream.\n") << name;
    // The list is read, nothing it names (files of 10 KB and 4 KB; the count's own read of
    // /proc is about 120 bytes).
    EXPECT_LE(read, static_cast<long long>(test::readFile(list).size()) + 1024) << name;
    EXPECT_LT(took, kGuard) << name;
  }
}

// Left and right of a picture read to its end: "rb" for each picture (its left half red,
// its right half blue).
std::string halvesHere(lmDecode& d) {
  std::vector<uint8_t> buf(d.FrameSize());
  std::string colours;
  for (int step = 0; step < 10000; ++step) {
    const int rc = d.DecodeOne();
    while (d.ReadFrame(buf.data(), buf.size()) > 0) {
      const int w = d.GetWidth(), h = d.GetHeight();
      colours += std::string{colourAt(buf, w, h, w / 4, h / 2), colourAt(buf, w, h, w * 3 / 4, h / 2)};
    }
    if (rc < 0) return colours;
  }
  return colours + " (no end)";
}

// Photos of real size open in every picture format under each of its names, any case, and
// only the file named is read: a name that reads as a sequence or a wildcard is one picture.
TEST_F(VideoDecoder, PhotosOpenAtTheirSizeUnderEveryNameOfTheirFormat) {
  struct Case {
    const char* source;  // photo_1280x720<source>
    std::vector<const char*> names;
  } cases[] = {
      {".jpg", {"照片.jpg", "照片.jpeg", "照片.jpe", "照片.JPG", "照片.JPEG", "照片.Jpe"}},
      {"_progressive.jpg", {"渐进.jpg", "渐进.JPEG", "渐进.jpe"}},
      {".png", {"照片.png", "照片.PNG"}},
      {".bmp", {"照片.bmp", "照片.BMP"}},
      {".gif", {"照片.gif", "照片.GIF"}},
      {".apng", {"照片.apng", "照片.APNG", "照片.png"}},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    for (const char* size : {"1280x720", "1920x1080"}) {  // the larger under its first name
      const std::string photo = video(std::string("photo_") + size + c.source);
      ASSERT_FALSE(photo.empty());
      ASSERT_GT(test::readFile(photo).size(), 100u * 1024) << photo << ": not photo-like";
      int w = 0, h = 0;
      ASSERT_EQ(std::sscanf(size, "%dx%d", &w, &h), 2);
      for (const char* name : c.names) {
        if (std::string(size) != "1280x720" && name != c.names.front()) break;
        const std::string path = dir / name;
        ASSERT_TRUE(test::writeFile(path, test::readFile(photo)));
        lmDecode d;
        testing::internal::CaptureStdout();
        const int opened = d.Open(path);
        const std::string halves = opened == 1 ? halvesHere(d) : "";
        const std::string said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(opened, 1) << size << c.source << " as " << name << ": " << said;
        EXPECT_EQ(d.GetWidth(), w) << name;
        EXPECT_EQ(d.GetHeight(), h) << name;
        EXPECT_EQ(halves, "rb") << size << c.source << " as " << name;
      }
    }
  }
  // A camera's photo of 12 megapixels (4.6 MB, beyond what FFmpeg's first probe reads),
  // baseline and progressive.
  for (const char* source : {"photo_4000x3000.jpg", "photo_4000x3000_progressive.jpg"}) {
    const std::string path = dir / "IMG_0001.JPG";
    ASSERT_TRUE(test::writeFile(path, test::readFile(video(source))));
    lmDecode d;
    testing::internal::CaptureStdout();
    const int opened = d.Open(path);
    const std::string halves = opened == 1 ? halvesHere(d) : "";
    const std::string said = testing::internal::GetCapturedStdout();
    EXPECT_EQ(opened, 1) << source << ": " << said;
    EXPECT_EQ(d.GetWidth(), 4000) << source;
    EXPECT_EQ(halves, "rb") << source;
  }
  // Names FFmpeg reads as sequences and wildcards, beside files they would match (pictures
  // of 10x9): the file named is read, one picture of its own size.
  const std::string photo = test::readFile(video("photo_1280x720.jpg"));
  const std::string other = test::readFile(video("narrow_jpeg_10x9.jpg"));
  for (const char* name : {"seq%03d.jpg", "seq*.jpg", "seq?.jpg", "seq[0-9].jpg", "seq{1,2}.jpg"}) {
    test::TempDir sequence;
    ASSERT_TRUE(test::writeFile(sequence / name, photo));
    for (const char* match : {"seq001.jpg", "seq1.jpg", "seq2.jpg", "seq.jpg"})
      ASSERT_TRUE(test::writeFile(sequence / match, other));
    lmDecode d;
    testing::internal::CaptureStdout();
    const int opened = d.Open(sequence / name);
    const std::string halves = opened == 1 ? halvesHere(d) : "";
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(opened, 1) << name;
    EXPECT_EQ(d.GetWidth(), 1280) << name;
    EXPECT_EQ(halves, "rb") << name;
  }
}

TEST_F(VideoDecoder, EightKStillOpens) {
  // An 8K header with a cut picture: opened, its ring made without touching 250 MB.
  test::TempDir dir;
  const std::string path = dir / "8k.y4m";
  std::string text = "YUV4MPEG2 W7680 H4320 F25:1 Ip A1:1 C420jpeg\nFRAME\n";
  ASSERT_TRUE(test::writeFile(path, text + std::string(4096, '\x80')));
  lmDecode d;
  testing::internal::CaptureStdout();
  const long before = residentKiB();
  const auto start = Clock::now();
  EXPECT_EQ(d.Open(path), 1);
  EXPECT_LT(Clock::now() - start, kGuard);
  const long grown = residentKiB() - before;
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(d.FrameSize(), 7680u * 4320 * 3 / 2);
  // Five ring slots, the converted picture and the decoder's picture: 350 MB made, not touched.
  EXPECT_LT(grown, 64 * 1024) << "KiB more resident";
}

// The process's peak resident memory (VmHWM), KiB.
long peakKiB() {
  const std::string status = test::readFile("/proc/self/status");
  const size_t at = status.find("VmHWM:");
  return at == std::string::npos ? -1 : std::atol(status.c_str() + at + 6);
}

TEST_F(VideoDecoder, EightKFrameThreadsDecodeEveryPictureWithinThePlan) {
  if (ranUnderHeapCheck()) return;  // the decoder's buffers are ours, wrapped
  // Each frame thread holds two pictures: a plan of one left them refused (decode errors,
  // pictures missing).
  lmDecode d;
  testing::internal::CaptureStdout();
  ASSERT_EQ(d.Open(video("h264_8k_50.mp4")), 1);
  EXPECT_LE(d.PlannedBytes(), kVideoMemoryBudget);
  d.StartDecodeThread();
  const std::string colours = readAll(d, milliseconds(120000));
  d.Close();
  const std::string said = testing::internal::GetCapturedStdout();
  EXPECT_EQ(colours.size(), 50u) << colours;
  EXPECT_EQ(said.find("Decode Error"), std::string::npos) << d.Threads() << " threads";
}

TEST_F(VideoDecoder, ZerosAfterAStreamEndTheFileAfterABoundedRead) {
  // What a preallocated or cut download leaves: a raw stream, then a gigabyte of zeros
  // (sparse). The stream's parser would collect them all waiting for the next picture: each
  // read of the file from its start (the open's look at the first picture, then the play)
  // stops 64 MiB after the demuxer's last packet, and the video ends there.
  constexpr long long kMostReadBytes = (2 * 64ll + 4) << 20;
  test::TempDir dir;
  const std::string path = dir / "zeros.h264";
  ASSERT_TRUE(test::writeFile(path, test::readFile(video("raw_25.h264"))));
  ASSERT_EQ(truncate(path.c_str(), off_t{1} << 30), 0);
  const long before = peakKiB();
  const long long readBefore = bytesRead();
  ASSERT_GE(readBefore, 0);
  lmDecode d;
  testing::internal::CaptureStdout();
  ASSERT_EQ(d.Open(path), 1);
  d.StartDecodeThread();
  // A guard only: under the sanitizers on a busy machine the 64 MiB take a minute.
  const std::string colours = readAll(d, milliseconds(300000));
  d.Close();
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(colours.find("(no end)"), std::string::npos);
  EXPECT_GE(colours.size(), 20u);
  EXPECT_LT(bytesRead() - readBefore, kMostReadBytes) << "bytes read of a 1 GiB file";
  // The sanitizer's allocator keeps freed blocks in quarantine (256 MB).
  EXPECT_LT(peakKiB() - before, (kAddressSanitizer ? 768 : 400) * 1024) << "KiB more at the peak";
}

}  // namespace
}  // namespace lm::display
