// Entry point of the video module "libvitrine_video.so" (see video_host.h).
#include "display/video/video_host.h"

// The caller owns the result (delete it through VideoHost).
extern "C" __attribute__((visibility("default"))) lm::display::VideoHost* lm_video_host_new(GtkWidget* window) {
  try {
    return lm::display::makeLinkedVideoHost(window).release();
  } catch (...) {
    return nullptr;
  }
}
