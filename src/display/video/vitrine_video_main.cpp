// The video helper "vitrine_video": plays one video for the customer display, which starts
// it as its child with the channel on descriptor 3 (helper_channel.h), before it knows the
// video:
//   vitrine_video <display pid> <X window> <width> <height>
// Before it loads anything it puts itself under the video budget (a kernel limit on its
// memory) and asks to be killed with the display; then it loads the video module (checked
// as the display checks its modules) and runs its entry, which makes its renderer ready on
// the window and waits for the video.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "common/debug_log.h"
#include "common/module_file.h"
#include "common/program_folder.h"
#include "display/video/helper_channel.h"
#include "display/video/video_decoder.h"

namespace {

constexpr size_t kVideoThreadStack = size_t{2} << 20;

bool number(const char* text, unsigned long long& out) {
  if (!text || !*text) return false;
  errno = 0;
  char* end = nullptr;
  out = std::strtoull(text, &end, 10);
  return errno == 0 && end && *end == '\0';
}

// A line to the display.
void tell(const std::string& line) { lm::display::sendLine(lm::display::kVideoHelperChannelFd, line); }

}  // namespace

int main(int argc, char** argv) {
  using namespace lm::display;
  // The limit first: everything after it, the loader's work included, stays inside.
  const rlimit limit{static_cast<rlim_t>(kVideoMemoryBudget), static_cast<rlim_t>(kVideoMemoryBudget)};
  if (::setrlimit(RLIMIT_DATA, &limit) != 0) return 3;
  unsigned long long parent = 0, window = 0, width = 0, height = 0;
  if (argc != 5 || !number(argv[1], parent) || !number(argv[2], window) || !number(argv[3], width) ||
      !number(argv[4], height) || width > INT_MAX || height > INT_MAX)
    return 2;
  // Threads get stacks of 2 MiB instead of 8: their reserved stacks count against the limit.
  pthread_attr_t attributes;
  if (::pthread_attr_init(&attributes) == 0) {
    ::pthread_attr_setstacksize(&attributes, kVideoThreadStack);
    ::pthread_setattr_default_np(&attributes);
    ::pthread_attr_destroy(&attributes);
  }
  // No session bus: without one, the libraries SDL uses would start a bus launcher by
  // forking this process while the decoder's threads run.
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
  // A display that has gone is seen as a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  // Ends with the display, also when the display died before this line.
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || static_cast<unsigned long long>(::getppid()) != parent) return 4;

  const std::string path = lm::programFolder() + kVideoModuleFile;
  std::string error;
  void* module = lm::openCheckedModule(path, RTLD_NOW | RTLD_LOCAL, error);
  auto entry = module ? reinterpret_cast<VideoHelperEntry>(dlsym(module, kVideoHelperModuleEntry)) : nullptr;
  if (module && !entry) error = path + ": it has no " + kVideoHelperModuleEntry;
  if (!entry) {
    tell("module " + error);
    return 5;
  }
  tell("loaded");
  const int rc = entry(kVideoHelperChannelFd, static_cast<unsigned long>(window), static_cast<int>(width),
                       static_cast<int>(height));
  // The decoder's threads may still run: nothing is torn down, the kernel frees it all.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(rc);
}
