#include "display/video_helper_host.h"

#include <fcntl.h>
#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <list>
#include <optional>
#include <string>

#include "common/debug_log.h"
#include "common/program_folder.h"
#include "common/spawn.h"
#include "common/unique_fd.h"
#include "display/video/helper_channel.h"

namespace lm::display {
namespace {

// A stopped helper that has not ended by then is killed.
constexpr unsigned kStopGraceMs = 500;
// A killed helper that has still not ended by then is stuck in the kernel (a read from a
// share that stopped answering): it no longer takes one of the places below.
constexpr unsigned kStuckAfterKillMs = 1000;
// Places for helpers at once: the one that opens or plays, those still ending, the spare.
constexpr size_t kMostHelpers = 3;
// Helpers not yet reaped at most, stuck ones included: past it a video waits while those
// asked to end end or are found stuck, and fails at once when stuck ones fill it.
constexpr size_t kMostUnreaped = 8;
// A spare is asked "check" before it is given a video: one that has not answered by then,
// and has used no CPU time meanwhile (frozen, or held in the kernel), is retired.
constexpr unsigned kSpareCheckMs = 1000;
// A helper that owes an answer (its module loaded, its video opened) and has shown no
// progress for this long (no line, no CPU time: stopped, or blocked in a read) is taken for
// hung. A slow machine slows it, but it goes on using CPU.
constexpr gint64 kNoProgressUs = G_GINT64_CONSTANT(10) * G_USEC_PER_SEC;
constexpr unsigned kProgressCheckMs = 1000;
// Every open ends: a helper that has not opened its video within this wall time, or after
// this much CPU time, fails the video. A 4K H.264 file shows its first picture 2.1 s after
// the command on 8 processors each kept busy by another process: the bound is 15 times that.
constexpr long long kOpenBoundS = 30;

std::string endText(int status) {
  if (WIFSIGNALED(status)) return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

// What /proc says of a process: its state letter and the CPU time it has used so far (all
// its threads), in clock ticks; ticks -1 when unknown.
struct ProcessNow {
  char state = '?';
  long long ticks = -1;
};
ProcessNow processNow(pid_t pid) {
  ProcessNow now;
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
  UniqueFd fd(::open(path, O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return now;
  char text[1024];
  const ssize_t n = ::read(fd.get(), text, sizeof text - 1);
  if (n <= 0) return now;
  text[n] = '\0';
  // The name may hold anything: the fields follow its last ')'.
  const char* fields = std::strrchr(text, ')');
  char state = '?';
  unsigned long long user = 0, system = 0;
  if (!fields ||
      std::sscanf(fields + 1, " %c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %llu %llu", &state, &user, &system) != 3)
    return now;
  now.state = state;
  now.ticks = static_cast<long long>(user + system);
  return now;
}
long long cpuTicks(pid_t pid) { return processNow(pid).ticks; }

class HelperVideoHost final : public VideoHost {
 public:
  explicit HelperVideoHost(GtkWidget* window) : window_(window) {
    g_object_ref(window_);
    configureId_ = g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
    if (!gtk_widget_get_realized(window_)) gtk_widget_realize(window_);
    dispatch();  // the spare, ready for the first video
  }
  ~HelperVideoHost() override {
    dropFailure();
    for (auto& helper : helpers_) helper->abandon();
    if (configureId_ != 0 && g_signal_handler_is_connected(window_, configureId_))
      g_signal_handler_disconnect(window_, configureId_);
    g_object_unref(window_);
  }
  HelperVideoHost(const HelperVideoHost&) = delete;
  HelperVideoHost& operator=(const HelperVideoHost&) = delete;

  int play(const std::string& path, std::function<void()> failed) noexcept override {
    try {
      if (current_ || request_) return 0;
      if (moduleBroken_ || !playRequest(path)) return -1;
      dropFailure();  // of a video before, which has ended already
      request_ = Request{path, std::move(failed)};
      if (spare_) spare_->uncheck();  // it answers for this video
      dispatch();
      // No helper could be started for it: the video cannot be played, as the answer says.
      if (!current_ && !request_) {
        dropFailure();
        return -1;
      }
      return 1;
    } catch (const std::exception& e) {
      lm::debugPrint(std::string("video: ") + e.what());
      return -1;
    }
  }

  void stop() noexcept override {
    dropFailure();
    request_.reset();
    if (Helper* helper = current_) {
      current_ = nullptr;
      helper->retire();
    }
    dispatch();
  }

  bool playing() const noexcept override { return current_ != nullptr || request_.has_value(); }

 private:
  // A video waiting for a helper: its file and what tells the player it failed.
  struct Request {
    std::string path;
    std::function<void()> failed;
  };

  // The player window as it is now (its X window and client area, the path empty); none
  // when it has no X window.
  std::optional<PlayRequest> windowNow() const {
    GdkWindow* gdkWindow = gtk_widget_get_realized(window_) ? gtk_widget_get_window(window_) : nullptr;
    if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) return std::nullopt;
    PlayRequest r;
    r.window = gdk_x11_window_get_xid(gdkWindow);
    gtk_window_get_size(GTK_WINDOW(window_), &r.width, &r.height);
    return r;
  }

  // The "play" line for the file on the player window as it is now; none when the window
  // has no X window or the path cannot be carried (said on the diagnostics output).
  std::optional<std::string> playRequest(const std::string& path) const {
    std::optional<PlayRequest> r = windowNow();
    if (!r) return std::nullopt;
    r->path = path;
    auto line = playLine(*r);
    if (!line) lm::debugPrint("video: the path cannot be given to the video helper");
    return line;
  }

  // One helper process, from its start until it is reaped: first a spare that loads the
  // video stack, then (given a video) the player of that video.
  class Helper {
   public:
    explicit Helper(HelperVideoHost* host) : host_(host) {}
    ~Helper() { removeSources(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    // Starts the helper, its renderer made ready on the X window (client area width x height).
    bool start(unsigned long window, int width, int height) {
      int pair[2];
      if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        lm::debugPrint(std::string("cannot start the video helper: ") + std::strerror(errno));
        return false;
      }
      channel_.reset(pair[0]);
      UniqueFd theirs(pair[1]);
      const std::string program = lm::programFolder() + kVideoHelperFile;
      const int rc = lm::startChild(program,
                                    {std::to_string(::getpid()), std::to_string(window), std::to_string(width),
                                     std::to_string(height)},
                                    theirs.get(), pid_);
      if (rc != 0) {
        lm::debugPrint("cannot start the video helper: " + program + ": " + std::strerror(rc));
        return false;
      }
      theirs.reset();
      g_unix_set_fd_nonblocking(channel_.get(), TRUE, nullptr);
      channelWatch_ = g_unix_fd_add(channel_.get(), static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
                                    &Helper::onChannel, this);
      childWatch_ = g_child_watch_add(pid_, &Helper::onExit, this);
      progressed();
      progressTimer_ = g_timeout_add(kProgressCheckMs, &Helper::onProgressCheck, this);
      return true;
    }

    // Gives the helper its video (a "play" line); it owes the answer from now on.
    void give(const std::string& line, std::function<void()> failed) {
      given_ = true;
      failed_ = std::move(failed);
      progressed();
      givenAt_ = lastProgress_;
      givenTicks_ = lastTicks_;
      if (progressTimer_ == 0) progressTimer_ = g_timeout_add(kProgressCheckMs, &Helper::onProgressCheck, this);
      const std::string text = line + "\n";
      // A new helper's channel has room for it; one that has gone is told by its end.
      if (line.empty() || channel_.get() < 0 ||
          ::send(channel_.get(), text.data(), text.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
              static_cast<ssize_t>(text.size()))
        kill();
    }

    // Whether the spare has answered "check" since it was last unchecked.
    bool checked() const { return checked_; }
    void uncheck() { checked_ = false; }
    // Asks the spare to answer (once at a time): its answer, or its silence for
    // kSpareCheckMs without CPU time, is told to the host.
    void check() {
      if (checkTimer_ != 0 || retired_) return;
      progressed();
      checkStarted_ = lastProgress_;
      constexpr std::string_view kLine = "check\n";
      // An idle spare reads its channel: a line that does not fit is silence.
      if (channel_.get() >= 0)
        (void)::send(channel_.get(), kLine.data(), kLine.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      checkTimer_ = g_timeout_add(kSpareCheckMs, &Helper::onCheckOver, this);
    }

    // Asks the helper to end (end of the channel's display-to-helper direction; what it
    // still says is read) and kills it after the grace. The video's `failed` is dropped.
    void retire() {
      if (retired_) return;
      retired_ = true;
      failed_ = nullptr;
      clear(progressTimer_);
      clear(checkTimer_);
      if (channel_.get() >= 0) ::shutdown(channel_.get(), SHUT_WR);
      if (!reaped_) killTimer_ = g_timeout_add(kStopGraceMs, &Helper::onGraceOver, this);
    }

    // The host goes (the display ends): the helper is killed now and left unreaped.
    void abandon() {
      removeSources();
      kill();
      channel_.reset();
    }

    void resize(int width, int height) {
      if (channel_.get() < 0 || retired_) return;
      const std::string line = "size " + std::to_string(width) + " " + std::to_string(height) + "\n";
      // A helper that does not read loses the line, never blocks the display.
      (void)::send(channel_.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

    // A spare that has loaded the video stack, or a player that has opened its video.
    bool answered() const { return given_ ? opened_ : loaded_; }
    // Killed and still not ended after a while: it holds no place.
    bool stuck() const { return stuck_; }
    // A spare that can take a video now: it runs (not stopped, not ending) and its channel
    // is open.
    bool usable() const {
      if (retired_ || killed_ || reaped_ || channel_.get() < 0) return false;
      const char state = processNow(pid_).state;
      return state != 'T' && state != 't' && state != 'Z' && state != 'X' && state != '?';
    }

   private:
    static void clear(guint& id) {
      if (id != 0) g_source_remove(id);
      id = 0;
    }
    void removeSources() {
      for (guint* id : {&channelWatch_, &childWatch_, &killTimer_, &progressTimer_, &stuckTimer_, &checkTimer_})
        clear(*id);
    }
    void kill() {
      if (!reaped_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        if (!killed_) stuckTimer_ = g_timeout_add(kStuckAfterKillMs, &Helper::onStuck, this);
      }
      killed_ = true;
    }
    void progressed() {
      lastProgress_ = g_get_monotonic_time();
      lastTicks_ = pid_ > 0 ? cpuTicks(pid_) : -1;
    }

    // The video cannot be played (said already): the player is told, the helper retired.
    void unplayable() {
      auto failed = std::move(failed_);
      host_->lost(this);
      retire();
      if (failed) failed();
    }

    void heard(const std::string& line) {
      progressed();
      if (line == "loaded") {
        loaded_ = true;
        if (!given_) clear(progressTimer_);  // a spare owes nothing until it is given a video
      } else if (line == "opened") {
        opened_ = true;
        clear(progressTimer_);
        host_->spareFailed_ = false;
        host_->dispatch();  // the next spare may start now
      } else if (line == "failed") {
        clear(progressTimer_);
        unplayable();
      } else if (line == "ready") {
        if (checkTimer_ != 0) {
          clear(checkTimer_);
          checked_ = true;
          host_->dispatch();
        }
      } else if (line == "ended") {
        // The last picture stays until the video is stopped.
      } else if (line.rfind("module ", 0) == 0) {
        host_->moduleFailed(line.substr(7));
        unplayable();
      }
    }

    // Reads what the helper has said: false once it has gone (end of the channel).
    bool readChannel() {
      char buffer[1024];
      for (;;) {
        const ssize_t n = ::read(channel_.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EAGAIN) return true;
        if (n <= 0) return false;
        lines_.append(std::string_view(buffer, static_cast<size_t>(n)));
        // A line may end this helper's video; the helper object stays until it is reaped.
        while (auto line = lines_.next()) heard(*line);
      }
    }

    static gboolean onChannel(gint, GIOCondition, gpointer data) {
      auto* self = static_cast<Helper*>(data);

      if (self->readChannel()) return G_SOURCE_CONTINUE;
      self->channelWatch_ = 0;  // the helper has gone (its end is told by the child watch)
      self->channel_.reset();
      return G_SOURCE_REMOVE;
    }

    static void onExit(GPid, gint status, gpointer data) {
      auto* self = static_cast<Helper*>(data);
      self->childWatch_ = 0;
      self->reaped_ = true;
      // What it said before it ended counts first.
      if (self->channel_.get() >= 0) self->readChannel();
      // A crash before the module was loaded is the module's, also after a stop (a kill
      // from outside, such as the kernel's when memory runs out, is not).
      const bool crashed = WIFSIGNALED(status) && WTERMSIG(status) != SIGKILL && WTERMSIG(status) != SIGTERM;
      if (!self->loaded_ && !self->killed_ && crashed) {
        self->host_->moduleFailed(lm::programFolder() + kVideoModuleFile + ": the video helper " + endText(status) +
                                  " while loading it");
        self->unplayable();
      } else if (!self->retired_) {
        if (self->given_)
          lm::debugPrint("video helper " + endText(status) + ": the video cannot be played");
        else
          self->host_->spareFailed_ = true;  // no new spare before the next video
        self->unplayable();
      }
      self->host_->forget(self);  // deletes self
    }

    static gboolean onGraceOver(gpointer data) {
      auto* self = static_cast<Helper*>(data);
      self->killTimer_ = 0;
      self->kill();
      return G_SOURCE_REMOVE;
    }

    static gboolean onStuck(gpointer data) {
      auto* self = static_cast<Helper*>(data);
      self->stuckTimer_ = 0;
      self->stuck_ = true;
      lm::debugPrint("video helper " + std::to_string(self->pid_) + " has not ended " +
                     std::to_string(kStuckAfterKillMs) + " ms after it was killed: it is left to the kernel");
      self->host_->dispatch();  // its place is free
      return G_SOURCE_REMOVE;
    }

    // The spare has not answered "check": still at work (CPU time used, as while it loads
    // the video stack), it is waited for up to kNoProgressUs; otherwise it is retired.
    static gboolean onCheckOver(gpointer data) {
      auto* self = static_cast<Helper*>(data);
      const long long ticks = cpuTicks(self->pid_);
      if (ticks > self->lastTicks_ && g_get_monotonic_time() - self->checkStarted_ < kNoProgressUs) {
        self->lastTicks_ = ticks;
        return G_SOURCE_CONTINUE;
      }
      self->checkTimer_ = 0;
      self->host_->spareSilent(self);
      return G_SOURCE_REMOVE;
    }

    // While it owes an answer: no line and no CPU time for a while is a hang; a video not
    // opened within the bound (wall time or CPU time) fails.
    static gboolean onProgressCheck(gpointer data) {
      auto* self = static_cast<Helper*>(data);
      const long long ticks = cpuTicks(self->pid_);
      if (self->given_ && !self->opened_) {
        static const long long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
        const bool wall = g_get_monotonic_time() - self->givenAt_ >= kOpenBoundS * G_USEC_PER_SEC;
        const bool cpu = ticks >= 0 && self->givenTicks_ >= 0 && ticksPerSecond > 0 &&
                         ticks - self->givenTicks_ >= kOpenBoundS * ticksPerSecond;
        if (wall || cpu) {
          self->progressTimer_ = 0;
          lm::debugPrint("video helper: the video has not opened within " + std::to_string(kOpenBoundS) + " s of " +
                         (wall ? "time" : "CPU time") + ": it cannot be played");
          self->unplayable();
          return G_SOURCE_REMOVE;
        }
      }
      if (ticks > self->lastTicks_) {
        self->lastTicks_ = ticks;
        self->lastProgress_ = g_get_monotonic_time();
        return G_SOURCE_CONTINUE;
      }
      if (g_get_monotonic_time() - self->lastProgress_ < kNoProgressUs) return G_SOURCE_CONTINUE;
      self->progressTimer_ = 0;
      lm::debugPrint("video helper: no answer and no progress for " + std::to_string(kNoProgressUs / G_USEC_PER_SEC) +
                     " s: " + (self->given_ ? "the video cannot be played" : "the spare is dropped"));
      self->unplayable();
      return G_SOURCE_REMOVE;
    }

    HelperVideoHost* host_;
    std::function<void()> failed_;
    pid_t pid_ = -1;
    UniqueFd channel_;
    LineReader lines_;
    guint channelWatch_ = 0, childWatch_ = 0, killTimer_ = 0, progressTimer_ = 0, stuckTimer_ = 0, checkTimer_ = 0;
    gint64 checkStarted_ = 0;  // monotonic time of the pending "check"
    bool checked_ = false;     // "check" answered since the last uncheck
    gint64 lastProgress_ = 0;  // monotonic time of the last line or CPU time seen
    long long lastTicks_ = -1;
    gint64 givenAt_ = 0;  // when it was given its video, and its CPU time then
    long long givenTicks_ = -1;
    bool given_ = false, loaded_ = false, opened_ = false;
    bool retired_ = false, reaped_ = false, killed_ = false;  // killed: by the display
    bool stuck_ = false;
  };

  static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<HelperVideoHost*>(data);
    if (self->current_) self->current_->resize(event->width, event->height);
    return FALSE;
  }

  // Gives the waiting video to the spare once it has answered a check (one that is stopped,
  // gone or silent is replaced), starting one when a place is free. Past the cap of helpers
  // not yet reaped the video waits while retired ones end, and fails at once when the cap is
  // held by stuck ones. Then keeps a spare ready once the video playing (if any) has opened.
  void dispatch() {
    if (moduleBroken_) {
      if (request_) {
        auto failed = std::move(request_->failed);
        request_.reset();
        if (failed) failed();
      }
      return;
    }
    if (request_ && !current_) {
      if (spare_ && !spare_->usable()) {
        lm::debugPrint("video helper: the spare is stopped or gone: a new one takes the video");
        Helper* stale = spare_;
        spare_ = nullptr;
        stale->retire();
      }
      if (spare_ && !spare_->checked()) {
        spare_->check();  // its answer, or its silence, dispatches again
        return;
      }
      if (!spare_ && helpers_.size() >= kMostUnreaped) {
        // Every helper but a spare (none now) and the current one (none) is retired: it ends
        // or is stuck within the grace and the stuck delay, and this runs again then.
        if (stuckCount() < helpers_.size()) return;
        lm::debugPrint("video: " + std::to_string(helpers_.size()) +
                       " video helpers have not ended: the video cannot be played");
        failRequest();
        return;
      }
      if (!spare_ && mayStart() && !startSpare()) {
        failRequest();
        return;
      }
      if (Helper* helper = spare_) {
        spare_ = nullptr;
        current_ = helper;
        Request request = std::move(*request_);
        request_.reset();
        // The window as it is now (the line was made once already: it can be made again).
        helper->give(playRequest(request.path).value_or(""), std::move(request.failed));
      }
    }
    if (!spare_ && !spareFailed_ && mayStart() && (!current_ || current_->answered())) startSpare();
  }

  // A place is free for a new helper: helpers stuck in the kernel hold none, but all count
  // toward the cap of helpers not yet reaped.
  bool mayStart() const { return helpers_.size() - stuckCount() < kMostHelpers && helpers_.size() < kMostUnreaped; }
  size_t stuckCount() const {
    return static_cast<size_t>(
        std::count_if(helpers_.begin(), helpers_.end(), [](const std::unique_ptr<Helper>& h) { return h->stuck(); }));
  }

  // The spare did not answer its check: retired, and the video goes to a new helper.
  void spareSilent(Helper* helper) {
    if (spare_ != helper) return;
    lm::debugPrint("video helper: the spare has not answered within " + std::to_string(kSpareCheckMs) +
                   " ms: a new one takes the video");
    spare_ = nullptr;
    helper->retire();
    dispatch();
  }

  // The waiting video fails, told from the main loop as a failure of a helper is.
  void failRequest() {
    failure_ = std::move(request_->failed);
    request_.reset();
    if (failureIdle_ == 0) failureIdle_ = g_idle_add(&HelperVideoHost::onFailure, this);
  }

  bool startSpare() {
    const std::optional<PlayRequest> window = windowNow();
    if (!window) return false;
    auto helper = std::make_unique<Helper>(this);
    if (!helper->start(window->window, window->width, window->height)) return false;
    spare_ = helper.get();
    helpers_.push_back(std::move(helper));
    return true;
  }

  static gboolean onFailure(gpointer data) {
    auto* self = static_cast<HelperVideoHost*>(data);
    self->failureIdle_ = 0;
    auto failed = std::move(self->failure_);
    self->failure_ = nullptr;
    if (failed) failed();
    return G_SOURCE_REMOVE;
  }
  void dropFailure() {
    if (failureIdle_ != 0) g_source_remove(failureIdle_);
    failureIdle_ = 0;
    failure_ = nullptr;
  }

  // One diagnostics line for the life of the display; no helper is started afterwards.
  void moduleFailed(const std::string& reason) {
    if (!moduleBroken_) lm::debugPrint("cannot load the video module: " + reason);
    moduleBroken_ = true;
  }

  // The helper no longer plays nor waits as the spare.
  void lost(Helper* helper) {
    if (current_ == helper) current_ = nullptr;
    if (spare_ == helper) spare_ = nullptr;
  }

  void forget(Helper* helper) {
    lost(helper);
    helpers_.remove_if([helper](const std::unique_ptr<Helper>& h) { return h.get() == helper; });
    dispatch();  // a place is free
  }

  GtkWidget* window_;
  gulong configureId_ = 0;
  std::list<std::unique_ptr<Helper>> helpers_;  // started and not yet reaped
  Helper* current_ = nullptr;                   // the video opening, playing or ended
  Helper* spare_ = nullptr;                     // started, waiting for a video
  std::optional<Request> request_;              // the video waiting for a helper
  std::function<void()> failure_;               // of a video no helper could be started for
  guint failureIdle_ = 0;
  bool moduleBroken_ = false;
  bool spareFailed_ = false;  // a spare ended on its own: spares start with videos only
};

}  // namespace

std::unique_ptr<VideoHost> makeHelperVideoHost(GtkWidget* window) { return std::make_unique<HelperVideoHost>(window); }

}  // namespace lm::display
