/*
 * Writes the text files that the label-scale libraries read, and calls into those libraries. The
 * file writers all end in writeTextFile, which checks the path, converts the line ends and then
 * replaces or appends. The Aclas calls share one static state: aclasInit fills it, aclasSendPlu
 * needs it filled, and aclasClose releases the device record and the library. The MT library has a
 * static of its own and stays loaded between tasks.
 */
#include "native/plu_download.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <array>
#include <cstdio>
#include <cstring>
#include <memory>

#include "common/code_page.h"
#include "common/debug_log.h"
#include "common/file_replace.h"
#include "common/program_folder.h"
#include "common/suite_files.h"
#include "native/scales/scale_vendor_api.h"

namespace lm::native {
namespace {

constexpr const char* kPluFile = "weightGoods.PLU";
constexpr const char* kMtResultFile = "TaskResult.xml";

// A shared library loaded from the program folder, unloaded with its owner.
class Library {
 public:
  bool load(const char* fileName) {
    if (handle_) return true;
    const std::string path = confinedPath(fileName);
    // RTLD_NOW makes an unresolved symbol fail here instead of in the middle of a later call;
    // RTLD_LOCAL keeps the library's symbols out of the lookup for others loaded later.
    if (!path.empty()) handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    return handle_ != nullptr;
  }
  void unload() {
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
  }
  bool loaded() const { return handle_ != nullptr; }
  template <typename Fn>
  Fn find(const char* name) const {
    return handle_ ? reinterpret_cast<Fn>(dlsym(handle_, name)) : nullptr;
  }
  ~Library() { unload(); }

 private:
  void* handle_ = nullptr;
};

struct AclasState {
  Library module;
  // Doubles as the set-up mark: while it is null, aclasSendPlu answers -1.
  std::unique_ptr<std::array<unsigned char, LM_ACLAS_DEVICE_INFO_SIZE>> deviceInfo;
  std::string address;
  std::string pluPath;
};

AclasState& aclas() {
  static AclasState state;
  return state;
}

Library& mtLibrary() {
  static Library library;
  return library;
}

}  // namespace

std::string textModeBytes(std::string_view content) {
  std::string out;
  out.reserve(content.size() + content.size() / 16);
  for (char c : content) {
    // Each LF gains a CR whatever stands before it, so "a\n" becomes "a\r\n" and "a\r\n" becomes
    // "a\r\r\n".
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

bool writeTextFile(const std::string& path, std::string_view content, bool append) {
  if (path.empty() || suite::refusesPageWrite(path, suite::PageWriter::File)) return false;
  const std::string bytes = textModeBytes(content);
  if (!append) {
    ReplaceOptions options;
    options.keepModeAndOwner = true;
    options.clearBits = 07111;  // never executable
    return replaceFile(path, bytes, options);
  }
  const int fd = ::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY, 0644);
  if (fd < 0) return false;
  // Checked again on the file opened, which cannot change under us any more; a data file
  // that came with execute bits (FAT media) loses them, as a whole-file save does.
  bool written = !isProgramFile(fd);
  struct stat st {};
  if (written && ::fstat(fd, &st) == 0 && (st.st_mode & 07111) != 0)
    written = ::fchmod(fd, st.st_mode & 07777 & ~static_cast<mode_t>(07111)) == 0;
  // One write may store only part of the bytes, so done marks where the next one starts. An
  // interrupted call is repeated; another error or a result of 0 ends the loop as failed.
  for (size_t done = 0; written && done < bytes.size();) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    written = n > 0;
    if (written) done += static_cast<size_t>(n);
  }
  // close stands first so that the descriptor is released even after a failed write.
  return ::close(fd) == 0 && written;
}

bool writeKeyValueFile(const std::string& key, const std::string& value, const std::string& fileName) {
  return writeTextFile(confinedPath(fileName), key + '\t' + value, false);
}

bool initPluSetting(const std::string& ip, const std::string& type) {
  writeKeyValueFile(ip, type, "dhip.ini");
  writeKeyValueFile("PLU_VERSION", type, "dhpluversion.ini");
  writeKeyValueFile("_PLU_PATH_", programFolder() + kPluFile, "dhplupathname.ini");
  return true;
}

bool savePluInfo(std::string_view utf8) { return writeTextFile(confinedPath(kPluFile), utf8ToAnsi(utf8), false); }

std::string dahuaResultMessage(int result) {
  static const char* const kMessages[] = {
      "成功",
      "dhip.ini为空或者设置错误",
      "dhpluversion.ini为空或者设置错误",
      "dhplupathname.ini为空或者设置错误",
      "dhplupathname.ini中读取的路径不对, 所指向的Plu文件不存在",
      "Plu文本为空或设置错误(如:\tplu源文件内容与plu版本不一致)",
      "通信中存在异常, 具体信息保存在Return.txt中",
  };
  // Widened before the sign is changed, because the smallest int has no positive counterpart.
  // Results -3 and 3 pick the same message, while 7 falls through to the text with its number.
  const long long magnitude = result < 0 ? -static_cast<long long>(result) : result;
  if (magnitude <= 6) return kMessages[magnitude];
  return "未知的返回值 " + std::to_string(result);
}

bool sendPluToScale() {
  const int result = dhSendPluDefault();
  debugPrint(dahuaResultMessage(result));
  return result == 0;
}

std::uint32_t parseIPv4(std::string_view text) {
  std::uint32_t parts[4] = {};
  std::size_t start = 0;
  for (int i = 0; i < 4 && start <= text.size(); ++i) {
    std::uint32_t value = 0;
    for (std::size_t k = start; k < text.size() && text[k] >= '0' && text[k] <= '9'; ++k)
      value = value * 10u + static_cast<std::uint32_t>(text[k] - '0');
    parts[i] = value;
    const std::size_t dot = text.find('.', start);
    if (dot == std::string_view::npos) break;
    // After a trailing dot start equals text.size(), which the loop condition still admits; that
    // part has no digits and counts 0.
    start = dot + 1;
  }
  return (parts[0] << 24) + (parts[1] << 16) + (parts[2] << 8) + parts[3];
}

bool aclasInit(const std::string& address) {
  if (address.size() >= kMaxPath) return false;
  AclasState& s = aclas();
  const std::string pluPath = confinedPath(kPluFile);
  if (pluPath.empty()) return false;
  s.pluPath = pluPath;
  if (!s.module.load(LM_ACLAS_LIBRARY)) return false;

  auto initialize = s.module.find<AclasSDK_InitializeFn>("AclasSDK_Initialize");
  if (!initialize) return false;
  std::fputs(initialize(nullptr) ? "初始化成功\n" : "初始化失败\n", stdout);
  std::fflush(stdout);

  auto getDevicesInfo = s.module.find<AclasSDK_GetDevicesInfoFn>("AclasSDK_GetDevicesInfo");
  if (!getDevicesInfo) return false;
  // The new array starts zeroed and replaces the one from an earlier init; getDevicesInfo receives
  // it to fill in.
  s.deviceInfo = std::make_unique<std::array<unsigned char, LM_ACLAS_DEVICE_INFO_SIZE>>();
  s.address = address;
  return getDevicesInfo(parseIPv4(s.address), 0, 0, s.deviceInfo->data()) != 0;
}

int aclasSendPlu() {
  AclasState& s = aclas();
  if (!s.deviceInfo) return -1;
  auto exec = s.module.find<AclasSDK_Sync_ExecTaskA_PBFn>("AclasSDK_Sync_ExecTaskA_PB");
  if (!exec) return -1;
  std::int32_t deviceType = 0;
  // The device type is taken from the first four bytes of the record; memcpy is used because a
  // byte array need not be aligned for an integer.
  std::memcpy(&deviceType, s.deviceInfo->data(), sizeof deviceType);
  return exec(s.address.c_str(), 0, deviceType, 0, 0, s.pluPath.c_str());
}

void aclasClose() {
  AclasState& s = aclas();
  s.deviceInfo.reset();
  if (s.module.loaded()) {
    // Finalize has to run before unload, since its address is no longer valid once the library is
    // closed. A later aclasInit loads the library again.
    if (auto finalize = s.module.find<AclasSDK_FinalizeFn>("AclasSDK_Finalize")) finalize();
    s.module.unload();
  }
}

bool mtSendPlu(const std::string& taskId, const std::string& taskPath) {
  const std::string resultPath = confinedPath(kMtResultFile);
  // Both paths are checked before the library is loaded, so a refused name ends the call without
  // any effect.
  if (taskPath.empty() || resultPath.empty()) return false;
  Library& mt = mtLibrary();
  if (!mt.load(LM_MT_LIBRARY)) return false;
  auto execute = mt.find<ExecuteTaskInFileFn>("ExecuteTaskInFile");
  if (!execute) return false;
  return execute(taskId.c_str(), taskPath.c_str(), resultPath.c_str(), 1) != 0;
}

}  // namespace lm::native
