// Local addresses: the cashier's and the customer display's derivation of the resource
// name and MIME type.
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "shell/resource_archive.h"

namespace {

void check(std::string_view url, const lm::archive::ParsedName& p) {
  if (!p.ok) {
    LM_FUZZ_CHECK(p.name.empty() && p.mimeType.empty());
    return;
  }
  LM_FUZZ_CHECK(!p.mimeType.empty());
  LM_FUZZ_CHECK(p.name.size() <= url.size() + 5);  // at most ".html" added
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view url = lm::fuzz::Input(data, size).rest();
  check(url, lm::archive::parseLocalUrl(url));
  check(url, lm::archive::parseDisplayUrl(url));
  lm::archive::mimeTypeFor(url);
  return 0;
}
