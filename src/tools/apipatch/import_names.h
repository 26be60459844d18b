// Import-name replacement: the table of nine names that older Windows releases and
// run-time libraries lack, with the names they provide, and the search of a file's
// bytes for them (quick search of D. M. Sunday, one pass per row).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace lm::apipatch {

constexpr size_t kFieldSize = 50;
constexpr size_t kRowCount = 9;

// One row: the search name and its replacement, each zero-padded in a 50-byte field.
struct ReplacementRow {
  char search[kFieldSize];
  char replacement[kFieldSize];

  size_t searchLength() const { return ::strnlen(search, kFieldSize); }
  // The bytes written over a hit: as many as the search name is long, from the start
  // of the replacement field (the shorter replacement name, then zero bytes).
  const uint8_t* replacementBytes() const { return reinterpret_cast<const uint8_t*>(replacement); }
};
static_assert(sizeof(ReplacementRow) == 2 * kFieldSize, "a row is 100 bytes");

using ReplacementTable = std::array<ReplacementRow, kRowCount>;

// The nine rows in their fixed order.
ReplacementTable makeReplacementTable();

// Quick search for one name. The searched bytes need one readable byte behind their
// end (the spare byte): the shift is taken from the byte just behind the window.
class QuickSearch {
 public:
  QuickSearch(const uint8_t* name, size_t length);

  // Calls onHit(offset) for every occurrence in data[0, n), overlapping ones too, in
  // ascending order; stops and returns false as soon as onHit returns false.
  template <class OnHit>
  bool run(const uint8_t* data, size_t n, OnHit&& onHit) const {
    const size_t m = length_;
    if (m == 0 || n < m) return true;
    const uint8_t first = name_[0];
    const uint8_t last = name_[m - 1];
    for (size_t i = 0; i <= n - m; i += shift_[data[i + m]]) {
      if (data[i] == first && data[i + m - 1] == last && std::memcmp(data + i, name_, m) == 0) {
        if (!onHit(i)) return false;
      }
    }
    return true;
  }

 private:
  const uint8_t* name_;
  size_t length_;
  std::array<uint32_t, 256> shift_;
};

// Every hit of every row, rows in table order, in the bytes as given (never changed):
// calls onHit(row, offset); stops and returns false as soon as onHit returns false.
// data[n] must be readable.
template <class OnHit>
bool forEachHit(const ReplacementTable& table, const uint8_t* data, size_t n, OnHit&& onHit) {
  for (const ReplacementRow& row : table) {
    QuickSearch search(reinterpret_cast<const uint8_t*>(row.search), row.searchLength());
    if (!search.run(data, n, [&](size_t offset) { return onHit(row, offset); })) return false;
  }
  return true;
}

}  // namespace lm::apipatch
