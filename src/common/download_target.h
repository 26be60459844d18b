// The file a download writes, opened without ever writing through a link: a symbolic
// link planted under the file's name (to an existing file or dangling), or a name that
// is one of several hard links of a file, is removed and a new regular file made in its
// place, so whatever the link points at stays untouched. Used by the updater and by the
// customer display's media downloader.
#pragma once
#include <string>

namespace lm {

// Opens path for reading and writing, creating it (mode 0644) when missing. keepContent:
// an existing regular file keeps its bytes (a resumed download), else it is emptied.
// Returns the descriptor (close it; close-on-exec), or -1 with errno set when no regular
// file can be had there (a folder, a device, a FIFO, no permission, a missing folder).
int openDownloadTarget(const std::string& path, bool keepContent);
// The same for the file name in the folder open as dirFd (or AT_FDCWD).
int openDownloadTargetAt(int dirFd, const std::string& name, bool keepContent);

}  // namespace lm
