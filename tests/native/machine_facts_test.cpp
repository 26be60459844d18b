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
  EXPECT_TRUE(localDiskCapacities(path).empty());
  unlink(path);
  EXPECT_TRUE(localDiskCapacities("/nonexistent/mounts").empty());
}

TEST(MachineFacts, SecondMonitorRecordedRectangleRule) {
  MonitorRect primary{0, 0, 1920, 1080, true};
  MonitorRect right{1920, 0, 3286, 768, false};
  MonitorRect below{0, 1080, 1920, 2160, false};
  MonitorRect soloNotPrimary{0, 0, 1920, 1080, false};
  struct Case {
    std::vector<MonitorRect> monitors;
    bool expected;
  } cases[] = {
      {{}, false},
      {{primary}, false},
      {{soloNotPrimary}, false},
      {{primary, right}, true},
      {{right, primary}, true},  // the walk stops at the first non-primary monitor
      {{primary, below}, true},
      // A monitor left of the primary: X puts it at the origin and the primary beside it.
      {{MonitorRect{1366, 0, 3286, 1080, true}, MonitorRect{0, 0, 1366, 768, false}}, true},
      {{MonitorRect{0, 0, 1366, 768, false}, MonitorRect{1366, 0, 3286, 1080, true}}, true},
      {{MonitorRect{1366, 0, 3286, 1080, true}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(secondMonitorPresent(c.monitors), c.expected);
  MonitorRect rec;
  secondMonitorPresent({right, primary}, &rec);
  EXPECT_EQ(rec.left, 1920);
}
