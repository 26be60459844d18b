// Import-name replacement: the table of nine names that older Windows releases and
// run-time libraries lack, with the names they provide, and the search of a file's
// bytes for them (quick search of D. M. Sunday, one search per row).
#pragma once
#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>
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

// Quick search for one name. The searched bytes need one readable byte behind their
// end (the spare byte): the shift is taken from the byte just behind the window.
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
    return resume(data, 0, n + 1, onHit) != kStopped;
  }

  // Goes on from window position i while the byte behind the window lies in
  // data[0, readable), which ends with the spare byte once the data is complete
  // (readable = n + 1). Returns the position to go on from, or kStopped when onHit
  // returned false.
  template <class OnHit>
  size_t resume(const uint8_t* data, size_t i, size_t readable, OnHit&& onHit) const {
    if (length_ == 0) return i;
    for (; i + length_ < readable; i = next(data, i)) {
      if (matchesAt(data, i) && !onHit(i)) return kStopped;
    }
    return i;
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

// Hits of one row found ahead of the report; `complete` false when the row is left to
// be searched while reporting (small data, too many hits to keep, no thread or memory).
struct RowHits {
  std::vector<size_t> offsets;
  bool complete = false;
};
using HitsAhead = std::array<RowHits, kRowCount>;

struct SearchLimits {
  size_t minConcurrentBytes = size_t{1} << 20;  // smaller data is searched row by row
  size_t maxKeptHits = size_t{1} << 16;         // per row
  size_t stripeBytes = size_t{1} << 20;         // see RowSearchAhead
};

// Searches the rows of large data at the same time, one thread per row, while the data
// is still being read: nine passes over the same bytes then take about the time of one,
// and overlap the reading. A row's search runs as four searches interleaved step by step,
// each over every fourth stripe of the data: one search waits on its loads for most of
// each step, four keep the processor busy, and all stay close to the bytes just read.
// Nothing here changes the data.
class RowSearchAhead {
 public:
  RowSearchAhead(const ReplacementTable& table, const uint8_t* data, size_t n, const SearchLimits& limits = {});
  ~RowSearchAhead();
  RowSearchAhead(const RowSearchAhead&) = delete;
  RowSearchAhead& operator=(const RowSearchAhead&) = delete;

  // data[0, readable) holds its final bytes; n + 1 once the data and its spare byte do.
  void publish(size_t readable);
  // Waits for the searches (the data must be complete) and hands over their hits.
  HitsAhead finish();

 private:
  void searchRow(size_t r) noexcept;
  void stop();

  const ReplacementTable& table_;
  const uint8_t* data_;
  size_t n_;
  SearchLimits limits_;
  std::mutex lock_;
  std::condition_variable published_;
  size_t readable_ = 0;
  bool abandoned_ = false;
  HitsAhead hits_;
  std::array<std::thread, kRowCount> threads_;
};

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
  RowSearchAhead ahead(table, data, n, limits);
  ahead.publish(n + 1);
  return reportHits(table, ahead.finish(), data, n, onHit);
}

}  // namespace lm::apipatch
