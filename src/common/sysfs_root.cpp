/*
 * Picks the sysfs root on each call; an empty LM_SYSFS_ROOT counts as unset.
 */
#include "sysfs_root.h"

#include <cstdlib>

namespace lm {

std::string sysfsRoot() {
  const char* root = std::getenv("LM_SYSFS_ROOT");
  std::string r = (root && *root) ? root : "/sys";
  while (r.size() > 1 && r.back() == '/') r.pop_back();
  return r;
}

}  // namespace lm
