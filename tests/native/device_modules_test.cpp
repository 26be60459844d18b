// Plain rules of the device modules: address parsing, result messages, printer-name
// filter, label page size, text mode, port names and the pole display command.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <string>
#include <vector>

#include "native/plu_download.h"
#include "native/printers.h"
#include "native/serial_port.h"
#include "native/serial_scales.h"

namespace nd = lm::native;

TEST(ParseIPv4, SumsPartsWithCarry) {
  const struct {
    std::string text;
    std::uint32_t expected;
  } cases[] = {
      {"192.168.1.100", 0xC0A80164u},
      {"10.0.0.256", (10u << 24) + (1u << 8)},  // carries like 10.0.1.0
      {"10.0.1.0", (10u << 24) + (1u << 8)},
      {"0.0.0.0", 0},
      {"255.255.255.255", 0xFFFFFFFFu},
      {"1.2.3", (1u << 24) + (2u << 16) + (3u << 8)},  // missing parts count 0
      {"", 0},
      {"a.b.c.d", 0},
      {"12x.34.5y.6", (12u << 24) + (34u << 16) + (5u << 8) + 6u},  // leading digits only
      {"1.2.3.4.5.6", (1u << 24) + (2u << 16) + (3u << 8) + 4u},
      {"256.0.0.0", 0},  // wraps modulo 2^32
  };
  for (const auto& c : cases) EXPECT_EQ(nd::parseIPv4(c.text), c.expected) << c.text;
  EXPECT_EQ(nd::parseIPv4("10.0.0.256"), nd::parseIPv4("10.0.1.0"));
}

TEST(ParseIPv4, LongAndHugeTextsStayInBounds) {
  // What 5000 nines evaluate to is deliberately not pinned down; the test demands only that adding
  // three zero parts changes nothing, since missing parts count 0.
  EXPECT_EQ(nd::parseIPv4(std::string(5000, '9')), nd::parseIPv4(std::string(5000, '9') + ".0.0.0"));
  std::string dots(3000, '.');
  EXPECT_EQ(nd::parseIPv4(dots), 0u);
  // The view covers only "1.2" of the longer literal. Reading past its length would bring in the 3
  // and the 4.
  EXPECT_EQ(nd::parseIPv4(std::string_view("1.2.3.4", 3)), (1u << 24) + (2u << 16));  // no terminator read
}

// Known codes give the same text for either sign, as 1 and -1 show, while unknown codes are
// printed with their sign. INT_MIN has no positive int counterpart, so its row covers the value
// whose magnitude does not fit an int.
TEST(DahuaResultMessage, TableByMagnitudeAndDefinedTextBeyond) {
  const struct {
    int result;
    std::string message;
  } cases[] = {
      {0, "成功"},
      {-1, "dhip.ini为空或者设置错误"},
      {1, "dhip.ini为空或者设置错误"},
      {-3, "dhplupathname.ini为空或者设置错误"},
      {-4, "dhplupathname.ini中读取的路径不对, 所指向的Plu文件不存在"},
      {-5, "Plu文本为空或设置错误(如:\tplu源文件内容与plu版本不一致)"},
      {6, "通信中存在异常, 具体信息保存在Return.txt中"},
      {7, "未知的返回值 7"},
      {-7, "未知的返回值 -7"},
      {INT_MIN, "未知的返回值 " + std::to_string(INT_MIN)},
  };
  for (const auto& c : cases) EXPECT_EQ(nd::dahuaResultMessage(c.result), c.message) << c.result;
}

// A name is dropped when "Microsoft", "Fax" or "副本" occurs in it with exactly this spelling, even
// in the middle as in "MyMicrosoftX"; "副" alone is kept. Each kept name is followed by CR LF, the
// last one included, so a list with nothing left gives an empty string.
TEST(PrinterNames, FilterIsCaseSensitiveAndKeepsOrder) {
  const struct {
    std::vector<std::string> names;
    std::string expected;
  } cases[] = {
      {{"A", "B"}, "A\r\nB\r\n"},
      {{"Microsoft Print to PDF", "Office Fax", "Label副本", "Receipt"}, "Receipt\r\n"},
      {{"microsoft_lower", "fax_lower", "FAX"}, "microsoft_lower\r\nfax_lower\r\nFAX\r\n"},
      {{"MyMicrosoftX"}, ""},
      {{}, ""},
      {{"副"}, "副\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(nd::joinPrinterNames(c.names), c.expected);
}

// Sizes are tenths of a millimetre but are cut to whole millimetres first: 385 dots / 8 = 48 mm =
// 480 tenths, where scaling before dividing would give 481. A paper width other than 0 replaces
// the width taken from the image; the length still comes from the image height.
TEST(LabelPage, SizeFromImageAtEightDotsPerMm) {
  const struct {
    int width, height, paperMm;
    int widthTenths, lengthTenths;
    std::string media;
  } cases[] = {
      {384, 800, 0, 480, 1000, "Custom.48x100mm"},
      {384, 800, 58, 580, 1000, "Custom.58x100mm"},
      {385, 807, 0, 480, 1000, "Custom.48x100mm"},  // divisions round down
      {7, 7, 0, 0, 0, "Custom.0x0mm"},
      {640, 240, 80, 800, 300, "Custom.80x30mm"},
  };
  for (const auto& c : cases) {
    const auto page = nd::labelPageFor(c.width, c.height, c.paperMm);
    EXPECT_EQ(page.widthTenths, c.widthTenths) << c.width;
    EXPECT_EQ(page.lengthTenths, c.lengthTenths) << c.height;
    EXPECT_EQ(nd::customMediaName(page), c.media);
  }
  // The rows above hold whole millimetres only, so the decimal form needs its own check: 485
  // tenths print as 48.5, while 480 print as 48 without a decimal.
  EXPECT_EQ(nd::customMediaName({485, 1003}), "Custom.48.5x100.3mm");
}

// A carriage return that is already there is not taken into account, so "\r\n" becomes "\r\r\n".
TEST(TextMode, EveryLineFeedGetsACarriageReturn) {
  EXPECT_EQ(nd::textModeBytes("a\nb\r\nc\n\n"), "a\r\nb\r\r\nc\r\n\r\n");
  EXPECT_EQ(nd::textModeBytes(""), "");
  // The explicit lengths keep the zero byte inside the strings, 4 bytes in and 5 out. Built from
  // the bare literals, both strings would end after the x and the line feed would go untested.
  EXPECT_EQ(nd::textModeBytes(std::string("x\0\ny", 4)), std::string("x\0\r\ny", 5));
}

// COM ports count from 1 and ttyS devices from 0, so COM12 becomes ttyS11, with the prefix in
// upper or lower case. A name that is not COM plus a usable number passes through unchanged: COM0
// would lead to ttyS-1, and the row of nines exceeds the integer types.
TEST(SerialPort, DevicePathOfPortName) {
  const struct {
    std::string name, path;
  } cases[] = {
      {"COM1", "/dev/ttyS0"},  {"com3", "/dev/ttyS2"},         {"Com12", "/dev/ttyS11"},
      {"COM0", "COM0"},        {"COM", "COM"},                 {"COM1x", "COM1x"},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"}, {"ttyS1", "ttyS1"},    {"", ""},
      {"COM99999999999999999999", "COM99999999999999999999"},
  };
  for (const auto& c : cases) EXPECT_EQ(nd::serialDevicePath(c.name), c.path) << c.name;
}

// Only acceptance is checked, not the value stored in speed. 9601 lies right beside a valid rate,
// so a table that picked the nearest entry would fail here.
TEST(SerialPort, SpeedTable) {
  unsigned speed = 0;
  EXPECT_TRUE(nd::serialSpeedFor(9600, &speed));
  EXPECT_TRUE(nd::serialSpeedFor(115200, &speed));
  EXPECT_FALSE(nd::serialSpeedFor(0, &speed));
  EXPECT_FALSE(nd::serialSpeedFor(9601, &speed));
  EXPECT_FALSE(nd::serialSpeedFor(-9600, &speed));
}

// The first calls meet a slot that was never opened. The failed opens after them must leave it
// closed as well, which the last line confirms.
TEST(SerialPort, ClosedSlotRefusesIo) {
  nd::SerialSlot slot;
  std::uint8_t b = 0;
  EXPECT_FALSE(slot.close());
  EXPECT_FALSE(slot.write("x", 1));
  EXPECT_FALSE(slot.readByte(&b));
  EXPECT_FALSE(slot.open("", 9600));
  EXPECT_FALSE(slot.open("/nonexistent/tty", 9600));
  EXPECT_FALSE(slot.open(std::string(260, 'c'), 9600));
  // This file exists, so the refusal below cannot be put down to a missing path as in the case
  // before.
  const std::string notATty = LM_SOURCE_DIR "/README.md";
  EXPECT_FALSE(slot.open(notATty, 9600));  // a file is no port: never written
  EXPECT_FALSE(slot.isOpen());
}

TEST(PoleDisplay, CommandBytes) {
  EXPECT_EQ(nd::poleDisplayCommand(2, "12.50"), "\x1b" "s2" "\x1b" "QA12.50\r");
  EXPECT_EQ(nd::poleDisplayCommand(0, ""), "\x1b" "s0" "\x1b" "QA\r");
  // The type digit keeps the low 8 bits of 0x30 + type.
  EXPECT_EQ(nd::poleDisplayCommand(0x100 + 4, "1")[2], '4');
  // 0x30 - 1 = 0x2F, the character '/'. A type is not range-checked: 0x104 above loses its high
  // bits and sends '4', and -1 sends a character that is no digit.
  EXPECT_EQ(static_cast<unsigned char>(nd::poleDisplayCommand(-1, "")[2]), 0x2F);
}

namespace {

// A PNG of width x height pixels, all black.
std::string blackPng(int width, int height) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  // gdk_pixbuf_new leaves the pixels uninitialised, so they have to be set. The colour is RGBA,
  // and its last byte, the alpha, has no effect on a pixbuf without an alpha channel.
  gdk_pixbuf_fill(p, 0x000000ffu);
  gchar* buf = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(p, &buf, &size, "png", nullptr, nullptr);
  // A PNG contains zero bytes, so the copy needs the explicit size. The buffer was allocated by
  // GLib and goes back through g_free.
  std::string out(buf, size);
  g_free(buf);
  g_object_unref(p);
  return out;
}

}  // namespace

// Paper of 58 mm gives 58 * 8 = 464 dots, and paper 0 keeps the image width. 3277 mm are 32770
// tenths, just past the signed 16-bit maximum of 32767, and 26216 dots / 8 = 3277 mm reach the
// same bound in length. The 3000 mm row stays within that bound, at 30000 tenths, and is refused
// for its area alone.
TEST(LabelImage, PageSizesAndLimits) {
  const struct {
    int width, height, paperMm;
    bool ok;
    int pageWidth, pageHeight;
  } cases[] = {
      {384, 800, 0, true, 384, 800},
      {384, 800, 58, true, 464, 800},
      {1, 1, 0, true, 1, 1},            // below one millimetre: the image's own size
      {16, 16, -1, false, 0, 0},        // negative width
      {16, 16, 3277, false, 0, 0},      // wider than the 16-bit page field
      {1, 26216, 0, false, 0, 0},       // longer than it
      {1, 8000, 3000, false, 0, 0},     // 24,000 x 8,000 dots: too many
      {1, 800, 100, true, 800, 800},
  };
  for (const auto& c : cases) {
    const std::string png = blackPng(c.width, c.height);
    const auto label = nd::renderLabelImage(png.data(), png.size(), c.paperMm);
    ASSERT_EQ(label.has_value(), c.ok) << c.width << "x" << c.height << " " << c.paperMm;
    // The assertion above has already matched the result with c.ok, so a missing label here is an
    // expected refusal and the zero page sizes of its row are not compared.
    if (!label) continue;
    EXPECT_EQ(label->width, c.pageWidth);
    EXPECT_EQ(label->height, c.pageHeight);
    EXPECT_EQ(label->png.compare(0, 8, "\x89PNG\r\n\x1a\n"), 0);
  }
}

TEST(LabelImage, RefusesBytesNoDecoderReads) {
  const std::string text = "plain text, not an image";
  EXPECT_FALSE(nd::renderLabelImage(text.data(), text.size(), 0));
  EXPECT_FALSE(nd::renderLabelImage(text.data(), 0, 0));
  // A length of 10 comes with the null pointer, so the case cannot be settled by the length check
  // that catches the line before.
  EXPECT_FALSE(nd::renderLabelImage(nullptr, 10, 0));
  const std::string png = blackPng(8, 8);
  // Twenty bytes hold the 8-byte signature, the length and type of the IHDR chunk and the first 4
  // bytes of its data, the width. The height is already missing.
  EXPECT_FALSE(nd::renderLabelImage(png.data(), 20, 0));  // header only
}

namespace {

// Appends one PNG chunk: length, type, data and CRC, with both numbers big-endian. The length
// counts the data alone while the CRC covers type and data, which is why the two are joined in
// body first.
void appendChunk(std::string& png, const char* type, const std::string& data) {
  auto be32 = [&png](std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) png += static_cast<char>((v >> shift) & 0xFF);
  };
  be32(static_cast<std::uint32_t>(data.size()));
  std::string body = std::string(type, 4) + data;
  png += body;
  be32(static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
}

// A valid black-and-white PNG of width x height pixels: a few kilobytes per million
// pixels of file, three bytes per pixel once a decoder expands it.
std::string pngBomb(int width, int height) {
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  for (int v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) ihdr += static_cast<char>((v >> shift) & 0xFF);
  // The length argument is needed because four of the five bytes are zero; without it the string
  // would end after the first byte and the IHDR chunk would be too short.
  ihdr += std::string("\x01\x00\x00\x00\x00", 5);  // 1 bit, grey, deflate, no filter, no interlace
  appendChunk(png, "IHDR", ihdr);
  z_stream zs{};
  deflateInit(&zs, 1);
  // A row is one filter byte plus one bit per pixel, rounded up to whole bytes: 20000 pixels take
  // 1 + 2500 = 2501 bytes. The one zero-filled row is fed again for each line of the image, so the
  // generator never holds the whole picture.
  std::vector<unsigned char> row(1 + (width + 7) / 8, 0), out(1 << 16);
  std::string idat;
  for (int y = 0; y < height; ++y) {
    zs.next_in = row.data();
    zs.avail_in = static_cast<uInt>(row.size());
    // Only the last row may finish the stream; finishing earlier would close it before the
    // remaining rows are in.
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    // A full output buffer means deflate may have more to deliver, so it is called again. Space
    // left over shows that the row is consumed and, after Z_FINISH, that the stream is complete.
    do {
      zs.next_out = out.data();
      zs.avail_out = static_cast<uInt>(out.size());
      deflate(&zs, flush);
      idat.append(reinterpret_cast<char*>(out.data()), out.size() - zs.avail_out);
    } while (zs.avail_out == 0);
  }
  deflateEnd(&zs);
  appendChunk(png, "IDAT", idat);
  appendChunk(png, "IEND", "");
  return png;
}

}  // namespace

// An image that declares 20000 x 20000 pixels (1.2 GB once decoded) is refused from its
// header: at once, and without the memory.
TEST(LabelImage, DecompressionBombIsRefusedFromItsHeader) {
  const std::string small = pngBomb(64, 32);
  ASSERT_TRUE(nd::renderLabelImage(small.data(), small.size(), 0));  // the generator makes real PNGs

  const std::string bomb = pngBomb(20000, 20000);
  ASSERT_LT(bomb.size(), 400u * 1024);
  // ru_maxrss is a peak that does not fall again, so memory used by earlier tests could hide the
  // growth measured here. A child process also keeps a crash or a huge allocation away from the
  // test runner, and its exit code carries the verdict back.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const auto t0 = std::chrono::steady_clock::now();
    // The second call, with 58 mm paper, runs only if the first one refused, so the time and
    // memory limits below apply to both refusals together.
    const bool printed = nd::renderLabelImage(bomb.data(), bomb.size(), 0).has_value() ||
                         nd::renderLabelImage(bomb.data(), bomb.size(), 58).has_value();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    getrusage(RUSAGE_SELF, &after);
    const long grownKiB = after.ru_maxrss - before.ru_maxrss;
    // _exit skips exit handlers and does not flush the stdio buffers inherited through fork, so
    // the child neither runs the test program's cleanup nor prints its pending output a second
    // time.
    if (printed) _exit(1);
    if (ms >= 1000) _exit(2);
    // Linux reports ru_maxrss in KiB, so 64 * 1024 stands for 64 MiB, far below the 1.2 GB of a
    // full decode.
    _exit(grownKiB > 64 * 1024 ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  // A child killed by a signal has no exit status, so this must hold before WEXITSTATUS means
  // anything.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: accepted, 2: took a second or more, 3: memory grew by more than 64 MiB";
}
