// Test-side reader of minidump files: checks every location against the file size and
// decodes what the tests look at.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace lm::test {

struct DumpModule {
  uint64_t base = 0;
  uint32_t size = 0;
  std::string name;  // UTF-8
};

struct DumpThread {
  uint32_t id = 0;
  uint64_t stackStart = 0;
  std::string stack;  // the stack bytes
  uint64_t rip = 0, rsp = 0;
  uint32_t contextFlags = 0;
};

struct Dump {
  std::string error;  // empty when the file parsed
  uint32_t version = 0;
  std::map<uint32_t, uint32_t> streamSizes;  // stream type -> data size
  uint16_t architecture = 0;
  uint32_t platform = 0;
  std::string systemDescription;
  uint32_t exceptionThread = 0, exceptionCode = 0, exceptionFlags = 0, exceptionParameterCount = 0;
  uint64_t exceptionAddress = 0, exceptionParameters[2] = {};
  uint64_t exceptionRip = 0;
  std::vector<DumpThread> threads;
  std::vector<DumpModule> modules;
  uint32_t processId = 0;
  std::string maps;

  bool hasModule(const std::string& path) const;
};

Dump parseDump(const std::string& bytes);
Dump parseDumpFile(const std::string& path);  // error "cannot read" when missing
std::string readWholeFile(const std::string& path);

}  // namespace lm::test
