// Release manifest reader: any text either fails or gives a record whose totals add up
// and whose file paths, when accepted, stay inside the program folder.
#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "update/file_swap.h"
#include "update/manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const std::string text(in.rest());
  lm::update::UpdateInfo info;
  if (!lm::update::parseManifestText(info, text)) {
    LM_FUZZ_CHECK(info.items.empty() && info.version.empty());
    return 0;
  }
  double total = 0;
  for (const lm::update::UpdateItem& item : info.items) total += static_cast<double>(static_cast<uint32_t>(item.size));
  LM_FUZZ_CHECK(total == info.totalSize);
  LM_FUZZ_CHECK(lm::update::distinctItems(info).size() <= info.items.size());
  for (const lm::update::UpdateItem& item : info.items) {
    lm::update::ItemPaths p;
    if (!lm::update::itemPaths(item, p)) continue;
    LM_FUZZ_CHECK(!p.relative.empty() && p.relative.front() != '/' && p.relative.back() != '/');
    LM_FUZZ_CHECK(("/" + p.relative + "/").find("/../") == std::string::npos);
    LM_FUZZ_CHECK(("/" + p.relative + "/").find("/./") == std::string::npos);
    LM_FUZZ_CHECK(p.relative.find("//") == std::string::npos && p.relative.find('\\') == std::string::npos);
  }
  return 0;
}
