// Whole-file writes that no reader sees half done: the content goes to a new file
// beside the old one (".<name>.<pid>.<n>"), is flushed to disk and renamed over it, and
// the folder is flushed after the rename. A failure at any step (full disk, size limit)
// removes the new file and leaves the old one as it was.
#pragma once
#include <sys/types.h>

#include <string>
#include <string_view>

namespace lm {

struct ReplaceOptions {
  // true: the new file takes the mode and owner of the file it replaces (a new file
  // gets `mode` less the umask); false: it gets exactly `mode`.
  bool keepModeAndOwner = false;
  mode_t mode = 0644;
  // Bits cleared from whatever mode the new file would get.
  mode_t clearBits = 0;
};

// Writes content as the whole file at path. path itself is never followed: a symbolic
// link at path is replaced by the file (callers that keep links resolve them first).
// False when a step fails; path is then unchanged, unless the flush of the folder after
// the rename failed: the new file is then in place, but a power cut may still take it.
// notFlushed (when given) is set when a flush failed (of the new file or of the folder):
// the disk refused a write, and flushing again would prove nothing.
bool replaceFile(const std::string& path, std::string_view content, const ReplaceOptions& options = {},
                 bool* notFlushed = nullptr);

// Removes the new files ".<name>.<pid>.<n>" that writers of path left behind when they
// died before their rename. Call it only while holding the lock that every writer of
// path holds for its whole write: no writer is at work then, in whatever pid namespace,
// so the pid in a name decides nothing. Only regular files go; anything else under such
// a name is not a writer's and stays.
void removeLeftoverReplacements(const std::string& path);

// Flushes the folder at path to disk, so the renames and removals made in it survive a
// power cut. False when it cannot be opened or flushed.
bool syncFolder(const std::string& path);

}  // namespace lm
