/*
 * Asks the system for facts about the machine: uname for the processor type, sysinfo for memory,
 * and the mount table together with sysfs for the disks. localDiskCapacities collects one byte
 * count per device and diskSizeGiB turns that list into a single figure. A query that fails gives
 * a neutral answer ("Unknown", 0 or an empty list) instead of an error.
 */
#include "machine_facts.h"

#include <mntent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/sysmacros.h>
#include <sys/utsname.h>

#include <fstream>
#include <memory>
#include <set>

#include "common/sysfs_root.h"

namespace lm {
namespace native {

const char* cpuTypeText(const std::string& machine) {
  if (machine == "x86_64" || machine == "amd64") return "AMD_X8664";
  if (machine == "i386") return "INTEL_386";
  if (machine == "i486") return "INTEL_486";
  if (machine == "i586" || machine == "i686") return "INTEL_PENTIUM";
  if (machine == "ia64") return "INTEL_IA64";
  return "Unknown";
}

const char* cpuTypeText() {
  utsname u{};
  if (uname(&u) != 0) return "Unknown";
  return cpuTypeText(u.machine);
}

int memorySizeMiB() {
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return 0;
  unsigned long long bytes = static_cast<unsigned long long>(si.totalram) * si.mem_unit;
  return static_cast<int>(bytes / 1048576ULL);
}

int diskSizeGiB(const std::vector<std::uint64_t>& capacityBytes) {
  float sum = 0.0f;
  // Fractions are kept until the end, so two disks of 1.5 GiB give 3, not 2.
  for (std::uint64_t bytes : capacityBytes) sum += static_cast<float>(static_cast<double>(bytes) / 1073741824.0);
  return static_cast<int>(sum);
}

namespace {

// "1" in the sysfs "removable" attribute of the block device or, for a partition,
// of its disk.
bool isRemovable(dev_t device) {
  std::string base = lm::sysfsRoot() + "/dev/block/" + std::to_string(major(device)) + ":" +
                     std::to_string(minor(device));
  // The second path climbs from a partition's folder to its disk; the first attribute that can be
  // read decides.
  for (const char* rel : {"/removable", "/../removable"}) {
    std::ifstream in(base + rel);
    char c = 0;
    if (in >> c) return c == '1';
  }
  return false;
}

}  // namespace

std::vector<std::uint64_t> localDiskCapacities(const std::string& mountsPath) {
  std::vector<std::uint64_t> out;
  std::unique_ptr<FILE, int (*)(FILE*)> table(setmntent(mountsPath.c_str(), "r"), endmntent);
  if (!table) return out;
  std::set<dev_t> seen;
  mntent entry{};
  char buf[4096];
  while (getmntent_r(table.get(), &entry, buf, sizeof buf)) {
    struct stat source {};
    if (stat(entry.mnt_fsname, &source) != 0 || !S_ISBLK(source.st_mode)) continue;
    // The key is the device number, not the path, so a device mounted at two places is counted
    // once.
    if (!seen.insert(source.st_rdev).second || isRemovable(source.st_rdev)) continue;
    struct statvfs fs {};
    if (statvfs(entry.mnt_dir, &fs) != 0) continue;
    out.push_back(static_cast<std::uint64_t>(fs.f_blocks) * fs.f_frsize);
  }
  return out;
}

}  // namespace native
}  // namespace lm
