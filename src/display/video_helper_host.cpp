#include "display/video_helper_host.h"

#include <gdk/gdkx.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <list>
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
// A helper that has neither opened its file nor failed this long after it started is taken
// for hung.
constexpr unsigned kAnswerTimeoutS = 10;

std::string endText(int status) {
  if (WIFSIGNALED(status)) return std::string("ended by signal ") + std::to_string(WTERMSIG(status));
  if (WIFEXITED(status)) return "exited with " + std::to_string(WEXITSTATUS(status));
  return "ended";
}

class HelperVideoHost final : public VideoHost {
 public:
  explicit HelperVideoHost(GtkWidget* window) : window_(window) {
    g_object_ref(window_);
    configureId_ = g_signal_connect(window_, "configure-event", G_CALLBACK(onConfigure), this);
    if (!gtk_widget_get_realized(window_)) gtk_widget_realize(window_);
  }
  ~HelperVideoHost() override {
    for (auto& helper : helpers_) helper->abandon();
    if (configureId_ != 0 && g_signal_handler_is_connected(window_, configureId_))
      g_signal_handler_disconnect(window_, configureId_);
    g_object_unref(window_);
  }
  HelperVideoHost(const HelperVideoHost&) = delete;
  HelperVideoHost& operator=(const HelperVideoHost&) = delete;

  int play(const std::string& path, std::function<void()> failed) noexcept override {
    try {
      if (current_) return 0;
      if (moduleBroken_) return -1;
      GdkWindow* gdkWindow = gtk_widget_get_realized(window_) ? gtk_widget_get_window(window_) : nullptr;
      if (!gdkWindow || !GDK_IS_X11_WINDOW(gdkWindow)) return -1;
      int width = 0, height = 0;
      gtk_window_get_size(GTK_WINDOW(window_), &width, &height);
      auto helper = std::make_unique<Helper>(this, std::move(failed));
      if (!helper->start(path, gdk_x11_window_get_xid(gdkWindow), width, height)) return -1;
      current_ = helper.get();
      helpers_.push_back(std::move(helper));
      return 1;
    } catch (const std::exception& e) {
      lm::debugPrint(std::string("video: ") + e.what());
      return -1;
    }
  }

  void stop() noexcept override {
    if (Helper* helper = current_) {
      current_ = nullptr;
      helper->retire();
    }
  }

  bool playing() const noexcept override { return current_ != nullptr; }

 private:
  // One helper process, from its start until it is reaped.
  class Helper {
   public:
    Helper(HelperVideoHost* host, std::function<void()> failed) : host_(host), failed_(std::move(failed)) {}
    ~Helper() { removeSources(); }
    Helper(const Helper&) = delete;
    Helper& operator=(const Helper&) = delete;

    bool start(const std::string& path, unsigned long window, int width, int height) {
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
                                     std::to_string(height), path},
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
      answerTimer_ = g_timeout_add_seconds(kAnswerTimeoutS, &Helper::onNoAnswer, this);
      return true;
    }

    // Asks the helper to end (end of the channel's display-to-helper direction; what it
    // still says is read) and kills it after the grace. The video's `failed` is dropped.
    void retire() {
      if (retired_) return;
      retired_ = true;
      failed_ = nullptr;
      clear(answerTimer_);
      if (channel_.get() >= 0) ::shutdown(channel_.get(), SHUT_WR);
      if (!reaped_) killTimer_ = g_timeout_add(kStopGraceMs, &Helper::onGraceOver, this);
    }

    // The host goes (the display ends): the helper is killed now and left unreaped.
    void abandon() {
      removeSources();
      if (!reaped_ && pid_ > 0) ::kill(pid_, SIGKILL);
      killed_ = true;
      channel_.reset();
    }

    void resize(int width, int height) {
      if (channel_.get() < 0 || retired_) return;
      const std::string line = "size " + std::to_string(width) + " " + std::to_string(height) + "\n";
      // A helper that does not read loses the line, never blocks the display.
      (void)::send(channel_.get(), line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    }

   private:
    static void clear(guint& id) {
      if (id != 0) g_source_remove(id);
      id = 0;
    }
    void removeSources() {
      for (guint* id : {&channelWatch_, &childWatch_, &killTimer_, &answerTimer_}) clear(*id);
    }

    // The video cannot be played (said already): the player is told, the helper retired.
    void unplayable() {
      auto failed = std::move(failed_);
      if (host_->current_ == this) host_->current_ = nullptr;
      retire();
      if (failed) failed();
    }

    void heard(const std::string& line) {
      if (line == "loaded") {
        loaded_ = true;
      } else if (line == "opened") {
        clear(answerTimer_);
      } else if (line == "failed") {
        clear(answerTimer_);
        unplayable();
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
        lm::debugPrint("video helper " + endText(status) + ": the video cannot be played");
        self->unplayable();
      }
      self->host_->forget(self);  // deletes self
    }

    static gboolean onGraceOver(gpointer data) {
      auto* self = static_cast<Helper*>(data);
      self->killTimer_ = 0;
      if (!self->reaped_) {
        ::kill(self->pid_, SIGKILL);
        self->killed_ = true;
      }
      return G_SOURCE_REMOVE;
    }

    static gboolean onNoAnswer(gpointer data) {
      auto* self = static_cast<Helper*>(data);
      self->answerTimer_ = 0;
      lm::debugPrint("video helper: no answer " + std::to_string(kAnswerTimeoutS) + " s after it started: the video "
                     "cannot be played");
      self->unplayable();
      return G_SOURCE_REMOVE;
    }

    HelperVideoHost* host_;
    std::function<void()> failed_;
    pid_t pid_ = -1;
    UniqueFd channel_;
    LineReader lines_;
    guint channelWatch_ = 0, childWatch_ = 0, killTimer_ = 0, answerTimer_ = 0;
    bool retired_ = false, reaped_ = false, loaded_ = false, killed_ = false;  // killed: by the display
  };

  static gboolean onConfigure(GtkWidget*, GdkEventConfigure* event, gpointer data) {
    auto* self = static_cast<HelperVideoHost*>(data);
    if (self->current_) self->current_->resize(event->width, event->height);
    return FALSE;
  }

  // One diagnostics line for the life of the display; no helper is started afterwards.
  void moduleFailed(const std::string& reason) {
    if (!moduleBroken_) lm::debugPrint("cannot load the video module: " + reason);
    moduleBroken_ = true;
  }

  void forget(Helper* helper) {
    if (current_ == helper) current_ = nullptr;
    helpers_.remove_if([helper](const std::unique_ptr<Helper>& h) { return h.get() == helper; });
  }

  GtkWidget* window_;
  gulong configureId_ = 0;
  std::list<std::unique_ptr<Helper>> helpers_;  // started and not yet reaped
  Helper* current_ = nullptr;                   // the video playing (or opening, or ended)
  bool moduleBroken_ = false;
};

}  // namespace

std::unique_ptr<VideoHost> makeHelperVideoHost(GtkWidget* window) { return std::make_unique<HelperVideoHost>(window); }

}  // namespace lm::display
