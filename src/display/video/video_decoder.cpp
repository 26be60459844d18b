#include "display/video/video_decoder.h"

#include "display/video/media_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avstring.h>
#include <libavutil/cpu.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

namespace lm::display {

namespace {

std::atomic<bool> g_ffmpeg_ready{false};

// The decoder's diagnostics go to standard output, as they always have.
void say(const char* text) { std::fputs(text, stdout); }

constexpr auto kFullRingWait = std::chrono::milliseconds(120);

// Decoders pad a picture's rows (FFmpeg checks the padded size against max_pixels): room
// for up to 64 more columns than the largest picture has.
constexpr int64_t kDecoderMaxPixels = kMaxPicturePixels + int64_t{64} * kMaxPictureSide;
// Bytes read without the demuxer giving a packet (zeros, junk: a raw stream's parser
// collects until the next start code) after which the file counts as ending there.
constexpr int64_t kBytesWithoutPacket = int64_t{64} << 20;  // an 8K 4:2:0 picture uncompressed fits
// The demuxers a video may be read by (FFmpeg's names; a demuxer named by several, such as
// "mov,mp4,m4a,3gp,3g2,mj2", is matched by any of them): containers (MP4/MOV, Matroska/
// WebM, AVI, FLV, MPEG-TS and -PS, ASF/WMV, Ogg, NUT), raw video streams (H.264, HEVC,
// MPEG-4 part 2, MPEG-1/2, Motion JPEG, IVF, AV1, Y4M) and single pictures or animations
// read as one stream (JPEG, PNG, BMP, GIF, APNG).
constexpr const char* kPlayedFormats =
    "mov,matroska,avi,flv,live_flv,mpegts,mpeg,asf,ogg,nut,"
    "h264,hevc,m4v,mpegvideo,mjpeg,ivf,obu,yuv4mpegpipe,"
    "jpeg_pipe,png_pipe,bmp_pipe,gif,apng";
// Video packets the open reads for its first picture at most.
constexpr int kInspectPackets = 250;
// Frame threads at most (FFmpeg's own choice is one per core, plus one).
constexpr int kMostThreads = 16;
// Percent of a kernel limit on the process's data that the plan may fill; the rest is kept
// free for what a decoder allocates beside what is planned (packets, the scaler's filters)
// and the drawing's own buffers.
constexpr int64_t kPlannedPercentOfLimit = 85;
// Pictures' worth of memory each frame thread takes: the picture in work and its finished
// one (which the next thread refers to), and its own copy of the decoder's state, whose
// tables (motion vectors, macroblock types, edge buffers) grow with the picture: measured
// at about one picture more.
constexpr int64_t kPicturesPerFrameThread = 3;

// Bytes the process may still map for data under its planned share of its kernel limit
// (RLIMIT_DATA, set by the video helper); the budget when there is no limit.
int64_t dataLeftUnderLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_DATA, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return kVideoMemoryBudget;
  int64_t used = -1;
  if (FILE* status = std::fopen("/proc/self/status", "re")) {
    char line[256];
    while (used < 0 && std::fgets(line, sizeof line, status))
      if (std::strncmp(line, "VmData:", 7) == 0) used = std::atoll(line + 7) * 1024;
    std::fclose(status);
  }
  if (used < 0) return 0;
  return static_cast<int64_t>(limit.rlim_cur / 100 * kPlannedPercentOfLimit) - used;
}

// Stack a new thread reserves (it counts against a limit on the process's data).
int64_t threadStackBytes() {
  pthread_attr_t attributes;
  size_t size = 0;
  if (::pthread_getattr_default_np(&attributes) == 0) {
    ::pthread_attr_getstacksize(&attributes, &size);
    ::pthread_attr_destroy(&attributes);
  }
  return static_cast<int64_t>(size);
}

// Bytes of a picture in the frame ring's layout, which the converted picture, the player's
// picture and its texture share.
int64_t ringPictureBytes(int width, int height) { return static_cast<int64_t>(yuv420PictureSize(width, height)); }

}  // namespace

// Bytes of the decoder's picture buffers that are alive, counted by its get_buffer2; an
// allocation beyond the limit is refused. Shared by every buffer it counted, so it lives
// as long as the last one.
struct lmDecode::PictureAccount {
  std::atomic<int64_t> held{0};
  std::atomic<int64_t> largest{0};  // the largest picture (all its buffers) so far
  std::atomic<bool> refused{false};
  int64_t limit = 0;
};

namespace {

using Account = lmDecode::PictureAccount;

struct CountedBuffer {
  AVBufferRef* inner;
  std::shared_ptr<Account> account;
  int64_t bytes;
};

void releaseCounted(void* opaque, uint8_t*) {
  auto* counted = static_cast<CountedBuffer*>(opaque);
  counted->account->held -= counted->bytes;
  av_buffer_unref(&counted->inner);
  delete counted;
}

// get_buffer2 of our decoders: FFmpeg's own buffers, each picture counted against the
// account (the codec context's opaque points at its shared pointer). Called on FFmpeg's
// frame threads too.
int countedGetBuffer(AVCodecContext* context, AVFrame* frame, int flags) {
  const auto& account = *static_cast<const std::shared_ptr<Account>*>(context->opaque);
  const int rc = avcodec_default_get_buffer2(context, frame, flags);
  if (rc < 0 || !frame->buf[0]) return rc;
  int64_t bytes = 0;
  for (const AVBufferRef* b : frame->buf)
    if (b) bytes += static_cast<int64_t>(b->size);
  for (int i = 0; i < frame->nb_extended_buf; ++i) bytes += static_cast<int64_t>(frame->extended_buf[i]->size);
  if (account->held.fetch_add(bytes) + bytes > account->limit) {
    account->held -= bytes;
    account->refused = true;
    av_frame_unref(frame);
    return AVERROR(ENOMEM);
  }
  int64_t largest = account->largest;
  while (bytes > largest && !account->largest.compare_exchange_weak(largest, bytes)) {
  }
  // The picture's first buffer is wrapped: its release gives the bytes back.
  auto* counted = new (std::nothrow) CountedBuffer{frame->buf[0], account, bytes};
  AVBufferRef* wrapper = counted ? av_buffer_create(frame->buf[0]->data, frame->buf[0]->size, &releaseCounted, counted, 0)
                                 : nullptr;
  if (!wrapper) {
    delete counted;
    account->held -= bytes;
    av_frame_unref(frame);
    return AVERROR(ENOMEM);
  }
  frame->buf[0] = wrapper;
  return 0;
}

void useCountedBuffers(AVCodecContext* context, std::shared_ptr<Account>* account) {
  context->opaque = account;
  context->get_buffer2 = &countedGetBuffer;
}

}  // namespace

void initFfmpeg() {
  av_log_set_level(AV_LOG_ERROR);  // FFmpeg's own notes stay out of the program's stderr
  g_ffmpeg_ready = true;  // FFmpeg registers its formats itself
}
void resetFfmpegReady() { g_ffmpeg_ready = false; }
bool ffmpegReady() { return g_ffmpeg_ready; }

void lmDecode::FormatCloser::operator()(AVFormatContext* p) const { avformat_close_input(&p); }
void lmDecode::CodecCloser::operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
void lmDecode::FrameFree::operator()(AVFrame* p) const { av_frame_free(&p); }
void lmDecode::PacketFree::operator()(AVPacket* p) const { av_packet_free(&p); }
void lmDecode::ScalerFree::operator()(SwsContext* p) const { sws_freeContext(p); }
void lmDecode::IoFree::operator()(AVIOContext* p) const {
  if (p) av_freep(&p->buffer);
  avio_context_free(&p);
}

// What FFmpeg reads the media from, through an I/O context of ours: no FFmpeg protocol
// opens the page's path.
class lmDecode::Source {
 public:
  virtual ~Source() = default;
  virtual int read(uint8_t* buffer, int size) = 0;  // bytes, AVERROR_EOF or an error
  virtual int64_t seek(int64_t offset, int whence) = 0;
  static int readPacket(void* self, uint8_t* buffer, int size) {
    auto* source = static_cast<Source*>(self);
    if (source->cancel && *source->cancel) return AVERROR_EXIT;
    if (source->sincePacket >= kBytesWithoutPacket) return AVERROR_INVALIDDATA;
    const int n = source->read(buffer, size);
    if (n > 0) source->sincePacket += n;
    return n;
  }
  static int64_t seekTo(void* self, int64_t offset, int whence) {
    return static_cast<Source*>(self)->seek(offset, whence);
  }
  const std::atomic<bool>* cancel = nullptr;  // set: every read fails
  int64_t sincePacket = 0;  // bytes read since the demuxer last gave a packet (or the open began)
};

class lmDecode::FileSource : public Source {
 public:
  explicit FileSource(int fd) : fd_(fd) {}
  ~FileSource() override { ::close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;
  int read(uint8_t* buffer, int size) override {
    ssize_t n;
    do n = ::read(fd_, buffer, static_cast<size_t>(size));
    while (n < 0 && errno == EINTR);
    if (n < 0) return AVERROR(errno);
    return n == 0 ? AVERROR_EOF : static_cast<int>(n);
  }
  int64_t seek(int64_t offset, int whence) override {
    if (whence & AVSEEK_SIZE) {
      struct stat st {};
      return ::fstat(fd_, &st) == 0 ? static_cast<int64_t>(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(fd_, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : static_cast<int64_t>(at);
  }

 private:
  int fd_;
};

class lmDecode::MemorySource : public Source {
 public:
  MemorySource(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  int read(uint8_t* buffer, int size) override {
    const std::size_t n = std::min(static_cast<std::size_t>(size), size_ - position_);
    if (n == 0) return AVERROR_EOF;
    std::memcpy(buffer, data_ + position_, n);
    position_ += n;
    return static_cast<int>(n);
  }
  int64_t seek(int64_t offset, int whence) override {
    if (whence & AVSEEK_SIZE) return static_cast<int64_t>(size_);
    int64_t base = 0;
    switch (whence & ~AVSEEK_FORCE) {
      case SEEK_SET: base = 0; break;
      case SEEK_CUR: base = static_cast<int64_t>(position_); break;
      case SEEK_END: base = static_cast<int64_t>(size_); break;
      default: return AVERROR(EINVAL);
    }
    if (offset > static_cast<int64_t>(size_) - base || offset < -base) return AVERROR(EINVAL);
    position_ = static_cast<std::size_t>(base + offset);
    return static_cast<int64_t>(position_);
  }

 private:
  const uint8_t* data_;
  std::size_t size_;
  std::size_t position_ = 0;
};

lmDecode::lmDecode() = default;

lmDecode::~lmDecode() {
  Close();
  ring_.Release();
}

void lmDecode::SetPictureLimit(int maxWidth, int maxHeight) {
  maxWidth_ = maxWidth > 0 ? std::min(maxWidth, kMaxPictureSide) : kMaxPictureSide;
  maxHeight_ = maxHeight > 0 ? std::min(maxHeight, kMaxPictureSide) : kMaxPictureSide;
}

bool lmDecode::withinLimit(int width, int height) const {
  return width <= maxWidth_ && height <= maxHeight_ &&
         static_cast<int64_t>(width) * height <= kMaxPicturePixels;
}

int lmDecode::Open(const std::string& path) {
  if (!ffmpegReady()) return -1;
  const int fd = openMediaFile(path);
  if (fd < 0) {
    say("Couldn't open input stream.\n");
    return -1;
  }
  return openSource(std::make_unique<FileSource>(fd), path);
}

int lmDecode::OpenMemory(const uint8_t* data, std::size_t size, const std::string& name) {
  if (!ffmpegReady()) return -1;
  return openSource(std::make_unique<MemorySource>(data, size), name);
}

int lmDecode::interrupted(void* self) { return static_cast<lmDecode*>(self)->cancel_ ? 1 : 0; }

void lmDecode::Cancel() { cancel_ = true; }

int64_t lmDecode::DecoderBytes() const { return account_ ? account_->held.load() : 0; }

// Picks the demuxer of the source (at its start) as FFmpeg would, from its first bytes and
// the name's extension. FFmpeg takes a picture's extension (".jpg") for its image-sequence
// reader, which is refused: a demuxer not played is then looked for by the bytes alone
// (the single-picture readers), and that one is taken if it is played. The reader picked,
// played or not (the whitelist refuses the latter); -1 when the source cannot be read.
int lmDecode::probeFormat(const std::string& name, const AVInputFormat*& reader) {
  reader = nullptr;
  const AVInputFormat* byName = nullptr;
  if (av_probe_input_buffer2(io_.get(), &byName, name.c_str(), nullptr, 0, 0) < 0 || cancel_) return -1;
  reader = byName;
  if (av_match_list(byName->name, kPlayedFormats, ',') > 0) return 0;
  const AVInputFormat* byContent = nullptr;
  if (av_probe_input_buffer2(io_.get(), &byContent, "", nullptr, 0, 0) >= 0 && byContent &&
      av_match_list(byContent->name, kPlayedFormats, ',') > 0)
    reader = byContent;
  return 0;
}

// Opens the format context on the source from its start and finds the streams: 0, or -1
// after writing what failed. No picture is decoded while the streams are looked at: the
// first picture is decoded by inspect, its buffers counted.
int lmDecode::openInput(const std::string& name) {
  constexpr int kIoBufferSize = 32768;
  format_.reset();
  io_.reset();
  source_->sincePacket = 0;
  if (source_->seek(0, SEEK_SET) != 0) {
    say("Couldn't open input stream.\n");
    return -1;
  }
  auto* ioBuffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
  if (ioBuffer) {
    io_.reset(avio_alloc_context(ioBuffer, kIoBufferSize, 0, source_.get(), &Source::readPacket, nullptr,
                                 &Source::seekTo));
    if (!io_) av_free(ioBuffer);
  }
  AVFormatContext* format = io_ ? avformat_alloc_context() : nullptr;
  if (!format) {
    say("Couldn't open input stream.\n");
    return -1;
  }
  format->pb = io_.get();
  format->flags |= AVFMT_FLAG_CUSTOM_IO;
  format->interrupt_callback = AVIOInterruptCB{&lmDecode::interrupted, this};
  // Only container and stream formats: never a list or playlist naming other files or
  // addresses (FFmpeg's concat, HLS, DASH, image sequences), which would open them beside
  // the limits of this source. Anything further a format opens is a local file.
  const AVInputFormat* reader = nullptr;
  if (probeFormat(name, reader) != 0) {
    avformat_free_context(format);
    say("Couldn't open input stream.\n");
    return -1;
  }
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kPlayedFormats, 0);
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(&format, name.c_str(), reader, &options);
  av_dict_free(&options);
  if (opened != 0) {  // the context was freed by FFmpeg
    say("Couldn't open input stream.\n");
    return -1;
  }
  format_.reset(format);
  // A picture size the container declares is looked at before any picture is read.
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    const AVCodecParameters* p = format->streams[i]->codecpar;
    if (p->codec_type != AVMEDIA_TYPE_VIDEO) continue;
    if (p->width > 0 && p->height > 0 && !withinLimit(p->width, p->height)) {
      say("Could not open codec.\n");
      return -1;
    }
    break;
  }
  // The decoders that look at the streams decode no picture (one could hold gigabytes:
  // their buffers are not counted) and refuse pictures beyond the size limit.
  std::vector<AVDictionary*> streamOptions(format->nb_streams, nullptr);
  for (AVDictionary*& o : streamOptions) {
    av_dict_set_int(&o, "max_pixels", kDecoderMaxPixels, 0);
    av_dict_set(&o, "skip_frame", "all", 0);
  }
  const int found = avformat_find_stream_info(format, streamOptions.empty() ? nullptr : streamOptions.data());
  for (AVDictionary*& o : streamOptions) av_dict_free(&o);
  if (found < 0 || cancel_) {
    say("Couldn't find stream information.\n");
    return -1;
  }
  videoStream_ = -1;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      videoStream_ = static_cast<int>(i);
      break;
    }
  }
  if (videoStream_ < 0) {
    say("Didn't find a video stream.\n");
    return -1;
  }
  return 0;
}

// What the first picture showed of a stream.
struct lmDecode::Inspection {
  int width = 0, height = 0;     // the picture's (0: no picture came)
  int format = AV_PIX_FMT_NONE;  // the picture's, else the stream's
  int64_t pictureBytes = 0;      // one decoder picture with its padding
  int kept = 0;                  // pictures the stream keeps: references and reordering
};

auto lmDecode::decoderContext(const AVStream* stream, const AVCodec*& decoder)
    -> std::unique_ptr<AVCodecContext, CodecCloser> {
  std::unique_ptr<AVCodecContext, CodecCloser> context(avcodec_alloc_context3(nullptr));
  if (!context || avcodec_parameters_to_context(context.get(), stream->codecpar) < 0) {
    say("Could not allocate AVCodecContext\n");
    return nullptr;
  }
  decoder = avcodec_find_decoder(context->codec_id);
  if (!decoder) {
    say("Codec not found.\n");
    return nullptr;
  }
  return context;
}

// Decodes with one thread until the first picture, every buffer counted against the whole
// budget: 1 a picture came; 0 none came (a damaged or cut stream: the sizes are the
// stream's); -1 after writing what failed (nothing decodes, or beyond the budget).
int lmDecode::inspect(const AVStream* stream, Inspection& out) {
  auto account = std::make_shared<PictureAccount>();  // outlives the context, which points at it
  account->limit = std::min(kVideoMemoryBudget, dataLeftUnderLimit());
  const AVCodec* decoder = nullptr;
  std::unique_ptr<AVCodecContext, CodecCloser> context = decoderContext(stream, decoder);
  if (!context) return -1;
  useCountedBuffers(context.get(), &account);
  context->thread_count = 1;
  context->max_pixels = kDecoderMaxPixels;
  std::unique_ptr<AVFrame, FrameFree> picture(av_frame_alloc());
  std::unique_ptr<AVPacket, PacketFree> packet(av_packet_alloc());
  if (!picture || !packet || avcodec_open2(context.get(), decoder, nullptr) < 0) {
    say("Could not open codec.\n");
    return -1;
  }
  int packets = 0;
  bool draining = false;
  int rc = 0;
  while (!cancel_ && !account->refused) {
    rc = avcodec_receive_frame(context.get(), picture.get());
    if (rc == 0 || rc == AVERROR_EOF || (draining && rc != AVERROR(EAGAIN))) break;
    if (draining || packets >= kInspectPackets) break;
    if (av_read_frame(format_.get(), packet.get()) < 0) {
      avcodec_send_packet(context.get(), nullptr);
      draining = true;
      continue;
    }
    source_->sincePacket = 0;
    if (packet->stream_index == videoStream_) {
      ++packets;
      avcodec_send_packet(context.get(), packet.get());  // a damaged packet is skipped
    }
    av_packet_unref(packet.get());
  }
  if (cancel_ || account->refused) {
    say("Could not open codec.\n");
    return -1;
  }
  const bool got = rc == 0;
  out.width = got ? picture->width : context->width;
  out.height = got ? picture->height : context->height;
  out.format = got ? picture->format : context->pix_fmt != AV_PIX_FMT_NONE ? context->pix_fmt : stream->codecpar->format;
  // At least one reference and one picture kept besides (the previous picture of an
  // animation, a reordered one).
  out.kept = std::max(context->refs, 1) + std::max(context->has_b_frames, 1);
  out.pictureBytes = account->largest;
  if (out.pictureBytes == 0 && out.width > 0 && out.height > 0) {
    // No picture was allocated: its size as the decoder would pad it, 8 bytes a pixel
    // when the pixel format is not known.
    int width = out.width, height = out.height;
    int alignment[AV_NUM_DATA_POINTERS] = {};
    context->pix_fmt = static_cast<AVPixelFormat>(out.format);
    if (out.format != AV_PIX_FMT_NONE) avcodec_align_dimensions2(context.get(), &width, &height, alignment);
    const int bytes = out.format != AV_PIX_FMT_NONE
                          ? av_image_get_buffer_size(static_cast<AVPixelFormat>(out.format), width, height, 64)
                          : -1;
    out.pictureBytes = bytes > 0 ? bytes : int64_t{8} * width * height;
  }
  return got ? 1 : 0;
}

int lmDecode::openSource(std::unique_ptr<Source> source, const std::string& name) {
  source_ = std::move(source);
  source_->cancel = &cancel_;
  if (openInput(name) < 0) return -1;
  Inspection first;
  if (inspect(format_->streams[videoStream_], first) < 0) return -1;
  // A stream without a picture size cannot be given a ring; one beyond the limit is not
  // given one either.
  if (first.width <= 0 || first.height <= 0 || !withinLimit(first.width, first.height)) {
    say("Could not open codec.\n");
    return -1;
  }
  // The ring, the scaler's output and the player's copies, at the picture's size; then
  // the decoder's pictures: those the stream keeps, the one being decoded, and what each
  // frame thread takes; and each thread's stack. As many threads as still fit, up to one
  // per processor as FFmpeg counts them (and at most kMostThreads). The budget is what the
  // planned share of a kernel limit on the process leaves, when that is less.
  const int64_t budget = std::min(kVideoMemoryBudget, dataLeftUnderLimit());
  const int64_t picture = ringPictureBytes(first.width, first.height);
  const int64_t scalerLines = int64_t{64} * 8 * first.width;  // the scaler's rows of source and output
  const int64_t around = picture * (FrameRing::kSlots + 1 + kPlayerPictureCopies) + scalerLines;
  const int64_t stack = threadStackBytes();
  auto decoderBytes = [&](int threads) {
    return first.pictureBytes * (first.kept + 1 + (threads > 1 ? kPicturesPerFrameThread * threads : 0)) +
           stack * (threads + 1);
  };
  const int cores = std::clamp(av_cpu_count(), 1, kMostThreads);
  int threads = cores;
  while (threads > 1 && around + decoderBytes(threads) > budget) --threads;
  plannedBytes_ = around + decoderBytes(threads);
  if (plannedBytes_ > budget) {
    say("Could not open codec.\n");
    return -1;
  }
  threads_ = threads;

  // The stream again from its start, for the decoder that plays it.
  if (openInput(name) < 0) return -1;
  const AVStream* stream = format_->streams[videoStream_];
  if (stream->time_base.den != 0) timeBase_ = static_cast<double>(stream->time_base.num) / stream->time_base.den;
  const AVRational rate = stream->avg_frame_rate;
  frameRate_ = rate.den != 0 ? static_cast<int64_t>(rate.num) / rate.den : 0;

  const AVCodec* decoder = nullptr;
  codec_ = decoderContext(stream, decoder);
  if (!codec_) return -1;
  // The decoder's pictures may take what the ring and the copies leave of the budget.
  account_ = std::make_shared<PictureAccount>();
  account_->limit = budget - around;
  useCountedBuffers(codec_.get(), &account_);
  codec_->thread_count = threads;
  codec_->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
  codec_->max_pixels = kDecoderMaxPixels;
  if (avcodec_open2(codec_.get(), decoder, nullptr) < 0 || cancel_) {
    say("Could not open codec.\n");
    return -1;
  }

  const int width = first.width;
  const int height = first.height;
  decoded_.reset(av_frame_alloc());
  packet_.reset(av_packet_alloc());
  if (!decoded_ || !packet_ || ring_.Init(width, height) != 0 || !converted_.allocate(width, height)) {
    say("Could not open codec.\n");
    return -1;
  }
  // A stream whose pixel format is not known yet gets its scaler with the first picture.
  if (first.format != AV_PIX_FMT_NONE) {
    scaler_.reset(sws_getContext(width, height, static_cast<AVPixelFormat>(first.format), width, height,
                                 AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr));
    scalerWidth_ = width;
    scalerHeight_ = height;
    scalerFormat_ = first.format;
  }
  return 1;
}

int lmDecode::StartDecodeThread() {
  if (thread_.joinable()) return 1;
  stop_ = 0;
  thread_ = std::thread([this] { decodeThreadMain(); });
  return 1;
}

void lmDecode::decodeThreadMain() {
  while (stop_ == 0 && DecodeOne() >= 0) {
  }
}

int lmDecode::ReadFrame(uint8_t* destination, std::size_t length) {
  const int rc = ring_.Read(destination, length);
  if (rc > 0) {  // a slot is free again: a decoder waiting on the full ring goes on
    { std::lock_guard<std::mutex> lock(sleepMutex_); }
    wake_.notify_all();
  }
  return rc;
}

int lmDecode::GetWidth() const { return ring_.width(); }
int lmDecode::GetHeight() const { return ring_.height(); }

void lmDecode::estimateFrameRate(int64_t timestamp) {
  if (timestamp <= 0 || timestamp == AV_NOPTS_VALUE) return;
  const double seconds = static_cast<double>(timestamp) * timeBase_;
  if (!(seconds < 9e18)) return;  // a timestamp no whole number of seconds can hold
  const auto second = static_cast<int64_t>(seconds);
  if (second == rememberedSecond_) {
    ++packetCount_;
  } else if (!wholeSecond_) {
    // The seconds so far were not seen whole (timestamps of 0 and below are not counted,
    // and a stream may start inside a second): counting starts with this one.
    wholeSecond_ = true;
    packetCount_ = 1;
    rememberedSecond_ = second;
  } else if (packetCount_ > 10) {
    frameRate_ = packetCount_;
    packetCount_ = 1;  // this packet opens the new second
    rememberedSecond_ = second;
  }
}

// Takes one picture from the decoder into the ring: 1 stored (or skipped), 0 the decoder
// needs more input, -1 the decoder is drained or failed for good (the end is marked).
int lmDecode::receivePicture() {
  AVFrame* picture = decoded_.get();
  const int rc = avcodec_receive_frame(codec_.get(), picture);
  if (rc == 0) {
    freshPacket_ = false;
    if (picture->format == AV_PIX_FMT_YUV420P && picture->width == ring_.width() &&
        picture->height == ring_.height()) {
      // Already in the ring's layout: converting would only copy it once more.
      ring_.Write(picture->data, picture->linesize);
      say("Succeed to decode 1 frame!\n");
      av_frame_unref(picture);
      return 1;
    }
    // A picture whose size or format differs from the stream's (a mid-stream change) is
    // scaled to the ring's size, never read past its planes.
    if (!scaler_ || picture->width != scalerWidth_ || picture->height != scalerHeight_ ||
        picture->format != scalerFormat_) {
      scaler_.reset(sws_getContext(picture->width, picture->height, static_cast<AVPixelFormat>(picture->format),
                                   ring_.width(), ring_.height(), AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr,
                                   nullptr));
      scalerWidth_ = picture->width;
      scalerHeight_ = picture->height;
      scalerFormat_ = picture->format;
    }
    if (scaler_) {
      sws_scale(scaler_.get(), picture->data, picture->linesize, 0, picture->height, converted_.planes(),
                converted_.pitches());
      ring_.Write(converted_.planes(), converted_.pitches());
      say("Succeed to decode 1 frame!\n");
    } else {
      say("Decode Error.\n");
    }
    av_frame_unref(picture);
    return 1;
  }
  outputPending_ = false;
  if (rc == AVERROR(EAGAIN) && !draining_) {
    if (freshPacket_) say("Succeed to decode 1 frame!\n");
    freshPacket_ = false;
    return 0;
  }
  if (!draining_ && rc != AVERROR_EOF && rc != AVERROR(ENOMEM)) {  // a damaged picture is skipped
    say("Decode Error.\n");
    freshPacket_ = false;
    return 0;
  }
  // Drained, or the decoder cannot go on.
  ring_.SetEnd();
  return -1;
}

int lmDecode::DecodeOne() {
  if (!ffmpegReady() || !format_ || !codec_ || !packet_ || !converted_.allocated()) return -1;
  if (ring_.IsFull()) {
    std::unique_lock<std::mutex> lock(sleepMutex_);
    wake_.wait_for(lock, kFullRingWait, [this] { return stop_ != 0 || !ring_.IsFull(); });
    return 0;
  }
  if (outputPending_) {
    const int rc = receivePicture();
    if (rc != 0) return rc;
  }
  if (draining_) {  // the decoder said EAGAIN while draining: treat as drained
    ring_.SetEnd();
    return -1;
  }

  AVPacket* packet = packet_.get();
  if (av_read_frame(format_.get(), packet) < 0) {
    // End of the file or a read error: drain the pictures the decoder still holds.
    avcodec_send_packet(codec_.get(), nullptr);
    draining_ = true;
    outputPending_ = true;
    return 1;
  }
  source_->sincePacket = 0;
  if (packet->stream_index == videoStream_) {
    // Packets come in decoding order: their decoding timestamps count each second's
    // pictures, whatever the order they are shown in.
    estimateFrameRate(packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts);
    const int rc = avcodec_send_packet(codec_.get(), packet);
    if (rc < 0) {
      say("Decode Error.\n");
      av_packet_unref(packet);
      if (rc == AVERROR(ENOMEM)) {  // nothing more will decode: end instead of freezing
        ring_.SetEnd();
        return -1;
      }
      return 1;  // a damaged packet is skipped
    }
    outputPending_ = true;
    freshPacket_ = true;
  }
  av_packet_unref(packet);
  return 1;
}

int lmDecode::Close() {
  {
    std::lock_guard<std::mutex> lock(sleepMutex_);
    stop_ = 1;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
  scaler_.reset();
  converted_.release();
  packet_.reset();
  decoded_.reset();
  codec_.reset();
  format_.reset();
  io_.reset();  // a custom I/O context outlives the format context
  source_.reset();
  return 1;
}

}  // namespace lm::display
