// Import-name replacement: the table of nine names that older Windows releases and
// run-time libraries lack, with the names they provide, and the search of a file's
// bytes for them: one pass that finds every name at once (a vector filter on three bytes
// of each name, then a full comparison), run over the file in units while it is read,
// in as many threads as there are processors to use.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// Quick search for one name (D. M. Sunday). The searched bytes need one readable byte
// behind their end (the spare byte): the shift is taken from the byte just behind the window.
class QuickSearch {
 public:
  static constexpr size_t kStopped = SIZE_MAX;

  QuickSearch(const uint8_t* name, size_t length);
  explicit QuickSearch(const ReplacementRow& row)
      : QuickSearch(reinterpret_cast<const uint8_t*>(row.search), row.searchLength()) {}

  // Calls onHit(offset) for every occurrence in data[0, n), overlapping ones too, in
  // ascending order; stops and returns false as soon as onHit returns false.
  template <class OnHit>
  bool run(const uint8_t* data, size_t n, OnHit&& onHit) const {
    if (length_ == 0) return true;
    for (size_t i = 0; i + length_ < n + 1; i = next(data, i)) {
      if (matchesAt(data, i) && !onHit(i)) return false;
    }
    return true;
  }

  size_t length() const { return length_; }
  // Whether the window at i holds the name; data[i, i + length) must be readable.
  bool matchesAt(const uint8_t* data, size_t i) const {
    return data[i] == name_[0] && data[i + length_ - 1] == name_[length_ - 1] &&
           std::memcmp(data + i, name_, length_) == 0;
  }
  // The next window position: the shift of the byte just behind the window at i.
  size_t next(const uint8_t* data, size_t i) const { return i + shift_[data[i + length_]]; }

 private:
  const uint8_t* name_;
  size_t length_;
  std::array<uint32_t, 256> shift_;
};

// Finds the names of all rows in one pass. A position is a candidate when some of its
// bytes match those of a row; candidates are then compared whole. With AVX2, 32
// positions at a time: the rows are put in up to eight buckets by their first three
// bytes, and a table lookup per half-byte of bytes 0, 1, 2, 7 and 11 tells which
// buckets each position may belong to. Without AVX2 (or for names the buckets do not fit), 16
// positions at a time are compared with the first, second and last byte of each name.
class NameScanner {
 public:
  struct Probe {
    uint8_t first, second, last;
    uint32_t lastOffset;
  };
  static constexpr size_t kBatch = 256;
  // Tests full vectors of positions in [i, end) (their loads stay below end + the
  // longest name - 1), writing candidates to out until the batch is full; returns the
  // position to go on from.
  using Kernel = size_t (*)(const NameScanner&, const uint8_t* data, size_t i, size_t end, size_t* out, size_t* count);

  // The table must outlive the scanner. Without a kernel, the fastest this processor runs.
  explicit NameScanner(const ReplacementTable& table, Kernel kernel = nullptr);
  // The kernels this processor runs, by name.
  static std::vector<std::pair<const char*, Kernel>> kernels();

  // Calls onHit(row, offset) for every hit whose offset lies in [from, to) and whose
  // name ends at or before `limit`, by ascending offset (rows of one offset in table
  // order). Reads no byte at or beyond `limit`.
  template <class OnHit>
  void scan(const uint8_t* data, size_t from, size_t to, size_t limit, OnHit&& onHit) const {
    to = std::min(to, limit);
    size_t i = from;
    const size_t vectorEnd = limit > maxOffset_ ? std::min(to, limit - maxOffset_) : 0;
    size_t candidates[kBatch];
    while (i < vectorEnd) {
      size_t count = 0;
      const size_t next = kernel_(*this, data, i, vectorEnd, candidates, &count);
      for (size_t k = 0; k < count; ++k) matchAt(data, candidates[k], limit, onHit);
      if (next == i) break;  // fewer positions left than one vector holds
      i = next;
    }
    for (; i < to; ++i) {
      if (rowsByFirstByte_[data[i]]) matchAt(data, i, limit, onHit);
    }
  }

  // The longest name: positions within that of a unit's end are searched once the next
  // unit is there too.
  size_t longest() const { return maxOffset_ + 1; }
  // One probe per row (those of rows without a name never match).
  const Probe* probes() const { return probes_.data(); }

  // The bucket lookups: for each of the probed bytes, the buckets whose rows may have a
  // byte with that low half, and with that high half, there.
  static constexpr size_t kBucketBytes = 5;
  static constexpr uint32_t kBucketOffsets[kBucketBytes] = {0, 1, 2, 7, 11};
  struct BucketTables {
    uint8_t low[kBucketBytes][16];
    uint8_t high[kBucketBytes][16];
  };
  const BucketTables& buckets() const { return buckets_; }

 private:
  template <class OnHit>
  void matchAt(const uint8_t* data, size_t i, size_t limit, OnHit& onHit) const {
    for (unsigned rows = rowsByFirstByte_[data[i]]; rows; rows &= rows - 1) {
      const size_t r = static_cast<size_t>(__builtin_ctz(rows));
      const size_t m = lengths_[r];
      if (i + m <= limit && std::memcmp(data + i, names_[r], m) == 0) onHit(r, i);
    }
  }

  std::array<const char*, kRowCount> names_{};
  std::array<size_t, kRowCount> lengths_{};
  std::array<uint16_t, 256> rowsByFirstByte_{};
  std::array<Probe, kRowCount> probes_{};
  BucketTables buckets_{};
  bool bucketed_ = false;  // every name long enough, at most eight buckets
  size_t maxOffset_ = 1;
  Kernel kernel_;
};

// Hits of one row, ascending; `complete` false when the row had more hits than are kept
// and is searched again while reporting.
struct RowHits {
  std::vector<size_t> offsets;
  bool complete = false;
};
using HitsAhead = std::array<RowHits, kRowCount>;

struct SearchLimits {
  size_t threads = 1;                   // including the calling one
  size_t unitBytes = size_t{256} << 10;  // read and searched at a time, by one thread
  size_t maxKeptHits = size_t{1} << 20;  // per row
};

// Fills dest with the `length` bytes at `offset` of the file, or returns false with a
// message. Called from several threads at once, for ranges that do not overlap.
using ReadRange = std::function<bool(uint8_t* dest, size_t offset, size_t length, std::string* error)>;

// Reads n bytes into buffer (n + 1 bytes; the spare byte is set to 0) unit by unit and
// searches every unit for all rows while it is still in the cache. Returns false with
// the first read error.
bool readAndSearch(const ReplacementTable& table, uint8_t* buffer, size_t n, const ReadRange& read,
                   const SearchLimits& limits, HitsAhead* hits, std::string* error);
// The same search over data[0, n) that is there already.
HitsAhead searchAll(const ReplacementTable& table, const uint8_t* data, size_t n, const SearchLimits& limits = {});

// Every hit of every row, rows in table order, offsets ascending, in the bytes as given
// (never changed): calls onHit(row, offset), taking the hits found ahead where a row
// is complete and searching the others now; stops and returns false as soon as onHit
// returns false. data[n] must be readable.
template <class OnHit>
bool reportHits(const ReplacementTable& table, const HitsAhead& ahead, const uint8_t* data, size_t n, OnHit&& onHit) {
  for (size_t r = 0; r < kRowCount; ++r) {
    const ReplacementRow& row = table[r];
    if (ahead[r].complete) {
      for (size_t offset : ahead[r].offsets) {
        if (!onHit(row, offset)) return false;
      }
    } else if (!QuickSearch(row).run(data, n, [&](size_t offset) { return onHit(row, offset); })) {
      return false;
    }
  }
  return true;
}

// The same over data that is complete already.
template <class OnHit>
bool forEachHit(const ReplacementTable& table, const uint8_t* data, size_t n, OnHit&& onHit,
                const SearchLimits& limits = {}) {
  return reportHits(table, searchAll(table, data, n, limits), data, n, onHit);
}

// What the file holds at [offset, offset + length of the row's name) when the hits
// reported before this one (rows before it, and this row's at smaller offsets) have been
// written over `data`, the bytes as read: the name, except where an earlier replacement
// overlaps it.
void expectedBytes(const ReplacementTable& table, const uint8_t* data, size_t n, size_t row, size_t offset,
                   uint8_t* out);

}  // namespace lm::apipatch
