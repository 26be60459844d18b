#include "display/video/video_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

#include <chrono>
#include <cstdio>

namespace lm::display {

namespace {

std::atomic<bool> g_ffmpeg_ready{false};

// The decoder's diagnostics go to standard output, as they always have.
void say(const char* text) { std::fputs(text, stdout); }

constexpr auto kFullRingWait = std::chrono::milliseconds(120);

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
void lmDecode::BufferFree::operator()(uint8_t* p) const { av_free(p); }
void lmDecode::ScalerFree::operator()(SwsContext* p) const { sws_freeContext(p); }

lmDecode::lmDecode() = default;

lmDecode::~lmDecode() {
  Close();
  ring_.Release();
}

int lmDecode::Open(const std::string& path) {
  if (!ffmpegReady()) return -1;

  AVFormatContext* format = avformat_alloc_context();
  if (!format) {
    say("Couldn't open input stream.\n");
    return -1;
  }
  // The page names a local file: no network or other protocol is reached through it.
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", "file", 0);
  const int opened = avformat_open_input(&format, path.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (opened != 0) {  // the context was freed by FFmpeg
    say("Couldn't open input stream.\n");
    return -1;
  }
  format_.reset(format);

  if (avformat_find_stream_info(format, nullptr) < 0) {
    say("Couldn't find stream information.\n");
    return -1;
  }

  const AVStream* stream = nullptr;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
      stream = format->streams[i];
      videoStream_ = static_cast<int>(i);
      break;
    }
  }
  if (!stream) {
    say("Didn't find a video stream.\n");
    return -1;
  }
  if (stream->time_base.den != 0) timeBase_ = static_cast<double>(stream->time_base.num) / stream->time_base.den;
  const AVRational rate = stream->avg_frame_rate;
  frameRate_ = rate.den != 0 ? static_cast<int64_t>(rate.num) / rate.den : 0;

  codec_.reset(avcodec_alloc_context3(nullptr));
  if (!codec_) {
    say("Could not allocate AVCodecContext\n");
    return -1;
  }
  if (avcodec_parameters_to_context(codec_.get(), stream->codecpar) < 0) {
    say("Could not allocate AVCodecContext\n");
    return -1;
  }
  const AVCodec* decoder = avcodec_find_decoder(codec_->codec_id);
  if (!decoder) {
    say("Codec not found.\n");
    return -1;
  }
  // A stream without a picture size cannot be given a ring.
  if (avcodec_open2(codec_.get(), decoder, nullptr) < 0 || codec_->width <= 0 || codec_->height <= 0) {
    say("Could not open codec.\n");
    return -1;
  }

  const int width = codec_->width;
  const int height = codec_->height;
  ring_.Init(width, height);
  decoded_.reset(av_frame_alloc());
  converted_.reset(av_frame_alloc());
  const int bufferSize = av_image_get_buffer_size(AV_PIX_FMT_YUV420P, width, height, 1);
  if (decoded_ && converted_ && bufferSize > 0)
    convertedBuffer_.reset(static_cast<uint8_t*>(av_malloc(static_cast<size_t>(bufferSize))));
  packet_.reset(av_packet_alloc());
  if (!convertedBuffer_ || !packet_) {
    say("Could not open codec.\n");
    return -1;
  }
  av_image_fill_arrays(converted_->data, converted_->linesize, convertedBuffer_.get(), AV_PIX_FMT_YUV420P, width,
                       height, 1);
  converted_->width = width;
  converted_->height = height;
  // A stream whose pixel format is not known yet gets its scaler with the first picture.
  if (codec_->pix_fmt != AV_PIX_FMT_NONE) {
    scaler_.reset(sws_getContext(width, height, codec_->pix_fmt, width, height, AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                 nullptr, nullptr, nullptr));
    scalerWidth_ = width;
    scalerHeight_ = height;
    scalerFormat_ = codec_->pix_fmt;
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

int lmDecode::GetWidth() const { return codec_ ? codec_->width : 0; }
int lmDecode::GetHeight() const { return codec_ ? codec_->height : 0; }

void lmDecode::estimateFrameRate(int64_t pts) {
  if (pts <= 0) return;
  const double seconds = static_cast<double>(pts) * timeBase_;
  if (!(seconds < 9e18)) return;  // a timestamp no whole number of seconds can hold
  const auto second = static_cast<int64_t>(seconds);
  if (second == rememberedSecond_) {
    ++packetCount_;
  } else if (packetCount_ > 10) {
    frameRate_ = packetCount_;
    packetCount_ = 0;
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
      sws_scale(scaler_.get(), picture->data, picture->linesize, 0, picture->height, converted_->data,
                converted_->linesize);
      ring_.Write(converted_->data, converted_->linesize);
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
  if (!ffmpegReady() || !format_ || !codec_ || !packet_ || !convertedBuffer_) return -1;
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
  if (packet->stream_index == videoStream_) {
    estimateFrameRate(packet->pts);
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
  convertedBuffer_.reset();
  packet_.reset();
  decoded_.reset();
  converted_.reset();
  codec_.reset();
  format_.reset();
  return 1;
}

}  // namespace lm::display
