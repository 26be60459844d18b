/*
 * Checks the machine facts against fixed tables and a mount table written by the test, so the
 * results do not depend on the computer's own hardware. CPU names and disk sizes are passed in
 * directly. The mount table goes through a temporary file, because localDiskCapacities takes a
 * path.
 */
#include "machine_facts.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <fstream>

using namespace lm::native;

TEST(MachineFacts, CpuTypeTexts) {
  struct Case {
    const char* machine;
    const char* text;
  } cases[] = {{"x86_64", "AMD_X8664"},     {"i386", "INTEL_386"}, {"i486", "INTEL_486"},
               {"i586", "INTEL_PENTIUM"}, {"i686", "INTEL_PENTIUM"}, {"ia64", "INTEL_IA64"},
               {"aarch64", "Unknown"},     {"", "Unknown"}};
  for (const auto& c : cases) EXPECT_STREQ(cpuTypeText(c.machine), c.text) << c.machine;
}

TEST(MachineFacts, DiskSumKeepsFractionsUntilTheEnd) {
  const std::uint64_t GiB = 1073741824ULL;
  struct Case {
    std::vector<std::uint64_t> sizes;
    int expected;
  } cases[] = {
      {{}, 0},
      {{GiB * 1006 / 10, GiB * 2006 / 10}, 301},  // 100.6 + 200.6
      {{GiB / 2, GiB / 2}, 1},
      {{GiB * 9 / 10}, 0},
      {{GiB - 1}, 1},  // single precision rounds it up to a whole GiB
      {{GiB * 4096}, 4096},
  };
  for (const auto& c : cases) EXPECT_EQ(diskSizeGiB(c.sizes), c.expected);
}

TEST(MachineFacts, LocalDisksFromMountTable) {
  char path[] = "/tmp/mounts.XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  // Pseudo file systems and non-device sources add nothing; a device counts once.
  std::ofstream(path) << "proc /proc proc rw 0 0\n"
                         "tmpfs /tmp tmpfs rw 0 0\n"
                         "/etc/hostname /x ext4 rw 0 0\n"
                         "server:/share /mnt nfs rw 0 0\n";
  // The stream above is a temporary, closed at the end of its statement, so the whole table is on
  // disk before it is read.
  EXPECT_TRUE(localDiskCapacities(path).empty());
  unlink(path);
  EXPECT_TRUE(localDiskCapacities("/nonexistent/mounts").empty());
}
