// Opening a video file for reading: a regular file only. A device or a FIFO would block in
// its first read (and opening some devices acts), so the type is looked at before the
// open and again on what was opened.
#pragma once
#include <string>

namespace lm::display {

// A read-only, non-blocking, close-on-exec descriptor of the regular file at path; -1 when
// there is none.
int openMediaFile(const std::string& path);

}  // namespace lm::display
