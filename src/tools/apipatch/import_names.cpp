#include "import_names.h"

namespace lm::apipatch {
namespace {

ReplacementRow row(const char* search, const char* replacement) {
  ReplacementRow r{};
  std::strncpy(r.search, search, kFieldSize - 1);
  std::strncpy(r.replacement, replacement, kFieldSize - 1);
  return r;
}

}  // namespace

ReplacementTable makeReplacementTable() {
  return {{
      row("_wfopen_s", "_wfopen"),
      row("strncpy_s", "strncpy"),
      row("swscanf_s", "swscanf"),
      row("strtok_s", "strtok"),
      row("GetNumaNodeProcessorMaskEx", "GetNumaNodeProcessorMask"),
      row("InitializeConditionVariable", "InitializeCriticalSection"),
      row("SetThreadGroupAffinity", "SetThreadAffinityMask"),
      row("SleepConditionVariableCS", "LeaveCriticalSection"),
      row("WakeAllConditionVariable", "EnterCriticalSection"),
  }};
}

QuickSearch::QuickSearch(const uint8_t* name, size_t length) : name_(name), length_(length) {
  shift_.fill(static_cast<uint32_t>(length + 1));
  for (size_t j = 0; j < length; ++j) shift_[name[j]] = static_cast<uint32_t>(length - j);
}

}  // namespace lm::apipatch
