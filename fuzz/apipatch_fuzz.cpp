// Import-name patch: any bytes as a file's content. Every occurrence of every name is
// reported once, rows in table order and offsets ascending, no read goes beyond the
// spare byte, and patching the hits changes no byte outside them.
// Input: one mode byte (odd: rows searched in threads, keeping at most (mode >> 1) % 8
// hits per row, so that the rest are searched during the report, in stripes of
// 1 + (mode >> 4) bytes), then the content.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_input.h"
#include "tools/apipatch/import_names.h"

using namespace lm::apipatch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const std::uint8_t mode = in.byte();
  const std::string_view content = in.rest();
  const size_t n = content.size();
  // Exactly the content and its spare byte, so that a sanitizer sees any read beyond.
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[n + 1]);
  std::copy(content.begin(), content.end(), buffer.get());
  buffer[n] = 0;
  SearchLimits limits;
  if (mode & 1) limits = SearchLimits{0, static_cast<size_t>((mode >> 1) % 8), 1 + static_cast<size_t>(mode >> 4)};

  const ReplacementTable table = makeReplacementTable();
  std::string patched(content);
  std::vector<bool> inHit(n, false);
  size_t lastRow = 0, lastOffset = 0, count = 0;
  bool ok = forEachHit(
      table, buffer.get(), n,
      [&](const ReplacementRow& row, size_t offset) {
        const size_t r = static_cast<size_t>(&row - table.data());
        const size_t m = row.searchLength();
        LM_FUZZ_CHECK(r < kRowCount && offset + m <= n);
        LM_FUZZ_CHECK(content.compare(offset, m, row.search) == 0);
        LM_FUZZ_CHECK(count == 0 || r > lastRow || (r == lastRow && offset > lastOffset));
        lastRow = r;
        lastOffset = offset;
        ++count;
        patched.replace(offset, m, reinterpret_cast<const char*>(row.replacementBytes()), m);
        for (size_t k = offset; k < offset + m; ++k) inHit[k] = true;
        return true;
      },
      limits);
  LM_FUZZ_CHECK(ok);

  size_t expected = 0;
  for (const ReplacementRow& row : table) {
    for (size_t at = content.find(row.search); at != std::string_view::npos; at = content.find(row.search, at + 1))
      ++expected;
  }
  LM_FUZZ_CHECK(count == expected);
  LM_FUZZ_CHECK(patched.size() == n);
  for (size_t k = 0; k < n; ++k) LM_FUZZ_CHECK(inHit[k] || patched[k] == content[k]);
  return 0;
}
