// Serial scales and pole display through the exports, each against a pseudo-terminal
// whose master side plays the device.
#include <termios.h>
#include <unistd.h>

#include <string>

#include "device_test_support.h"
#include "native_harness.h"

using devices::FakeSerialDevice;
using devices::OutputCapture;

namespace {

using ScaleFn = bool (*)(const char*, int, char*, int);
using HandshakeFn = int (*)(const char*, int, char*, int);
using ScreenFn = bool (*)(const char*, int, int, const char*);

// Declared as std::string rather than char so that kStx + "123" joins text; a char plus a literal
// would be pointer arithmetic.
const std::string kStx = "\x02", kSoh = "\x01", kEtx = "\x03", kEot = "\x04";
// Marks bytes the library has not written. It differs from the zero padding and from the frame
// bytes used here, so "untouched" and "filled with zeros" can be told apart.
constexpr char kFill = '\xEE';

// Extends a frame with NUL bytes to the 24 bytes the exports deliver: STX plus "123" is 4 bytes
// and gains 20 zeros. A longer argument would be cut silently, so expected frames must stay within
// 24.
std::string padded(std::string frame) {
  frame.resize(24, '\0');
  return frame;
}

ScreenFn screen() { return harness::fn<ScreenFn>("customerScreen"); }

// Closes the process-wide display port so every test starts without one.
void resetDisplay() {
  // Keeps the diagnostics of the closing call out of the test output and out of captures that a
  // test starts later.
  OutputCapture quiet;
  // The empty name is what closes the port; the other arguments only fill the signature.
  screen()("", 9600, 0, "");
}

}  // namespace

TEST(ScaleDaHua, FrameFromFirstStx) {
  const struct {
    const char* what;
    std::string answer;  // empty: the scale stays silent
    std::string frame;
  } cases[] = {
      {"twelve bytes after STX", kStx + "+0012.345kg ", padded(kStx + "+0012.345kg ")},
      {"bytes before STX ignored", "xy\x01\x03" + kStx + "123", padded(kStx + "123")},
      {"no answer", "", padded("")},
      // 20 read attempts store at most 20 bytes; the last frame byte is always 0.
      {"long answer", kStx + std::string(29, '7'), padded(kStx + std::string(19, '7'))},
  };
  for (const auto& c : cases) {
    FakeSerialDevice scale;
    // The fake answers the request byte 'P' with the scripted text. stop() hands back what the
    // scale received, so comparing it with "P" also catches a repeated request.
    scale.play({{'P', c.answer}});
    char buffer[30];
    std::fill(buffer, buffer + sizeof buffer, kFill);
    const bool ok = harness::fn<ScaleFn>("scaleDaHua")(scale.slavePath().c_str(), 9600, buffer, sizeof buffer);
    EXPECT_EQ(scale.stop(), "P") << c.what;
    // Success is expected for the silent scale too. There the zeroed frame, not the return value,
    // shows that no weight came.
    EXPECT_TRUE(ok) << c.what;
    EXPECT_EQ(std::string(buffer, 24), c.frame) << c.what;
    // The call is told about all 30 bytes, yet the 6 after the 24-byte frame must keep the fill
    // value.
    EXPECT_EQ(std::string(buffer + 24, 6), std::string(6, kFill)) << c.what << ": written past the frame";
  }
}

TEST(ScaleDaHua, RefusesSmallBufferAndMissingPort) {
  FakeSerialDevice scale;
  scale.play({});
  char buffer[24];
  std::fill(buffer, buffer + sizeof buffer, kFill);
  OutputCapture capture;
  // One byte short of a frame, on a port that does exist, so the size is the only reason left to
  // refuse.
  const bool small = harness::fn<ScaleFn>("scaleDaHua")(scale.slavePath().c_str(), 9600, buffer, 23);
  const bool missing = harness::fn<ScaleFn>("scaleDaHua")("/dev/nonexistent-tty", 9600, buffer, 24);
  const bool tooLong = harness::fn<ScaleFn>("scaleDaHua")(std::string(260, 'c').c_str(), 9600, buffer, 24);
  // Holds the diagnostics of all three calls together. find and rfind agree when the opening
  // message occurs at most once, so a second attempt to open would show up below.
  const std::string err = capture.err();
  EXPECT_FALSE(small);
  EXPECT_FALSE(missing);
  EXPECT_FALSE(tooLong);
  // The script is empty and nothing was received: the refused call did not send its 'P' to the
  // working port.
  EXPECT_EQ(scale.stop(), "");
  EXPECT_EQ(std::string(buffer, 24), std::string(24, kFill));
  // The small buffer and the long name never open a port; the missing port fails to.
  EXPECT_EQ(err.find("different client show port or kbps"), err.rfind("different client show port or kbps"));
  EXPECT_NE(err.find("CreateFileA failed"), std::string::npos);
}

TEST(ScaleDaHua, PortIsConfiguredRawAndClosedAfterTheCall) {
  FakeSerialDevice scale;
  scale.play({{'P', kStx + "1"}});
  char buffer[24];
  OutputCapture capture;
  EXPECT_TRUE(harness::fn<ScaleFn>("scaleDaHua")(scale.slavePath().c_str(), 4800, buffer, 24));
  const std::string err = capture.err();
  scale.stop();
  // Each message is searched for on its own, so a failure names the missing one; their order is
  // not checked.
  for (const char* line : {"different client show port or kbps", "CreateFileA success", "setCom success", "open success"})
    EXPECT_NE(err.find(line), std::string::npos) << line;
  // The master sees the slave's settings.
  EXPECT_EQ(devices::ttyBaudRate(scale.master()), 4800);
  termios tio{};
  ASSERT_EQ(tcgetattr(scale.master(), &tio), 0);
  // CSIZE masks the whole character-size field, so this compares for exactly 8 bits. The cast
  // avoids comparing signed with unsigned.
  EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
  EXPECT_EQ(tio.c_cflag & CSTOPB, 0u);
  // With ECHO the terminal would send the scale's answer back to it, and with ICANON reads would
  // wait for a line end that these frames do not contain.
  EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  // Closed: the port opens again for the next call.
  scale.play({{'P', kStx + "2"}});
  EXPECT_TRUE(harness::fn<ScaleFn>("scaleDaHua")(scale.slavePath().c_str(), 4800, buffer, 24));
  scale.stop();
  // The buffer is not refilled between the calls and still held "1" from the first, so finding "2"
  // proves that the second call read anew.
  EXPECT_EQ(std::string(buffer, 2), kStx + "2");
}

// The exchange is ENQ (0x05), an ACK (0x06) from the scale, DC1 (0x11), then the frame. The sent
// column shows how far it got: "\x05" alone means that no frame was requested.
TEST(DjGetWeight, HandshakeAndFraming) {
  // 22 digits after SOH and STX make exactly 24 bytes, so the "xyz" that follows in that case has
  // to be dropped.
  const std::string data22(22, '5');
  const struct {
    const char* what;
    std::string ack;    // answer to ENQ
    std::string frame;  // answer to DC1
    std::string sent;   // what the scale receives
    std::string buffer;
  } cases[] = {
      {"complete frame", "\x06", kSoh + kStx + "+001.250kg" + kEtx + kEot, "\x05\x11",
       padded(kSoh + kStx + "+001.250kg" + kEtx + kEot)},
      {"stops at ETX EOT", "\x06", kSoh + kStx + "12" + kEtx + kEot + "99", "\x05\x11",
       padded(kSoh + kStx + "12" + kEtx + kEot)},
      {"NAK leaves the buffer", "\x15", "", "\x05", std::string(24, kFill)},
      {"silent scale leaves the buffer", "", "", "\x05", std::string(24, kFill)},
      {"24 bytes without ETX EOT fill the buffer", "\x06", kSoh + kStx + data22 + "xyz", "\x05\x11",
       kSoh + kStx + data22},
      // After a wrong second byte only a new SOH starts a frame; an STX alone does not.
      {"restart at SOH after a wrong second byte", "\x06",
       "Z" + kSoh + "A" + kStx + "99" + kSoh + kStx + "34" + kEtx + kEot, "\x05\x11",
       padded(kSoh + kStx + "34" + kEtx + kEot)},
      {"ACK without frame copies zeros", "\x06", "", "\x05\x11", padded("")},
  };
  for (const auto& c : cases) {
    FakeSerialDevice scale;
    std::vector<FakeSerialDevice::Step> steps = {{0x05, c.ack}};
    // Without a frame the fake gets no step for DC1 and stays silent after it. The ACK-only case
    // still expects DC1 among the received bytes.
    if (!c.frame.empty()) steps.push_back({0x11, c.frame});
    scale.play(steps);
    char buffer[32];
    std::fill(buffer, buffer + sizeof buffer, kFill);
    const int result = harness::fn<HandshakeFn>("djGetWeight")(scale.slavePath().c_str(), 9600, buffer, sizeof buffer);
    EXPECT_EQ(scale.stop(), c.sent) << c.what;
    // The result is 1 even after a NAK or silence, so callers cannot use it to detect a weight.
    // Only the buffer differs: untouched without an ACK, overwritten after one.
    EXPECT_EQ(result, 1) << c.what;
    EXPECT_EQ(std::string(buffer, 24), c.buffer) << c.what;
    EXPECT_EQ(std::string(buffer + 24, 8), std::string(8, kFill)) << c.what << ": written past the frame";
  }
}

TEST(DjGetWeight, RefusesSmallBufferAndMissingPort) {
  FakeSerialDevice scale;
  // This scale would acknowledge an ENQ, so the empty record at the end shows that neither refused
  // call on its port started the handshake.
  scale.play({{0x05, "\x06"}});
  char buffer[24];
  EXPECT_EQ(harness::fn<HandshakeFn>("djGetWeight")(scale.slavePath().c_str(), 9600, buffer, 23), 0);
  EXPECT_EQ(harness::fn<HandshakeFn>("djGetWeight")("/dev/nonexistent-tty", 9600, buffer, 24), 0);
  // The size is sufficient here, so the null pointer alone must cause the refusal.
  EXPECT_EQ(harness::fn<HandshakeFn>("djGetWeight")(scale.slavePath().c_str(), 9600, nullptr, 24), 0);
  EXPECT_EQ(scale.stop(), "");
}

TEST(ScaleClear, AlwaysTrue) { EXPECT_TRUE(harness::fn<bool (*)()>("scaleClear")()); }

TEST(CustomerScreen, SendsCommandAndReportsOnStdout) {
  resetDisplay();
  FakeSerialDevice display;
  display.play({});
  OutputCapture capture;
  screen()(display.slavePath().c_str(), 9600, 2, "12.50");
  const std::string out = capture.out();
  // Twelve bytes: ESC s 2 is three, ESC Q A three, "12.50" five and the CR one. The second number
  // passed, 2, travels as the digit '2' (0x32).
  display.waitForBytes(12);
  // Gives surplus bytes time to arrive, so that they would break the exact comparison instead of
  // being missed.
  usleep(20000);
  EXPECT_EQ(display.stop(), "\x1b\x73\x32\x1b\x51\x41\x31\x32\x2e\x35\x30\x0d");
  EXPECT_EQ(out, "write com ok!\n");
  resetDisplay();
}

TEST(CustomerScreen, KeepsPortOpenUntilNameOrRateChanges) {
  resetDisplay();
  // A name with letters, to compare without case; the port is opened only under it.
  const std::string dir = devices::scratchFolder("native_display");
  FakeSerialDevice display;
  const std::string lower = dir + "com3";
  // The link exists under the lower-case name only. The upper-case call can therefore succeed only
  // by reusing the open port, not by opening its own path.
  ASSERT_EQ(symlink(display.slavePath().c_str(), lower.c_str()), 0);
  std::string upper = lower;
  // toupper is undefined for negative values, which a plain char may hold, hence the cast to
  // unsigned char.
  for (char& ch : upper) ch = static_cast<char>(toupper(static_cast<unsigned char>(ch)));

  const std::string opening = "different client show port or kbps";
  const std::string reusing = "client show opened";
  // The rows form one sequence, and each depends on the port state left by the one before. Rows
  // "7" and "9" repeat the name and rate of an earlier success yet must open again, because the
  // failed or refused call in between leaves no port open.
  const struct {
    std::string port;
    int baud;
    const char* text;
    bool opens;  // a new open is written to diagnostics
    bool reuses;
    std::string out;
  } calls[] = {
      {lower, 9600, "1", true, false, "write com ok!\n"},
      {upper, 9600, "2", false, true, "write com ok!\n"},   // same port, other case
      {lower, 19200, "3", true, false, "write com ok!\n"},  // other rate: reopened
      {"", 19200, "4", false, false, ""},                  // closes, sends nothing
      {lower, 19200, "5", true, false, "write com ok!\n"},  // opens again
      {dir + "missing", 19200, "6", true, false, ""},       // failed open: nothing sent
      {lower, 19200, "7", true, false, "write com ok!\n"},
      {std::string(260, 'c'), 19200, "8", false, false, ""},  // too long: refused unopened
      {lower, 19200, "9", true, false, "write com ok!\n"},
  };
  display.play({});
  std::string expected;
  for (const auto& c : calls) {
    // A new capture for each call keeps an earlier opening message from satisfying or spoiling
    // this row's checks.
    OutputCapture capture;
    const bool shown = screen()(c.port.c_str(), c.baud, 1, c.text);
    const std::string err = capture.err();
    EXPECT_EQ(shown, !c.out.empty()) << c.text;  // true only when the command was written
    EXPECT_EQ(capture.out(), c.out) << c.text;
    EXPECT_EQ(err.find(opening) != std::string::npos, c.opens) << c.text << err;
    EXPECT_EQ(err.find(reusing) != std::string::npos, c.reuses) << c.text << err;
    // Each successful call adds 8 bytes: six of prefix, one of text and the CR. Rows without
    // output add nothing, so a command sent by mistake breaks the final comparison.
    if (!c.out.empty()) expected += std::string("\x1bs1\x1bQA") + c.text + "\r";
    display.waitForBytes(expected.size());
  }
  usleep(20000);
  EXPECT_EQ(display.stop(), expected);
  EXPECT_EQ(devices::ttyBaudRate(display.master()), 19200);
  resetDisplay();
}

TEST(CustomerScreen, RatesWithoutTermiosConstantAreApplied) {
  resetDisplay();
  FakeSerialDevice display;
  display.play({});
  const std::string command = "\x1bs0\x1bQA1\r";
  std::size_t sent = 0;
  // 14400 and 56000 have no Bxxx constant in termios, while 2400 has one. Coming last, it also
  // checks that an ordinary rate can follow a special one on the same terminal.
  for (int baud : {14400, 56000, 2400}) {
    OutputCapture capture;
    screen()(display.slavePath().c_str(), baud, 0, "1");
    const std::string err = capture.err();
    EXPECT_EQ(capture.out(), "write com ok!\n") << baud;
    EXPECT_NE(err.find("setCom success"), std::string::npos) << baud << err;
    EXPECT_EQ(devices::ttyBaudRate(display.master()), baud);
    termios tio{};
    ASSERT_EQ(tcgetattr(display.master(), &tio), 0);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u) << baud;
    // With VMIN at 0 a read does not wait for a minimum number of bytes.
    EXPECT_EQ(tio.c_cc[VMIN], 0) << baud;
    // The count runs over the whole test, so the total is raised before waiting: 8, 16, then 24
    // bytes.
    display.waitForBytes(sent += command.size());
  }
  usleep(20000);
  EXPECT_EQ(display.stop(), command + command + command);
  OutputCapture capture;
  screen()(display.slavePath().c_str(), 0, 0, "1");  // no such rate: refused, port still used
  EXPECT_NE(capture.err().find("SetCommState error"), std::string::npos);
  resetDisplay();
}

TEST(CustomerScreen, EmptyNameWritesCloseDiagnostic) {
  OutputCapture capture;
  // No port is opened in this test, so the message has to come from the empty name alone.
  screen()("", 9600, 0, "x");
  EXPECT_NE(capture.err().find("close port finish"), std::string::npos);
  EXPECT_EQ(capture.out(), "");
}

TEST(CustomerScreen, FailedWriteIsReportedAndPortStaysOpen) {
  resetDisplay();
  std::string port;
  {
    FakeSerialDevice display;
    // Copied out because the path is needed after the fake display is destroyed at the end of this
    // block.
    port = display.slavePath();
    OutputCapture capture;
    screen()(port.c_str(), 9600, 1, "1");
    EXPECT_EQ(capture.out(), "write com ok!\n");
  }  // the display goes away: writes fail from now on
  // The first pass shows the write failing. The second shows that the failure did not close the
  // port, since the reuse message must appear again.
  for (int i = 0; i < 2; ++i) {
    OutputCapture capture;
    EXPECT_FALSE(screen()(port.c_str(), 9600, 1, "2"));
    const std::string err = capture.err();
    EXPECT_EQ(capture.out(), "write com failed!\n");
    EXPECT_NE(err.find("client show opened"), std::string::npos) << err;
  }
  resetDisplay();
}
