#include "display/video/video_player.h"

#include <SDL.h>
#include <X11/Xlib.h>
#include <glib.h>
#include <malloc.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <system_error>
#include <thread>

#include "common/debug_log.h"

namespace lm::display {

namespace {

std::atomic<bool> g_sdl_ready{false};

int chroma(int n) { return (n + 1) / 2; }

// Closes a decoder and gives the memory of its pictures back to the system: glibc keeps
// freed blocks below its mmap threshold (which grows with each large block freed) in
// its arenas otherwise.
void closeAndTrim(std::shared_ptr<lmDecode>& decoder) {
  if (!decoder) return;
  decoder->Close();
  decoder.reset();
  malloc_trim(0);
}

}  // namespace

// The window SDL draws on: a child of the host window on a connection of its own, so
// the toolkit that owns the host never paints over the pictures or competes for its
// events. X11 destroys the child with its connection.
struct VideoPlayer::HostChild {
  Display* display = nullptr;
  Window window = 0;

  HostChild(unsigned long parent, int width, int height, bool shown) {
    display = XOpenDisplay(nullptr);
    if (!display) return;
    XSetWindowAttributes attributes{};
    attributes.background_pixmap = None;  // no clearing to a background between pictures
    window = XCreateWindow(display, parent, 0, 0, width > 0 ? width : 1, height > 0 ? height : 1, 0,
                           CopyFromParent, InputOutput, CopyFromParent, CWBackPixmap, &attributes);
    if (shown) XMapWindow(display, window);
    XSync(display, False);
  }
  ~HostChild() {
    if (!display) return;
    if (window) XDestroyWindow(display, window);
    XCloseDisplay(display);
  }
  HostChild(const HostChild&) = delete;
  HostChild& operator=(const HostChild&) = delete;
};

std::chrono::microseconds refreshInterval(int64_t framesPerSecond) {
  const int64_t ms = framesPerSecond > 0 ? 1000 / framesPerSecond : 0;
  if (ms < 10 || ms > 80) return std::chrono::milliseconds(40);
  return std::chrono::microseconds(1000000 / framesPerSecond);
}

int refreshIntervalMs(int64_t framesPerSecond) {
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(refreshInterval(framesPerSecond)).count());
}

PictureRect pictureRect(int windowWidth, int windowHeight, int videoWidth, int videoHeight) {
  auto saturate = [](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); };
  PictureRect r;
  r.width = std::max(windowWidth, 0);
  if (videoWidth <= 0 || videoHeight <= 0) return r;
  // Both factors are below 2^31, so the product fits in 64 bits.
  r.height = saturate(static_cast<int64_t>(r.width) * videoHeight / videoWidth);
  r.y = saturate((static_cast<int64_t>(windowHeight) - r.height) / 2);
  return r;
}

int initSdl() {
  // The program keeps its own signal handling and screen-saver policy.
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
  if (SDL_Init(SDL_INIT_VIDEO) != 0) {
    std::printf("Could not initialize SDL - %s\n", SDL_GetError());
    std::fflush(stdout);
    g_sdl_ready = false;
    return -1;
  }
  initFfmpeg();
  g_sdl_ready = true;
  return 0;
}

void quitSdl() {
  resetFfmpegReady();
  g_sdl_ready = false;
  SDL_Quit();
}

bool sdlReady() { return g_sdl_ready; }

VideoPlayer::VideoPlayer() = default;
VideoPlayer::~VideoPlayer() { Destroy(); }

int VideoPlayer::Create(unsigned long window, int width, int height, bool shown) {
  windowWidth_ = width;
  windowHeight_ = height;
  releaseSdl();
  window_ = window;
  if (g_sdl_ready && window != 0) {
    child_ = std::make_unique<HostChild>(window, width, height, shown);
    if (child_->window) sdlWindow_ = SDL_CreateWindowFrom(reinterpret_cast<void*>(child_->window));
  }
  if (!sdlWindow_) {
    std::printf("SDL: could not create window - exiting:%s\n", g_sdl_ready ? SDL_GetError() : "SDL is not ready");
    std::fflush(stdout);
    child_.reset();
    return -1;
  }
  renderer_ = SDL_CreateRenderer(sdlWindow_, -1, SDL_RENDERER_ACCELERATED | SDL_RENDERER_PRESENTVSYNC);
  if (!renderer_) {
    debugPrint(std::string("video: no accelerated renderer (") + SDL_GetError() + "), using SDL's software renderer");
    renderer_ = SDL_CreateRenderer(sdlWindow_, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer_) debugPrint(std::string("video: no renderer: ") + SDL_GetError());
  }
  if (renderer_ && decoder_ && playing_)  // a video that plays on moves to the new renderer
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, videoWidth_,
                                 videoHeight_);
  return 1;
}

void VideoPlayer::Show() {
  // SDL maps and raises it and lets its renderer draw.
  if (sdlWindow_) SDL_ShowWindow(sdlWindow_);
}

void VideoPlayer::Resize(int width, int height) {
  if (width == windowWidth_ && height == windowHeight_) return;
  windowWidth_ = width;
  windowHeight_ = height;
  // SDL resizes the child itself and renews its drawing surface.
  if (sdlWindow_) SDL_SetWindowSize(sdlWindow_, width > 0 ? width : 1, height > 0 ? height : 1);
}

const char* VideoPlayer::rendererName() const {
  SDL_RendererInfo info;
  if (!renderer_ || SDL_GetRendererInfo(renderer_, &info) != 0) return "";
  return info.name;
}

int VideoPlayer::Play(const std::string& path, std::function<void()> failed) {
  if (playing_) return 0;
  releaseVideo();
  if (!ffmpegReady()) return -1;
  auto opening = std::make_shared<Opening>();
  opening->decoder = std::make_shared<lmDecode>();
  opening->failed = std::move(failed);
  if (!openers_.empty() && !openers_.back().second->done) opening->previous = openers_.back().second;
  // No larger picture than the renderer can hold in a texture.
  SDL_RendererInfo info{};
  if (renderer_ && SDL_GetRendererInfo(renderer_, &info) == 0)
    opening->decoder->SetPictureLimit(info.max_texture_width, info.max_texture_height);
  target_ = std::make_shared<RefreshTarget>(RefreshTarget{this});
  auto* message = new OpenedMessage{target_, opening};
  std::thread thread;
  try {
    thread = std::thread(&VideoPlayer::openOnThread, message, path);
  } catch (const std::system_error&) {  // no thread can be had
    delete message;
    target_.reset();
    return -1;
  }
  openers_.emplace_back(std::move(thread), opening);
  opening_ = std::move(opening);
  playing_ = true;
  ended_ = false;
  return 1;
}

// The thread of one open: waits for the open before it, opens, and tells the main loop.
void VideoPlayer::openOnThread(OpenedMessage* message, const std::string& path) {
  Opening& o = *message->opening;
  std::shared_ptr<lmDecode> decoder;
  {
    std::lock_guard<std::mutex> lock(o.mutex);
    decoder = o.decoder;
  }
  if (o.previous) {
    while (!o.previous->done) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    o.previous.reset();
  }
  o.result = o.dropped ? -1 : decoder->Open(path);
  std::fflush(stdout);
  // Nothing waits for a video that failed or was given up: released here, off the main
  // thread.
  if (o.result < 0 || o.dropped) {
    {
      std::lock_guard<std::mutex> lock(o.mutex);
      o.decoder.reset();
    }
    closeAndTrim(decoder);
  }
  decoder.reset();
  o.done = true;
  g_idle_add_full(G_PRIORITY_DEFAULT, &VideoPlayer::onOpened, message,
                  [](gpointer p) { delete static_cast<OpenedMessage*>(p); });
}

int VideoPlayer::onOpened(void* data) {
  auto* message = static_cast<OpenedMessage*>(data);
  auto target = message->target.lock();
  if (target && target->player->opening_ == message->opening) {
    target->player->opened(message->opening);
  } else {
    closeAndTrim(message->opening->decoder);  // stopped while it opened
  }
  if (target) target->player->reapOpeners(false);
  return G_SOURCE_REMOVE;
}

void VideoPlayer::opened(const std::shared_ptr<Opening>& opening) {
  opening_.reset();
  if (opening->result < 0) {
    closeAndTrim(opening->decoder);
    playing_ = false;
    target_.reset();
    if (opening->failed) opening->failed();
    return;
  }
  decoder_ = opening->decoder;
  opening->decoder.reset();
  videoWidth_ = decoder_->GetWidth();
  videoHeight_ = decoder_->GetHeight();
  if (renderer_) {
    texture_ = SDL_CreateTexture(renderer_, SDL_PIXELFORMAT_IYUV, SDL_TEXTUREACCESS_STREAMING, videoWidth_,
                                 videoHeight_);
    if (!texture_) {  // larger than the renderer's textures
      std::printf("Could not open codec.\n");
      std::fflush(stdout);
      closeAndTrim(decoder_);
      playing_ = false;
      target_.reset();
      if (opening->failed) opening->failed();
      return;
    }
  }
  decoder_->StartDecodeThread();
  refreshStop_ = 0;
  refreshThread_ = SDL_CreateThread(&VideoPlayer::refreshThreadMain, nullptr, this);
  if (onOpened_) onOpened_();
}

// An open in progress is given up: its thread stops reading soon and releases the decoder.
void VideoPlayer::dropOpening() {
  if (!opening_) return;
  {
    std::lock_guard<std::mutex> lock(opening_->mutex);
    opening_->dropped = true;
    if (opening_->decoder) opening_->decoder->Cancel();
  }
  opening_.reset();
}

void VideoPlayer::reapOpeners(bool all) {
  for (auto it = openers_.begin(); it != openers_.end();) {
    if (all || it->second->done) {
      if (it->first.joinable()) it->first.join();
      it = openers_.erase(it);
    } else {
      ++it;
    }
  }
}

int VideoPlayer::refreshThreadMain(void* data) {
  auto* player = static_cast<VideoPlayer*>(data);
  if (!g_sdl_ready) return -1;
  // Stop, Play and Destroy end this thread before they change what it reads.
  const std::weak_ptr<RefreshTarget> target = player->target_;
  RefreshClock clock(RefreshClock::Clock::now());
  while (player->refreshStop_ == 0) {
    if (player->window_ != 0) {
      g_idle_add_full(G_PRIORITY_DEFAULT, &VideoPlayer::onRefresh, new std::weak_ptr<RefreshTarget>(target),
                      [](gpointer p) { delete static_cast<std::weak_ptr<RefreshTarget>*>(p); });
    }
    if (!player->decoder_) return 0;
    const auto interval = refreshInterval(player->decoder_->GetFrameRate());
    std::this_thread::sleep_until(clock.next(interval, RefreshClock::Clock::now()));
  }
  player->refreshStop_ = 0;
  return 0;
}

int VideoPlayer::onRefresh(void* data) {
  if (auto target = static_cast<std::weak_ptr<RefreshTarget>*>(data)->lock()) target->player->Render();
  return G_SOURCE_REMOVE;
}

int VideoPlayer::onCatchUp(void* data) {
  auto target = static_cast<std::weak_ptr<RefreshTarget>*>(data)->lock();
  return target && target->player->catchUp() ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
}

int VideoPlayer::Render() {
  if (!texture_ || !decoder_) return -1;
  const std::size_t size = yuv420PictureSize(videoWidth_, videoHeight_);
  if (picture_.size() != size) picture_.assign(size, 0);  // once per video
  const int rc = decoder_->ReadFrame(picture_.data(), picture_.size());
  if (rc < 0) {
    videoEnded();
    return 0;
  }
  if (rc > 0) {
    shownAny_ = true;
  } else if (shownAny_ && owed_ < kMostOwed) {
    // The decoder is behind: the picture is shown as soon as it comes, so the pictures
    // after it keep to the clock.
    ++owed_;
    if (catchUpSource_ == 0)
      catchUpSource_ = g_timeout_add_full(G_PRIORITY_DEFAULT, kCatchUpPollMs, &VideoPlayer::onCatchUp,
                                          new std::weak_ptr<RefreshTarget>(target_),
                                          [](gpointer p) { delete static_cast<std::weak_ptr<RefreshTarget>*>(p); });
  }
  draw();
  return 1;
}

bool VideoPlayer::catchUp() {
  if (!texture_ || !decoder_ || owed_ <= 0) {
    catchUpSource_ = 0;
    return false;
  }
  const int rc = decoder_->ReadFrame(picture_.data(), picture_.size());
  if (rc < 0) videoEnded();
  if (rc > 0) {
    --owed_;
    draw();
  }
  if (rc < 0 || owed_ <= 0) {
    catchUpSource_ = 0;
    return false;
  }
  return true;
}

void VideoPlayer::videoEnded() {
  refreshStop_ = 1;  // the refresh thread ends after its current wait
  const bool first = !ended_;
  ended_ = true;
  owed_ = 0;
  if (first && onEnded_) onEnded_();
}

void VideoPlayer::draw() {
  // SDL's own events for the child are not used; keep its queue empty.
  SDL_PumpEvents();
  SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);

  const PictureRect r = pictureRect(windowWidth_, windowHeight_, videoWidth_, videoHeight_);
  SDL_Rect target{r.x, r.y, r.width, r.height};
  const uint8_t* y = picture_.data();
  const uint8_t* u = y + static_cast<std::size_t>(videoWidth_) * videoHeight_;
  const uint8_t* v = u + static_cast<std::size_t>(chroma(videoWidth_)) * chroma(videoHeight_);
  SDL_UpdateYUVTexture(texture_, nullptr, y, videoWidth_, u, chroma(videoWidth_), v, chroma(videoWidth_));
  SDL_RenderClear(renderer_);
  SDL_RenderCopy(renderer_, texture_, nullptr, &target);
  SDL_RenderPresent(renderer_);
}

void VideoPlayer::releaseVideo() {
  if (refreshThread_) {
    refreshStop_ = 1;
    SDL_WaitThread(refreshThread_, nullptr);
    refreshStop_ = 0;
    refreshThread_ = nullptr;
  }
  if (catchUpSource_ != 0) g_source_remove(catchUpSource_);
  catchUpSource_ = 0;
  owed_ = 0;
  shownAny_ = false;
  target_.reset();
  dropOpening();
  if (texture_) {
    SDL_DestroyTexture(texture_);
    texture_ = nullptr;
  }
  picture_.clear();
  picture_.shrink_to_fit();
  closeAndTrim(decoder_);
}

int VideoPlayer::Stop() {
  releaseVideo();
  playing_ = false;
  ended_ = false;
  return 0;
}

void VideoPlayer::releaseSdl() {
  if (texture_) {
    SDL_DestroyTexture(texture_);
    texture_ = nullptr;
  }
  if (renderer_) {
    SDL_DestroyRenderer(renderer_);
    renderer_ = nullptr;
  }
  if (sdlWindow_) {
    SDL_DestroyWindow(sdlWindow_);  // a window made from ours: SDL leaves the X window be
    sdlWindow_ = nullptr;
  }
  child_.reset();
}

int VideoPlayer::Destroy() {
  Stop();
  reapOpeners(true);  // each was told to give up
  releaseSdl();
  window_ = 0;
  return 0;
}

}  // namespace lm::display
