// Import-name patch: any bytes as a file's content, against a plain search row by row.
// The file read and searched in units by threads reports every occurrence of every name
// once, rows in table order and offsets ascending; every kernel of the scanner finds the
// same; no read goes beyond the spare byte; before each write the bytes expected are
// what the writes so far made of the content; patching changes no byte outside the hits.
// Input: one mode byte (threads 1 + mode % 4, units of 1 + (mode >> 2) % 32 bytes, at
// most (mode >> 7) ? 2 : 1000 hits kept per row, the rest searched during the report),
// then the content.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fuzz_input.h"
#include "tools/apipatch/import_names.h"

using namespace lm::apipatch;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lm::fuzz::Input in(data, size);
  const std::uint8_t mode = in.byte();
  const std::string_view content = in.rest();
  const size_t n = content.size();
  const SearchLimits limits{1 + mode % 4u, 1 + (mode >> 2) % 32u, (mode >> 7) ? 2u : 1000u};
  const ReplacementTable table = makeReplacementTable();

  std::vector<std::pair<size_t, size_t>> expected;  // (row, offset), the plain search
  for (size_t r = 0; r < kRowCount; ++r) {
    for (size_t at = content.find(table[r].search); at != std::string_view::npos;
         at = content.find(table[r].search, at + 1))
      expected.emplace_back(r, at);
  }

  // Exactly the content and its spare byte, so that a sanitizer sees any read beyond.
  std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[n + 1]);
  HitsAhead ahead;
  std::string error;
  LM_FUZZ_CHECK(readAndSearch(
      table, buffer.get(), n,
      [&](std::uint8_t* dest, size_t offset, size_t length, std::string*) {
        if (length) std::memcpy(dest, content.data() + offset, length);
        return true;
      },
      limits, &ahead, &error));
  LM_FUZZ_CHECK(buffer[n] == 0);

  // Each kernel over the whole content, the buffer ending at its last byte.
  std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[n ? n : 1]);
  if (n) std::memcpy(exact.get(), content.data(), n);
  for (const auto& kernel : NameScanner::kernels()) {
    std::vector<std::pair<size_t, size_t>> found;
    NameScanner(table, kernel.second).scan(exact.get(), 0, n, n, [&](size_t r, size_t offset) {
      found.emplace_back(r, offset);
    });
    LM_FUZZ_CHECK(found.size() == expected.size());
    for (const auto& hit : found) {
      LM_FUZZ_CHECK(content.compare(hit.second, table[hit.first].searchLength(), table[hit.first].search) == 0);
    }
  }

  std::string patched(content);
  std::vector<bool> inHit(n, false);
  size_t count = 0;
  bool ok = reportHits(table, ahead, buffer.get(), n, [&](const ReplacementRow& row, size_t offset) {
    const size_t r = static_cast<size_t>(&row - table.data());
    const size_t m = row.searchLength();
    LM_FUZZ_CHECK(count < expected.size() && expected[count] == std::make_pair(r, offset));
    ++count;
    std::uint8_t before[kFieldSize];
    expectedBytes(table, buffer.get(), n, r, offset, before);
    LM_FUZZ_CHECK(patched.compare(offset, m, reinterpret_cast<const char*>(before), m) == 0);
    patched.replace(offset, m, reinterpret_cast<const char*>(row.replacementBytes()), m);
    for (size_t k = offset; k < offset + m; ++k) inHit[k] = true;
    return true;
  });
  LM_FUZZ_CHECK(ok);
  LM_FUZZ_CHECK(count == expected.size());
  LM_FUZZ_CHECK(patched.size() == n);
  for (size_t k = 0; k < n; ++k) LM_FUZZ_CHECK(inHit[k] || patched[k] == content[k]);
  return 0;
}
