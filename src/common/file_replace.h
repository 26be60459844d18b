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
// False when a step fails; path is then unchanged.
bool replaceFile(const std::string& path, std::string_view content, const ReplaceOptions& options = {});

// Removes the new files ".<name>.<pid>.<n>" of writers of path that died before their
// rename: those whose pid is no live process. A file of a live pid stays (a writer at
// work, or a pid taken again since), whoever else writes path.
void removeStaleReplacements(const std::string& path);

// Flushes the folder at path to disk, so the renames and removals made in it survive a
// power cut. False when it cannot be opened or flushed.
bool syncFolder(const std::string& path);

}  // namespace lm
