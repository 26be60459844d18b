// Video decoder of the customer display: opens a regular file with FFmpeg, decodes its
// first video stream on a thread of its own (FFmpeg adds its frame and slice threads)
// into a FrameRing (YUV 4:2:0 at the video's size) and estimates the frame rate the player
// paces itself by. Other streams are read and dropped. Pictures above a size limit are
// refused before anything of their size is allocated. What a video holds is bounded in
// bytes (kVideoMemoryBudget): the open decodes the first picture with one thread, every
// buffer of the decoder counted, and from what it really allocated and the pictures the
// stream keeps it picks the decoder's threads or refuses the video. Diagnostic texts go
// to standard output.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "display/video/converted_picture.h"
#include "display/video/frame_ring.h"

struct AVCodec;
struct AVCodecContext;
struct AVIOContext;
struct AVFormatContext;
struct AVInputFormat;
struct AVFrame;
struct AVPacket;
struct AVStream;
struct SwsContext;

namespace lm::display {

// The largest picture any decoder accepts: 8K (7680 x 4320, and 8192 x 4320) fits.
constexpr int kMaxPictureSide = 8192;
constexpr int64_t kMaxPicturePixels = int64_t{8192} * 4320;
// Bytes one video may take: the kernel limit of the video helper's data (RLIMIT_DATA), and
// the plan of the decoder's pictures (references, reordering, two per frame thread), the
// ring, the scaler's output and the player's copies; under the limit, the plan gets what
// the limit leaves beside what the helper holds already.
constexpr int64_t kVideoMemoryBudget = int64_t{1} << 30;
// Pictures of the video's size in YUV 4:2:0 that the player holds beside the ring: its own
// picture, the texture and the renderer's copy of it.
constexpr int kPlayerPictureCopies = 3;

// FFmpeg is ready for decoders once the player's set-up has run; until then, and after
// resetFfmpegReady, Open and DecodeOne fail.
void initFfmpeg();
void resetFfmpegReady();
bool ffmpegReady();

class lmDecode {
 public:
  lmDecode();
  ~lmDecode();
  lmDecode(const lmDecode&) = delete;
  lmDecode& operator=(const lmDecode&) = delete;

  // Pictures wider or taller than this (e.g. what the renderer can draw) are refused by
  // Open, as are those beyond kMaxPictureSide and kMaxPicturePixels. Before Open; 0: no
  // limit of its own.
  void SetPictureLimit(int maxWidth, int maxHeight);
  // Opens the file (a local path; only a regular file, refused at once otherwise) and
  // prepares decoder, ring and scaler. 1, or -1 after writing what failed; what was made
  // stays for Close. Once per object.
  int Open(const std::string& path);
  // Open for media held in memory (size bytes, kept by the caller until Close); `name`
  // only hints at the format by its extension.
  int OpenMemory(const uint8_t* data, std::size_t size, const std::string& name);
  // Makes a running Open give up soon (any thread): reads fail, the first picture is not
  // waited for. What Open made stays for Close.
  void Cancel();
  // Decoder threads Open chose (0 before and when refused); the bytes it counted for the
  // video (decoder pictures, ring, converted picture, player copies; for a video refused
  // by its size, with one thread) and the decoder's pictures now.
  int Threads() const { return threads_; }
  int64_t PlannedBytes() const { return plannedBytes_; }
  int64_t DecoderBytes() const;
  // Starts the decode thread (after a successful Open). Returns 1.
  int StartDecodeThread();
  // One step of the decode thread: 1 a packet or picture was handled, 0 the ring was full
  // and the step waited (120 ms at most: until the reader frees a slot or Close is
  // called), -1 decoding is over (the ring then reports the end once drained).
  int DecodeOne();
  // Stops and joins the thread, releases every FFmpeg object. Returns 1; safe twice and
  // after a failed Open.
  int Close();

  int GetWidth() const;
  int GetHeight() const;
  int64_t GetFrameRate() const { return frameRate_; }  // any thread
  // Reader side of the ring (see FrameRing::Read).
  int ReadFrame(uint8_t* destination, std::size_t length);
  std::size_t FrameSize() const { return ring_.slotSize(); }
  // Whether the scaler has written only inside its output picture so far.
  bool ConversionGuardsIntact() const { return converted_.guardsIntact(); }

 private:
  struct FormatCloser { void operator()(AVFormatContext* p) const; };
  struct CodecCloser { void operator()(AVCodecContext* p) const; };
  struct FrameFree { void operator()(AVFrame* p) const; };
  struct PacketFree { void operator()(AVPacket* p) const; };
  struct ScalerFree { void operator()(SwsContext* p) const; };
  struct IoFree { void operator()(AVIOContext* p) const; };
  class Source;
  class FileSource;
  class MemorySource;
  struct Inspection;

 public:
  struct PictureAccount;  // the decoder's picture buffers, counted (video_decoder.cpp)

 private:
  int openSource(std::unique_ptr<Source> source, const std::string& name);
  int openInput(const std::string& name);
  int probeFormat(const std::string& name, const AVInputFormat*& reader);
  // A decoder context with the stream's parameters and its decoder; null after saying why.
  std::unique_ptr<AVCodecContext, CodecCloser> decoderContext(const AVStream* stream, const AVCodec*& decoder);
  int inspect(const AVStream* stream, Inspection& out);
  static int interrupted(void* self);
  bool withinLimit(int width, int height) const;
  void decodeThreadMain();
  void estimateFrameRate(int64_t timestamp);
  int receivePicture();

  FrameRing ring_;
  std::unique_ptr<Source> source_;  // what the I/O context reads
  std::unique_ptr<AVIOContext, IoFree> io_;
  std::unique_ptr<AVFormatContext, FormatCloser> format_;
  std::unique_ptr<AVCodecContext, CodecCloser> codec_;
  std::unique_ptr<AVFrame, FrameFree> decoded_;
  ConvertedPicture converted_;
  std::unique_ptr<AVPacket, PacketFree> packet_;
  std::unique_ptr<SwsContext, ScalerFree> scaler_;
  int scalerWidth_ = 0, scalerHeight_ = 0, scalerFormat_ = -1;  // the source the scaler was made for
  int videoStream_ = -1;
  int maxWidth_ = kMaxPictureSide, maxHeight_ = kMaxPictureSide;
  std::atomic<bool> cancel_{false};
  std::shared_ptr<PictureAccount> account_;  // the decoder's get_buffer2 counts into it
  int threads_ = 0;
  int64_t plannedBytes_ = 0;
  std::thread thread_;
  std::atomic<int> stop_{0};
  std::mutex sleepMutex_;  // with wake_: the reader or Close ends the full-ring wait early
  std::condition_variable wake_;
  std::atomic<int64_t> frameRate_{40};
  int packetCount_ = 0;
  double timeBase_ = 0.0;
  int64_t rememberedSecond_ = 0;
  bool wholeSecond_ = false;  // rememberedSecond_ is counted from its first packet
  // Decode-thread state: the decoder may hold pictures not yet received; end of input
  // was reached and the decoder is being drained; the last packet sent has not yet been
  // followed by a receive.
  bool outputPending_ = false;
  bool draining_ = false;
  bool freshPacket_ = false;
};

}  // namespace lm::display
