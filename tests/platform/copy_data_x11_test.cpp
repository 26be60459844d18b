// The copy-data channel between processes on the X display: a GTK receiver probe
// records what arrives; plain windows play receivers that never answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <chrono>
#include <thread>

#include "platform/copy_data.h"
#include "platform/x11_windows.h"
#include "x11_test_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using lm::CopyDataResult;
using lm::test::PlainWindow;
using lm::test::ReceiverProbe;
using lm::test::TempDir;
using std::chrono::milliseconds;

// A text the buffer refuses also gives kNoAnswer, without anything being sent. Tests that expect
// kNoAnswer from a silent window therefore need a text of 1 to 511 bytes.
CopyDataResult sendText(const std::string& text) {
  const auto buffer = lm::makeCopyDataBuffer(text);
  return buffer ? lm::sendCopyData(*buffer) : CopyDataResult::kNoAnswer;
}

long long msSince(Clock::time_point start) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - start).count();
}

class CopyDataX11 : public ::testing::Test {
 protected:
  // Probes are locals of the test body and go before this member, so each child process has ended
  // before its record folder is removed.
  TempDir dir_;
};

// The last two texts sit at the size limit: 511 bytes of ASCII, and 170 three-byte characters,
// where a cut inside a character would show as a changed text.
TEST_F(CopyDataX11, TextsArriveWholeAndInOrder) {
  ReceiverProbe probe(dir_);
  ASSERT_TRUE(probe.ready);
  const std::vector<std::string> texts = {
      "abc",
      "say \"hi\" \\ back\nslash\r\n",
      std::string(511, 'x'),
      [] { std::string s; for (int i = 0; i < 170; ++i) s += "中"; return s; }(),
  };
  // Each send returns with its result before the next begins, which fixes the order expected
  // below.
  for (const auto& text : texts) EXPECT_EQ(sendText(text), CopyDataResult::kDelivered);
  // The handler runs after the answer: the last text is recorded a moment later.
  EXPECT_TRUE(lm::test::waitFor([&] { return probe.texts().size() >= texts.size(); }));
  EXPECT_EQ(probe.texts(), texts);
}

// Here the probe creates its receiver after the window is shown, when the X window already exists,
// so the receiver cannot count on a later realize signal to start listening.
TEST_F(CopyDataX11, ReceiverMadeForAShownWindowListens) {
  ReceiverProbe probe(dir_, "ad", 0, "realized");
  ASSERT_TRUE(probe.ready);
  EXPECT_EQ(sendText("late"), CopyDataResult::kDelivered);
  EXPECT_TRUE(lm::test::waitFor([&] { return !probe.texts().empty(); }));
  EXPECT_EQ(probe.texts(), std::vector<std::string>{"late"});
}

// sendCopyDataBytes goes around makeCopyDataBuffer, which takes at most 511 bytes, so sizes such
// as 512 and 513 can reach the receiver.
TEST_F(CopyDataX11, ReceiverReadsRawSizes) {
  ReceiverProbe probe(dir_);
  ASSERT_TRUE(probe.ready);
  const std::string full(512, 'q');    // no zero byte: all 512 bytes
  const std::string short16(16, 'z');  // 16 bytes, no zero byte
  EXPECT_EQ(lm::sendCopyDataBytes("ad", full.data(), full.size()), CopyDataResult::kDelivered);
  EXPECT_EQ(lm::sendCopyDataBytes("ad", short16.data(), short16.size()), CopyDataResult::kDelivered);
  // Refused sizes are answered without reaching the handler.
  const std::string big(513, 'b');
  // kDelivered says that the receiver answered, not that it accepted the bytes: sizes 0 and 513
  // both give it, yet neither may appear in the record.
  EXPECT_EQ(lm::sendCopyDataBytes("ad", big.data(), 0), CopyDataResult::kDelivered);
  EXPECT_EQ(lm::sendCopyDataBytes("ad", big.data(), big.size()), CopyDataResult::kDelivered);
  EXPECT_EQ(probe.texts(), (std::vector<std::string>{full, short16}));
}

// A peer naming another window's property must not make the receiver read or delete it.
TEST_F(CopyDataX11, ReceiverTouchesNoOtherProperty) {
  ReceiverProbe probe(dir_);
  ASSERT_TRUE(probe.ready);
  // The Latin-1 variant stores the title as WM_NAME of type STRING, the property and type that are
  // read back at the end.
  PlainWindow victim("victim", PlainWindow::Name::kWmNameLatin1);
  xcb_connection_t* conn = victim.conn();
  const xcb_atom_t copyData = victim.atom(lm::kCopyDataAtom);
  const std::string foreign = "not a message";
  xcb_change_property(conn, XCB_PROP_MODE_REPLACE, victim.id(), copyData, XCB_ATOM_STRING, 8,
                      foreign.size(), foreign.data());
  const lm::X11WindowId receiver = lm::findTopLevelWindow("ad");
  ASSERT_NE(receiver, 0u);
  // Each hand-built message names the victim as the window and one of its properties: first an
  // ordinary one, then one stored under the channel's own atom, which a check of the property name
  // alone would let through.
  for (xcb_atom_t named : {xcb_atom_t(XCB_ATOM_WM_NAME), copyData}) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = receiver;
    ev.type = copyData;
    ev.data.data32[0] = victim.id();
    ev.data.data32[1] = named;
    // With an empty event mask the X server sends the event to the client that created the window,
    // here the probe.
    xcb_send_event(conn, 0, receiver, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
  }
  // xcb buffers requests; without the flush the two events could still be waiting on this side
  // when the next text is sent.
  xcb_flush(conn);
  // Messages are handled in order: once this one is answered, the two above were seen.
  EXPECT_EQ(sendText("after"), CopyDataResult::kDelivered);
  EXPECT_TRUE(lm::test::waitFor([&] { return !probe.texts().empty(); }));
  EXPECT_EQ(probe.texts(), std::vector<std::string>{"after"});
  // The 0 after the connection means "do not delete", so the check itself leaves the property
  // alone. A property that was removed still gives a reply, but with length 0, and then fails the
  // comparison with its text.
  auto* name = xcb_get_property_reply(
      conn, xcb_get_property(conn, 0, victim.id(), XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 64), nullptr);
  auto* other = xcb_get_property_reply(
      conn, xcb_get_property(conn, 0, victim.id(), copyData, XCB_ATOM_STRING, 0, 64), nullptr);
  ASSERT_TRUE(name && other);
  EXPECT_EQ(std::string(static_cast<char*>(xcb_get_property_value(name)), xcb_get_property_value_length(name)), "victim");
  EXPECT_EQ(std::string(static_cast<char*>(xcb_get_property_value(other)), xcb_get_property_value_length(other)), foreign);
  // xcb allocates replies with malloc and leaves freeing them to the caller.
  std::free(name);
  std::free(other);
}

// The receiver answers once it has the bytes, before its handler runs: a handler slower
// than the sender's bound still gives "delivered", and the text arrives exactly once.
TEST_F(CopyDataX11, SlowHandlerIsAnsweredAsDelivered) {
  ReceiverProbe slow(dir_, "ad", /*delayMs=*/3000);
  ASSERT_TRUE(slow.ready);
  const auto start = Clock::now();
  EXPECT_EQ(sendText("slow one"), CopyDataResult::kDelivered);
  EXPECT_LT(msSince(start), 1000);
  // The handler sleeps 3000 ms before it records, so the limit is raised above waitFor's default
  // 5000 ms to leave room on a busy machine.
  EXPECT_TRUE(lm::test::waitFor([&] { return !slow.texts().empty(); }, std::chrono::milliseconds(6000)));
  EXPECT_EQ(slow.texts(), std::vector<std::string>{"slow one"});
}

TEST_F(CopyDataX11, ConcurrentSendersFromThreadsAllArrive) {
  ReceiverProbe probe(dir_);
  ASSERT_TRUE(probe.ready);
  constexpr int kThreads = 6;
  std::atomic<int> delivered{0};
  std::vector<std::thread> threads;
  // i is captured by value because the loop changes it while threads run; delivered is shared by
  // all of them and so is atomic.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([i, &delivered] {
      if (sendText("thread " + std::to_string(i)) == CopyDataResult::kDelivered) ++delivered;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(delivered, kThreads);
  EXPECT_TRUE(lm::test::waitFor([&] { return probe.texts().size() >= kThreads; }));
  auto got = probe.texts();
  // Threads may arrive in any order, so the texts are sorted. The wanted list is built in sorted
  // order only while numbers have one digit: with more than ten threads, "thread 10" would sort
  // before "thread 2" and the list would need sorting too.
  std::sort(got.begin(), got.end());
  std::vector<std::string> want;
  for (int i = 0; i < kThreads; ++i) want.push_back("thread " + std::to_string(i));
  EXPECT_EQ(got, want);
}

TEST_F(CopyDataX11, NoWindowTitledAdAnswersAtOnce) {
  // The title contains "ad" without being equal to it, so a lookup by substring would wrongly find
  // this window.
  ReceiverProbe other(dir_, "not ad");
  ASSERT_TRUE(other.ready);
  const auto start = Clock::now();
  EXPECT_EQ(sendText("nobody"), CopyDataResult::kNoWindow);
  EXPECT_LT(msSince(start), 500);
  EXPECT_TRUE(other.texts().empty());
}

TEST_F(CopyDataX11, SilentWindowIsGivenUpAfterTheBound) {
  PlainWindow silent("ad");
  // WM_STATE 1 shows that the window manager has taken the window over, so the time measured below
  // is spent waiting for an answer.
  ASSERT_TRUE(lm::test::waitFor([&] { return silent.wmState() == 1; }));
  auto start = Clock::now();
  EXPECT_EQ(lm::sendCopyDataBytes("ad", "x", 1, milliseconds(300)), CopyDataResult::kNoAnswer);
  // The lower bound catches a sender that gives up early, the upper one a sender that overruns its
  // 300 ms.
  EXPECT_GE(msSince(start), 300);
  EXPECT_LT(msSince(start), 1000);

  start = Clock::now();  // the default bound
  EXPECT_EQ(sendText("hung display"), CopyDataResult::kNoAnswer);
  EXPECT_GE(msSince(start), lm::kCopyDataReplyTimeout.count());
  EXPECT_LT(msSince(start), lm::kCopyDataReplyTimeout.count() + 1000);
}

TEST_F(CopyDataX11, WindowDestroyedWhileWaitingEndsTheWait) {
  // Held by pointer so that the other thread can destroy the window in the middle of the send.
  auto silent = std::make_unique<PlainWindow>("ad");
  ASSERT_TRUE(lm::test::waitFor([&] { return silent->wmState() == 1; }));
  std::thread closer([&] {
    std::this_thread::sleep_for(milliseconds(200));
    silent.reset();
  });
  const auto start = Clock::now();
  EXPECT_EQ(lm::sendCopyDataBytes("ad", "x", 1, milliseconds(5000)), CopyDataResult::kNoAnswer);
  // The window goes after about 200 ms, so ending well before the 5000 ms bound shows that its
  // destruction ended the wait.
  EXPECT_LT(msSince(start), 2000);
  // The thread uses silent by reference and must finish before that local goes out of scope.
  closer.join();
}

}  // namespace
