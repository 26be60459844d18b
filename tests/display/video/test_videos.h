// Test videos, made with the ffmpeg program on first use and kept for the test process
// in a temporary folder (none is kept in the source tree).
#pragma once
#include <string>
#include <vector>

namespace lm::test {

// Path of the named video, made now when needed; "" when ffmpeg could not make it. Any
// thread; different videos are made at the same time.
//   redblue_1080p.mp4  1920x1080, 25 fps, 1 s red then 1 s blue; H.264 with an AAC track
//   redblue_small.mp4  64x48, 25 fps, 10 red then 10 blue pictures; H.264 with delayed
//                      (B) pictures and an AAC track
//   portrait.mp4       1080x1920, 25 fps, 1 s red then 1 s blue; H.264
//   audio_only.m4a     1 s of AAC
//   rate_8.mp4, rate_25.mp4, rate_ntsc.mp4 (30000/1001), rate_60.mp4: 64x48, 3 s, H.264
//   odd.mkv            321x241, 5 pictures: left half red, right half blue, bottom left
//                      green; FFV1 in YUV 4:2:0
//   damaged.avi        64x48 MJPEG: 10 red pictures, 10 damaged ones, 10 blue ones
//   pacing.mp4         320x180, 25 fps, 50 pictures: the first five red, the last blue, gray between
//   rate_25_b.mp4      64x48, 25 fps, 3 s, H.264 with delayed (B) pictures
//   narrow_<kind>_<W>x<H>.<ext>  a red picture (3 for videos) of W x H that needs converting:
//                      kind h444 (.mp4, H.264 4:4:4), mjpeg (.avi, yuvj420p), mjpeg422
//                      (.avi), y4m (.y4m, 4:4:4), jpeg (.jpg, one picture), rgb (.mkv, FFV1 RGB)
//   size_change.avi    MJPEG: 3 red pictures of 16x16, then 3 of 3x3 (the header says 16x16)
//   huge_header.y4m    a 1 KB file whose header declares 16000x16000
//   huge.mjpeg         one 12000x12000 JPEG picture
//   large pictures, two red ones each at 25 fps (18 in the first):
//   h444p10_ref16_8k.mp4  8192x4320 H.264 4:4:4 10-bit with 16 reference pictures, 123 KB
//   rgba64_8k.apng     8192x4320 animated PNG, 16 bits a channel with alpha
//   mjpeg_4320x8192.avi   4320x8192 MJPEG (the decoder pads its rows to 4352)
//   h264_8k.mp4        8192x4320 H.264 4:2:0 8-bit
//   h264_4k.mp4        3840x2160 H.264 4:2:0 8-bit
//   raw_25.h264        64x48 H.264 elementary stream (no container), 25 gray pictures
//   hostile streams, small files:
//   av1_444_8k.ivf     10 grey pictures of 8192x4320, AV1 4:4:4, 1.7 KB
//   av1_switch_8k.ivf  AV1: 5 pictures of 64x64, then 5 of 8192x4320 4:4:4 10-bit
//   j2k_gray_8k.mkv    10 grey pictures of 8192x4320, JPEG 2000, 115 KB
//   h264_switch_8k.h264  H.264 elementary stream, 4:4:4 10-bit: 5 pictures of 64x64, then 18
//                      of 8192x4320 with 16 reference pictures
//   h264_zeros_2g.h264 a 320x240 H.264 elementary stream of about 36 KB, then zeros to 2 GiB
//                      (sparse)
//   h264_8k_50.mp4     8192x4320 H.264 4:2:0 8-bit, 50 moving pictures (25 fps)
//   h264_4k_50.mp4     3840x2160 H.264 4:2:0 8-bit (B pictures), 50 moving pictures (25 fps)
//   stall_source.mp4   320x180, 25 fps, 4 s of a moving test picture, H.264, its index first
//   photo_<W>x<H>.<ext>  one photo-like picture of W x H, its left half red and its right half
//                      blue, grainy: ext jpg (baseline), png, bmp, gif, apng; and
//                      photo_<W>x<H>_progressive.jpg, the same JPEG made progressive
//   shop.<ext>         ten red pictures of 32x24 in each format a shop's videos come in
//                      (shopVideos)
//   lists of other files, which no display plays:
//   list_of_clip.ffconcat  FFmpeg's concat list naming redblue_small.mp4
//   playlist.m3u8      an HLS playlist naming shop.ts
//   nested_lists.ffconcat  a 16 KB list naming 1000 times a list that names 10,000 times an
//                      MPEG-TS file with its tables and no packet (FFmpeg opens it for hours)
std::string testVideo(const std::string& name);

// The names of the shop.<ext> videos.
std::vector<std::string> shopVideos();

// The narrow pictures every conversion test walks: kinds by sizes.
struct NarrowVideo {
  std::string name;
  int width, height;
};
std::vector<NarrowVideo> narrowVideos();

}  // namespace lm::test
