// The copy-data channel: the one way a program of the suite hands a short text to the
// window titled "ad" (the customer display). The message is a 512-byte buffer holding
// 1 to 511 bytes of UTF-8 text followed by zero bytes; receivers accept 1 to 512 bytes.
//
// Protocol on X11 (works between any two processes on the display):
//  1. The sender finds the top-level window by its title (x11_windows), creates an
//     unmapped InputOnly window of its own and stores the bytes on it as the 8-bit
//     property "_LM_COPY_DATA" of type "_LM_COPY_DATA".
//  2. It sends the receiver's window the ClientMessage "_LM_COPY_DATA", format 32:
//     l[0] = sender window, l[1] = property atom.
//  3. The receiver reads and deletes that property (it reads no other property and no
//     other type, whatever the message names) and at once sends the sender's window the
//     ClientMessage "_LM_COPY_DATA_DONE", format 32: l[0] = receiver window, l[1] = 1
//     when the text is accepted, 0 when the size was refused. Only then does it run its
//     handler, so the answer means "delivered" however long the handler takes. A
//     message whose property cannot be read gets no answer.
//     The sender must not be the receiving window's own GTK main thread: the receiver
//     cannot read while that thread waits, so the send would end at the bound.
//  4. The sender returns when that answer arrives, when the receiver's window is
//     destroyed, or after the bound (kCopyDataReplyTimeout), whichever comes first. It
//     then destroys its window: a receiver that wakes up later finds no data and runs no
//     handler, so a late receiver never acts on a message its sender gave up on, and a
//     message is reported delivered exactly when the receiver has its bytes.
//
// The bound: a receiver that never reads holds the sender's thread (the till page's
// script) for at most kCopyDataReplyTimeout, 2 seconds. Reading takes milliseconds;
// 2 s leaves room for a display busy loading a page while keeping a hung display from
// freezing the till.
//
// The sender side uses its own X connection per call: any thread, any process (GTK
// program, web process worker thread), no GTK needed. The GTK receiver is in
// copy_data_receiver.h.
#pragma once
#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace lm {

inline constexpr char kCopyDataWindowTitle[] = "ad";
inline constexpr std::size_t kCopyDataBufferSize = 512;
inline constexpr std::size_t kCopyDataMaxText = kCopyDataBufferSize - 1;
inline constexpr std::chrono::milliseconds kCopyDataReplyTimeout{2000};

// X11 names of the protocol above; sender and receiver must agree.
inline constexpr char kCopyDataAtom[] = "_LM_COPY_DATA";
inline constexpr char kCopyDataDoneAtom[] = "_LM_COPY_DATA_DONE";

using CopyDataBuffer = std::array<unsigned char, kCopyDataBufferSize>;

enum class CopyDataResult {
  kDelivered,  // the receiver answered: it has the bytes (or it refused the size)
  kNoWindow,   // no top-level window with that title, or no X display
  kNoAnswer,   // no answer within the bound, or the window went away meanwhile
};

// The message buffer for a UTF-8 text: the text, then zero bytes up to 512.
// nullopt when the text is empty or longer than 511 bytes.
std::optional<CopyDataBuffer> makeCopyDataBuffer(std::string_view utf8);

// Sends the buffer to the window titled "ad" and waits for its answer (at most
// kCopyDataReplyTimeout).
CopyDataResult sendCopyData(const CopyDataBuffer& buffer);

// Sends `size` raw bytes to the window titled `windowTitle` (the general form of
// sendCopyData; also lets tests send sizes the receiver must refuse). size <= 64 KiB.
CopyDataResult sendCopyDataBytes(std::string_view windowTitle, const void* data,
                                 std::size_t size,
                                 std::chrono::milliseconds timeout = kCopyDataReplyTimeout);

// The receiver's reading of a message: nullopt when size is 0 or above 512; otherwise
// the bytes up to the first zero byte (all of them when there is none), with invalid
// UTF-8 sequences replaced by U+FFFD.
std::optional<std::string> decodeCopyData(const unsigned char* data, std::size_t size);

}  // namespace lm
