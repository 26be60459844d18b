// Video player of the customer display: draws the pictures of one lmDecode at a time
// with SDL2 on a window of its own, a child of the player's X11 window that fills it.
// A refresh thread asks the GLib main loop for one picture per frame interval, on a
// clock; a refresh that finds no new picture (the decoder is late) is made up when the
// picture comes. Each picture spans the window's width with its own aspect ratio,
// centred vertically.
// A video is opened (probed, its first picture decoded) on a thread of its own, so the
// main loop goes on serving while a large or hostile file opens.
// Everything except the refresh thread and the opening runs on the main (GTK) thread.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display/video/video_decoder.h"

struct SDL_Renderer;
struct SDL_Texture;
struct SDL_Thread;
struct SDL_Window;

namespace lm::display {

// Wait between two refreshes for a frame rate: 1000 / fps whole milliseconds; outside
// 10..80 ms (and for a rate of 0 or less) 40 ms.
int refreshIntervalMs(int64_t framesPerSecond);
// The same rule without rounding: 1/fps seconds, else 40 ms.
std::chrono::microseconds refreshInterval(int64_t framesPerSecond);

// Deadlines of the refresh thread on a steady clock: each one interval after the one
// before, so the time spent between two waits does not add up. After a stall of more
// than one interval the next deadline is counted from now instead of catching up.
class RefreshClock {
 public:
  using Clock = std::chrono::steady_clock;
  explicit RefreshClock(Clock::time_point start) : deadline_(start) {}
  Clock::time_point next(std::chrono::microseconds interval, Clock::time_point now) {
    deadline_ += interval;
    if (deadline_ + interval < now) deadline_ = now;
    return deadline_;
  }

 private:
  Clock::time_point deadline_;
};

// Where a picture of videoWidth x videoHeight goes in a window of windowWidth x
// windowHeight: the window's width with the picture's aspect ratio, centred vertically
// (cut at the top and bottom when relatively taller). Saturates instead of overflowing.
struct PictureRect {
  int x = 0, y = 0, width = 0, height = 0;
};
PictureRect pictureRect(int windowWidth, int windowHeight, int videoWidth, int videoHeight);

// Starts SDL's video subsystem, then makes FFmpeg ready for decoders: 0, or -1 after
// writing why (FFmpeg then stays unready, so every Play fails). Main thread.
int initSdl();
// Makes FFmpeg unready and shuts SDL down.
void quitSdl();
bool sdlReady();

class VideoPlayer {
 public:
  VideoPlayer();
  ~VideoPlayer();
  VideoPlayer(const VideoPlayer&) = delete;
  VideoPlayer& operator=(const VideoPlayer&) = delete;

  // Hosts SDL on a new child of the X11 window `window` covering its client area of
  // width x height, with an accelerated renderer, else SDL's software renderer. 1, or
  // -1 when SDL cannot use the window (nothing is drawn then; videos still open). A child
  // made hidden (the renderer made ahead of its video) is shown by Show().
  int Create(unsigned long window, int width, int height, bool shown = true);
  // Shows the child made hidden, above its siblings.
  void Show();
  unsigned long HostWindow() const { return window_; }
  // The host window's client area changed size.
  void Resize(int width, int height);
  // 1 opening, then playing; 0 ignored (a video opens or plays, or has played to its end,
  // and no Stop came since); -1 nothing can be opened (FFmpeg is not ready). When the open
  // fails, `failed` is called from the main loop (not after a Stop or Play that followed).
  int Play(const std::string& path, std::function<void()> failed = {});
  // Ends the refresh thread and the decoder (an open in progress is given up), drops the
  // picture and the texture. Returns 0.
  int Stop();
  // Stop, then releases SDL's renderer and window (the host window stays). Returns 0.
  int Destroy();
  // Draws the next picture (or the current one again when none is ready): 1 drawn, 0 the
  // video has ended (the last picture stays), -1 nothing to draw on.
  int Render();

  // Called from the main loop when a video has opened and starts playing, and when it has
  // ended (its last picture shown).
  void SetOnOpened(std::function<void()> f) { onOpened_ = std::move(f); }
  void SetOnEnded(std::function<void()> f) { onEnded_ = std::move(f); }

  bool playing() const { return playing_; }  // also while the video opens
  bool opening() const { return opening_ != nullptr; }
  bool ended() const { return ended_; }
  const char* rendererName() const;  // SDL's name of the renderer in use, "" without one

 private:
  struct RefreshTarget {
    VideoPlayer* player;
  };
  // One video being opened by a thread of its own. An open starts once the one before
  // (given up by a Stop) has ended, so one open at a time holds memory.
  struct Opening {
    std::mutex mutex;  // guards decoder
    std::shared_ptr<lmDecode> decoder;
    std::shared_ptr<Opening> previous;
    std::function<void()> failed;
    int result = -1;                   // Open's, once done
    std::atomic<bool> done{false};     // the thread has finished with the decoder
    std::atomic<bool> dropped{false};  // given up: the thread releases the decoder
  };
  struct OpenedMessage {
    std::weak_ptr<RefreshTarget> target;
    std::shared_ptr<Opening> opening;
  };

  // Refreshes a late decoder left without a new picture are made up when it comes, at
  // most this many, polling the ring every few milliseconds.
  static constexpr int kMostOwed = 3;
  static constexpr unsigned kCatchUpPollMs = 4;

  static int refreshThreadMain(void* player);
  static int onRefresh(void* target);  // main loop: one refresh message
  static int onCatchUp(void* target);  // main loop: poll for an owed picture
  static void openOnThread(OpenedMessage* message, const std::string& path);
  static int onOpened(void* message);  // main loop: an open has finished
  void opened(const std::shared_ptr<Opening>& opening);
  void dropOpening();
  void reapOpeners(bool all);
  bool catchUp();                      // false once nothing is owed any more
  void videoEnded();
  void draw();
  void releaseVideo();
  void releaseSdl();

  bool playing_ = false;
  bool ended_ = false;
  int windowWidth_ = 1024;
  int windowHeight_ = 768;
  int videoWidth_ = 0;
  int videoHeight_ = 0;
  struct HostChild;
  std::unique_ptr<HostChild> child_;  // the X11 window SDL draws on
  SDL_Window* sdlWindow_ = nullptr;
  SDL_Renderer* renderer_ = nullptr;
  SDL_Texture* texture_ = nullptr;
  SDL_Thread* refreshThread_ = nullptr;
  std::atomic<int> refreshStop_{0};
  std::shared_ptr<lmDecode> decoder_;
  std::shared_ptr<Opening> opening_;  // the open in progress
  // Threads of opens, joined once done (and all by Destroy).
  std::vector<std::pair<std::thread, std::shared_ptr<Opening>>> openers_;
  std::atomic<unsigned long> window_{0};  // the host window; refreshes are posted only while set
  // Refreshes posted for the current video hold this weakly; a refresh that arrives
  // after its video was stopped finds it gone and does nothing.
  std::shared_ptr<RefreshTarget> target_;
  std::vector<uint8_t> picture_;  // one picture of the current video
  bool shownAny_ = false;         // the current video has shown a picture
  int owed_ = 0;                  // refreshes that found no new picture, to be made up
  unsigned catchUpSource_ = 0;    // the main loop's poll for owed pictures
  std::function<void()> onOpened_, onEnded_;
};

}  // namespace lm::display
