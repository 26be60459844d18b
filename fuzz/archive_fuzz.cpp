// Local resource archive: any bytes as the archive file, read with and without a
// password. Every entry the archive lists is asked for, so each is decrypted, inflated
// and checked. Input: one mode byte (bit 0: the password "fuzz-skin", else none), then
// the archive.
#include <sys/mman.h>
#include <unistd.h>
#include <unzip.h>

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "shell/resource_archive.h"

namespace {

constexpr int kMaxEntries = 16;

// Names of the first entries, read with minizip itself.
std::vector<std::string> entryNames(const std::string& path) {
  std::vector<std::string> names;
  unzFile zf = unzOpen64(path.c_str());
  if (!zf) return names;
  int rc = unzGoToFirstFile(zf);
  while (rc == UNZ_OK && names.size() < kMaxEntries) {
    char name[512] = {};
    unz_file_info64 info{};
    if (unzGetCurrentFileInfo64(zf, &info, name, sizeof name - 1, nullptr, 0, nullptr, 0) != UNZ_OK) break;
    names.emplace_back(name);
    rc = unzGoToNextFile(zf);
  }
  unzClose(zf);
  return names;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const std::string password = (in.byte() & 1) ? "fuzz-skin" : "";
  const std::string_view archive = in.rest();

  int fd = memfd_create("fuzz-archive", MFD_CLOEXEC);
  if (fd < 0) return 0;
  std::size_t done = 0;
  while (done < archive.size()) {
    ssize_t n = write(fd, archive.data() + done, archive.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  {
    lm::archive::SkinStore store(path, password);
    std::vector<std::string> names = entryNames(path);
    names.push_back("index.html");
    for (const std::string& name : names) {
      auto content = store.get(name);
      if (content) LM_FUZZ_CHECK(store.cached(name) == content);
    }
    // A second walk for a name the index may hold.
    if (!names.empty()) store.get(names.front());
  }
  close(fd);
  return 0;
}
