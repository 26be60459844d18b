/*
 * Makes the test videos and photos on demand, mostly by running ffmpeg on synthetic sources.
 * testVideo() lets the first caller of a name run make(), which picks a recipe by file name and
 * writes into one shared temporary folder. An empty path means that the name is unknown or that
 * making it failed. Recipes are argument lists put together with join(), inputs first and encoder
 * options after them. Some recipes ask testVideo() for another file, so these dependencies must
 * not form a circle: a name already being made is waited for.
 */
#include "test_videos.h"

#include <jpeglib.h>

#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <vector>

#include "test_process.h"

namespace lm::test {

namespace {

using Args = std::vector<std::string>;

// Inputs 0 and 1 are played one after the other, pictures only, and the result is labelled [v] for
// -map.
const std::string kRedBlue = "[0][1]concat=n=2:v=1:a=0[v]";

Args h264(const std::string& preset) { return {"-c:v", "libx264", "-preset", preset, "-pix_fmt", "yuv420p"}; }

// The values stay text so that a rate can be a fraction such as 30000/1001. The number of pictures
// is rate times seconds: 25 and "0.2" give 5.
Args colour(const std::string& c, const std::string& size, const std::string& rate, const std::string& seconds) {
  return {"-f", "lavfi", "-i", "color=c=" + c + ":s=" + size + ":r=" + rate + ":d=" + seconds};
}

Args join(std::initializer_list<Args> parts) {
  Args out;
  for (const Args& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

Args sine(const std::string& seconds) { return {"-f", "lavfi", "-i", "sine=frequency=440:duration=" + seconds}; }

// Red then blue, each `seconds` long; with `audio`, an AAC track of the same length.
Args redBlue(const std::string& size, const std::string& seconds, bool audio) {
  Args args = join({colour("red", size, "25", seconds), colour("blue", size, "25", seconds)});
  // The two colours follow each other, so the sound lasts twice as long: "0.4" gives 0.8 seconds.
  if (audio) args = join({args, sine(std::to_string(2 * std::stod(seconds)))});
  args = join({args, {"-filter_complex", kRedBlue, "-map", "[v]"}});
  // The sine is the third input, hence index 2. Once -map is used, ffmpeg takes only the streams
  // that are named.
  if (audio) args = join({args, {"-map", "2", "-c:a", "aac"}});
  return args;
}

// True only if ffmpeg ends with 0 within two minutes and the file is there. An existing file is
// overwritten (-y).
bool ffmpeg(const Args& args, const std::string& out) {
  Args argv = {"/usr/bin/ffmpeg", "-nostdin", "-v", "error", "-y"};
  argv.insert(argv.end(), args.begin(), args.end());
  // Two threads at most: other tests run beside this one, some of them timed.
  argv.insert(argv.end(), {"-threads", "2", "-filter_threads", "2", "-filter_complex_threads", "2"});
  // ffmpeg applies output options to the file named after them, so the path goes last.
  argv.push_back(out);
  Process p(argv);
  return p.wait(std::chrono::seconds(120)) == 0 && fileExists(out);
}

// One way of encoding very small pictures. kind becomes part of the file name, and ffmpeg picks
// the container by extension.
struct NarrowKind {
  const char* kind;
  const char* extension;
  Args encode;
};

const std::vector<NarrowKind>& narrowKinds() {
  static const std::vector<NarrowKind> kinds = {
      {"h444", "mp4", {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p"}},
      {"mjpeg", "avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}},
      {"mjpeg422", "avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj422p"}},
      {"y4m", "y4m", {"-pix_fmt", "yuv444p"}},
      {"jpeg", "jpg", {"-frames:v", "1", "-pix_fmt", "yuvj444p"}},
      {"rgb", "mkv", {"-c:v", "ffv1", "-pix_fmt", "bgr0"}},
  };
  return kinds;
}

// Red pictures of exactly width x height (the colour source has a smallest size).
Args redPictures(int width, int height, const std::string& count) {
  // Scaling 16x16 to another shape changes the pixel aspect to keep the old proportions; setsar=1
  // makes the pixels square again.
  return {"-f", "lavfi", "-i",
          "color=c=red:s=16x16:r=25,scale=" + std::to_string(width) + ":" + std::to_string(height) +
              ",setsar=1,trim=end_frame=" + count};
}

// The formats a shop's videos come in: ten red 32x24 pictures each (a transport stream of
// fewer is not told from a program stream), by file extension.
const std::map<std::string, Args>& shopFormats() {
  static const std::map<std::string, Args> formats = {
      {"mp4", h264("ultrafast")},
      {"mov", h264("ultrafast")},
      {"mkv", h264("ultrafast")},
      {"webm", {"-c:v", "libvpx", "-pix_fmt", "yuv420p"}},
      {"avi", {"-c:v", "mpeg4"}},
      {"flv", {"-c:v", "flv"}},
      {"ts", h264("ultrafast")},
      {"mpg", {"-c:v", "mpeg2video"}},
      {"wmv", {"-c:v", "wmv2"}},
      {"ogv", {"-c:v", "libtheora"}},
      {"nut", {"-c:v", "ffv1"}},
      {"h264", h264("ultrafast")},
      {"hevc", {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none", "-pix_fmt", "yuv420p"}},
      {"m4v", {"-c:v", "mpeg4"}},
      {"m2v", {"-c:v", "mpeg2video"}},
      {"mjpeg", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}},
      {"ivf", {"-c:v", "libvpx", "-pix_fmt", "yuv420p"}},
      {"obu", {"-c:v", "libaom-av1", "-cpu-used", "8", "-pix_fmt", "yuv420p"}},
      {"y4m", {"-pix_fmt", "yuv420p"}},
  };
  return formats;
}

// An MPEG-TS file with its tables and no packet: one made by ffmpeg without its video PID.
bool tablesOnlyTs(const std::string& dir, const std::string& out) {
  const std::string full = dir + "/tables_full.ts";
  // Only the packet structure matters here, so five tiny pictures are enough.
  if (!ffmpeg(join({colour("red", "64x48", "25", "0.2"), {"-c:v", "mpeg2video", "-f", "mpegts"}}), full)) return false;
  const std::string ts = readFile(full);
  constexpr size_t kPacket = 188;
  constexpr unsigned kVideoPid = 0x100;  // ffmpeg's first stream
  std::string tables;
  for (size_t at = 0; at + kPacket <= ts.size(); at += kPacket) {
    // The packet id has 13 bits: the low five of the second byte, then the whole third byte. Bytes
    // 0x41 0x00 give 0x100, the video, and that packet is left out.
    const unsigned pid = (static_cast<unsigned char>(ts[at + 1]) & 0x1fu) << 8 | static_cast<unsigned char>(ts[at + 2]);
    if (pid != kVideoPid) tables.append(ts, at, kPacket);
  }
  return !tables.empty() && writeFile(out, tables);
}

// A photo-like picture: the left half red, the right half blue, both grainy (a file of
// hundreds of KB).
Args photo(int width, int height) {
  // Each half is width / 2 wide, so the width has to be even for the picture to match its name.
  const std::string half = std::to_string(width / 2) + "x" + std::to_string(height);
  return {"-f", "lavfi", "-i", "color=c=red:s=" + half, "-f", "lavfi", "-i", "color=c=blue:s=" + half,
          "-filter_complex", "[0][1]hstack,noise=alls=20:allf=t+u", "-frames:v", "1"};
}

// The encoders of the photos by kind.
const std::map<std::string, Args>& photoKinds() {
  static const std::map<std::string, Args> kinds = {
      {"jpg", {"-q:v", "2", "-pix_fmt", "yuvj420p"}},
      {"png", {"-pix_fmt", "rgb24"}},
      {"bmp", {"-pix_fmt", "bgr24"}},
      {"gif", {"-pix_fmt", "rgb8"}},
      {"apng", {"-pix_fmt", "rgb24", "-plays", "0", "-f", "apng"}},
  };
  return kinds;
}

// Writes the JPEG `in` again as a progressive JPEG (its coefficients unchanged), as
// libjpeg's jpegtran -progressive does.
bool progressiveJpeg(const std::string& in, const std::string& out) {
  // manager must stay the first member: error_exit is given a pointer to it and casts that back to
  // Failure to reach jump.
  struct Failure {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
  };
  FILE* source = std::fopen(in.c_str(), "rb");
  // The target is opened only if the source was, so one test of target covers both failures.
  FILE* target = source ? std::fopen(out.c_str(), "wb") : nullptr;
  if (!target) {
    if (source) std::fclose(source);
    return false;
  }
  jpeg_decompress_struct reader{};
  jpeg_compress_struct writer{};
  Failure failure{};
  reader.err = writer.err = jpeg_std_error(&failure.manager);
  // libjpeg's own error_exit ends the process. This one jumps back to setjmp instead, which leaves
  // done false and goes on to the clean-up.
  failure.manager.error_exit = [](j_common_ptr info) { std::longjmp(reinterpret_cast<Failure*>(info->err)->jump, 1); };
  bool done = false;
  if (setjmp(failure.jump) == 0) {
    jpeg_create_decompress(&reader);
    jpeg_create_compress(&writer);
    jpeg_stdio_src(&reader, source);
    jpeg_read_header(&reader, TRUE);
    // Takes the quantised coefficients without decoding to pixels, so nothing is lost by
    // compressing a second time.
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&reader);
    jpeg_copy_critical_parameters(&reader, &writer);
    jpeg_simple_progression(&writer);
    jpeg_stdio_dest(&writer, target);
    jpeg_write_coefficients(&writer, coefficients);
    // The writer still draws on the reader's coefficient arrays up to this point, so the reader is
    // finished after it.
    jpeg_finish_compress(&writer);
    jpeg_finish_decompress(&reader);
    done = writer.progressive_mode != 0;
  }
  jpeg_destroy_compress(&writer);
  jpeg_destroy_decompress(&reader);
  std::fclose(source);
  // Closing flushes the last bytes, so a full disk may show only here and must count as a failure.
  return std::fclose(target) == 0 && done;
}

// Tries the recipes from top to bottom: families of names by their prefix, the others by their
// full name. A name that matches no recipe gives false.
bool make(const std::string& name, const std::string& dir) {
  const std::string out = dir + "/" + name;
  // A name without a dot is taken whole as the extension, because npos + 1 is 0.
  const std::string extension = name.substr(name.rfind('.') + 1);
  if (name.rfind("shop.", 0) == 0) {
    const auto format = shopFormats().find(extension);
    return format != shopFormats().end() && ffmpeg(join({redPictures(32, 24, "10"), format->second}), out);
  }
  if (name == "list_of_clip.ffconcat") {
    // The list names its clip without a folder, so the clip must already lie beside it.
    // testVideo() makes sure of that.
    return !testVideo("redblue_small.mp4").empty() && writeFile(out, "ffconcat version 1.0\nfile redblue_small.mp4\n");
  }
  if (name == "playlist.m3u8") {
    return !testVideo("shop.ts").empty() &&
           writeFile(out, "#EXTM3U\n#EXT-X-TARGETDURATION:1\n#EXTINF:1.0,\nshop.ts\n#EXT-X-ENDLIST\n");
  }
  if (name == "nested_lists.ffconcat") {
    // 1000 lists, each naming 10,000 times a transport stream without a packet.
    std::string inner = "ffconcat version 1.0\n", outer = inner;
    // Together the lists stand for 1000 * 10000 = 10 million entries, though the inner one is only
    // about 140 KB and the outer one about 20 KB.
    for (int i = 0; i < 10000; ++i) inner += "file empty.ts\n";
    for (int i = 0; i < 1000; ++i) outer += "file inner.ffconcat\n";
    return tablesOnlyTs(dir, dir + "/empty.ts") && writeFile(dir + "/inner.ffconcat", inner) && writeFile(out, outer);
  }
  if (name.rfind("photo_", 0) == 0) {
    int w = 0, h = 0;
    if (std::sscanf(name.c_str(), "photo_%dx%d", &w, &h) != 2) return false;
    const std::string size = std::to_string(w) + "x" + std::to_string(h);
    // Handled before the general photo case, whose comparison with the plain name would refuse the
    // suffix.
    if (name == "photo_" + size + "_progressive.jpg")
      return !testVideo("photo_" + size + ".jpg").empty() && progressiveJpeg(testVideo("photo_" + size + ".jpg"), out);
    const auto kind = photoKinds().find(extension);
    // sscanf ignores whatever follows the height, so the name is built again and compared:
    // photo_64x48_x.jpg is turned down.
    return name == "photo_" + size + "." + extension && kind != photoKinds().end() &&
           ffmpeg(join({photo(w, h), kind->second}), out);
  }
  for (const NarrowKind& k : narrowKinds()) {
    // The closing underscore keeps the kind mjpeg from taking the names of mjpeg422.
    const std::string prefix = std::string("narrow_") + k.kind + "_";
    int w = 0, h = 0;
    if (name.rfind(prefix, 0) == 0 && std::sscanf(name.c_str() + prefix.size(), "%dx%d", &w, &h) == 2)
      return ffmpeg(join({redPictures(w, h, "3"), k.encode}), out);
  }
  if (name == "size_change.avi") {
    const std::string list = dir + "/size_change.txt";
    const Args mjpeg = {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"};
    // Joined with -c copy, the pictures are not encoded again, so the size really changes from
    // 16x16 to 3x3 within one stream.
    return ffmpeg(join({redPictures(16, 16, "3"), mjpeg}), dir + "/big16.avi") &&
           ffmpeg(join({redPictures(3, 3, "3"), mjpeg}), dir + "/small3.avi") &&
           writeFile(list, "file big16.avi\nfile small3.avi\n") &&
           ffmpeg({"-f", "concat", "-safe", "0", "-i", list, "-c", "copy"}, out);
  }
  if (name == "huge_header.y4m") {
    std::string text = "YUV4MPEG2 W16000 H16000 F25:1 Ip A1:1 C420jpeg\nFRAME\n";
    // The header promises pictures of 16000 * 16000 * 3 / 2 = 384 million bytes, but the whole
    // file is filled up to only 1024.
    return writeFile(out, text + std::string(1024 - text.size(), '\x80'));
  }
  if (name == "huge.mjpeg")
    return ffmpeg({"-f", "lavfi", "-i", "color=c=red:s=12000x12000:d=0.04", "-frames:v", "1", "-c:v", "mjpeg",
                   "-f", "mjpeg"},
                  out);
  // Two pictures (one file 18) of a single colour each: large pictures, small files, made quickly.
  static const std::map<std::string, Args> large = {
      {"h444p10_ref16_8k.mp4",
       {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv444p10le", "-x264-params", "ref=16"}},
      {"rgba64_8k.apng", {"-pix_fmt", "rgba64be", "-plays", "0", "-f", "apng"}},
      {"mjpeg_4320x8192.avi", {"-c:v", "mjpeg", "-pix_fmt", "yuvj420p"}},
      {"h264_8k.mp4", h264("ultrafast")},
      {"h264_4k.mp4", h264("ultrafast")},
  };
  if (auto l = large.find(name); l != large.end()) {
    const std::string size = name == "mjpeg_4320x8192.avi" ? "4320x8192" : name == "h264_4k.mp4" ? "3840x2160" : "8192x4320";
    // 18 pictures fill the 16 references (and take 4 GB to decode).
    const std::string seconds = name == "h444p10_ref16_8k.mp4" ? "0.72" : "0.08";
    return ffmpeg(join({colour("red", size, "25", seconds), l->second}), out);
  }
  // Streams a decoder keeps large state for, from a few KB: made small and quickly.
  const Args av1 = {"-c:v", "libaom-av1", "-cpu-used", "8", "-usage", "realtime"};
  if (name == "av1_444_8k.ivf")
    return ffmpeg(join({colour("gray", "8192x4320", "25", "0.4"), av1, {"-pix_fmt", "yuv444p"}}), out);
  if (name == "av1_switch_8k.ivf") {
    const std::string list = dir + "/av1_switch.txt";
    // Five small 8-bit 4:2:0 pictures, then five of 8192x4320 in 10-bit 4:4:4. Copying keeps both
    // forms, so a decoder has to change over in mid-stream.
    return ffmpeg(join({colour("gray", "64x64", "25", "0.2"), av1, {"-pix_fmt", "yuv420p"}}), dir + "/av1_64.ivf") &&
           ffmpeg(join({colour("gray", "8192x4320", "25", "0.2"), av1, {"-pix_fmt", "yuv444p10le"}}),
                  dir + "/av1_8k10.ivf") &&
           writeFile(list, "file av1_64.ivf\nfile av1_8k10.ivf\n") &&
           ffmpeg({"-f", "concat", "-safe", "0", "-i", list, "-c", "copy"}, out);
  }
  if (name == "j2k_gray_8k.mkv") {  // one picture encoded, stored ten times
    const std::string one = dir + "/gray_8k.j2k";
    // The slow encoding runs once. The second command repeats that picture for 0.4 seconds at 25 a
    // second, which makes ten copies.
    return ffmpeg(join({colour("gray", "8192x4320", "25", "0.04"),
                        {"-frames:v", "1", "-c:v", "jpeg2000", "-pix_fmt", "gray", "-f", "image2"}}),
                  one) &&
           ffmpeg({"-framerate", "25", "-loop", "1", "-t", "0.4", "-i", one, "-c", "copy"}, out);
  }
  if (name == "h264_switch_8k.h264") {
    const Args raw = {"-c:v", "libx264", "-preset", "ultrafast", "-f", "h264"};
    const std::string small = dir + "/h264_64.h264", large = dir + "/h264_8k_ref16.h264";
    // A raw H.264 stream has no container or index, so two of them can be joined by appending
    // their bytes. The 18 large pictures are enough to fill 16 references.
    return ffmpeg(join({colour("gray", "64x64", "25", "0.2"), raw, {"-pix_fmt", "yuv444p10le"}}), small) &&
           ffmpeg(join({colour("gray", "8192x4320", "25", "0.72"), raw,
                        {"-pix_fmt", "yuv444p10le", "-x264-params", "ref=16"}}),
                  large) &&
           writeFile(out, readFile(small) + readFile(large));
  }
  if (name == "h264_zeros_2g.h264") {
    // A cut or preallocated download: the stream's first 36 KB, then zeros (a sparse file).
    const std::string head = dir + "/h264_head.h264";
    std::error_code error;
    // The comma expression resizes first and then gives !error, so a failed resize makes the whole
    // result false. The ull suffix is needed because 2 << 30 does not fit in an int.
    return ffmpeg({"-f", "lavfi", "-i", "testsrc2=s=320x240:r=25:d=0.4", "-c:v", "libx264", "-preset", "ultrafast",
                   "-pix_fmt", "yuv420p", "-f", "h264"},
                  head) &&
           std::filesystem::copy_file(head, out, error) &&
           (std::filesystem::resize_file(out, 2ull << 30, error), !error);
  }
  // Two seconds at 25 pictures a second give the 50 in the name; testsrc2 keeps the picture
  // changing.
  if (name == "h264_8k_50.mp4")
    return ffmpeg(join({{"-f", "lavfi", "-i", "testsrc2=s=8192x4320:r=25:d=2"}, h264("ultrafast")}), out);
  if (name == "h264_4k_50.mp4")
    return ffmpeg(join({{"-f", "lavfi", "-i", "testsrc2=s=3840x2160:r=25:d=2"}, h264("veryfast")}), out);
  // faststart puts the index ahead of the media data, so that playing can begin before the end of
  // the file has arrived.
  if (name == "stall_source.mp4")
    return ffmpeg(join({{"-f", "lavfi", "-i", "testsrc2=s=320x180:r=25:d=4"}, h264("ultrafast"),
                        {"-movflags", "+faststart"}}),
                  out);
  if (name == "raw_25.h264")
    return ffmpeg(join({colour("gray", "64x48", "25", "1"), h264("ultrafast"), {"-f", "h264"}}), out);
  // With up to three B-pictures in a row, pictures are stored in another order than they are
  // shown.
  if (name == "rate_25_b.mp4")
    return ffmpeg(join({{"-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=3"}, h264("medium"), {"-bf", "3"}}), out);
  if (name == "redblue_1080p.mp4")
    return ffmpeg(join({redBlue("1920x1080", "1", true), h264("ultrafast")}), out);
  if (name == "redblue_small.mp4")
    return ffmpeg(join({redBlue("64x48", "0.4", true), h264("medium"), {"-bf", "3"}}), out);
  if (name == "portrait.mp4") return ffmpeg(join({redBlue("1080x1920", "1", false), h264("ultrafast")}), out);
  if (name == "audio_only.m4a") return ffmpeg(join({sine("1"), {"-c:a", "aac"}}), out);
  static const std::map<std::string, std::string> rates = {
      {"rate_8.mp4", "8"}, {"rate_25.mp4", "25"}, {"rate_ntsc.mp4", "30000/1001"}, {"rate_60.mp4", "60"}};
  if (auto r = rates.find(name); r != rates.end())
    return ffmpeg(join({colour("gray", "64x48", r->second, "3"), h264("ultrafast")}), out);
  // Red is left at the top left, blue fills the right from x = 161, and lime the bottom left from
  // y = 121. The boxes are drawn in RGB, before the chroma is halved, and ffv1 adds no loss. Lime
  // is full green, where ffmpeg's "green" is only half as bright.
  if (name == "odd.mkv")
    return ffmpeg({"-f", "lavfi", "-i",
                   "color=c=red:s=321x241:r=25:d=0.2,format=rgb24,"
                   "drawbox=x=161:y=0:w=160:h=241:color=blue:t=fill,"
                   "drawbox=x=0:y=121:w=161:h=120:color=lime:t=fill,format=yuv420p",
                   "-c:v", "ffv1"},
                  out);
  if (name == "damaged.avi") {
    const std::string list = dir + "/damaged.txt";
    // Only the middle part has its packets damaged. Copying carries the damage over as it is, and
    // the blue part after it shows whether playing got past it.
    return ffmpeg(join({colour("red", "64x48", "25", "0.4"), {"-c:v", "mjpeg"}}), dir + "/part1.avi") &&
           ffmpeg(join({colour("lime", "64x48", "25", "0.4"), {"-c:v", "mjpeg", "-bsf:v", "noise=amount=3"}}),
                  dir + "/part2.avi") &&
           ffmpeg(join({colour("blue", "64x48", "25", "0.4"), {"-c:v", "mjpeg"}}), dir + "/part3.avi") &&
           writeFile(list, "file part1.avi\nfile part2.avi\nfile part3.avi\n") &&
           ffmpeg({"-f", "concat", "-safe", "0", "-i", list, "-c", "copy"}, out);
  }
  // Of the 50 pictures, 0 to 4 are red, 5 to 48 gray and 49 blue, so the colours mark the start
  // and the end. The single quotes keep the commas inside lt(n,5) from splitting the filter chain.
  if (name == "pacing.mp4")
    return ffmpeg(join({colour("gray", "320x180", "25", "2"),
                        {"-vf",
                         "drawbox=c=red:t=fill:enable='lt(n,5)',drawbox=c=blue:t=fill:enable='eq(n,49)'"},
                        h264("ultrafast")}),
                  out);
  return false;
}

}  // namespace

// Gives names and sizes only, for each kind in each size; nothing is encoded until a name is
// passed to testVideo(). The names must keep the form that make() takes apart.
std::vector<NarrowVideo> narrowVideos() {
  static const int sizes[][2] = {{1, 1}, {2, 2}, {3, 3}, {10, 9}, {17, 9}, {33, 5}};
  std::vector<NarrowVideo> out;
  for (const NarrowKind& k : narrowKinds())
    for (const auto& s : sizes) {
      out.push_back({std::string("narrow_") + k.kind + "_" + std::to_string(s[0]) + "x" + std::to_string(s[1]) + "." +
                         k.extension,
                     s[0], s[1]});
    }
  return out;
}

// The names come sorted by extension, as the map keeps its keys in order.
std::vector<std::string> shopVideos() {
  std::vector<std::string> names;
  for (const auto& [extension, encode] : shopFormats()) names.push_back("shop." + extension);
  return names;
}

std::string testVideo(const std::string& name) {
  static std::mutex mutex;
  static TempDir dir("lmvideos");
  // Each video is made once, by its first caller; others wait for it. Different videos
  // may be made at the same time.
  static std::map<std::string, std::shared_future<std::string>> made;
  std::promise<std::string> maker;
  std::shared_future<std::string> path;
  {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = made.find(name);
    // The name is entered under the lock before any work begins, so a later caller finds the
    // future and does not run make() again.
    if (it == made.end()) it = made.emplace(name, maker.get_future().share()).first;
    else return it->second.get();
    path = it->second;
  }
  // Runs after the lock is given up, because make() may call testVideo() and a std::mutex cannot
  // be locked twice by one thread. A failure is kept as an empty path and not tried again.
  maker.set_value(make(name, dir.path()) ? dir / name : "");
  return path.get();
}

}  // namespace lm::test
