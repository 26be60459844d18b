#include "update/privilege.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "update/update_utils.h"

namespace lm::update {

bool enableDebugPrivilege() {
  // Plain capget/capset: the one capability bit needs no library.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) {
    debugLog("OpenProcessToken failed.\r\n");
    return false;
  }
  constexpr unsigned kCap = CAP_SYS_PTRACE;
  const unsigned word = kCap / 32, bit = 1u << (kCap % 32);
  if ((data[word].permitted & bit) != 0 && (data[word].effective & bit) == 0) {
    data[word].effective |= bit;
    if (syscall(SYS_capset, &header, data) != 0) {
      debugLog("AdjustTokenPrivileges failed.\r\n");
      return false;
    }
  }
  debugLog("提权成功.\r\n");
  return true;
}

}  // namespace lm::update
