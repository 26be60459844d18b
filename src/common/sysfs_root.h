// Root of the sysfs tree the device code reads ("/sys"). Tests point it at a fake tree
// through the environment setting LM_SYSFS_ROOT; this is the only place that reads it.
#pragma once
#include <string>

namespace lm {

// "/sys", or the value of LM_SYSFS_ROOT when set; never with a trailing "/".
std::string sysfsRoot();

}  // namespace lm
