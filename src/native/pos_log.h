// The till's log file "tmp/IndexedDB/log.log": bytes appended as given, the oldest
// 1,000 CR LF lines dropped in place once the file holds 4 MiB or more.
#pragma once
#include <cstddef>
#include <string>

namespace lm {
namespace native {

inline constexpr const char* kLogFileName = "tmp/IndexedDB/log.log";
inline constexpr std::size_t kLogTrimSize = 4u * 1024 * 1024;
inline constexpr std::size_t kLogTrimLines = 1000;

// Bytes to drop from the front of a log: up to and including its lines-th CR LF pair.
// With fewer pairs, up to the last pair found; with none, all of it (so the file
// never grows past the limit by more than one write).
std::size_t logTrimCut(const char* data, std::size_t size, std::size_t lines = kLogTrimLines);

// Appends count bytes to the log at path under an exclusive, non-waiting lock,
// trimming first when the file holds kLogTrimSize bytes or more. The folder is not
// created. The bytes are appended whole or not at all (a write cut short is taken back),
// and a trim that cannot shorten the file leaves it as it was. Returns -1 when the file
// cannot be opened or is held by another writer, 1 when the bytes were written and the
// file closed, 0 otherwise.
int appendToLog(const std::string& path, const void* bytes, std::size_t count);

}  // namespace native
}  // namespace lm
