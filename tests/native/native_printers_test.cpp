// Printers through the exports against a private CUPS server started by the test: its
// own configuration, socket and spool in a temporary folder, and a capture backend of
// ours that stores each job's document, title and options.
#include <cups/cups.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "device_test_support.h"
#include "native_harness.h"

extern char** environ;

namespace {

using EnumFn = char* (*)();
using FreeFn = void (*)(char*);
using RawFn = bool (*)(const char*, const char*, int);
using ImageFn = bool (*)(const char*, const char*, int, int);

// CUPS calls a backend with job id, user, title, copies, options and, optionally, a file name;
// without the file name the document arrives on standard input, hence the two branches for the
// data. The ".done" file is written last, so whoever sees it can read the other three files
// complete.
const char* const kCaptureBackend = R"(#!/bin/sh
# Capture backend: lists itself without arguments, else stores the job in the folder
# of its device URI (capture:/folder).
if [ $# -eq 0 ]; then echo 'direct capture "Unknown" "Capture"'; exit 0; fi
dir="${DEVICE_URI#capture:}"
printf '%s' "$3" > "$dir/job$1.title"
printf '%s' "$5" > "$dir/job$1.options"
if [ -n "$6" ]; then cat "$6" > "$dir/job$1.data"; else cat > "$dir/job$1.data"; fi
: > "$dir/job$1.done"
exit 0
)";

// Runs a program found on the search path, waits for it and returns its exit status, or -1 when it
// could not be started or was ended by a signal.
int runProgram(const std::vector<std::string>& args, const std::string& log) {
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which outlive the call; the null entry added below
  // ends the list as posix_spawnp requires.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // File actions run in the order they were added: output is opened on the log first, then
  // standard error is made a copy of it. Swapped, errors would go to the caller's old output.
  posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A private cupsd: folder layout, configuration, start, queues, captured jobs.
class CupsServer {
 public:
  // Runs also when an assertion leaves a test early, so no cupsd outlives its test.
  ~CupsServer() { stop(); }

  bool start() {
    root_ = devices::scratchFolder("native_cups");
    socket_ = root_ + "cups.sock";
    // mkdir makes one level at a time, so "bin" has to come before "bin/backend".
    for (const char* d : {"conf", "bin", "bin/backend", "spool", "cache", "state", "tmp", "logs", "jobs"})
      mkdir((root_ + d).c_str(), 0755);
    // The umask cuts down the mode given to mkdir but not the one given to chmod.
    chmod((root_ + "jobs").c_str(), 0777);
    // ServerBin below points at our own bin folder, so the system's helper programs are linked
    // into it. The backend folder is left out on purpose of this list: it holds the capture script
    // alone.
    for (const char* d : {"cgi-bin", "daemon", "driver", "filter", "monitor", "notifier"})
      symlink((std::string("/usr/lib/cups/") + d).c_str(), (root_ + "bin/" + d).c_str());
    // Mode 0700: the scheduler runs the backend as root, which may write anywhere here.
    harness::writeFile(root_ + "bin/backend/capture", kCaptureBackend);
    chmod((root_ + "bin/backend/capture").c_str(), 0700);
    harness::writeFile(root_ + "conf/cups-files.conf",
                       "ServerRoot " + root_ + "conf\nServerBin " + root_ + "bin\nRequestRoot " + root_ +
                           "spool\nCacheDir " + root_ + "cache\nStateDir " + root_ + "state\nTempDir " + root_ +
                           "tmp\nAccessLog " + root_ + "logs/access_log\nErrorLog " + root_ +
                           "logs/error_log\nPageLog " + root_ + "logs/page_log\nPrintcap " + root_ +
                           "printcap\nDataDir /usr/share/cups\nDocumentRoot /usr/share/cups/doc-root\n"
                           "SystemGroup root\n");
    // The server listens on the socket file only and asks for no login, so lpadmin can add queues
    // without a password and no network port is taken.
    harness::writeFile(root_ + "conf/cupsd.conf",
                       "Listen " + socket_ +
                           "\nLogLevel warn\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                           "<Location />\nOrder allow,deny\nAllow all\n</Location>\n"
                           "<Location /admin>\nOrder allow,deny\nAllow all\n</Location>\n");
    // Client side (lpadmin and libcups in this process) talk to this server only.
    setenv("CUPS_SERVER", socket_.c_str(), 1);
    setenv("CUPS_SERVERROOT", (root_ + "conf").c_str(), 1);
    // The variables above reach lpadmin through the inherited environment; this call replaces a
    // server name that libcups may already hold in this process, for example from the test before.
    cupsSetServer(socket_.c_str());

    const std::string conf = root_ + "conf/cupsd.conf", files = root_ + "conf/cups-files.conf";
    // -f keeps cupsd in the foreground. Without it the started process would detach and exit, and
    // pid_ would no longer name the server that stop() has to end.
    std::vector<const char*> argv = {"cupsd", "-f", "-c", conf.c_str(), "-s", files.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string log = root_ + "logs/cupsd.out";
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    const int rc = posix_spawnp(&pid_, "cupsd", &actions, nullptr, const_cast<char**>(argv.data()), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      // Keeps stop() from signalling a process that was never started.
      pid_ = -1;
      return false;
    }
    // Started is not the same as ready, so connections are tried until one is accepted. The pauses
    // alone allow 250 times 20 ms, which is 5 seconds.
    for (int i = 0; i < 250; ++i) {
      http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 100, nullptr);
      if (http) {
        httpClose(http);
        return true;
      }
      // cupsd has exited, for instance over its configuration. waitpid has already reaped it, so
      // the pid is forgotten; the system may give that number to another process.
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // pid_ stays set after a timeout, so the destructor still ends the slow server.
    return false;
  }

  void stop() {
    // Makes a second call harmless and covers a start that failed or was skipped.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  bool addQueue(const std::string& name) {
    // No driver or model is given, so the queue is raw and CUPS hands the document on unconverted.
    // -E after -p enables the queue and lets it accept jobs. The part of the device address before
    // the colon selects the backend, the rest is the folder it writes to.
    return runProgram({"lpadmin", "-h", socket_, "-p", name, "-E", "-v", "capture:" + root_ + "jobs"},
                      root_ + "logs/lpadmin.out") == 0;
  }

  // Ids of the jobs the backend has finished, waiting up to 10 s for count of them.
  std::vector<int> waitForJobs(std::size_t count) {
    std::vector<int> done;
    for (int i = 0; i < 1000; ++i) {
      done.clear();
      // Job numbers start at 1 on a fresh server, so probing 1 to 64 is enough for the few jobs of
      // a test. The result is in ascending order, which makes its last entry the newest job.
      for (int id = 1; id <= 64; ++id)
        if (harness::exists(jobFile(id, "done"))) done.push_back(id);
      // On a timeout the shorter list is returned without an error, so callers check its size.
      if (done.size() >= count) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done;
  }

  // Jobs the server holds in any state.
  int jobCount() {
    http_t* http = httpConnect2(socket_.c_str(), 0, nullptr, AF_LOCAL, HTTP_ENCRYPTION_NEVER, 1, 1000, nullptr);
    // -1 keeps an unreachable server apart from one that holds no jobs.
    if (!http) return -1;
    cups_job_t* jobs = nullptr;
    // Finished jobs and those of other users are counted too, so a job that was made and quickly
    // completed still shows up in the tests that expect none.
    const int n = cupsGetJobs2(http, &jobs, nullptr, 0, CUPS_WHICHJOBS_ALL);
    cupsFreeJobs(n, jobs);
    httpClose(http);
    return n;
  }

  // The names must match those the capture script writes: job 3 with "title" gives
  // jobs/job3.title.
  std::string jobFile(int id, const char* what) const { return root_ + "jobs/job" + std::to_string(id) + "." + what; }
  std::string log() const {
    return harness::readFile(root_ + "logs/cupsd.out") + harness::readFile(root_ + "logs/error_log") +
           harness::readFile(root_ + "logs/lpadmin.out");
  }

 private:
  std::string root_, socket_;
  pid_t pid_ = -1;
};

// GoogleTest builds a new fixture object for each test, so each test gets its own server with no
// queues, no jobs and job numbers from 1.
class Printers : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "a private cupsd with its own backend needs root";
    ASSERT_TRUE(cups_.start()) << cups_.log();
  }
  void addQueues(std::initializer_list<const char*> names) {
    for (const char* n : names) ASSERT_TRUE(cups_.addQueue(n)) << n << "\n" << cups_.log();
  }
  std::string printerList() {
    char* text = harness::fn<EnumFn>("enumPrinterNames")();
    // The text belongs to the library, so it is copied before being handed back to freeStr.
    // "<null>" keeps a failed listing apart from an empty one.
    std::string out = text ? text : "<null>";
    harness::fn<FreeFn>("freeStr")(text);
    return out;
  }
  CupsServer cups_;
};

// GdkPixbuf objects are reference counted, so the smart pointer drops a reference instead of
// calling delete.
struct Unref {
  void operator()(gpointer p) const { g_object_unref(p); }
};
using Pixbuf = std::unique_ptr<GdkPixbuf, Unref>;

// An image whose left half is black and right half white, or all transparent.
Pixbuf testImage(int width, int height, bool transparent = false) {
  // The third argument of this call asks for an alpha channel, so pixels have four bytes when
  // transparent is set and three otherwise.
  Pixbuf p(gdk_pixbuf_new(GDK_COLORSPACE_RGB, transparent, 8, width, height));
  // Rows may be padded, so a row is found through the stride and not through width times channels.
  const int stride = gdk_pixbuf_get_rowstride(p.get());
  const int n = gdk_pixbuf_get_n_channels(p.get());
  guchar* px = gdk_pixbuf_get_pixels(p.get());
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      guchar* q = px + y * stride + x * n;
      // Transparent pixels are stored as black with alpha 0. Merely dropping the alpha channel
      // would therefore print black, which is what the white-page test can detect.
      q[0] = q[1] = q[2] = (transparent || x < width / 2) ? 0 : 255;
      if (transparent) q[3] = 0;
    }
  return p;
}

std::string encode(const Pixbuf& image, const char* format) {
  gchar* buf = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  const bool ok = gdk_pixbuf_save_to_buffer(image.get(), &buf, &size, format, &error, nullptr);
  g_clear_error(&error);
  // An empty string means the encoder failed; callers check for it before printing.
  std::string out = ok ? std::string(buf, size) : std::string();
  g_free(buf);
  return out;
}

// The same picture as a two-colour GIF (gdk-pixbuf reads GIF but does not write it):
// each pair of pixels is sent as literal 3-bit LZW codes after a clear code, so the
// code width never grows.
std::string gifImage(int width, int height) {
  // GIF stores numbers low byte first: 384 is 0x0180 and becomes the bytes 80 01.
  auto le16 = [](int v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; };
  // The length is given because the literal contains zero bytes, at which the plain constructor
  // would stop. The colour table on the next line has a length for the same reason.
  std::string gif = "GIF89a" + le16(width) + le16(height) + std::string("\x80\x00\x00", 3);
  gif += std::string("\x00\x00\x00\xFF\xFF\xFF", 6);  // black, white
  gif += "\x2C" + le16(0) + le16(0) + le16(width) + le16(height) + std::string(1, '\0');
  std::string codes;
  unsigned bits = 0, nbits = 0;
  auto put = [&](unsigned code) {
    // Codes are packed from the lowest bit up. The codes 4, 0, 1 give 4 + 0 * 8 + 1 * 64 = 68, so
    // byte 0x44 is written and one bit stays for the next byte.
    bits |= code << nbits;
    nbits += 3;
    while (nbits >= 8) {
      codes += static_cast<char>(bits & 0xFF);
      bits >>= 8;
      nbits -= 8;
    }
  };
  const int total = width * height;
  for (int i = 0; i < total; ++i) {
    // With a minimum code size of 2, clear is 4, end is 5 and the decoder's first new entry is 6.
    // Two pixels after a clear add only that entry, so the table never reaches the size at which
    // codes become 4 bits wide.
    if (i % 2 == 0) put(4);  // clear
    put((i % width) < width / 2 ? 0 : 1);
  }
  put(5);  // end of information
  // Writes the bits that do not fill a byte; without this the end code could be lost.
  if (nbits) codes += static_cast<char>(bits & 0xFF);
  gif += '\x02';  // minimum code size
  // Image data is cut into blocks of at most 255 bytes, each led by its length. A 64 x 16 picture
  // needs 512 clears, 1024 pixels and one end code, 1537 * 3 bits or 577 bytes, hence blocks of
  // 255, 255 and 67.
  for (std::size_t at = 0; at < codes.size(); at += 255) {
    const std::size_t len = std::min<std::size_t>(255, codes.size() - at);
    gif += static_cast<char>(len);
    gif += codes.substr(at, len);
  }
  // The zero is an empty block that ends the data, and 0x3B ends the file.
  gif += std::string("\x00\x3B", 2);
  return gif;
}

}  // namespace

TEST_F(Printers, ListLeavesOutMicrosoftFaxAndCopyNames) {
  addQueues({"Beta", "Alpha", "Microsoft_XPS", "Office_Fax", "Label副本", "microsoft_lower"});
  // The queues were added as Beta, then Alpha, so the list is sorted. microsoft_lower stays
  // because the filter respects letter case, and each name, the last included, ends with CR LF.
  EXPECT_EQ(printerList(), "Alpha\r\nBeta\r\nmicrosoft_lower\r\n");
}

TEST_F(Printers, ListIsEmptyTextWithoutPrintersOrWhenAllAreFiltered) {
  // A reachable server without queues gives empty text and not null, which is kept for a server
  // that cannot be reached.
  EXPECT_EQ(printerList(), "");
  addQueues({"Microsoft_Print", "Fax"});
  EXPECT_EQ(printerList(), "");
}

TEST(PrintersWithoutServer, ListIsNullAndJobsFail) {
  const std::string missing = devices::scratchFolder("native_nocups") + "cups.sock";
  // No server listens at this path. The setting outlives the test, which does no harm to the
  // others because CupsServer::start sets its own socket again.
  cupsSetServer(missing.c_str());
  char* text = harness::fn<EnumFn>("enumPrinterNames")();
  EXPECT_EQ(text, nullptr);
  harness::fn<FreeFn>("freeStr")(text);
  EXPECT_FALSE(harness::fn<RawFn>("rawPrint")("Alpha", "x", 1));
}

TEST_F(Printers, RawJobArrivesByteForByte) {
  addQueues({"Receipt"});
  std::string bytes;
  // The bytes include zero and both line-end characters, so a copy that stops at a terminator or
  // converts text would not match.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  bytes += "\x1b@\xc4\xe3\xba\xc3\r\n\n";  // control codes, GBK text, line ends
  EXPECT_TRUE(harness::fn<RawFn>("rawPrint")("Receipt", bytes.data(), static_cast<int>(bytes.size())));
  const auto jobs = cups_.waitForJobs(1);
  ASSERT_EQ(jobs.size(), 1u) << cups_.log();
  EXPECT_EQ(harness::readFile(cups_.jobFile(jobs[0], "data")), bytes);
  EXPECT_EQ(harness::readFile(cups_.jobFile(jobs[0], "title")), "raw print");
  // Nothing to print: CUPS takes no empty document, so no job is made.
  EXPECT_TRUE(harness::fn<RawFn>("rawPrint")("Receipt", "", 0));
  // The count is still 1, so the empty print reported success without making a second job.
  EXPECT_EQ(cups_.jobCount(), 1);
}

TEST_F(Printers, RawJobRefusalsCreateNoJob) {
  addQueues({"Receipt"});
  EXPECT_FALSE(harness::fn<RawFn>("rawPrint")("NoSuchPrinter", "x", 1));
  EXPECT_FALSE(harness::fn<RawFn>("rawPrint")("", "x", 1));
  EXPECT_FALSE(harness::fn<RawFn>("rawPrint")(nullptr, "x", 1));
  EXPECT_FALSE(harness::fn<RawFn>("rawPrint")("Receipt", "x", -1));
  EXPECT_EQ(cups_.jobCount(), 0);
}

TEST_F(Printers, ImageJobAsksForLabelPageAndStretchesImage) {
  addQueues({"Label"});
  // The expected sizes follow from 8 pixels per millimetre. 384 x 800 gives 48 x 100 mm; a paper
  // width of 58 mm gives a page 58 * 8 = 464 pixels wide with the height unchanged. Partial
  // millimetres are dropped: 385 x 807 becomes 48 x 100 mm, so the page is 384 x 800.
  const struct {
    const char* format;
    int width, height, paperMm;
    const char* media;
    int pageWidth, pageHeight;
  } cases[] = {
      {"png", 384, 800, 0, "media=Custom.48x100mm", 384, 800},
      {"png", 384, 800, 58, "media=Custom.58x100mm", 464, 800},
      {"jpeg", 385, 807, 0, "media=Custom.48x100mm", 384, 800},
      {"bmp", 160, 80, 40, "media=Custom.40x10mm", 320, 80},
      {"gif", 64, 16, 0, "media=Custom.8x2mm", 64, 16},
  };
  int done = 0;
  for (const auto& c : cases) {
    const std::string bytes = std::string(c.format) == "gif" ? gifImage(c.width, c.height)
                                                              : encode(testImage(c.width, c.height), c.format);
    ASSERT_FALSE(bytes.empty()) << c.format;
    EXPECT_TRUE(harness::fn<ImageFn>("printerPrint")("Label", bytes.data(), static_cast<int>(bytes.size()), c.paperMm))
        << c.format;
    // All rows share one server, so the wait is for the running total and not for a single job.
    const auto jobs = cups_.waitForJobs(static_cast<std::size_t>(++done));
    ASSERT_EQ(jobs.size(), static_cast<std::size_t>(done)) << cups_.log();
    const int id = jobs.back();
    EXPECT_EQ(harness::readFile(cups_.jobFile(id, "title")), "lm print task");
    const std::string options = harness::readFile(cups_.jobFile(id, "options"));
    EXPECT_NE(options.find(c.media), std::string::npos) << options;
    // In the printing protocol's numbering 3 is portrait.
    EXPECT_NE(options.find("orientation-requested=3"), std::string::npos) << options;

    GError* error = nullptr;
    Pixbuf page(gdk_pixbuf_new_from_file(cups_.jobFile(id, "data").c_str(), &error));
    g_clear_error(&error);
    // Stops here if the stored document is not a readable image, since the pixel calls below need
    // one.
    ASSERT_TRUE(page) << c.format;
    EXPECT_EQ(gdk_pixbuf_get_width(page.get()), c.pageWidth) << c.format;
    EXPECT_EQ(gdk_pixbuf_get_height(page.get()), c.pageHeight) << c.format;
    // The black half is stretched with the page: dark left of its middle, white right.
    const guchar* px = gdk_pixbuf_get_pixels(page.get());
    const int stride = gdk_pixbuf_get_rowstride(page.get());
    const int n = gdk_pixbuf_get_n_channels(page.get());
    const int y = c.pageHeight / 2;
    // Testing 4 pixels beside the middle, with wide limits, leaves room for blending at the edge
    // and for JPEG loss. On the 464 pixel page this is column 228; an unstretched 384 pixel image
    // placed at the left would already be white there, as its black half ends at 192.
    EXPECT_LT(px[y * stride + (c.pageWidth / 2 - 4) * n], 64) << c.format;
    EXPECT_GT(px[y * stride + (c.pageWidth / 2 + 4) * n], 192) << c.format;
  }
}

TEST_F(Printers, TransparentImageIsPrintedOnWhite) {
  addQueues({"Label"});
  const std::string bytes = encode(testImage(64, 16, true), "png");
  ASSERT_TRUE(harness::fn<ImageFn>("printerPrint")("Label", bytes.data(), static_cast<int>(bytes.size()), 0));
  const auto jobs = cups_.waitForJobs(1);
  ASSERT_EQ(jobs.size(), 1u) << cups_.log();
  GError* error = nullptr;
  Pixbuf page(gdk_pixbuf_new_from_file(cups_.jobFile(jobs[0], "data").c_str(), &error));
  g_clear_error(&error);
  ASSERT_TRUE(page);
  const guchar* px = gdk_pixbuf_get_pixels(page.get());
  const int n = gdk_pixbuf_get_n_channels(page.get());
  const int stride = gdk_pixbuf_get_rowstride(page.get());
  // Looks at the first channel of each pixel; the black hidden under the transparency would show
  // as 0.
  for (int y = 0; y < gdk_pixbuf_get_height(page.get()); ++y)
    for (int x = 0; x < gdk_pixbuf_get_width(page.get()); ++x)
      ASSERT_EQ(px[y * stride + x * n], 255) << x << "," << y;
}

TEST_F(Printers, ImageJobRefusalsCreateNoJob) {
  addQueues({"Label"});
  // A valid image, so in the calls below that use it the refusal comes from the one bad argument:
  // the printer name, the length or the paper width.
  const std::string png = encode(testImage(64, 64), "png");
  const std::string garbage = "this is not an image at all";
  auto print = harness::fn<ImageFn>("printerPrint");
  EXPECT_FALSE(print("NoSuchPrinter", png.data(), static_cast<int>(png.size()), 0));
  EXPECT_FALSE(print("Label", garbage.data(), static_cast<int>(garbage.size()), 0));
  EXPECT_FALSE(print("Label", png.data(), 0, 0));
  EXPECT_FALSE(print("Label", nullptr, 10, 0));
  EXPECT_FALSE(print("Label", png.data(), static_cast<int>(png.size()), -5));
  // The refusals must come before a job is created, because a cancelled job would be counted too.
  EXPECT_EQ(cups_.jobCount(), 0);
}
