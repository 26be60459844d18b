// Machine facts: processor type text, memory and local disk capacity, second monitor.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace lm {
namespace native {

// Processor type text for a uname machine name: "INTEL_386", "INTEL_486",
// "INTEL_PENTIUM" (i586, i686), "INTEL_IA64", "AMD_X8664" (x86_64), else "Unknown".
// The text is a constant that lives as long as the library.
const char* cpuTypeText(const std::string& machine);
// cpuTypeText of this machine.
const char* cpuTypeText();

// Total physical memory in MiB (remainder dropped).
int memorySizeMiB();

// Sum of capacities in GiB, each as a fraction, added in single precision, truncated.
int diskSizeGiB(const std::vector<std::uint64_t>& capacityBytes);

// Capacities of the local disks: file systems of the mount table (mountsPath, e.g.
// "/proc/self/mounts") whose source is a block device that sysfs does not mark
// removable, each device counted once.
std::vector<std::uint64_t> localDiskCapacities(const std::string& mountsPath);
}  // namespace native
}  // namespace lm
